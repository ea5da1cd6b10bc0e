// bench_make_long_strings OUT.ifc NAME_BYTES [ELEMENTS]: writes a small valid IFC whose few texts
// are huge: the name of one surface style and of one presentation layer, NAME_BYTES each, both
// used by ELEMENTS (default 5000) walls with a styled body item each. The file grows with
// NAME_BYTES once; a run whose memory grows with NAME_BYTES x ELEMENTS copies a text per use.
// Compare the peak memory of `probe run` on NAME_BYTES 1048576 and on NAME_BYTES 8.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_make_long_strings OUT.ifc NAME_BYTES [ELEMENTS]\n");
        return 2;
    }
    const std::size_t name_bytes = std::strtoull(argv[2], nullptr, 10);
    const unsigned elements = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 5000u;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const std::string long_name(name_bytes, 'N');
    std::string s =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
        "FILE_NAME('long-strings.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
        "#1=IFCPROJECT('0000000000000000000001',$,'P',$,$,$,$,$,#2);\n"
        "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "#10=IFCCARTESIANPOINT((0.,0.,0.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
        "#12=IFCDIRECTION((0.,0.,1.));\n#13=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,0.8,0.2);\n"
        "#20=IFCCOLOURRGB($,0.8,0.2,0.2);\n#21=IFCSURFACESTYLESHADING(#20,0.);\n";
    s += "#22=IFCSURFACESTYLE('" + long_name + "',.BOTH.,(#21));\n";
    std::fwrite(s.data(), 1, s.size(), out);
    std::string layer_items;
    for (unsigned i = 0; i < elements; ++i) {
        const unsigned b = 1000 + i * 10;
        char buf[1024];
        const int n = std::snprintf(
            buf, sizeof buf,
            "#%u=IFCCARTESIANPOINT((%u.,0.,0.));\n#%u=IFCAXIS2PLACEMENT3D(#%u,$,$);\n#%u=IFCLOCALPLACEMENT($,#%u);\n"
            "#%u=IFCEXTRUDEDAREASOLID(#13,#11,#12,%u.);\n#%u=IFCSTYLEDITEM(#%u,(#22),$);\n"
            "#%u=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#%u));\n#%u=IFCPRODUCTDEFINITIONSHAPE($,$,(#%u));\n"
            "#%u=IFCWALL('%022u',$,'w',$,$,#%u,#%u,$,$);\n",
            b, i, b + 1, b, b + 2, b + 1, b + 3, 1 + i % 3, b + 4, b + 3, b + 5, b + 3, b + 6, b + 5, b + 7, i, b + 2,
            b + 6);
        std::fwrite(buf, 1, static_cast<std::size_t>(n), out);
        layer_items += (i ? ",#" : "#") + std::to_string(b + 3);
    }
    s = "#30=IFCPRESENTATIONLAYERASSIGNMENT('" + long_name + "',$,(" + layer_items + "),$);\n";
    s += "ENDSEC;\nEND-ISO-10303-21;\n";
    std::fwrite(s.data(), 1, s.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
