// Cylindrical and revolution faces: the covered-span rule, the placement readers, grid sizes per
// detail level, and the grids themselves (seams, full turns, degenerate input).
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/processors/advanced_face/angular_span.h"
#include "geometry/processors/advanced_face/cylindrical_face.h"
#include "geometry/processors/advanced_face/revolution_face.h"
#include "geometry/processors/advanced_face/surface_readers.h"
#include "geometry/readers/placement_matrix.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

constexpr double kPi = std::numbers::pi;
constexpr double kTurn = 2.0 * kPi;
double deg(double d) { return d * kPi / 180.0; }

Vec3 vertex(const FaceMesh& m, std::size_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

void expect_finite_and_in_range(const FaceMesh& m) {
    for (float v : m.positions) ASSERT_TRUE(std::isfinite(v));
    const std::size_t count = m.positions.size() / 3;
    for (std::uint32_t i : m.indices) ASSERT_LT(i, count);
    EXPECT_EQ(m.indices.size() % 3, 0u);
}

using Loops = std::vector<std::vector<Vec3>>;

// Points on a circle of radius r about +z at the given angles (degrees) and height.
std::vector<Vec3> ring(double r, double z, std::initializer_list<double> degrees) {
    std::vector<Vec3> out;
    for (double d : degrees) out.push_back({r * std::cos(deg(d)), r * std::sin(deg(d)), z});
    return out;
}

TEST(BoundaryAngularSpan, Cases) {
    struct Case {
        const char* name;
        std::vector<double> angles;
        double start;
        double span;
    };
    const std::vector<Case> cases = {
        {"no angle", {}, 0.0, kTurn},
        {"one angle", {1.0}, 0.0, kTurn},
        {"near duplicates collapse to one", {0.5, 0.5 + 5e-7, 0.5 + 9e-7}, 0.0, kTurn},
        {"half turn from 0", {0.0, kPi / 2, kPi}, 0.0, kPi},
        {"seam: 350 and 10 degrees", {deg(350), deg(10)}, deg(350), deg(20)},
        {"tie: first largest gap wins", {0.0, kPi}, kPi, kPi},
        {"unsorted input", {deg(90), deg(30), deg(60)}, deg(30), deg(60)},
        {"just over the dedup distance is a span", {1.0, 1.0 + 1.5e-6}, 1.0, 1.5e-6},
        {"a span below 1e-6 across the seam is a full turn", {1e-7, kTurn - 1e-7}, 0.0, kTurn},
    };
    for (const Case& c : cases) {
        const AngularSpan s = boundary_angular_span(c.angles);
        EXPECT_NEAR(s.start, c.start, 1e-12) << c.name;
        EXPECT_NEAR(s.span, c.span, 1e-12) << c.name;
    }
}

TEST(BoundaryAngularSpan, FullTurnIsExactAndNonFiniteAnglesAreIgnored) {
    EXPECT_EQ(boundary_angular_span(std::vector<double>{}), (AngularSpan{0.0, kTurn}));
    EXPECT_EQ(kTurn - 1e-6, 6.283184307179586);
    const std::vector<double> with_nan = {std::nan(""), deg(10), deg(40), INFINITY};
    const AngularSpan s = boundary_angular_span(with_nan);
    EXPECT_NEAR(s.start, deg(10), 1e-12);
    EXPECT_NEAR(s.span, deg(30), 1e-12);
}

// A closed circle samples to evenly spaced angles: no gap stands out, so the loop itself must say
// that the face goes all the way round.
TEST(FaceAngularSpan, LoopsThatGoRoundTheAxisCoverTheWholeTurn) {
    std::vector<Vec2> circle, reversed_circle, arc, off_centre;
    for (int i = 0; i < 30; ++i) {
        const double a = deg(5 + 12 * i);
        circle.push_back({2 * std::cos(a), 2 * std::sin(a)});
        reversed_circle.insert(reversed_circle.begin(), {std::cos(a), std::sin(a)});
        off_centre.push_back({5 + std::cos(a), std::sin(a)});  // does not enclose the axis
    }
    for (int d = 0; d <= 180; d += 30) arc.push_back({std::cos(deg(d)), std::sin(deg(d))});
    EXPECT_TRUE(loop_winds_round_axis(circle));
    EXPECT_TRUE(loop_winds_round_axis(reversed_circle));
    EXPECT_FALSE(loop_winds_round_axis(arc));
    EXPECT_FALSE(loop_winds_round_axis(off_centre));
    EXPECT_FALSE(loop_winds_round_axis(std::vector<Vec2>{{0.0, 0.0}, {0.0, 0.0}}));

    EXPECT_EQ(face_angular_span(std::vector<std::vector<Vec2>>{arc, circle}), (AngularSpan{0.0, kTurn}));
    // The same points as one flat list leave a 12-degree gap.
    const AngularSpan flat = face_angular_span(std::vector<std::vector<Vec2>>{{}, arc});
    EXPECT_NEAR(flat.span, kPi, 1e-12);
    std::vector<double> angles;
    for (const Vec2& p : circle) angles.push_back(angle_in_turn(p[1], p[0]));
    EXPECT_NEAR(boundary_angular_span(angles).span, deg(348), 1e-9);
}

TEST(AngleInTurn, NegativeAnglesMoveUpByATurn) {
    EXPECT_DOUBLE_EQ(angle_in_turn(0.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(angle_in_turn(1.0, 0.0), kPi / 2);
    EXPECT_DOUBLE_EQ(angle_in_turn(-1.0, 0.0), 1.5 * kPi);
}

TEST(SurfaceReaders, DirectionAndPlacementById) {
    StepFixture fx(
        "#1=IFCDIRECTION((0.,0.,2.));\n"
        "#2=IFCDIRECTION((1,IFCREAL(2.5)));\n"
        "#3=IFCDIRECTION(());\n"
        "#4=IFCDIRECTION($);\n"
        "#5=IFCCARTESIANPOINT((1.,2.,3.));\n"
        "#6=IFCDIRECTION((0.,1.,0.));\n"
        "#7=IFCDIRECTION(('x',$,4.));\n"
        "#10=IFCAXIS2PLACEMENT3D(#5,#6,#1);\n"
        "#11=IFCAXIS2PLACEMENT3D($,$,$);\n"
        "#12=IFCAXIS2PLACEMENT3D(#99,#3,#4);\n"
        "#13=IFCAXIS2PLACEMENT3D(#5);\n");
    auto& dec = fx.decoder();
    EXPECT_EQ(read_direction_by_id(1, dec), (Vec3{0.0, 0.0, 2.0}));  // not normalised
    EXPECT_EQ(read_direction_by_id(2, dec), (Vec3{1.0, 2.5, 0.0}));  // integer, typed value, missing z
    EXPECT_EQ(read_direction_by_id(7, dec), (Vec3{0.0, 0.0, 4.0}));  // non-numbers read as 0
    EXPECT_EQ(read_direction_by_id(3, dec), std::nullopt);
    EXPECT_EQ(read_direction_by_id(4, dec), std::nullopt);
    EXPECT_EQ(read_direction_by_id(99, dec), std::nullopt);

    // Axis +y and RefDirection +z at (1, 2, 3): X = +z.
    const auto t = read_placement_by_id(10, dec);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, placement_matrix({1.0, 2.0, 3.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 2.0}));
    EXPECT_DOUBLE_EQ((*t)(2, 0), 1.0);
    EXPECT_DOUBLE_EQ((*t)(1, 3), 2.0);

    for (std::uint32_t id : {11u, 12u}) {
        const auto identity = read_placement_by_id(id, dec);
        ASSERT_TRUE(identity) << id;
        EXPECT_EQ(*identity, Transform::identity()) << id;
    }
    const auto location_only = read_placement_by_id(13, dec);
    ASSERT_TRUE(location_only);
    EXPECT_EQ(*location_only, Transform::translation(1.0, 2.0, 3.0));

    const auto missing = read_placement_by_id(42, dec);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().core_error(), nullptr);
}

TEST(CylinderGridCounts, PerDetailLevel) {
    struct Case {
        double span, height, radius;
        int level;
        std::uint64_t angular, axial;
    };
    const std::vector<Case> cases = {
        {kPi, 1.0, 1.0, 2, 18, 1},     // half cylinder: 18 columns
        {deg(20), 1.0, 1.0, 2, 6, 1},  // narrow span clamped up to 6
        {kTurn, 1.0, 1.0, 2, 32, 1},   // 36 clamped down to 32
        {kTurn, 10.0, 0.5, 2, 32, 8},  // nh = 10 clamped to 8
        {kTurn, 10.0, 0.5, 0, 8, 2},    {kTurn, 10.0, 0.5, 1, 16, 4}, {kTurn, 10.0, 0.5, 3, 64, 16},
        {kTurn, 10.0, 0.5, 4, 128, 32}, {kPi, 0.0, 1.0, 0, 5, 1},  // round(18 / 4) = 5 (4.5 rounds away from zero)
        {deg(20), 0.0, 1.0, 4, 24, 4},                             // minimums at level 4
        {kTurn, 1.0, 0.0, 2, 32, 8},                               // zero radius: nh saturates to the maximum
        {kTurn, 0.0, 0.0, 2, 32, 1},                               // zero over zero (NaN) gives the minimum
        {kTurn, 1.0, -1.0, 3, 64, 2},                              // negative radius: nh = 0, the minimum
        {kTurn, 1.0, 1.0, 9, 8, 1},                                // unknown level behaves as the lowest
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cylinder_grid_counts(c.span, c.height, c.radius, static_cast<DetailLevel>(c.level)),
                  (CylinderGridCounts{c.angular, c.axial}))
            << c.span << " " << c.height << " " << c.radius << " level " << c.level;
    }
}

TEST(CylinderFaceGrid, HalfCylinder) {
    // Two arcs over [0, 180] degrees at z = 0 and z = 2, radius 2.
    std::vector<Vec3> boundary = ring(2.0, 0.0, {0, 30, 60, 90, 120, 150, 180});
    for (const Vec3& p : ring(2.0, 2.0, {180, 150, 120, 90, 60, 30, 0})) boundary.push_back(p);
    const FaceMesh m = cylinder_face_grid(Transform::identity(), 2.0, Loops{boundary}, DetailLevel::Medium);
    expect_finite_and_in_range(m);
    ASSERT_EQ(m.positions.size(), 3u * 19 * 2);  // 18 columns, 1 row
    ASSERT_EQ(m.indices.size(), 6u * 18);
    EXPECT_NEAR(vertex(m, 0)[0], 2.0, 1e-6);
    EXPECT_NEAR(vertex(m, 18)[0], -2.0, 1e-6);
    EXPECT_NEAR(vertex(m, 19)[2], 2.0, 1e-6);
    // First quad: (0, 1, 20), (0, 20, 19); outward normal at angle ~5 degrees.
    EXPECT_EQ((std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 6)),
              (std::vector<std::uint32_t>{0, 1, 20, 0, 20, 19}));
    const Vec3 a = vertex(m, 0), b = vertex(m, 1), c = vertex(m, 20);
    const Vec3 n = cross(sub(b, a), sub(c, a));
    EXPECT_GT(n[0], 0.0);
}

TEST(CylinderFaceGrid, FullCylinderFromTwoCircles) {
    Loops loops(2);
    for (int i = 0; i < 30; ++i) {
        const double a = deg(12 * i);
        loops[0].push_back({std::cos(a), std::sin(a), 0.0});
        loops[1].insert(loops[1].begin(), {std::cos(a), std::sin(a), 1.5});
    }
    const FaceMesh m = cylinder_face_grid(Transform::identity(), 1.0, loops, DetailLevel::Medium);
    expect_finite_and_in_range(m);
    ASSERT_EQ(m.positions.size(), 3u * 33 * 2);  // 36 clamped to 32 columns, ceil(0.75) = 1 row
    // Start 0, span a whole turn: the last column coincides with the first, not merged.
    EXPECT_NEAR(vertex(m, 0)[0], 1.0, 1e-6);
    EXPECT_NEAR(vertex(m, 0)[1], 0.0, 1e-6);
    EXPECT_NEAR(vertex(m, 32)[0], 1.0, 1e-6);
    EXPECT_NEAR(vertex(m, 32)[1], 0.0, 1e-6);
    EXPECT_NEAR(vertex(m, 16)[0], -1.0, 1e-6);
}

TEST(CylinderFaceGrid, SeamAcrossZero) {
    // Angles near 350 and 10 degrees: the face runs from 350 through 0 to 10.
    std::vector<Vec3> boundary = ring(1.0, 0.0, {350, 10});
    for (const Vec3& p : ring(1.0, 1.0, {10, 350})) boundary.push_back(p);
    const FaceMesh m = cylinder_face_grid(Transform::identity(), 1.0, Loops{boundary}, DetailLevel::Medium);
    expect_finite_and_in_range(m);
    ASSERT_EQ(m.positions.size(), 3u * 7 * 2);  // span 20 degrees: 2 columns clamped up to 6
    const Vec3 first = vertex(m, 0), middle = vertex(m, 3), last = vertex(m, 6);
    EXPECT_NEAR(std::atan2(first[1], first[0]), deg(-10), 1e-6);
    EXPECT_NEAR(std::atan2(middle[1], middle[0]), 0.0, 1e-6);
    EXPECT_NEAR(std::atan2(last[1], last[0]), deg(10), 1e-6);
}

TEST(CylinderFaceGrid, PlacementMapsTheGridAndMeasuresTheBoundaryLocally) {
    // Cylinder about +x through (0, 5, 0); the boundary is a quarter (local angles 0..90).
    const Transform placement = placement_matrix({0.0, 5.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    std::vector<Vec3> boundary;
    for (const Vec3& local : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 1, 3}, Vec3{1, 0, 3}})
        boundary.push_back(transform_point(placement, local));
    const FaceMesh m = cylinder_face_grid(placement, 1.0, Loops{boundary}, DetailLevel::Medium);
    expect_finite_and_in_range(m);
    ASSERT_EQ(m.positions.size(), 3u * 10 * 3);  // 9 columns, ceil(3 / 2) = 2 rows
    for (std::size_t i = 0; i < m.positions.size() / 3; ++i) {
        const Vec3 p = vertex(m, i);
        EXPECT_NEAR(std::hypot(p[1] - 5.0, p[2]), 1.0, 1e-5);
        EXPECT_GE(p[0], -1e-6);
        EXPECT_LE(p[0], 3.0 + 1e-6);
    }
}

TEST(CylinderFaceGrid, DegenerateInput) {
    // A single point: full turn over zero height, one row.
    const FaceMesh single = cylinder_face_grid(Transform::identity(), 1.0, Loops{ring(1.0, 4.0, {45})},
                                               DetailLevel::Medium);
    expect_finite_and_in_range(single);
    ASSERT_EQ(single.positions.size(), 3u * 33 * 2);
    for (std::size_t i = 0; i < 66; ++i) EXPECT_FLOAT_EQ(vertex(single, i)[2], 4.0f);
    // The last column repeats the first (not merged).
    EXPECT_NEAR(vertex(single, 32)[0], vertex(single, 0)[0], 1e-6);

    EXPECT_EQ(cylinder_face_grid(Transform::identity(), 1.0, Loops{{}}, DetailLevel::Medium), FaceMesh{});

    // Zero radius: every vertex on the axis, maximum rows, still finite.
    const FaceMesh zero = cylinder_face_grid(Transform::identity(), 0.0, Loops{ring(1.0, 0.0, {0, 90})},
                                             DetailLevel::Medium);
    expect_finite_and_in_range(zero);
    std::vector<Vec3> tall = ring(1.0, 0.0, {0, 90});
    tall.push_back({1.0, 0.0, 1.0});
    const FaceMesh zero_tall = cylinder_face_grid(Transform::identity(), 0.0, Loops{tall}, DetailLevel::Medium);
    expect_finite_and_in_range(zero_tall);
    EXPECT_EQ(zero_tall.positions.size(), 3u * 10 * 9);

    // A singular placement is replaced by the identity for measuring; a huge radius that would
    // give non-finite positions gives nothing.
    Transform singular{};
    const FaceMesh flat = cylinder_face_grid(singular, 1.0, Loops{ring(1.0, 0.0, {0, 90})}, DetailLevel::Medium);
    expect_finite_and_in_range(flat);
    EXPECT_EQ(cylinder_face_grid(Transform::identity(), 1e300, Loops{ring(1.0, 0.0, {0, 90})}, DetailLevel::Medium),
              FaceMesh{});
}

TEST(RevolutionSegmentCount, PerDetailLevel) {
    struct Case {
        double span;
        int level;
        std::uint64_t n;
    };
    const std::vector<Case> cases = {
        {kTurn, 2, 36}, {kPi / 2, 2, 9}, {kPi / 2, 0, 2}, {kPi / 2, 1, 5}, {kPi / 2, 3, 18}, {kPi / 2, 4, 36},
        {deg(5), 2, 4}, {deg(5), 0, 1},  {kTurn, 0, 9},   {kTurn, 4, 144}, {deg(20), 4, 16}, {std::nan(""), 2, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(revolution_segment_count(c.span, static_cast<DetailLevel>(c.level)), c.n)
            << c.span << " level " << c.level;
}

TEST(RevolutionAxisReader, DefaultsAndNormalisation) {
    StepFixture fx(
        "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
        "#2=IFCDIRECTION((0.,0.,0.));\n"
        "#3=IFCDIRECTION((0.,3.,4.));\n"
        "#10=IFCAXIS1PLACEMENT(#1,#2);\n"
        "#11=IFCAXIS1PLACEMENT(#1,#3);\n"
        "#12=IFCAXIS1PLACEMENT(#98,#97);\n"
        "#20=IFCSURFACEOFREVOLUTION(#30,$,#10);\n"
        "#21=IFCSURFACEOFREVOLUTION(#30,$,#11);\n"
        "#22=IFCSURFACEOFREVOLUTION(#30,$,#12);\n"
        "#23=IFCSURFACEOFREVOLUTION(#30,$);\n"
        "#24=IFCSURFACEOFREVOLUTION(#30,$,#99);\n"
        "#30=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,$);\n");
    auto& dec = fx.decoder();
    EXPECT_EQ(read_revolution_axis(fx.entity(20), dec), (RevolutionAxis{{1.0, 2.0, 3.0}, {0.0, 0.0, 1.0}}));
    const RevolutionAxis tilted = read_revolution_axis(fx.entity(21), dec);
    EXPECT_EQ(tilted.origin, (Vec3{1.0, 2.0, 3.0}));
    EXPECT_NEAR(tilted.direction[1], 0.6, 1e-15);
    EXPECT_NEAR(tilted.direction[2], 0.8, 1e-15);
    for (std::uint32_t id : {22u, 23u, 24u})
        EXPECT_EQ(read_revolution_axis(fx.entity(id), dec), RevolutionAxis{}) << id;
}

TEST(RevolutionFaceGrid, FullAndQuarterTurns) {
    // A vertical segment at distance 2 from the z axis: a cylinder wall.
    const std::vector<Vec3> profile = {{2.0, 0.0, 0.0}, {2.0, 0.0, 1.0}, {2.0, 0.0, 2.0}};
    const RevolutionAxis axis;

    const FaceMesh full = revolution_face_grid(axis, profile, Loops{ring(2.0, 0.0, {7})}, DetailLevel::Medium);
    expect_finite_and_in_range(full);
    ASSERT_EQ(full.positions.size(), 3u * 37 * 3);
    EXPECT_EQ(full.indices.size(), 3u * 2 * 36 * 2);
    for (std::size_t j = 0; j < 3; ++j)  // ring n coincides with ring 0
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(vertex(full, 36 * 3 + j)[k], vertex(full, j)[k], 1e-5);
    EXPECT_EQ((std::vector<std::uint32_t>(full.indices.begin(), full.indices.begin() + 6)),
              (std::vector<std::uint32_t>{0, 3, 4, 0, 4, 1}));

    // Boundary angles all round the axis (a sampled circle) also give the whole turn.
    Loops circle(1);
    for (int i = 0; i < 8; ++i) circle[0].push_back({3 * std::cos(deg(45 * i)), 3 * std::sin(deg(45 * i)), 0.0});
    EXPECT_EQ(revolution_face_grid(axis, profile, circle, DetailLevel::Medium).positions.size(), 3u * 37 * 3);

    const std::vector<Vec3> quarter = ring(2.0, 0.0, {0, 45, 90});
    for (auto [level, n] : {std::pair{2, 9u}, {0, 2u}}) {
        const FaceMesh m = revolution_face_grid(axis, profile, Loops{quarter}, static_cast<DetailLevel>(level));
        expect_finite_and_in_range(m);
        ASSERT_EQ(m.positions.size(), 3u * (n + 1) * 3) << level;
        EXPECT_EQ(m.indices.size(), 6u * n * 2) << level;
        const Vec3 last = vertex(m, n * 3);
        EXPECT_NEAR(std::atan2(last[1], last[0]), kPi / 2, 1e-6) << level;
    }
}

TEST(RevolutionFaceGrid, ReferencePointSetsTheRingAngles) {
    // The profile lies at angle 30 degrees; ring 0 must move it to the span's start (60 degrees).
    const std::vector<Vec3> profile = {{0.0, 0.0, 0.0}, {std::cos(deg(30)), std::sin(deg(30)), 1.0}};
    const FaceMesh m = revolution_face_grid(RevolutionAxis{}, profile, Loops{ring(1.0, 0.0, {60, 120})},
                                            DetailLevel::Medium);
    expect_finite_and_in_range(m);
    ASSERT_EQ(m.positions.size(), 3u * 7 * 2);  // 60 degrees: 6 rings of quads
    const Vec3 p = vertex(m, 1);
    EXPECT_NEAR(std::atan2(p[1], p[0]), deg(60), 1e-6);
    EXPECT_NEAR(p[2], 1.0, 1e-6);
    const Vec3 q = vertex(m, 13);
    EXPECT_NEAR(std::atan2(q[1], q[0]), deg(120), 1e-6);
}

TEST(RevolutionFaceGrid, AxisCases) {
    // On-axis profile: every ring identical.
    const std::vector<Vec3> on_axis = {{0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
    const FaceMesh a = revolution_face_grid(RevolutionAxis{}, on_axis, Loops{}, DetailLevel::Medium);
    expect_finite_and_in_range(a);
    ASSERT_EQ(a.positions.size(), 3u * 37 * 2);
    for (std::size_t i = 0; i < 74; ++i) {
        EXPECT_FLOAT_EQ(vertex(a, i)[0], 0.0f);
        EXPECT_FLOAT_EQ(vertex(a, i)[1], 0.0f);
    }

    // Axis +x through (0, 0, 1): the auxiliary axis is +y, and the rings stay at distance 1.
    const RevolutionAxis x_axis{{0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}};
    const std::vector<Vec3> profile = {{0.0, 0.0, 0.0}, {3.0, 0.0, 0.0}};
    const FaceMesh b = revolution_face_grid(x_axis, profile, Loops{}, DetailLevel::Lowest);
    expect_finite_and_in_range(b);
    ASSERT_EQ(b.positions.size(), 3u * 10 * 2);
    for (std::size_t i = 0; i < 20; ++i) {
        const Vec3 p = vertex(b, i);
        EXPECT_NEAR(std::hypot(p[1], p[2] - 1.0), 1.0, 1e-6);
    }
    // Ring 0 turns the profile's reference point onto the frame's X axis, which is +y here.
    EXPECT_NEAR(vertex(b, 0)[1], 1.0, 1e-6);
    EXPECT_NEAR(vertex(b, 0)[2], 1.0, 1e-6);

    EXPECT_EQ(revolution_face_grid(RevolutionAxis{}, std::vector<Vec3>{{1.0, 0.0, 0.0}}, Loops{}, DetailLevel::Medium),
              FaceMesh{});
    EXPECT_EQ(revolution_face_grid(RevolutionAxis{}, std::vector<Vec3>{{1e300, 0.0, 0.0}, {1.0, 0.0, 0.0}}, Loops{},
                                   DetailLevel::Medium),
              FaceMesh{});
}

}  // namespace
}  // namespace brisel::geometry
