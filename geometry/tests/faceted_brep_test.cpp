// Faceted B-reps and surface models: reading faces from record bytes, outer and hole selection,
// face triangulation, the serial and parallel paths and the far-coordinate variant.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "geometry/processors/brep/face_triangulation.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/brep/shell_faces.h"
#include "geometry/processors/brep/surface_model.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::StepFixture;
using U32s = std::vector<std::uint32_t>;

// Seventeen significant digits bring any finite double back unchanged. A STEP real is told from an
// integer by its point, so 1 becomes "1.", while 0.25 and 1e-05 are left as printed.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s(buf);
    if (s.find_first_of(".eE") == std::string::npos) s += ".";
    return s;
}

// Writes points #1.., one IfcPolyLoop, IfcFaceOuterBound and IfcFace per face, a closed shell
// (#900000) and the B-rep (#900001).
std::string brep_records(const std::vector<Vec3>& pts, const std::vector<U32s>& faces) {
    std::string s;
    for (std::size_t i = 0; i < pts.size(); ++i)
        s += "#" + std::to_string(i + 1) + "=IFCCARTESIANPOINT((" + num(pts[i][0]) + "," + num(pts[i][1]) + "," +
             num(pts[i][2]) + "));\n";
    std::string face_refs;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        // Each face takes three ids in a row, face 1 getting 100003 to 100005. Ids stay distinct
        // up to 99999 points and 266666 faces.
        const std::size_t loop = 100000 + 3 * f, bound = loop + 1, face = loop + 2;
        std::string refs;
        // Face lists count points from 0 and record ids from 1, so {0, 3, 2, 1} is written as
        // #1,#4,#3,#2. The order is kept because it carries the winding.
        for (std::uint32_t k : faces[f]) refs += (refs.empty() ? "#" : ",#") + std::to_string(k + 1);
        s += "#" + std::to_string(loop) + "=IFCPOLYLOOP((" + refs + "));\n";
        s += "#" + std::to_string(bound) + "=IFCFACEOUTERBOUND(#" + std::to_string(loop) + ",.T.);\n";
        s += "#" + std::to_string(face) + "=IFCFACE((#" + std::to_string(bound) + "));\n";
        face_refs += (face_refs.empty() ? "#" : ",#") + std::to_string(face);
    }
    s += "#900000=IFCCLOSEDSHELL((" + face_refs + "));\n#900001=IFCFACETEDBREP(#900000);\n";
    return s;
}

const std::vector<Vec3> kCubePts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Each face runs counterclockwise seen from outside, which makes signed_volume come out as +1;
// with all six reversed it would give -1.
const std::vector<U32s> kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                      {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};

// Adds the signed volumes of the tetrahedra between the coordinate origin and each triangle. Parts
// outside the solid cancel, so a closed mesh wound outwards gives its volume wherever it lies, and
// one wound inwards gives the negative.
double signed_volume(const Mesh& m) {
    double v = 0;
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
        Vec3 c[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = m.indices[3 * t + static_cast<std::size_t>(k)];
            c[k] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        }
        v += dot(c[0], cross(c[1], c[2])) / 6.0;
    }
    return v;
}

// Six quads of two triangles give 12. The 24 vertices are four per face: corners are not merged
// between faces, although their coordinates are parsed only once.
TEST(FacetedBrep, UnitCubeGivesTwelveOutwardTriangles) {
    StepFixture f(brep_records(kCubePts, kCubeFaces));
    auto m = process_faceted_brep(f.entity(900001), f.decoder());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->triangle_count(), 12u);
    EXPECT_EQ(m->vertex_count(), 24u);
    EXPECT_TRUE(m->normals.empty());
    EXPECT_FALSE(m->origin_shift_applied);
    EXPECT_NEAR(signed_volume(*m), 1.0, 1e-12);
    // Shared corners are parsed once per decoder.
    EXPECT_EQ(f.decoder().point_cache_misses(), 8u);
    // Six faces with four corners make 24 lookups, and the first 8 miss. The counts need a fresh
    // decoder.
    EXPECT_EQ(f.decoder().point_cache_hits(), 16u);
}

// A prism over a regular polygon of `sides` corners: sides walls plus two caps.
std::string prism(std::size_t sides, double offset = 0.0) {
    // The lower ring takes indices 0 to sides - 1 and the upper ring follows, so corner i has its
    // twin at n + i.
    std::vector<Vec3> pts;
    for (std::size_t z = 0; z < 2; ++z)
        for (std::size_t i = 0; i < sides; ++i) {
            const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(sides);
            pts.push_back({offset + std::cos(a), offset + std::sin(a), offset + static_cast<double>(z)});
        }
    std::vector<U32s> faces;
    const auto n = static_cast<std::uint32_t>(sides);
    U32s bottom, top;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The bottom cap lists its ring backwards so that it faces down. Walls wrap with the
        // modulo: for six sides the last one is {5, 0, 6, 11}.
        bottom.push_back(n - 1 - i);
        top.push_back(n + i);
        faces.push_back({i, (i + 1) % n, n + (i + 1) % n, n + i});
    }
    // The caps come after the walls, so the mesh starts with the vertices of wall 0;
    // OriginIsSubtractedBeforeRounding relies on this when it reads positions by number.
    faces.push_back(bottom);
    faces.push_back(top);
    return brep_records(pts, faces);
}

// Floats and indices are compared exactly, because the parallel path must put each face where the
// serial one does, whatever order the faces finish in.
TEST(FacetedBrep, SerialAndParallelPathsGiveTheSameBytes) {
    StepFixture f(prism(62));  // 64 faces; the caps take the general triangulation
    const core::DecodedEntity item = f.entity(900001);
    auto serial = mesh_faceted_brep(item, f.decoder(), {0, 0, 0}, FacePath::Serial);
    auto parallel = mesh_faceted_brep(item, f.decoder(), {0, 0, 0}, FacePath::Parallel);
    auto automatic = process_faceted_brep(item, f.decoder());
    ASSERT_TRUE(serial && parallel && automatic);
    EXPECT_EQ(serial->triangle_count(), 62u * 2 + 2 * 60);
    EXPECT_EQ(serial->positions, parallel->positions);
    EXPECT_EQ(serial->indices, parallel->indices);
    EXPECT_EQ(*automatic, *parallel);
    // A regular n-gon of radius 1 has area n / 2 * sin(2 pi / n) and the height is 1, so the
    // volume is about 3.136. The tolerance leaves room for positions rounded to float.
    EXPECT_NEAR(signed_volume(*serial), 62.0 / 2.0 * std::sin(2.0 * M_PI / 62.0), 1e-6);
}

TEST(FacetedBrep, LargeShellsInsidePoolWorkersKeepTheirBytes) {
    // Elements meshed on the pool, each with its own decoder, nest the face loop in the same pool.
    const std::string text = "ISO-10303-21;\nDATA;\n" + prism(70) + "ENDSEC;\n";
    core::EntityDecoder reference_decoder{std::string_view(text)};
    const auto item = reference_decoder.decode_by_id(900001);
    ASSERT_TRUE(item);
    auto reference = mesh_faceted_brep(*item, reference_decoder, {0, 0, 0}, FacePath::Serial);
    ASSERT_TRUE(reference);
    std::vector<Mesh> results(16);
    tbb::parallel_for(std::size_t{0}, results.size(), [&](std::size_t i) {
        // Each task has its own decoder, so no point cache is shared between them; the decoded
        // item is shared but only read.
        core::EntityDecoder dec{std::string_view(text)};
        auto m = process_faceted_brep(*item, dec);
        // Each index writes only its own slot, so no lock is needed. A failed mesh leaves the slot
        // empty, and the comparison after the loop reports it.
        if (m) results[i] = std::move(*m);
    });
    for (const Mesh& m : results) EXPECT_EQ(m, *reference);
}

TEST(FacetedBrep, OriginIsSubtractedBeforeRounding) {
    const double far = 5000000.0;
    StepFixture f(prism(6, far));
    const core::DecodedEntity item = f.entity(900001);
    // The origin equals the prism's offset, so the subtraction in double brings the corners back
    // to unit size before they become floats: 5000001 - 5000000 is exactly 1.
    auto shifted = process_faceted_brep_with_origin(item, f.decoder(), {far, far, far});
    auto plain = process_faceted_brep(item, f.decoder());
    ASSERT_TRUE(shifted && plain);
    EXPECT_TRUE(shifted->origin_shift_applied);
    EXPECT_EQ(shifted->indices, plain->indices);
    // Corner 1 is (cos 60, sin 60, 0) about the offset: the shift keeps its small difference,
    // while f32 at 5e6 has a spacing of 0.5.
    EXPECT_EQ(shifted->positions[0], 1.0f);
    // Element 4 is the y of the second vertex, corner 1 of wall 0. Unshifted, 5000000.866 is
    // stored as 5000001; shifted, 0.866 survives to within 1e-6.
    EXPECT_NEAR(shifted->positions[4], std::sin(M_PI / 3.0), 1e-6);
    EXPECT_EQ(std::fmod(static_cast<double>(plain->positions[4]) - far, 0.5), 0.0);
}

// Separates errors that stop the whole B-rep from faults confined to one face. A missing or
// unusable shell, or one without faces, is an error; a face that cannot be read is dropped and the
// rest is still meshed.
TEST(FacetedBrep, ErrorsAndSkippedFaces) {
    const std::string pts =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));#3=IFCCARTESIANPOINT((0.,1.,0.));\n";
    StepFixture f(pts +
                  "#10=IFCPOLYLOOP((#1,#2,#3));#11=IFCFACEOUTERBOUND(#10,.T.);#12=IFCFACE((#11));\n"
                  "#13=IFCPOLYLOOP((#1,#2,#99));#14=IFCFACEOUTERBOUND(#13,.T.);#15=IFCFACE((#14));\n"
                  "#16=IFCEDGELOOP((#40,#41,#42));#17=IFCFACEBOUND(#16,.T.);#18=IFCFACE((#17));\n"
                  "#20=IFCCLOSEDSHELL((#12,#15,#18,#55));#21=IFCCLOSEDSHELL(());#22=IFCCLOSEDSHELL((#15));\n"
                  "#30=IFCFACETEDBREP();#31=IFCFACETEDBREP($);#32=IFCFACETEDBREP(#77);#33=IFCFACETEDBREP(#21);\n"
                  "#34=IFCFACETEDBREP(#20);#35=IFCFACETEDBREP(#22);");
    struct Case {
        std::uint32_t id;
        const char* message;
        std::size_t triangles;
    };
    // #32 names a shell that does not exist and #33 one with an empty list, and both end in the
    // same message. #34 lists four faces, of which only #12 has three readable corners.
    const Case cases[] = {
        {30, "FacetedBrep missing Outer shell", 0},
        {31, "Expected entity ref for Outer shell", 0},
        {32, "Failed to get faces from ClosedShell", 0},
        {33, "Failed to get faces from ClosedShell", 0},
        {34, "ok", 1},  // unreadable point, edge loop and missing face skipped
        {35, "ok", 0},  // every face skipped: an empty mesh
    };
    for (const Case& c : cases) {
        auto m = process_faceted_brep(f.entity(c.id), f.decoder());
        EXPECT_EQ(message_of(m), c.message) << c.id;
        if (m) {
            EXPECT_EQ(m->triangle_count(), c.triangles) << c.id;
        }
    }
}

// Covers which bound becomes the outline, which become holes, and how the orientation flag turns a
// loop round. Whole lists are compared, so the starting corner matters as well as the direction.
TEST(FacePolygon, OuterAndHoleSelectionAndOrientation) {
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((4.,0.,0.));#3=IFCCARTESIANPOINT((4.,4.,0.));"
        "#4=IFCCARTESIANPOINT((0.,4.,0.));#5=IFCCARTESIANPOINT((1.,1.,0.));#6=IFCCARTESIANPOINT((1.,2.,0.));"
        "#7=IFCCARTESIANPOINT((2.,2.,0.));\n"
        "#10=IFCPOLYLOOP((#1,#2,#3,#4));#11=IFCPOLYLOOP((#5,#6,#7));#12=IFCPOLYLOOP((#5,#6));\n"
        "#20=IFCFACEBOUND(#11,.T.);#21=IFCFACEOUTERBOUND(#10,.F.);#22=IFCFACEOUTERBOUND(#11,.T.);"
        "#23=IFCFACEBOUND(#12,.T.);#24=IFCFACEBOUND(#10, .F.);\n"
        "#30=IFCFACE((#20,#21));\n"  // hole first, then the outer bound
        "#31=IFCFACE((#21,#22));\n"  // two outer bounds: the second wins
        "#32=IFCFACE((#24));\n"      // a lone plain bound is the outer loop, reversed
        "#33=IFCFACE((#23));");      // only a two-point loop: nothing
    auto& d = f.decoder();
    const Vec3 p1{0, 0, 0}, p2{4, 0, 0}, p3{4, 4, 0}, p4{0, 4, 0}, p5{1, 1, 0}, p6{1, 2, 0}, p7{2, 2, 0};
    const std::vector<Vec3> square_reversed = {p4, p3, p2, p1};
    const std::vector<Vec3> tri = {p5, p6, p7};

    auto a = read_face_polygon(30, d);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->outer, square_reversed);
    ASSERT_EQ(a->holes.size(), 1u);
    EXPECT_EQ(a->holes[0], tri);

    auto b = read_face_polygon(31, d);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->outer, tri);
    ASSERT_EQ(b->holes.size(), 1u);
    // The first outer bound is kept as a hole when the second replaces it, with its .F. reversal
    // still applied.
    EXPECT_EQ(b->holes[0], square_reversed);

    auto c = read_face_polygon(32, d);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->outer, square_reversed);
    // Two corners span no area, so the loop is dropped, and a face without an outline gives no
    // polygon. Id 999 names no record and ends the same way.
    EXPECT_FALSE(read_face_polygon(33, d));
    EXPECT_FALSE(read_face_polygon(999, d));
}

TEST(TriangulateFace, DirectSplitsAndTheGeneralCase) {
    struct Case {
        const char* name;
        std::vector<Vec3> outer;
        std::vector<std::vector<Vec3>> holes;
        U32s expected;  // empty: only the triangle count is checked
        std::size_t triangles;
    };
    const std::vector<Vec3> hexagon = {{2, 0, 0}, {1, 1.7, 0}, {-1, 1.7, 0}, {-2, 0, 0}, {-1, -1.7, 0}, {1, -1.7, 0}};
    const std::vector<Vec3> l_shape = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    // A fan over n corners makes n - 2 triangles, so the hexagon gives 4. A hole adds its corners
    // plus 2, so the holed square gives 8 + 2 - 2 = 8. The L shape and the holed square leave the
    // split open, since several are valid.
    const Case cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}, 1},
        {"concave quad", {{0, 0, 0}, {1, 0.2, 0}, {2, 0, 0}, {1, 1, 0}}, {}, {0, 1, 2, 0, 2, 3}, 2},
        {"convex hexagon", hexagon, {}, {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}, 4},
        {"collinear pentagon",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
         {},
         {0, 1, 2, 0, 2, 3, 0, 3, 4},
         3},
        {"L hexagon", l_shape, {}, {}, 4},
        {"square with hole",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
         {{{1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}}},
         {},
         8},
        {"hole with NaN: outer fan",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
         {{{1, 1, 0}, {1, NAN, 0}, {3, 3, 0}}},
         {0, 1, 2, 0, 2, 3},
         2},
    };
    for (const Case& c : cases) {
        const FaceMesh m = triangulate_face({c.outer, c.holes}, {0, 0, 0});
        EXPECT_EQ(m.indices.size(), 3 * c.triangles) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(m.indices, c.expected) << c.name;
        }
        for (std::uint32_t i : m.indices) EXPECT_LT(i, m.positions.size() / 3) << c.name;
        // Written in place after what a mesh already holds: the same as appending the face's mesh.
        const Vec3 origin = {0.25, -1.5, 3.0};
        // The buffers already hold two vertices, so the face's own indices must be raised by 2:
        // {0, 1, 2} is stored as {2, 3, 4}. The 9s and 8s would show if old contents were
        // overwritten.
        std::vector<float> want_p = {9, 9, 9, 8, 8, 8}, got_p = want_p;
        U32s want_i = {0, 1, 0}, got_i = want_i;
        append_face_mesh(want_p, want_i, triangulate_face({c.outer, c.holes}, origin));
        append_triangulated_face(got_p, got_i, {c.outer, c.holes}, origin);
        EXPECT_EQ(got_i, want_i) << c.name;
        EXPECT_EQ(got_p.size(), want_p.size()) << c.name;
        // Compares bits rather than values: a NaN matches the same NaN, and -0 does not pass for
        // 0.
        EXPECT_EQ(0, std::memcmp(got_p.data(), want_p.data(), got_p.size() * sizeof(float))) << c.name;
    }
    // The L shape is not split by a fan from its first corner through the notch: its area is kept.
    const FaceMesh l = triangulate_face({l_shape, {}}, {0, 0, 0});
    // Takes the absolute area of each triangle, so flipped ones add up instead of cancelling. The
    // L is a 2 x 2 square less a 1 x 1 corner, which makes 3.
    double area = 0;
    for (std::size_t t = 0; t < l.indices.size(); t += 3) {
        const float* a = &l.positions[3 * l.indices[t]];
        const float* b = &l.positions[3 * l.indices[t + 1]];
        const float* c = &l.positions[3 * l.indices[t + 2]];
        area += 0.5 * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
    }
    EXPECT_NEAR(area, 3.0, 1e-9);
}

// A reference to a record that is not there is skipped, while a $ in the same place fails the
// whole model, even after good faces: #30 and #33 differ only in that.
TEST(SurfaceModel, FacesOfEveryCollectionAndErrors) {
    const std::string pts =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));#3=IFCCARTESIANPOINT((1.,1.,0.));"
        "#4=IFCCARTESIANPOINT((0.,1.,0.));\n";
    StepFixture f(
        pts +
        "#10=IFCPOLYLOOP((#1,#2,#3,#4));#11=IFCFACEOUTERBOUND(#10,.T.);#12=IFCFACE((#11));\n"
        "#13=IFCPOLYLOOP((#1,#2));#14=IFCFACEOUTERBOUND(#13,.T.);#15=IFCFACE((#14));\n"
        "#16=IFCFACESURFACE((#11),#60,.T.);#17=IFCADVANCEDFACE((#11),#60,.T.);\n"
        "#20=IFCCONNECTEDFACESET((#12,#15,#88,#17));#21=IFCOPENSHELL((#16));\n"
        "#30=IFCFACEBASEDSURFACEMODEL((#20,#66));#31=IFCFACEBASEDSURFACEMODEL(());"
        "#32=IFCFACEBASEDSURFACEMODEL($);#33=IFCFACEBASEDSURFACEMODEL((#20,$));#34=IFCFACEBASEDSURFACEMODEL();\n"
        "#40=IFCSHELLBASEDSURFACEMODEL((#20,#21));#41=IFCSHELLBASEDSURFACEMODEL((#21,$));"
        "#42=IFCSHELLBASEDSURFACEMODEL($);#43=IFCSHELLBASEDSURFACEMODEL();");
    auto& d = f.decoder();
    struct Case {
        std::uint32_t id;
        bool shell;
        const char* message;
        std::size_t triangles;
    };
    // #20 yields one quad, 2 triangles: #15 has too few corners, #88 does not exist and #17 is an
    // advanced face with no mesher given. #40 adds the quad of #16, an IfcFaceSurface read like a
    // plain face, and reaches 4.
    const Case cases[] = {
        {30, false, "ok", 2},
        {31, false, "ok", 0},
        {32, false, "Expected face set list", 0},
        {33, false, "Expected entity reference for face set", 0},
        {34, false, "FaceBasedSurfaceModel missing FbsmFaces", 0},
        {40, true, "ok", 4},
        {41, true, "Expected entity reference for shell", 0},
        {42, true, "Expected shell list", 0},
        {43, true, "ShellBasedSurfaceModel missing SbsmBoundary", 0},
    };
    for (const Case& c : cases) {
        auto m = c.shell ? process_shell_based_surface_model(f.entity(c.id), d, DetailLevel::Medium)
                         : process_face_based_surface_model(f.entity(c.id), d, DetailLevel::Medium);
        EXPECT_EQ(message_of(m), c.message) << c.id;
        if (m) {
            EXPECT_EQ(m->triangle_count(), c.triangles) << c.id;
        }
    }
    // An advanced face goes to the advanced-face mesher, in list order.
    int calls = 0;
    const AdvancedFaceMesher advanced = [&](const core::DecodedEntity& face, core::EntityDecoder&, DetailLevel) {
        ++calls;
        EXPECT_EQ(face.id, 17u);
        return GeometryResult<FaceMesh>(FaceMesh{{5, 5, 5, 6, 5, 5, 5, 6, 5}, {0, 1, 2}});
    };
    auto m = process_face_based_surface_model(f.entity(30), d, DetailLevel::Medium, advanced);
    ASSERT_TRUE(m);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m->triangle_count(), 3u);
    // The quad's four vertices come first, so the advanced triangle's indices {0, 1, 2} become {4,
    // 5, 6}.
    EXPECT_EQ(m->indices.back(), 6u);
    // Same face geometry as a faceted B-rep: same triangles.
    EXPECT_EQ(triangulate_face(*read_face_polygon(12, d), {0, 0, 0}).indices, (U32s{0, 1, 2, 0, 2, 3}));
}

// Faces of one model share their corners, which are read once each; a corner whose read leaves a
// note is read (and noted) again for every face, and a corner that cannot be read drops each face
// that names it, as when every face read its own.
TEST(SurfaceModel, SharedCornersGiveTheSamePointsAndNotes) {
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));#3=IFCCARTESIANPOINT((1.,1.,$));"
        "#4=IFCCARTESIANPOINT((0.,1.,0.));#5=IFCCARTESIANPOINT((2.,0.,0.));\n"
        "#10=IFCPOLYLOOP((#1,#2,#3));#11=IFCFACEOUTERBOUND(#10,.T.);#12=IFCFACE((#11));\n"
        "#13=IFCPOLYLOOP((#1,#3,#4));#14=IFCFACEOUTERBOUND(#13,.T.);#15=IFCFACE((#14));\n"
        "#16=IFCPOLYLOOP((#2,#5,#3));#17=IFCFACEOUTERBOUND(#16,.T.);#18=IFCFACE((#17));\n"
        "#19=IFCPOLYLOOP((#2,#99,#5));#20=IFCFACEOUTERBOUND(#19,.T.);#21=IFCFACE((#20));\n"
        "#30=IFCCONNECTEDFACESET((#12,#15,#21,#18));#40=IFCFACEBASEDSURFACEMODEL((#30));");
    auto& d = f.decoder();
    std::vector<float> expected;
    // #21 is left out because its corner #99 cannot be read; the model must drop it without
    // disturbing #18, listed after it.
    for (std::uint32_t face : {12u, 15u, 18u}) {
        const FaceMesh one = triangulate_face(*read_face_polygon(face, d), {0, 0, 0});
        expected.insert(expected.end(), one.positions.begin(), one.positions.end());
    }
    (void)d.take_notes();  // the reads just above noted #3 as well
    const auto m = process_face_based_surface_model(f.entity(40), d, DetailLevel::Medium);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->positions, expected);
    const auto notes = d.take_notes();
    ASSERT_EQ(notes.size(), 3u);  // #3 in each of the three faces that name it
    for (const auto& n : notes) EXPECT_EQ(n.detail, "IfcCartesianPoint #3: coordinate 3 is not a number (read as 0)");
}

// A shell long enough to be read in pieces on the pool gives what reading its faces one by one
// gives: the same triangles in list order, the notes in the same order, unreadable faces left
// out, advanced faces meshed where they are listed; and the same on one thread as on many.
TEST(SurfaceModel, LongShellsReadInPiecesGiveTheSerialResult) {
    constexpr std::uint32_t kSide = 48;  // 48 x 48 cells, most of them two faces
    std::string s;
    // Points are numbered row by row from 1, with kSide + 1 in a row: pid(0, 1) is 50.
    const auto pid = [](std::uint32_t i, std::uint32_t j) { return 1 + j * (kSide + 1) + i; };
    for (std::uint32_t j = 0; j <= kSide; ++j)
        for (std::uint32_t i = 0; i <= kSide; ++i) {
            const bool no_z = (i * 7 + j * 3) % 97 == 0;  // noted once for every face naming it
            s += "#" + std::to_string(pid(i, j)) + "=IFCCARTESIANPOINT((" + num(i * 0.5) + "," + num(j * 0.25) + "," +
                 (no_z ? std::string("$") : num(std::sin(i * 0.3) + j * 0.01)) + "));\n";
        }
    std::string refs;
    std::uint32_t next = 100000, advanced_faces = 0;
    std::vector<std::uint32_t> order;  // the listed faces
    const auto face = [&](const std::string& loop_refs, const char* type) {
        const std::uint32_t loop = next++, bound = next++, id = next++;
        s += "#" + std::to_string(loop) + "=IFCPOLYLOOP((" + loop_refs + "));\n";
        s += "#" + std::to_string(bound) + "=IFCFACEOUTERBOUND(#" + std::to_string(loop) + ",.F.);\n";
        s += "#" + std::to_string(id) + "=" + type + "((#" + std::to_string(bound) + "));\n";
        refs += (refs.empty() ? "#" : ",#") + std::to_string(id);
        order.push_back(id);
    };
    const auto r = [](std::uint32_t id) { return "#" + std::to_string(id); };
    for (std::uint32_t j = 0; j < kSide; ++j)
        for (std::uint32_t i = 0; i < kSide; ++i) {
            const std::uint32_t a = pid(i, j), b = pid(i + 1, j), c = pid(i + 1, j + 1), d = pid(i, j + 1);
            // The tests on k run in order and the first match wins: k = 5 is a multiple of 5 but
            // gets the missing corner, and k = 805 gets the advanced face.
            const std::uint32_t k = j * kSide + i;
            if (k % 211 == 5) {
                face(r(a) + "," + r(b) + ",#7777777", "IFCFACE");  // a corner that is not there
            } else if (k % 397 == 11) {
                face(r(a) + "," + r(b) + "," + r(c), "IFCADVANCEDFACE");
                ++advanced_faces;
            } else if (k % 5 == 0) {
                face(r(a) + "," + r(b) + "," + r(c) + "," + r(d), "IFCFACE");
                // The quad covers the whole cell, so the second triangle is skipped; the other
                // branches cover only a, b, c and go on to a, c, d. In all this lists 4151 faces.
                continue;
            } else {
                face(r(a) + "," + r(b) + "," + r(c), "IFCFACE");
            }
            face(r(a) + "," + r(c) + "," + r(d), "IFCFACE");
        }
    s += "#900000=IFCOPENSHELL((" + refs + "));\n#900001=IFCSHELLBASEDSURFACEMODEL((#900000));\n";
    // Guards the test itself: should the thresholds grow past the number of faces, it stops here
    // instead of comparing two unsplit reads.
    ASSERT_GT(order.size(), kParallelShellFaces + kShellFacePiece);  // pieces, the last one short
    StepFixture f(s);
    auto& d = f.decoder();
    const AdvancedFaceMesher advanced = [](const core::DecodedEntity& e, core::EntityDecoder&, DetailLevel) {
        // The height follows the face id, so advanced faces put in each other's place would as a
        // rule show. The mesher keeps no state, so pool threads can call it at the same time.
        const float z = static_cast<float>(e.id % 13);
        return GeometryResult<FaceMesh>(FaceMesh{{0, 0, z, 1, 0, z, 0, 1, z}, {0, 1, 2}});
    };

    // One face after another, through the readers of a single face.
    const Vec3 origin{3.0, -2.0, 0.5};
    Mesh expected;
    for (const std::uint32_t id : order) {
        const auto e = d.decode_by_id(id);
        ASSERT_TRUE(e);
        if (e->ifc_type == core::IfcType::IfcAdvancedFace) {
            // The mesher's coordinates do not have the origin taken off, so it is subtracted here
            // in double, with i % 3 picking the axis.
            FaceMesh moved = *advanced(*e, d, DetailLevel::Medium);
            for (std::size_t i = 0; i < moved.positions.size(); ++i)
                moved.positions[i] = static_cast<float>(static_cast<double>(moved.positions[i]) - origin[i % 3]);
            append_face_mesh(expected.positions, expected.indices, moved);
            continue;
        }
        // The corners are read loop by loop for each face, so a point without z is noted again for
        // every face naming it. The run in pieces must match these notes in number and order.
        const auto polygon = read_face_polygon(id, d, [&d](std::uint32_t loop) { return raw_point_list(d, loop); });
        if (polygon) append_triangulated_face(expected.positions, expected.indices, *polygon, origin);
    }
    const auto expected_notes = d.take_notes();
    ASSERT_FALSE(expected_notes.empty());

    const auto run = [&](int threads) {
        // An arena of 1 leaves the calling thread alone at the work. execute returns once the
        // lambda is done, so m is filled before it is returned.
        tbb::task_arena arena(threads);
        GeometryResult<Mesh> m;
        arena.execute([&] {
            m = process_shell_based_surface_model(f.entity(900001), d, DetailLevel::Medium, advanced, &origin);
        });
        return m;
    };
    // Both runs use the decoder that built the expected mesh, so points it has already read must
    // not change the result or silence a note.
    for (const int threads : {1, 4}) {
        const auto m = run(threads);
        ASSERT_TRUE(m) << threads;
        EXPECT_EQ(m->positions, expected.positions) << threads;
        EXPECT_EQ(m->indices, expected.indices) << threads;
        EXPECT_TRUE(m->origin_shift_applied);
        EXPECT_EQ(d.take_notes(), expected_notes) << threads;
    }
    // Makes sure the advanced branch was taken at all; k = 11 is the first such cell.
    EXPECT_GT(advanced_faces, 0u);
}

}  // namespace
}  // namespace brisel::geometry
