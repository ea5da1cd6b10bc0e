/*
 * Pins down how arcs and polylines become points: arcs through three points in 2D and 3D, segment
 * counts per detail level, trimmed conics and trimmed polylines. An arc of n segments gives n + 1
 * points, both ends included, while a degenerate arc falls back to its three defining points. For
 * conics, conic_arc first settles the signed sweep, from which the segment count and the angles
 * are then derived.
 */
#include "geometry/curves/arc_sampling.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace brisel::geometry {
namespace {

// Lets the tables and loops below write detail levels as the numbers 0 to 4.
DetailLevel lv(int d) { return static_cast<DetailLevel>(d); }

constexpr double kPi = std::numbers::pi;

TEST(ArcThroughPoints, HalfCircleFromStartOverMiddleToEnd) {
    const auto pts = arc_through_points({0, 0}, {1, 1}, {2, 0}, 4);
    ASSERT_EQ(pts.size(), 5u);
    // The circle through the three points has its centre at (1, 0) and radius 1.
    for (const Point2& p : pts) EXPECT_NEAR(std::hypot(p.x - 1, p.y), 1.0, 1e-12);
    EXPECT_NEAR(pts[0].x, 0, 1e-12);
    EXPECT_NEAR(pts[2].x, 1, 1e-12);
    EXPECT_NEAR(pts[2].y, 1, 1e-12);
    EXPECT_NEAR(pts[4].x, 2, 1e-12);
    EXPECT_NEAR(pts[4].y, 0, 1e-12);
}

// Clockwise, the end is just a quarter turn from the start, but that way misses the middle point;
// the sweep must therefore be 270 degrees.
TEST(ArcThroughPoints, MiddlePointDecidesTheLongWayRound) {
    // Three quarters of the unit circle: from (1,0) over (-1,0) to (0,-1), counter-clockwise.
    const auto pts = arc_through_points({1, 0}, {-1, 0}, {0, -1}, 6);
    ASSERT_EQ(pts.size(), 7u);
    // 45 degree steps, counter-clockwise through (0, 1) and (-1, 0).
    EXPECT_NEAR(pts[2].x, 0.0, 1e-12);
    EXPECT_NEAR(pts[2].y, 1.0, 1e-12);
    EXPECT_NEAR(pts[4].x, -1.0, 1e-12);
    EXPECT_NEAR(pts[4].y, 0.0, 1e-12);
    EXPECT_NEAR(pts[6].y, -1.0, 1e-12);
}

TEST(ArcThroughPoints, DegenerateArcsGiveTheirThreePoints) {
    struct Case {
        const char* name;
        Point2 s, m, e;
    };
    // Collinear points have no finite circle. In the second case a rise of 1e-4 over a chord of 1
    // means a radius of about 0.25 / 2e-4 = 1250 chords. The 8 segments asked for are then
    // ignored.
    const Case cases[] = {
        {"collinear", {0, 0}, {1, 0}, {2, 0}},
        {"radius above 100 chords", {0, 0}, {0.5, 1e-4}, {1, 0}},
        {"all equal", {1, 1}, {1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        const auto pts = arc_through_points(c.s, c.m, c.e, 8);
        ASSERT_EQ(pts.size(), 3u) << c.name;
        EXPECT_EQ(pts[1], c.m) << c.name;
    }
}

TEST(ArcThroughPoints3D, ArcStaysInItsTiltedPlane) {
    // The half circle of the 2D test, stood up in the plane y = z.
    const Point3 s{0, 0, 0}, m{1, 1, 1}, e{2, 0, 0};
    const auto pts = arc_through_points_3d(s, m, e, 8);
    ASSERT_EQ(pts.size(), 9u);
    const Point3 c{1.0, 0.25, 0.25};  // circumcentre of the three points
    // Within the plane the middle point stands sqrt(2) above a chord of length 2, more than the
    // radius of about 1.06, so the centre lies off the chord and the arc exceeds a half circle.
    const double rad = std::sqrt(1 + 0.0625 + 0.0625);
    for (const Point3& p : pts) {
        EXPECT_NEAR(p[1], p[2], 1e-12);
        EXPECT_NEAR(
            std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2])),
            rad, 1e-12);
    }
    EXPECT_NEAR(pts[8][0], 2.0, 1e-12);
    EXPECT_NEAR(pts[8][1], 0.0, 1e-12);
    EXPECT_EQ(arc_through_points_3d({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 8).size(), 3u);
}

TEST(IndexedArcSegments, HalfCirclePerDetailLevel) {
    // Sagitta equal to half the chord: a half circle, nominally 16 segments.
    EXPECT_EQ(indexed_arc_base_segments(2.0, 1.0), 16u);
    // Levels 0 and 1 take a quarter and half of the nominal 16; in 2D the levels above 2 add
    // nothing.
    const std::uint64_t want[] = {4, 8, 16, 16, 16};
    for (int d = 0; d < 5; ++d) EXPECT_EQ(indexed_arc_segments_2d(2.0, 1.0, lv(d)), want[d]) << int(d);
    EXPECT_EQ(indexed_arc_segments_2d(0.0, 1.0, lv(2)), 4u);  // no chord: the 0.5 rad estimate
    const std::uint64_t want_3d[] = {4, 8, 16, 32, 64};       // 3D keeps refining above level 2
    for (int d = 0; d < 5; ++d) EXPECT_EQ(indexed_arc_segments_3d(2.0, 1.0, lv(d)), want_3d[d]) << d;
}

TEST(TrimmedConic, SegmentCountsFollowChordToleranceAndDetail) {
    struct Case {
        double a0, a1;
        bool sense;
        double radius, scale;
        int detail;
        std::uint64_t segments;
    };
    // For the unit quarter circle 25 segments are 3.6 degrees each, and such a chord strays about
    // 0.0005 from the arc. Levels 1 and 0 use roughly half and a quarter of that, and levels 3 and
    // 4 are no finer than 2.
    const Case cases[] = {
        {0, kPi / 2, true, 1.0, 1.0, 2, 25},     {0, kPi / 2, true, 1.0, 1.0, 3, 25},
        {0, kPi / 2, true, 1.0, 1.0, 4, 25},     {0, kPi / 2, true, 1.0, 1.0, 1, 13},
        {0, kPi / 2, true, 1.0, 1.0, 0, 6},      {0, kPi / 2, true, 1e-4, 1.0, 2, 8},
        {0, 2 * kPi, true, 1000.0, 1.0, 2, 128},  // capped
        {0, 0.01, true, 1e-4, 1.0, 2, 2},         // too few becomes 2
    };
    for (const Case& c : cases) {
        const ConicArc arc = conic_arc(c.a0, c.a1, c.sense);
        EXPECT_EQ(trimmed_conic_segments(arc, c.radius, c.radius, c.scale, lv(c.detail)), c.segments)
            << c.a1 << " r " << c.radius << " detail " << int(c.detail);
    }
    // A NaN second radius is ignored when choosing the larger one.
    EXPECT_EQ(trimmed_conic_segments(conic_arc(0, kPi / 2, true), 1.0, std::nan(""), 1.0, lv(2)), 25u);
}

TEST(TrimmedConic, SenseChoosesTheDirection) {
    const ConicArc cw = conic_arc(0, kPi / 2, false);
    // Against the sense the arc goes the other way round, a quarter turn becoming three quarters
    // with a negative sign. The angles run on to -1.5 pi and aren't wrapped into one turn.
    EXPECT_DOUBLE_EQ(cw.sweep, -1.5 * kPi);
    const auto angles = conic_arc_angles(cw, 3);
    ASSERT_EQ(angles.size(), 4u);
    EXPECT_DOUBLE_EQ(angles[3], -1.5 * kPi);
    const ConicArc wrap = conic_arc(kPi, kPi / 2, true);  // start past end: once more round
    EXPECT_DOUBLE_EQ(wrap.sweep, 1.5 * kPi);
}

TEST(TrimPolyline, CutsByVertexParameter) {
    const std::vector<Point3> line = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}};
    // A parameter counts vertices, so 0.5 lies halfway between the first two. The cut ends are
    // interpolated in all three coordinates and the vertices between them are kept unchanged.
    const auto cut = trim_polyline_by_parameters(line, 0.5, 2.5);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_NEAR(cut[0][0], 0.5, 1e-12);
    EXPECT_NEAR(cut[0][2], 0.5, 1e-12);
    EXPECT_EQ(cut[1], line[1]);
    EXPECT_EQ(cut[2], line[2]);
    EXPECT_NEAR(cut[3][0], 2.5, 1e-12);
    // A start beyond the end gives nothing, not a reversed line. A missing bound leaves its end
    // untrimmed, and bounds outside 0 to 3 are clamped to the line's ends.
    EXPECT_TRUE(trim_polyline_by_parameters(line, 3.0, 1.0).empty());
    EXPECT_EQ(trim_polyline_by_parameters(line, std::nullopt, std::nullopt), line);
    EXPECT_EQ(trim_polyline_by_parameters(line, -5.0, 50.0), line);
    EXPECT_TRUE(trim_polyline_by_fraction(line, 0.5, 0.5).empty());
}

}  // namespace
}  // namespace brisel::geometry
