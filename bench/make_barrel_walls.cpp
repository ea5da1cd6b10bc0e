// Writes an IFC model of walls under a barrel roof, each clipped by a chain of polygonal bounded
// half-spaces (one per facet of the vault, 6 to 12), as a model to time clip chains on:
//
//   bench_make_barrel_walls OUTPUT.ifc [WALLS] [STYLE]
//
// STYLE "plan": the half-spaces' polygons in plan; "plane": in the facets' planes; otherwise
// (the default) half the walls each. Every wall has a height of its own, so none is a copy.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geometry/tests/barrel_roof_fixture.h"

using brisel::geometry::testing::barrel_roof_wall;
using brisel::geometry::testing::FacetStyle;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ifc [WALLS]\n", argv[0]);
        return 2;
    }
    const int walls = argc > 2 ? std::atoi(argv[2]) : 40;
    if (walls < 1 || walls > 100000) {
        std::fprintf(stderr, "WALLS must be between 1 and 100000\n");
        return 2;
    }
    std::string out =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [NotAssigned]'),'2;1');\n"
        "FILE_NAME('barrel-walls.ifc','2026-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\n"
        "ENDSEC;\nDATA;\n"
        "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n#2=IFCCARTESIANPOINT((0.,0.,0.));\n"
        "#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
        "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
        "#50=IFCBUILDING('39t4Pu3nTC4ekXYRIHJB9W',$,'IfcBuilding',$,$,#58,$,$,$,$,$,$);\n"
        "#58=IFCLOCALPLACEMENT($,#3);\n"
        "#100=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'IfcProject',$,$,$,$,(#1),#101);\n"
        "#101=IFCUNITASSIGNMENT((#102,#103));\n#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "#103=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
        "#105=IFCRELAGGREGATES('091a6ewbvCMQ2Vyiqspa7a',$,$,$,#100,(#50));\n";
    std::string contained;
    const std::string style = argc > 3 ? argv[3] : "";
    const int facet_counts[] = {6, 8, 10, 12};
    for (int w = 0; w < walls; ++w) {
        const std::uint32_t base = 1000 + 400 * static_cast<std::uint32_t>(w);
        const bool in_plane = style == "plane" || (style != "plan" && (w / 4) % 2 == 1);
        const auto wall = barrel_roof_wall(base, facet_counts[w % 4],
                                           in_plane ? FacetStyle::PolygonInPlane : FacetStyle::StripInPlan,
                                           8.0 + (w % 256) / 64.0);
        out += wall.records;
        const auto id = [&](std::uint32_t k) { return "#" + std::to_string(base + 300 + k); };
        char guid[23];
        std::snprintf(guid, sizeof guid, "3W%020d", w);
        out += id(0) + "=IFCCARTESIANPOINT((" + std::to_string(10 * (w % 10)) + ".," + std::to_string(4 * (w / 10)) +
               ".,0.));" + id(1) + "=IFCAXIS2PLACEMENT3D(" + id(0) + ",$,$);" + id(2) + "=IFCLOCALPLACEMENT(#58," +
               id(1) + ");\n";
        out += id(3) + "=IFCSHAPEREPRESENTATION(#5,'Body','Clipping',(#" + std::to_string(wall.top) + "));" + id(4) +
               "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(3) + "));\n";
        out += id(5) + "=IFCWALL('" + guid + "',$,'Wall',$,$," + id(2) + "," + id(4) + ",$,$);\n";
        contained += (contained.empty() ? "" : ",") + id(5);
    }
    out += "#106=IFCRELCONTAINEDINSPATIALSTRUCTURE('3Sa3dTJGn0H8TQIGiuGQd5',$,$,$,(" + contained + "),#50);\n";
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
