#include "geometry/profiles/parametric_shapes.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace brisel::geometry {
namespace {

DetailLevel lv(int d) { return static_cast<DetailLevel>(d); }

double signed_area(const Ring2& r) {
    double a = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Point2& p = r[i];
        const Point2& q = r[(i + 1) % r.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2.0;
}

void expect_ring_near(const Ring2& got, const Ring2& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-12) << "point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-12) << "point " << i;
    }
}

TEST(ParametricShapes, LShapeCornersAfterCentring) {
    Profile2D p{l_shape(100, 80, 10, 0, 0, lv(2)), {}, {}};
    center_profile(p);
    expect_ring_near(p.outer, {{-40, -50}, {40, -50}, {40, -40}, {-30, -40}, {-30, 50}, {-40, 50}});
}

TEST(ParametricShapes, LShapeEdgeRadiusStaysBelowThickness) {
    // EdgeRadius 20 on a 10 thick leg is limited to 0.999 * 10: the arc ends short of the inner face.
    const Ring2 r = l_shape(100, 80, 10, 0, 20, lv(2));
    const double e = 0.999 * 10;
    // First arc starts at (80, 10 - e) and ends at (80 - e, 10).
    EXPECT_NEAR(r[2].x, 80.0, 1e-9);
    EXPECT_NEAR(r[2].y, 10.0 - e, 1e-9);
    EXPECT_NEAR(r[2 + 6].x, 80.0 - e, 1e-9);
    EXPECT_NEAR(r[2 + 6].y, 10.0, 1e-9);
}

TEST(ParametricShapes, RoundedRectanglePointCounts) {
    struct Case {
        double hx, hy, r;
        int detail;
        std::size_t points;
    };
    // Arcs meeting at the short sides share a point that is dropped.
    const Case cases[] = {
        {1.0, 0.5, 0.5, 2, 26}, {1.0, 0.5, 0.5, 0, 10},  {1.0, 1.0, 0.25, 2, 28},
        {1.0, 1.0, 1.0, 2, 24}, {1.0, 1.0, 0.25, 1, 16}, {1.0, 0.5, 0.0, 2, 4},
    };
    for (const Case& c : cases) {
        const Ring2 ring = rounded_rectangle_ring(c.hx, c.hy, c.r, true, lv(c.detail));
        EXPECT_EQ(ring.size(), c.points) << c.hx << "x" << c.hy << " r " << c.r << " detail " << int(c.detail);
        EXPECT_GT(signed_area(ring), 0.0);
    }
    EXPECT_LT(signed_area(rounded_rectangle_ring(1, 1, 0.25, false, lv(2))), 0.0);
}

TEST(ParametricShapes, CirclePointsPerDetailLevel) {
    const std::size_t want[] = {8, 16, 36, 36, 36};
    for (int d = 0; d < 5; ++d) {
        const Ring2 ring = circle_ring(2.0, circle_segments(lv(d)));
        ASSERT_EQ(ring.size(), want[d]);
        EXPECT_DOUBLE_EQ(ring[0].x, 2.0);
        EXPECT_DOUBLE_EQ(ring[0].y, 0.0);
        EXPECT_GT(signed_area(ring), 0.0);
    }
}

TEST(ParametricShapes, IShapeFilletLimitedBySmallerClearance) {
    // Overhang (100 - 10) / 2 = 45, half the clear web (200 - 2 * 10) / 2 = 90: radius 45 at most.
    const Ring2 r = i_shape(100, 200, 10, 10, 500, lv(0));
    // Four corners become 3 points each (2 segments at detail 0); with the radius equal to the
    // overhang each fillet starts on the flange tip, which is not repeated.
    ASSERT_EQ(r.size(), 12u - 4u + 4u * 3u - 4u);
    // The middle point of the fillet at the bottom web corner, centre (50, -45), radius 45.
    EXPECT_EQ(r[2], (Point2{50, -90}));
    EXPECT_NEAR(r[3].x, 50.0 - 45.0 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(r[3].y, -45.0 - 45.0 / std::sqrt(2.0), 1e-9);
    for (const Point2& p : r) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    EXPECT_GT(signed_area(r), 0.0);
}

TEST(ParametricShapes, SteelSectionOrientationAndArea) {
    struct Case {
        const char* name;
        Ring2 ring;
        double area;  // signed: T and Z run clockwise
    };
    const Case cases[] = {
        {"I", i_shape(100, 200, 10, 20, 0, lv(2)), 100 * 200 - 90 * 160},
        {"asymmetric I", asymmetric_i_shape(100, 200, 10, 20, 60, 10), 100 * 20 + 60 * 10 + 10 * 170},
        {"U", u_shape(200, 80, 10, 15, 0, 0, lv(2)), 80 * 200 - 70 * 170},
        {"T", t_shape(200, 100, 10, 20, 0, 0, 0, lv(2)), -(100 * 20 + 10 * 180)},
        {"C", c_shape(200, 80, 5, 20), 200 * 5 + 2 * 75 * 5 + 2 * 5 * 15},
        {"Z", z_shape(200, 60, 10, 15), -(10 * 200 + 2 * 60 * 15)},
    };
    for (const Case& c : cases) EXPECT_NEAR(signed_area(c.ring), c.area, 1e-9) << c.name;
}

TEST(ParametricShapes, TShapeEdgeRadiiSitOnTheirCorners) {
    // Web edge rounding at the bottom of the web, flange edge rounding under the flange tips.
    const Ring2 plain = t_shape(200, 100, 10, 20, 0, 0, 0, lv(2));
    const Ring2 web_only = t_shape(200, 100, 10, 20, 0, 0, 3, lv(2));
    const Ring2 flange_only = t_shape(200, 100, 10, 20, 0, 4, 0, lv(2));
    EXPECT_EQ(web_only.size(), plain.size() + 2 * 6);
    EXPECT_EQ(flange_only.size(), plain.size() + 2 * 6);
    // The first point of the web-edge ring lies on the bottom face, 3 in from the web's corner.
    EXPECT_NEAR(web_only[0].x, -5.0 + 3.0, 1e-9);
    EXPECT_NEAR(web_only[0].y, 0.0, 1e-9);
    // Every rounded point of the flange-edge ring stays below the flange's top.
    for (const Point2& p : flange_only) EXPECT_LE(p.y, 200.0 + 1e-9);
    // Web edge radius is limited to 0.999 of half the web thickness.
    const Ring2 big = t_shape(200, 100, 10, 20, 0, 0, 50, lv(2));
    EXPECT_NEAR(big[0].x, -5.0 + 0.999 * 5.0, 1e-9);
}

TEST(ParametricShapes, FilletSkipsCornersWithShortEdges) {
    const Ring2 square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_EQ(fillet_polygon(square, {{1, 2.0}}, 6), square);
    EXPECT_EQ(fillet_polygon(square, {{1, 0.0}}, 6), square);
    EXPECT_EQ(fillet_polygon(square, {{1, 0.5}}, 6).size(), 3u + 7u);
}

TEST(ParametricShapes, CentringAndPlacement) {
    Profile2D p{rectangle_shape(2, 1), {}, {}};
    center_profile(p);
    expect_ring_near(p.outer, {{-1, -0.5}, {1, -0.5}, {1, 0.5}, {-1, 0.5}});
    // A quarter turn counter-clockwise, then 10 along x.
    place_profile_2d(p, 10, 0, 0, 1);
    expect_ring_near(p.outer, {{10.5, -1}, {10.5, 1}, {9.5, 1}, {9.5, -1}});
}

}  // namespace
}  // namespace brisel::geometry
