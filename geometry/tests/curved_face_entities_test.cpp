// Cylindrical and revolution faces read from small advanced-face records: the boundary fixes the
// span, the surface fixes the grid, and unusable surfaces give errors, fallbacks or defaults.
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/processors/advanced_face/advanced_brep.h"
#include "geometry/processors/advanced_face/boundary_loops.h"
#include "geometry/processors/advanced_face/curved_faces.h"
#include "geometry/processors/advanced_face/edge_loops.h"
#include "geometry/processors/advanced_face/planar_face.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::StepFixture;

std::string num(double v) { return std::to_string(v); }

std::string point(int id, double x, double y, double z) {
    return "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "," + num(z) + "));\n";
}

// Face #60: the part of the unit cylinder about +z between the angles a0 and a1 (degrees,
// counter-clockwise) and heights 0 and 2, bounded by two arcs and two straight edges; face #61:
// the full cylinder, bounded by two closed circles. Then the surfaces under test.
std::string cylinder_records(double a0, double a1) {
    const double r0 = a0 * std::numbers::pi / 180.0, r1 = a1 * std::numbers::pi / 180.0;
    std::string s = point(1, std::cos(r0), std::sin(r0), 0) + point(2, std::cos(r1), std::sin(r1), 0) +
                    point(3, std::cos(r1), std::sin(r1), 2) + point(4, std::cos(r0), std::sin(r0), 2);
    s += "#5=IFCVERTEXPOINT(#1);\n#6=IFCVERTEXPOINT(#2);\n#7=IFCVERTEXPOINT(#3);\n#8=IFCVERTEXPOINT(#4);\n"
         "#9=IFCCARTESIANPOINT((0.,0.,0.));\n#10=IFCCARTESIANPOINT((0.,0.,2.));\n"
         "#11=IFCAXIS2PLACEMENT3D(#9,$,$);\n#12=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
         "#13=IFCCIRCLE(#11,1.);\n#14=IFCCIRCLE(#12,1.);\n"
         "#15=IFCPOLYLINE((#2,#3));\n#16=IFCPOLYLINE((#4,#1));\n"
         "#20=IFCEDGECURVE(#5,#6,#13,.T.);\n#21=IFCEDGECURVE(#6,#7,#15,.T.);\n"
         "#22=IFCEDGECURVE(#7,#8,#14,.F.);\n#23=IFCEDGECURVE(#8,#5,#16,.T.);\n"
         "#30=IFCORIENTEDEDGE(*,*,#20,.T.);\n#31=IFCORIENTEDEDGE(*,*,#21,.T.);\n"
         "#32=IFCORIENTEDEDGE(*,*,#22,.T.);\n#33=IFCORIENTEDEDGE(*,*,#23,.T.);\n"
         "#40=IFCEDGELOOP((#30,#31,#32,#33));\n#41=IFCFACEOUTERBOUND(#40,.T.);\n"
         "#42=IFCEDGECURVE(#5,#5,#13,.T.);\n#43=IFCEDGECURVE(#8,#8,#14,.T.);\n"
         "#44=IFCORIENTEDEDGE(*,*,#42,.T.);\n#45=IFCORIENTEDEDGE(*,*,#43,.F.);\n"
         "#46=IFCEDGELOOP((#44));\n#47=IFCEDGELOOP((#45));\n"
         "#48=IFCFACEOUTERBOUND(#46,.T.);\n#49=IFCFACEBOUND(#47,.T.);\n"
         "#50=IFCDIRECTION((0.,0.,1.));\n#51=IFCAXIS2PLACEMENT3D(#9,#50,$);\n"
         "#52=IFCCYLINDRICALSURFACE(#51,1.);\n"
         "#53=IFCCYLINDRICALSURFACE(#51,$);\n"
         "#54=IFCCYLINDRICALSURFACE($,IFCPOSITIVELENGTHMEASURE(1.));\n"
         "#55=IFCCYLINDRICALSURFACE(#51,0.);\n"
         "#56=IFCCYLINDRICALSURFACE(#999,1.);\n"
         "#57=IFCCYLINDRICALSURFACE(#51);\n"
         "#60=IFCADVANCEDFACE((#41),#52,.T.);\n#61=IFCADVANCEDFACE((#48,#49),#52,.T.);\n"
         "#62=IFCADVANCEDFACE((),#52,.T.);\n"
         "#63=IFCADVANCEDFACE((#41),#52,.F.);\n#64=IFCADVANCEDFACE((#41),#75,.F.);\n";
    // Surfaces of revolution: a slanted segment from (2, 0, 0) to (3, 0, 1) about +z.
    s += "#70=IFCCARTESIANPOINT((2.,0.,0.));\n#71=IFCCARTESIANPOINT((3.,0.,1.));\n"
         "#72=IFCPOLYLINE((#70,#71));\n#73=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#72);\n"
         "#74=IFCAXIS1PLACEMENT(#9,#50);\n#75=IFCSURFACEOFREVOLUTION(#73,$,#74);\n"
         "#76=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#72);\n#77=IFCSURFACEOFREVOLUTION(#76,$,#74);\n"
         "#78=IFCDIRECTION((0.,0.,0.));\n#79=IFCAXIS1PLACEMENT(#9,#78);\n"
         "#80=IFCSURFACEOFREVOLUTION(#73,$,#79);\n#81=IFCSURFACEOFREVOLUTION($,$,#74);\n"
         "#82=IFCSURFACEOFREVOLUTION(#72,$,#74);\n#83=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$);\n"
         "#84=IFCSURFACEOFREVOLUTION(#83,$,#74);\n#85=IFCSURFACEOFREVOLUTION(#73,$,$);\n"
         "#86=IFCSURFACEOFREVOLUTION(#73,$,#998);\n";
    return s;
}

Vec3 vertex(const FaceMesh& m, std::size_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

void expect_sound(const FaceMesh& m) {
    for (float v : m.positions) ASSERT_TRUE(std::isfinite(v));
    for (std::uint32_t i : m.indices) ASSERT_LT(i, m.positions.size() / 3);
}

double angle_deg(const Vec3& p) { return std::atan2(p[1], p[0]) * 180.0 / std::numbers::pi; }

TEST(CylindricalFace, HalfSeamAndFullCylinders) {
    struct Case {
        const char* name;
        double a0, a1;
        std::uint32_t face;
        int level;
        std::size_t columns, rows;
        double first_angle, last_angle;  // of the first row's first and last vertex
    };
    const std::vector<Case> cases = {
        {"half cylinder", 0, 180, 60, 2, 18, 1, 0, 180},
        {"half cylinder, lowest", 0, 180, 60, 0, 5, 1, 0, 180},
        {"half cylinder, highest", 0, 180, 60, 4, 72, 4, 0, 180},
        {"across the seam", 350, 370, 60, 2, 6, 1, -10, 10},
        {"full cylinder from two circles", 0, 180, 61, 2, 32, 1, 0, 0},
        {"full cylinder, high", 0, 180, 61, 3, 64, 2, 0, 0},
    };
    for (const Case& c : cases) {
        StepFixture fx(cylinder_records(c.a0, c.a1));
        const auto m = process_cylindrical_face(fx.entity(c.face), fx.entity(52), fx.decoder(),
                                                static_cast<DetailLevel>(c.level));
        ASSERT_TRUE(m) << c.name << ": " << m.error();
        expect_sound(*m);
        ASSERT_EQ(m->positions.size(), 3 * (c.columns + 1) * (c.rows + 1)) << c.name;
        EXPECT_EQ(m->indices.size(), 6 * c.columns * c.rows) << c.name;
        EXPECT_NEAR(angle_deg(vertex(*m, 0)), c.first_angle, 1e-3) << c.name;
        EXPECT_NEAR(angle_deg(vertex(*m, c.columns)), c.last_angle, 1e-3) << c.name;
        EXPECT_NEAR(vertex(*m, 0)[2], 0.0, 1e-6) << c.name;
        EXPECT_NEAR(vertex(*m, m->positions.size() / 3 - 1)[2], 2.0, 1e-6) << c.name;
    }
}

TEST(CylindricalFace, SurfaceReadingAndBadInput) {
    StepFixture fx(cylinder_records(0, 90));
    auto& dec = fx.decoder();
    const auto face = fx.entity(60);

    for (std::uint32_t id : {53u, 57u})
        EXPECT_EQ(message_of(process_cylindrical_face(face, fx.entity(id), dec, DetailLevel::Medium)),
                  "CylindricalSurface missing Radius")
            << id;

    // A Position record that does not exist: the decoder's error comes back.
    const auto missing = process_cylindrical_face(face, fx.entity(56), dec, DetailLevel::Medium);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().core_error(), nullptr);

    // No Position reference: the face's own z axis, and a typed radius.
    const auto own_axis = process_cylindrical_face(face, fx.entity(54), dec, DetailLevel::Medium);
    const auto placed = process_cylindrical_face(face, fx.entity(52), dec, DetailLevel::Medium);
    ASSERT_TRUE(own_axis && placed);
    EXPECT_EQ(*own_axis, *placed);
    EXPECT_EQ(placed->positions.size(), 3u * 10 * 2);

    // Zero radius: a degenerate grid on the axis, with the most rows, never NaN.
    const auto zero = process_cylindrical_face(face, fx.entity(55), dec, DetailLevel::Medium);
    ASSERT_TRUE(zero);
    expect_sound(*zero);
    EXPECT_EQ(zero->positions.size(), 3u * 10 * 9);

    // No boundary: nothing to draw.
    const auto empty = process_cylindrical_face(fx.entity(62), fx.entity(52), dec, DetailLevel::Medium);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, FaceMesh{});
}

// Through the advanced-face dispatch: the grids come back, SameSense F reverses their winding.
TEST(CurvedFaceDispatch, GridsAndSameSense) {
    StepFixture fx(cylinder_records(0, 90));
    auto& dec = fx.decoder();
    for (auto [same, reversed, surface] : {std::tuple{60u, 63u, 52u}, std::tuple{60u, 64u, 75u}}) {
        const auto direct = surface == 52u
                                ? process_cylindrical_face(fx.entity(same), fx.entity(52), dec, DetailLevel::Medium)
                                : process_revolution_face(fx.entity(same), fx.entity(75), dec, DetailLevel::Medium);
        const auto flipped = process_advanced_face(fx.entity(reversed), dec, DetailLevel::Medium);
        ASSERT_TRUE(direct && flipped) << surface;
        ASSERT_FALSE(direct->indices.empty());
        EXPECT_EQ(flipped->positions, direct->positions) << surface;
        ASSERT_EQ(flipped->indices.size(), direct->indices.size());
        for (std::size_t t = 0; t < direct->indices.size(); t += 3) {
            EXPECT_EQ(flipped->indices[t], direct->indices[t + 2]);
            EXPECT_EQ(flipped->indices[t + 2], direct->indices[t]);
        }
    }
}

TEST(BoundaryLoops, JoinedTheyAreTheFlatBoundary) {
    StepFixture fx(cylinder_records(0, 180));
    for (std::uint32_t id : {60u, 61u, 62u}) {
        const auto face = fx.entity(id);
        const auto loops = face_boundary_loops(face, fx.decoder(), DetailLevel::Medium);
        std::vector<Vec3> joined;
        for (const auto& l : loops) joined.insert(joined.end(), l.begin(), l.end());
        EXPECT_EQ(joined, face_boundary_points(face, fx.decoder(), DetailLevel::Medium)) << id;
    }
}

TEST(RevolutionFace, TurnsAndSpans) {
    struct Case {
        const char* name;
        std::uint32_t face;
        int level;
        std::size_t rings;
    };
    // The profile has 2 points, so every ring has 2 vertices.
    const std::vector<Case> cases = {
        {"full turn from closed circles", 61, 2, 36},
        {"full turn, lowest", 61, 0, 9},
        {"half turn", 60, 2, 18},
        {"half turn, highest", 60, 4, 72},
    };
    for (const Case& c : cases) {
        StepFixture fx(cylinder_records(0, 180));
        const auto m = process_revolution_face(fx.entity(c.face), fx.entity(75), fx.decoder(),
                                               static_cast<DetailLevel>(c.level));
        ASSERT_TRUE(m) << c.name << ": " << m.error();
        expect_sound(*m);
        ASSERT_EQ(m->positions.size(), 3 * (c.rings + 1) * 2) << c.name;
        EXPECT_EQ(m->indices.size(), 6 * c.rings) << c.name;
        // Ring 0 starts at angle 0 with the profile as given; the last ring is at the span's end.
        EXPECT_NEAR(vertex(*m, 0)[0], 2.0, 1e-6) << c.name;
        EXPECT_NEAR(vertex(*m, 1)[0], 3.0, 1e-6) << c.name;
        EXPECT_NEAR(vertex(*m, 1)[2], 1.0, 1e-6) << c.name;
        const double end = angle_deg(vertex(*m, 2 * c.rings));
        EXPECT_NEAR(std::fabs(end), c.face == 61 ? 0.0 : 180.0, 1e-3) << c.name;
    }
}

TEST(RevolutionFace, FallbacksAndDefaults) {
    StepFixture fx(cylinder_records(0, 90));
    auto& dec = fx.decoder();
    const auto face = fx.entity(60);
    const auto outline = triangulate_face_bounds(face, dec, DetailLevel::Medium);
    ASSERT_TRUE(outline);
    ASSERT_FALSE(outline->positions.empty());

    // No line to revolve (closed profile, no swept curve, open profile without its curve): the
    // face is drawn from its outline.
    for (std::uint32_t id : {77u, 81u, 84u}) {
        const auto m = process_revolution_face(face, fx.entity(id), dec, DetailLevel::Medium);
        ASSERT_TRUE(m) << id;
        EXPECT_EQ(*m, *outline) << id;
    }
    // ... and the outline's errors are then the face's errors.
    StepFixture broken("#1=IFCADVANCEDFACE(#2,#3,.T.);\n#2=IFCPOLYLINE(());\n#3=IFCSURFACEOFREVOLUTION($,$,$);\n");
    EXPECT_EQ(
        message_of(process_revolution_face(broken.entity(1), broken.entity(3), broken.decoder(), DetailLevel::Medium)),
        "Expected bounds list");

    // A swept curve given directly, a zero-length axis, no axis and an unreadable axis all
    // revolve the same segment about +z through the origin.
    const auto reference = process_revolution_face(face, fx.entity(75), dec, DetailLevel::Medium);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->positions.size(), 3u * 10 * 2);
    for (std::uint32_t id : {80u, 82u, 85u, 86u}) {
        const auto m = process_revolution_face(face, fx.entity(id), dec, DetailLevel::Medium);
        ASSERT_TRUE(m) << id;
        EXPECT_EQ(*m, *reference) << id;
    }
}

}  // namespace
}  // namespace brisel::geometry
