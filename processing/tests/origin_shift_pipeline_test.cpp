// The model origin a run picks, seen from its meshes: a model whose elements sit at an origin
// placement but whose geometry is stored in map coordinates must still be shifted towards its
// bulk, so the single-precision positions keep millimetres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "processing/processor/pipeline.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

struct CollectingSink : MeshSink {
    void accept_batch(std::span<const MeshData> batch, std::uint64_t, std::uint64_t) override {
        meshes.insert(meshes.end(), batch.begin(), batch.end());
    }
    std::vector<MeshData> meshes;
};

ProcessingResult run(const std::string& text, MeshSink& sink) {
    return process_geometry(text.data(), text.size(), ProcessingOptions{}, sink);
}

using Point = std::array<double, 3>;

std::string point_text(const Point& p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "(%.4f,%.4f,%.4f)", p[0], p[1], p[2]);
    return buf;
}

// The faces of a tetrahedron with corners v: points #20.., faces #32, #35, #38, #41, closed shell #50.
std::string tetrahedron_faces(const Point* v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += "#" + std::to_string(20 + i) + "=IFCCARTESIANPOINT(" + point_text(v[i]) + ");\n";
    const char* faces[4] = {"#20,#22,#21", "#20,#21,#23", "#21,#22,#23", "#22,#20,#23"};
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(30 + 3 * i);
        s += "#" + n + "=IFCPOLYLOOP((" + faces[i] + "));\n";
        s += "#" + std::to_string(31 + 3 * i) + "=IFCFACEOUTERBOUND(#" + n + ",.T.);\n";
        s += "#" + std::to_string(32 + 3 * i) + "=IFCFACE((#" + std::to_string(31 + 3 * i) + "));\n";
    }
    return s + "#50=IFCCLOSEDSHELL((#32,#35,#38,#41));\n";
}

// A tetrahedron at corner c, as a triangulated face set, a faceted B-rep and a surface model,
// each the body of a proxy element placed at the origin.
std::string tetrahedron_model(const Point& c) {
    const Point v[4] = {c, {c[0] + 1.237, c[1], c[2]}, {c[0], c[1] + 2.411, c[2]}, {c[0], c[1], c[2] + 3.059}};
    std::string s = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n";
    s += "#10=IFCCARTESIANPOINTLIST3D((" + point_text(v[0]) + "," + point_text(v[1]) + "," + point_text(v[2]) + "," +
         point_text(v[3]) + "));\n";
    s += "#11=IFCTRIANGULATEDFACESET(#10,$,.T.,((1,3,2),(1,2,4),(2,3,4),(3,1,4)),$);\n"
         "#12=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#11));\n"
         "#13=IFCPRODUCTDEFINITIONSHAPE($,$,(#12));\n"
         "#14=IFCBUILDINGELEMENTPROXY('a',$,$,$,$,#3,#13,$,$);\n";
    s += tetrahedron_faces(v);
    s += "#51=IFCFACETEDBREP(#50);\n"
         "#52=IFCSHAPEREPRESENTATION($,'Body','Brep',(#51));\n"
         "#53=IFCPRODUCTDEFINITIONSHAPE($,$,(#52));\n"
         "#54=IFCBUILDINGELEMENTPROXY('b',$,$,$,$,#3,#53,$,$);\n"
         "#60=IFCOPENSHELL((#32,#35,#38,#41));\n#61=IFCSHELLBASEDSURFACEMODEL((#60));\n"
         "#62=IFCSHAPEREPRESENTATION($,'Body','SurfaceModel',(#61));\n"
         "#63=IFCPRODUCTDEFINITIONSHAPE($,$,(#62));\n"
         "#64=IFCBUILDINGELEMENTPROXY('c',$,$,$,$,#3,#63,$,$);\n";
    return testing::ifc_file(s);
}

// Distance from a world point to the nearest corner of the tetrahedron.
double nearest_corner(const Point& w, const Point& c) {
    const Point v[4] = {c, {c[0] + 1.237, c[1], c[2]}, {c[0], c[1] + 2.411, c[2]}, {c[0], c[1], c[2] + 3.059}};
    double best = INFINITY;
    for (const Point& p : v) best = std::fmin(best, std::hypot(w[0] - p[0], w[1] - p[1], w[2] - p[2]));
    return best;
}

TEST(ModelOriginShift, GeometryStoredFarOutIsShiftedAndKeepsMillimetres) {
    struct Case {
        Point corner;
        const char* mode;
        bool shifted;
    };
    const Case cases[] = {
        {{700000.1234, 5200000.4567, 10.7891}, "model_rtc", true},
        {{-312000.5678, 6100000.0123, -5.4321}, "model_rtc", true},
        // An ordinary model near its origin is not shifted at all.
        {{12.3456, 45.6789, 7.8912}, "raw_ifc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(point_text(c.corner));
        CollectingSink sink;
        const ProcessingResult r = run(tetrahedron_model(c.corner), sink);
        EXPECT_EQ(r.mesh_coordinate_space, c.mode);
        EXPECT_EQ(r.has_rtc_offset, c.shifted);
        if (c.shifted) {
            // Every element samples its own first stored vertex.
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.origin_shift[a], c.corner[a], 1e-6);
        } else {
            EXPECT_EQ(r.origin_shift, (std::array<double, 3>{0, 0, 0}));
        }
        ASSERT_EQ(sink.meshes.size(), 3u);
        for (const MeshData& m : sink.meshes) {
            ASSERT_FALSE(m.positions.empty()) << m.express_id;
            for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
                Point w;
                for (std::size_t a = 0; a < 3; ++a)
                    w[a] = static_cast<double>(m.positions[i + a]) + m.origin[a] + r.origin_shift[a];
                EXPECT_LT(nearest_corner(w, c.corner), 1e-3) << m.express_id << " vertex " << i / 3;
            }
        }
    }
}

// Site-coordinate exports keep their elements at the origin and move the shared geometry out with
// the mapping operator: a faceted B-rep and a face set in one representation map, mapped once at
// about (2.4e7, 6.9e6, 130) m and once more turned a quarter about z. The run must see how far
// out that is, and every vertex must keep its double-precision position to a millimetre.
struct Occurrence {
    Point origin;
    bool turned;
};

Point mapped_point(const Point& p, const Occurrence& o) {
    // A quarter turn about z: x' = (0, 1, 0), y' = (-1, 0, 0).
    const Point r = o.turned ? Point{-p[1], p[0], p[2]} : p;
    return {o.origin[0] + r[0], o.origin[1] + r[1], o.origin[2] + r[2]};
}

const Point kMapCorners[8] = {{0.25, 0.5, 0.0},  {1.487, 0.5, 0.0}, {0.25, 2.911, 0.0}, {0.25, 0.5, 3.059},
                              {-3.0, -2.0, 1.0}, {-1.5, -2.0, 1.0}, {-3.0, -0.75, 1.0}, {-3.0, -2.0, 2.25}};

// `single_item` leaves the face set out, so the map can be instanced.
std::string far_mapped_model(const Occurrence (&occ)[2], bool single_item) {
    std::string s = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n";
    s += tetrahedron_faces(kMapCorners) + "#51=IFCFACETEDBREP(#50);\n";
    s += "#52=IFCCARTESIANPOINTLIST3D((" + point_text(kMapCorners[4]) + "," + point_text(kMapCorners[5]) + "," +
         point_text(kMapCorners[6]) + "," + point_text(kMapCorners[7]) + "));\n";
    s += "#53=IFCTRIANGULATEDFACESET(#52,$,.T.,((1,3,2),(1,2,4),(2,3,4),(3,1,4)),$);\n"
         "#54=IFCSHAPEREPRESENTATION($,'Body','Brep',(" +
         std::string(single_item ? "#51" : "#51,#53") +
         "));\n"
         "#55=IFCREPRESENTATIONMAP(#2,#54);\n"
         "#56=IFCDIRECTION((0.,1.,0.));\n#57=IFCDIRECTION((0.,0.,1.));\n";
    for (int k = 0; k < 2; ++k) {
        const std::string b = std::to_string(60 + 10 * k);
        auto id = [&](int d) { return "#" + std::to_string(60 + 10 * k + d); };
        s += id(0) + "=IFCCARTESIANPOINT(" + point_text(occ[k].origin) + ");\n";
        s += id(1) + "=IFCCARTESIANTRANSFORMATIONOPERATOR3D(" + (occ[k].turned ? "#56" : "$") + ",$," + id(0) + ",1.," +
             (occ[k].turned ? "#57" : "$") + ");\n";
        s += id(2) + "=IFCMAPPEDITEM(#55," + id(1) + ");\n";
        s += id(3) + "=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + id(2) + "));\n";
        s += id(4) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(3) + "));\n";
        s += id(5) + "=IFCBUILDINGELEMENTPROXY('p" + b + "',$,$,$,$,#3," + id(4) + ",$,$);\n";
    }
    return testing::ifc_file(s);
}

// Distance from a world point to the nearest mapped corner of one occurrence.
double nearest_mapped_corner(const Point& w, const Occurrence& o) {
    double best = INFINITY;
    for (const Point& c : kMapCorners) {
        const Point e = mapped_point(c, o);
        best = std::fmin(best, std::hypot(w[0] - e[0], w[1] - e[1], w[2] - e[2]));
    }
    return best;
}

TEST(ModelOriginShift, FarMappedGeometryIsShiftedAndKeepsMillimetres) {
    const Occurrence occ[2] = {{{24000000.1234, 6900000.5678, 130.25}, false},
                               {{24000050.4321, 6900030.8765, 131.5}, true}};
    // Both items meshed per occurrence; and the single-item map instanced, its second occurrence
    // a transform of the first one's mesh.
    for (const bool instanced : {false, true}) {
        SCOPED_TRACE(instanced ? "instanced" : "expanded");
        CollectingSink sink;
        ProcessingOptions options;
        options.plan_mapped_instances = instanced;
        options.instancing = instanced;
        const std::string text = far_mapped_model(occ, instanced);
        const ProcessingResult r = process_geometry(text.data(), text.size(), options, sink);
        EXPECT_EQ(r.mesh_coordinate_space, "model_rtc");
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.origin_shift[a], occ[1].origin[a], 100.0) << a;
        std::size_t triangles = 0;
        auto check = [&](const std::vector<float>& positions, const Point& origin, std::uint32_t id) {
            const Occurrence& o = occ[id == 65 ? 0 : 1];
            for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
                Point w;
                for (std::size_t a = 0; a < 3; ++a)
                    w[a] = static_cast<double>(positions[i + a]) + origin[a] + r.origin_shift[a];
                EXPECT_LT(nearest_mapped_corner(w, o), 1e-3) << id << " vertex " << i / 3;
            }
        };
        for (const MeshData& m : sink.meshes) {
            ASSERT_TRUE(m.express_id == 65 || m.express_id == 75) << m.express_id;
            triangles += m.indices.size() / 3;
            check(m.positions, m.origin, m.express_id);
        }
        for (const InstanceRecord& inst : r.instances) {
            const auto source = std::find_if(sink.meshes.begin(), sink.meshes.end(),
                                             [&](const MeshData& m) { return m.express_id == inst.source_express_id; });
            ASSERT_NE(source, sink.meshes.end());
            triangles += source->indices.size() / 3;
            std::vector<float> placed;
            const auto& t = inst.transform;
            for (std::size_t i = 0; i + 2 < source->positions.size(); i += 3) {
                const double p[3] = {source->positions[i], source->positions[i + 1], source->positions[i + 2]};
                for (int row = 0; row < 3; ++row)
                    placed.push_back(static_cast<float>(t[4 * row] * p[0] + t[4 * row + 1] * p[1] +
                                                        t[4 * row + 2] * p[2] + t[4 * row + 3]));
            }
            check(placed, source->origin, inst.express_id);
        }
        EXPECT_EQ(r.instances.size(), instanced ? 1u : 0u);
        // Each occurrence keeps all four triangles of each of its tetrahedra.
        EXPECT_EQ(triangles, instanced ? 8u : 16u);
    }
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Real models drawn in map coordinates: the shift lands in the model's bulk and what the meshes
// carry stays small enough for single precision to keep millimetres.
TEST(ModelOriginShiftSamples, MapCoordinateModelsAreShiftedNearTheirBulk) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample folder at " << dir;
    struct Case {
        const char* file;
        Point near;  // a point of the model's bulk
    };
    const Case cases[] = {
        {"UT_LP_1_GeometryGym.ifc", {7.0e5, 5.18e6, 0}},
        {"Georeferencing-Earthworks-12d-1.ifc", {2.55e5, 7.41e6, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = read_file(dir / c.file);
        if (text.empty()) GTEST_SKIP() << "missing " << c.file;
        CollectingSink sink;
        const ProcessingResult r = run(text, sink);
        EXPECT_EQ(r.mesh_coordinate_space, "model_rtc");
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.origin_shift[a], c.near[a], 5000.0);
        ASSERT_FALSE(sink.meshes.empty());
        double largest = 0;
        for (const MeshData& m : sink.meshes)
            for (std::size_t i = 0; i < m.positions.size(); ++i)
                largest = std::fmax(largest, std::fabs(m.positions[i] + m.origin[i % 3]));
        // f32 spacing stays below a millimetre up to 8192 m.
        EXPECT_LT(largest, 8192.0);
    }
}

}  // namespace
}  // namespace brisel::processing
