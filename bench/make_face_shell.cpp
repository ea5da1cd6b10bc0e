// Writes a valid IFC file holding one element whose body is a shell of many small triangular
// IfcFace records, as a scanned surface or a survey model has them:
//
//   bench_make_face_shell OUTPUT.ifc FACES [--kind sbsm|fbsm|brep] [--far] [--quads]
//
// The surface is a rolling height field on a jittered grid of about FACES triangles (every face
// one IfcFace -> IfcFaceOuterBound -> IfcPolyLoop of three IfcCartesianPoints, corners shared
// between neighbouring faces). Kinds:
//   sbsm  IfcShellBasedSurfaceModel of one IfcOpenShell (default)
//   fbsm  IfcFaceBasedSurfaceModel of one IfcConnectedFaceSet
//   brep  IfcFacetedBrep of one IfcClosedShell: the height field closed by a flat bottom and
//         side walls, so the solid has a volume
// --far puts the surface at survey coordinates (about 500 km east, 5000 km north), so the
// engine's model origin shift applies; --quads writes four-cornered faces where the grid allows
// (half as many faces of the same surface).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects output text in memory and hands out record ids in ascending order. Ids start at 100, so
// they can't collide with the fixed records #1 to #34 that main writes by hand. There is no
// destructor: main owns the stream, and has to flush and close it itself.
struct Writer {
    std::FILE* f;
    std::string buf;
    std::uint64_t next_id = 100;
    void flush() {
        std::fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
    }
    // Flushing only above 1 MiB turns millions of short records into few large writes, and bounds
    // the buffer at about 1 MiB plus the last string added.
    void add(const std::string& s) {
        buf += s;
        if (buf.size() > (1u << 20)) flush();
    }
    // Returns the id it assigned, so a caller writes a referenced record first and then names it
    // in the next one. References written this way point backwards in the file.
    std::uint64_t record(const std::string& body) {
        const std::uint64_t id = next_id++;
        add("#" + std::to_string(id) + "=" + body + ";\n");
        return id;
    }
};

std::string ref(std::uint64_t id) { return "#" + std::to_string(id); }

// A fixed count of decimals keeps the decimal point that STEP requires in a real: 0.5 with 3
// digits gives 0.500, where a shortest form could print a bare integer. With 0 digits the point
// would be lost.
std::string fixed(double v, int digits) {
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", digits, v);
    return s;
}

// A small deterministic hash for the grid jitter.
double jitter(std::uint64_t i, std::uint64_t j) {
    // The products wrap modulo 2^64, which is well defined for unsigned integers, so a grid
    // position gets the same value on every run and platform.
    std::uint64_t h = i * 0x9E3779B97F4A7C15ull ^ (j + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    // The remainder is 0 to 999999, so the result lies between -0.5 and 0.499999.
    return static_cast<double>(h % 1000000) / 1000000.0 - 0.5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_make_face_shell OUTPUT.ifc FACES [--kind sbsm|fbsm|brep] [--far] [--quads]\n");
        return 2;
    }
    const char* out_path = argv[1];
    const double faces_wanted = std::atof(argv[2]);
    std::string kind = "sbsm";
    bool far = false, quads = false;
    for (int a = 3; a < argc; ++a) {
        // A trailing --kind with no value fails the bounds test here and ends up in the unknown
        // argument branch.
        if (std::strcmp(argv[a], "--kind") == 0 && a + 1 < argc) kind = argv[++a];
        else if (std::strcmp(argv[a], "--far") == 0) far = true;
        else if (std::strcmp(argv[a], "--quads") == 0) quads = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[a]);
            return 2;
        }
    }
    if (kind != "sbsm" && kind != "fbsm" && kind != "brep") {
        std::fprintf(stderr, "--kind must be sbsm, fbsm or brep\n");
        return 2;
    }
    // atof yields 0 for text that is no number, which this rejects. The negated form also rejects
    // NaN, for which both comparisons are false.
    if (!(faces_wanted >= 2 && faces_wanted <= 1e8)) {
        std::fprintf(stderr, "FACES must be between 2 and 1e8\n");
        return 2;
    }
    const bool closed = kind == "brep";
    // Triangles on the top: the whole count for an open surface, about half for a closed one.
    const double top = closed ? faces_wanted / 2.0 : faces_wanted;
    // Each grid cell gives two triangles, so nx and ny are rounded up until 2*nx*ny covers the
    // request. For 1000 open faces, sqrt(500) rounds up to nx = 23 and 1000/46 to ny = 22, giving
    // 1012 triangles. A brep adds the bottom and 4*(nx+ny) wall triangles: 1000 gives a 16 by 16
    // grid with 512 + 512 + 128 = 1152.
    const auto nx = static_cast<std::uint64_t>(std::max(1.0, std::ceil(std::sqrt(top / 2.0))));
    const auto ny = static_cast<std::uint64_t>(std::max(1.0, std::ceil(top / (2.0 * static_cast<double>(nx)))));

    std::FILE* f = std::fopen(out_path, "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", out_path);
        return 1;
    }
    Writer w{f, {}};
    w.add(
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [DesignTransferView]'),'2;1');\n"
        "FILE_NAME('face-shell.ifc','2026-01-01T00:00:00',('Brisel'),('Brisel'),'bench','face shell generator','');\n"
        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
        "#1=IFCPERSON($,'Doe','Jane',$,$,$,$,$);\n#2=IFCORGANIZATION($,'Brisel',$,$,$);\n"
        "#3=IFCPERSONANDORGANIZATION(#1,#2,$);\n#4=IFCAPPLICATION(#2,'0.1','Brisel bench writer','brisel');\n"
        "#5=IFCOWNERHISTORY(#3,#4,$,.ADDED.,$,$,$,1767225600);\n"
        "#6=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#7=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);\n"
        "#8=IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.);\n#9=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
        "#10=IFCUNITASSIGNMENT((#6,#7,#8,#9));\n#11=IFCCARTESIANPOINT((0.,0.,0.));\n"
        "#12=IFCDIRECTION((0.,0.,1.));\n#13=IFCDIRECTION((1.,0.,0.));\n#14=IFCAXIS2PLACEMENT3D(#11,#12,#13);\n"
        "#17=IFCDIRECTION((0.,1.));\n#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#14,#17);\n"
        "#21=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#20,$,.MODEL_VIEW.,$);\n"
        "#30=IFCPROJECT('2Brisel0FaceShell00001',#5,'Face shell',$,$,$,$,(#20),#10);\n"
        "#31=IFCLOCALPLACEMENT($,#14);\n"
        "#32=IFCSITE('2Brisel0FaceShell00002',#5,'Site',$,$,#31,$,$,.ELEMENT.,$,$,0.,$,$);\n"
        "#33=IFCRELAGGREGATES('2Brisel0FaceShell00003',#5,$,$,#30,(#32));\n"
        "#34=IFCLOCALPLACEMENT(#31,#14);\n");

    const double east = far ? 512345.0 : 0.0, north = far ? 5012345.0 : 0.0;
    const double cell = 0.5;
    // The waves and noise add up to less than 4 around 40, so the surface stays well above the
    // flat bottom at 20 and a closed body can't intersect itself. The swapped jitter arguments
    // keep the height noise from simply repeating the x shift.
    const auto height = [&](std::uint64_t i, std::uint64_t j) {
        const double x = static_cast<double>(i) * cell, y = static_cast<double>(j) * cell;
        return 40.0 + 3.0 * std::sin(x * 0.05) * std::cos(y * 0.04) + 0.8 * std::sin(x * 0.31 + y * 0.17) +
               0.05 * jitter(j, i);
    };
    const auto write_point = [&](double x, double y, double z) {
        return w.record("IFCCARTESIANPOINT((" + fixed(x, 3) + "," + fixed(y, 3) + "," + fixed(z, 3) + "))");
    };
    // Top grid points, then (closed) the bottom grid.
    std::vector<std::uint64_t> top_ids((nx + 1) * (ny + 1)), bottom_ids;
    const auto at = [&](std::uint64_t i, std::uint64_t j) { return j * (nx + 1) + i; };
    const auto xy = [&](std::uint64_t i, std::uint64_t j, double& x, double& y) {
        // Border points are not shifted, which keeps the four side walls flat. Inner points move
        // at most 0.2 * 0.5 * 0.5 = 0.05 m against a spacing of 0.5 m, so neighbours can't change
        // places and no cell folds over.
        const bool edge = i == 0 || j == 0 || i == nx || j == ny;
        x = east + static_cast<double>(i) * cell + (edge ? 0.0 : 0.2 * cell * jitter(i, j));
        y = north + static_cast<double>(j) * cell + (edge ? 0.0 : 0.2 * cell * jitter(j + 7, i));
    };
    for (std::uint64_t j = 0; j <= ny; ++j)
        for (std::uint64_t i = 0; i <= nx; ++i) {
            double x, y;
            xy(i, j, x, y);
            top_ids[at(i, j)] = write_point(x, y, height(i, j));
        }
    if (closed) {
        bottom_ids.resize(top_ids.size());
        for (std::uint64_t j = 0; j <= ny; ++j)
            for (std::uint64_t i = 0; i <= nx; ++i) {
                double x, y;
                // The same xy as for the top puts each bottom point exactly below its partner, so
                // the walls stand vertical.
                xy(i, j, x, y);
                bottom_ids[at(i, j)] = write_point(x, y, 20.0);
            }
    }

    std::string face_list;
    std::uint64_t faces = 0;
    // Writes the loop, its bound and the face in that order and appends the face's id to
    // face_list, which the shell record needs later. The order of the corners decides which way
    // the face looks, by the right-hand rule.
    const auto face = [&](std::initializer_list<std::uint64_t> corners) {
        std::string loop = "IFCPOLYLOOP((";
        bool first = true;
        for (const std::uint64_t c : corners) {
            if (!first) loop += ",";
            loop += ref(c);
            first = false;
        }
        loop += "))";
        const std::uint64_t l = w.record(loop);
        const std::uint64_t b = w.record("IFCFACEOUTERBOUND(" + ref(l) + ",.T.)");
        const std::uint64_t id = w.record("IFCFACE((" + ref(b) + "))");
        if (faces++ != 0) face_list += ",";
        face_list += ref(id);
    };
    // Upward faces over the top grid; the bottom (closed) faces down.
    const auto cells = [&](const std::vector<std::uint64_t>& ids, bool up) {
        for (std::uint64_t j = 0; j < ny; ++j)
            for (std::uint64_t i = 0; i < nx; ++i) {
                // The corners a, b, c, d run counter-clockwise seen from above, so reversing them
                // turns a face downwards. Both directions split a cell along the same diagonal
                // a-c.
                const std::uint64_t a = ids[at(i, j)], b = ids[at(i + 1, j)], c = ids[at(i + 1, j + 1)],
                                    d = ids[at(i, j + 1)];
                // With --quads, a cell becomes one quad where i + j is divisible by 3, about a
                // third of them in diagonal stripes. The rest stay triangles, so the shell mixes
                // both.
                if (quads && ((i + j) % 3 == 0)) {
                    if (up) face({a, b, c, d});
                    else face({a, d, c, b});
                } else if (up) {
                    face({a, b, c});
                    face({a, c, d});
                } else {
                    face({a, c, b});
                    face({a, d, c});
                }
            }
    };
    cells(top_ids, true);
    if (closed) {
        cells(bottom_ids, false);
        // Side walls: outward along the boundary, walked counter-clockwise seen from above.
        std::vector<std::uint64_t> ring;
        // Each of the four loops stops before its last corner, where the next one starts, so a
        // border point enters the ring once. A 2 by 1 grid gives 6 entries: (0,0), (1,0), (2,0),
        // (2,1), (1,1), (0,1).
        for (std::uint64_t i = 0; i < nx; ++i) ring.push_back(at(i, 0));
        for (std::uint64_t j = 0; j < ny; ++j) ring.push_back(at(nx, j));
        for (std::uint64_t i = nx; i > 0; --i) ring.push_back(at(i, ny));
        for (std::uint64_t j = ny; j > 0; --j) ring.push_back(at(0, j));
        for (std::size_t k = 0; k < ring.size(); ++k) {
            // The ring holds grid indices, not record ids, so one value finds both the top and the
            // bottom point. The modulo joins the last point to the first.
            const std::uint64_t p = ring[k], q = ring[(k + 1) % ring.size()];
            // Walls reuse the existing point ids and run along each border edge against the
            // direction of the adjoining top or bottom face. Each edge is thereby shared by two
            // faces in opposite directions, as a closed shell requires.
            face({bottom_ids[p], bottom_ids[q], top_ids[q]});
            face({bottom_ids[p], top_ids[q], top_ids[p]});
        }
    }

    std::uint64_t item;
    if (kind == "sbsm") {
        const std::uint64_t shell = w.record("IFCOPENSHELL((" + face_list + "))");
        item = w.record("IFCSHELLBASEDSURFACEMODEL((" + ref(shell) + "))");
    } else if (kind == "fbsm") {
        const std::uint64_t set = w.record("IFCCONNECTEDFACESET((" + face_list + "))");
        item = w.record("IFCFACEBASEDSURFACEMODEL((" + ref(set) + "))");
    } else {
        const std::uint64_t shell = w.record("IFCCLOSEDSHELL((" + face_list + "))");
        item = w.record("IFCFACETEDBREP(" + ref(shell) + ")");
    }
    const char* rep_type = closed ? "Brep" : "SurfaceModel";
    const std::uint64_t rep = w.record(std::string("IFCSHAPEREPRESENTATION(#21,'Body','") + rep_type + "',(" +
                                       ref(item) + "))");
    const std::uint64_t shape = w.record("IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(rep) + "))");
    const std::uint64_t element = w.record(
        "IFCGEOGRAPHICELEMENT('2Brisel0FaceShell00010',#5,'Scanned surface',$,$,#34," + ref(shape) + ",$,.TERRAIN.)");
    w.record("IFCRELCONTAINEDINSPATIALSTRUCTURE('2Brisel0FaceShell00011',#5,$,$,(" + ref(element) + "),#32)");
    w.add("ENDSEC;\nEND-ISO-10303-21;\n");
    // Text below the flush limit is still in the buffer here and would be missing from the file if
    // it were closed first.
    w.flush();
    const bool ok = std::fclose(f) == 0;
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", out_path);
        return 1;
    }
    // Reports the number of faces really written, which rounding, walls and quads make differ from
    // FACES.
    std::printf("{\"faces\": %llu, \"grid\": [%llu, %llu], \"kind\": \"%s\"}\n", static_cast<unsigned long long>(faces),
                static_cast<unsigned long long>(nx), static_cast<unsigned long long>(ny), kind.c_str());
    return 0;
}
