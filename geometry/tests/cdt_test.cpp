// Constrained Delaunay triangulation: inside classification, refinement limits, determinism.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/cdt/cdt.h"
#include "geometry/kernel/robust.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {
namespace {

// Corners run counter-clockwise from (x0, y0), so index 2 is the corner opposite the start; the
// square test relies on that to read the width and height.
Ring2 rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Here i is the position of a triangle's first entry in the flat index list, not a triangle
// number. The result is positive for counter-clockwise corners: (0,0), (1,0), (0,1) give 0.5.
double signed_area(const Triangulation2D& t, std::size_t i) {
    const Point2 &a = t.points[t.indices[i]], &b = t.points[t.indices[i + 1]], &c = t.points[t.indices[i + 2]];
    return ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2.0;
}

double total_area(const Triangulation2D& t) {
    double a = 0.0;
    // The sum is signed, so a flipped triangle would subtract from it. Writing the bound as i + 2
    // < size avoids unsigned wrap-around on an empty list.
    for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3) a += signed_area(t, i);
    return a;
}

Point2 centroid(const Triangulation2D& t, std::size_t i) {
    const Point2 &a = t.points[t.indices[i]], &b = t.points[t.indices[i + 1]], &c = t.points[t.indices[i + 2]];
    return {(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0};
}

TEST(Cdt, SquaresWithoutSteinerPoints) {
    for (const Ring2& ring : {rect(0, 0, 1, 1), rect(0, 0, 10, 1)}) {
        auto t = cdt_triangulate(ring, {});
        ASSERT_TRUE(t);
        EXPECT_EQ(t->points.size(), 4u);
        ASSERT_EQ(t->indices.size(), 6u);
        for (std::size_t i = 0; i < 6; i += 3) EXPECT_GT(signed_area(*t, i), 0.0);
        // Both rectangles start at the origin, so ring[2] holds width and height: 10 * 1 = 10 for
        // the second.
        EXPECT_DOUBLE_EQ(total_area(*t), ring[2].x * ring[2].y);
    }
}

TEST(Cdt, HoleStaysEmptyAndNestedRingIsFilledAgain) {
    Ring2 outer = rect(0, 0, 10, 10);
    std::reverse(outer.begin(), outer.end());  // orientation does not matter
    const std::vector<Ring2> holes{rect(3, 3, 7, 7), rect(4, 4, 6, 6)};
    auto t = cdt_triangulate(outer, holes);
    ASSERT_TRUE(t);
    // The 10x10 outer ring gives 100, the 4x4 hole removes 16 and the 2x2 ring inside it adds 4
    // back, so 88 is expected.
    EXPECT_NEAR(total_area(*t), 100.0 - 16.0 + 4.0, 1e-9);
    for (std::size_t i = 0; i < t->indices.size(); i += 3) {
        EXPECT_GT(signed_area(*t, i), 0.0);
        // A centroid lies inside its own triangle, so one at (3.5, 5) betrays a triangle in the
        // band between the two inner rings, while (5, 5) is in the refilled island.
        const Point2 c = centroid(*t, i);
        const bool in_hole = c.x > 3 && c.x < 7 && c.y > 3 && c.y < 7;
        const bool in_island = c.x > 4 && c.x < 6 && c.y > 4 && c.y < 6;
        EXPECT_TRUE(!in_hole || in_island) << c;
    }
    for (std::uint64_t i : t->indices) EXPECT_LT(i, t->points.size());
    // The outer points come first in the output, in the caller's order, even though this ring was
    // passed clockwise.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(t->points[i], outer[i]);
}

TEST(Cdt, DegenerateInputYieldsNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three coincident points, a NaN coordinate and a ring of two points must each give an empty
    // result.
    EXPECT_FALSE(cdt_triangulate(Ring2{{1, 1}, {1, 1}, {1, 1}}, {}));
    EXPECT_FALSE(cdt_triangulate(Ring2{{0, 0}, {1, nan}, {0, 1}}, {}));
    EXPECT_FALSE(cdt_triangulate(Ring2{{0, 0}, {1, 0}}, {}));
    // A 2-point hole is treated as absent.
    auto t = cdt_triangulate(rect(0, 0, 1, 1), std::vector<Ring2>{{{0.2, 0.2}, {0.4, 0.4}}});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->points.size(), 4u);
}

TEST(Cdt, RefinementIsBoundedAndDeterministic) {
    // A sliver-rich fan of 8 points: refinement adds Steiner points after the input ones, never
    // more than 32 for so few input points.
    const Ring2 ring{{0, 0}, {20, 0}, {20.5, 0.3}, {21, 2}, {10, 0.5}, {0.5, 3}, {0.2, 1}, {-0.3, 0.4}};
    auto a = cdt_triangulate(ring, {});
    auto b = cdt_triangulate(ring, {});
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // The comparison covers the whole result, so point order and triangle order have to repeat as
    // well as the shape.
    EXPECT_EQ(*a, *b);
    EXPECT_LE(a->points.size(), ring.size() + 32);
    for (std::size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(a->points[i], ring[i]);
    double ring_area = 0.0;
    // j trails i by one and starts at the last vertex, which brings in the closing edge. The ring
    // is counter-clockwise, so the area is positive (30.615) and the relative tolerance below is
    // too.
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        ring_area += (ring[j].x * ring[i].y - ring[i].x * ring[j].y) / 2.0;
    }
    EXPECT_NEAR(total_area(*a), ring_area, 1e-9 * ring_area);
}

}  // namespace
}  // namespace brisel::geometry

#include <fstream>
#include <iterator>

namespace brisel::geometry {
namespace {

// Raw doubles (found by fuzzing) on which recovery flips chase each other: the call must give
// up and leave the polygon to ear clipping rather than spin for minutes.
TEST(Cdt, HostileInputEndsAndStaysInRange) {
    std::ifstream in(std::string(BRISEL_TEST_DATA_DIR) + "/cdt_flip_chase.bin", std::ios::binary);
    ASSERT_TRUE(in);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 2u);
    // Layout: a hole-count byte, a mode byte, then doubles; holes split the points evenly.
    const std::size_t holes = bytes[0] % 4;
    std::vector<Point2> pts;
    // A point takes 16 bytes; a trailing fragment shorter than that is dropped, and reading stops
    // at 64 points.
    for (std::size_t i = 2; i + 16 <= bytes.size() && pts.size() < 64; i += 16) {
        Point2 p;
        // The doubles start at byte offset 2 and need not be aligned, so they are copied out
        // instead of read through a cast pointer.
        std::memcpy(&p.x, &bytes[i], 8);
        std::memcpy(&p.y, &bytes[i + 8], 8);
        pts.push_back(p);
    }
    Ring2 outer;
    std::vector<Ring2> rings(holes);
    for (std::size_t v = 0; v < pts.size(); ++v) {
        // Integer division deals out consecutive runs: 10 points with 2 holes give 4 to the outer
        // ring, then 3 and 3. The largest v still maps to at most ring number holes.
        const std::size_t ring = v * (holes + 1) / pts.size();
        (ring == 0 ? outer : rings[ring - 1]).push_back(pts[v]);
    }
    // An empty result is acceptable here; only a returned triangulation has to keep its indices in
    // range.
    if (auto t = cdt_triangulate(outer, rings)) {
        for (std::uint64_t i : t->indices) EXPECT_LT(i, t->points.size());
    }
    auto r = triangulate_polygon_robust(outer, rings);
    if (r) {
        for (std::uint64_t i : r->indices) EXPECT_LT(i, r->points.size());
    }
}

}  // namespace
}  // namespace brisel::geometry
