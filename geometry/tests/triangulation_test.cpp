// Polygon triangulation entry points: numbering, winding, cleaning and hole classification.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/kernel/robust.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {
namespace {

using Indices = std::vector<std::uint64_t>;

// Interleaves the points as x0, y0, x1, y1, the layout triangulate_flat reads with dimension 2;
// vertex() undoes it, so an index counts points, not doubles.
std::vector<double> flat(std::initializer_list<Point2> pts) {
    std::vector<double> out;
    for (const Point2& p : pts) {
        out.push_back(p.x);
        out.push_back(p.y);
    }
    return out;
}

Point2 vertex(const std::vector<double>& c, std::uint64_t i) { return {c[2 * i], c[2 * i + 1]}; }

// The sum is signed: a clockwise triangle subtracts and could cancel an extra one, so a matching
// area says little unless expect_all_ccw holds too.
double area_of(const std::vector<double>& c, const Indices& idx) {
    double a = 0.0;
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        const Point2 p = vertex(c, idx[t]), q = vertex(c, idx[t + 1]), r = vertex(c, idx[t + 2]);
        a += ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x)) / 2.0;
    }
    return a;
}

// Requiring > 0 also rules out triangles of zero area. The ASSERT leaves only this helper, not the
// calling test.
void expect_all_ccw(const std::vector<double>& c, const Indices& idx) {
    ASSERT_EQ(idx.size() % 3, 0u);
    for (std::size_t t = 0; t < idx.size(); t += 3) {
        EXPECT_GT(orient2d(vertex(c, idx[t]), vertex(c, idx[t + 1]), vertex(c, idx[t + 2])), 0) << "triangle " << t / 3;
    }
}

const std::vector<double> kSquareCw = flat({{0, 0}, {0, 1}, {1, 1}, {1, 0}});

TEST(TriangulateFlat, EmptyAndClockwiseInput) {
    auto empty = triangulate_flat({}, {}, 2);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto cw = triangulate_flat(kSquareCw, {}, 2);
    ASSERT_TRUE(cw);
    EXPECT_EQ(cw->size(), 6u);
    expect_all_ccw(kSquareCw, *cw);
    EXPECT_DOUBLE_EQ(area_of(kSquareCw, *cw), 1.0);
}

TEST(TriangulateFlat, CleaningDropsRepeatsButKeepsInputNumbers) {
    struct Case {
        const char* name;
        std::vector<double> coords;
        std::uint64_t never_used;
    };
    // In both cases the later copy goes: point 4 repeats point 0, point 2 repeats point 1. Numbers
    // after a dropped point do not close up, so the second case still uses index 4.
    const Case cases[] = {
        {"closing repeat", flat({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}), 4},
        {"consecutive repeat", flat({{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}}), 2},
    };
    for (const Case& c : cases) {
        auto r = triangulate_flat(c.coords, {}, 2);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->size(), 6u) << c.name;
        for (std::uint64_t i : *r) EXPECT_NE(i, c.never_used) << c.name;
        EXPECT_DOUBLE_EQ(area_of(c.coords, *r), 4.0) << c.name;
    }
}

TEST(TriangulateFlat, HoleClasses) {
    // Outer 10 x 10; a real hole, a piece far outside the box, a ring overlapping the box but
    // outside the ring (a triangle notch region), and a 2-point ring.
    const std::vector<double> coords = flat({{0, 0},
                                             {10, 0},
                                             {10, 10},
                                             {0, 10},  // 0..3
                                             {2, 2},
                                             {4, 2},
                                             {4, 4},
                                             {2, 4},  // 4..7 hole
                                             {20, 0},
                                             {21, 0},
                                             {21, 1},
                                             {20, 1},  // 8..11 piece
                                             {9, 11},
                                             {11, 11},
                                             {11, 9},  // 12..14 outside
                                             {5, 5},
                                             {6, 6}});  // 15..16 too short
    // First vertex of each ring after the outer one. A ring runs to the next start and the last
    // one to the end, which gives rings of 4, 4, 3 and 2 points.
    const std::vector<std::size_t> starts{4, 8, 12, 15};
    auto r = triangulate_flat(coords, starts, 2);
    ASSERT_TRUE(r);
    expect_all_ccw(coords, *r);
    // The real hole takes away 2 x 2, the far piece adds 1 x 1 as a filled polygon and the last
    // two rings change nothing: 97.
    EXPECT_DOUBLE_EQ(area_of(coords, *r), 100.0 - 4.0 + 1.0);
    // The piece's two triangles come last.
    ASSERT_GE(r->size(), 6u);
    for (std::size_t i = r->size() - 6; i < r->size(); ++i) EXPECT_GE((*r)[i], 8u);
    for (std::uint64_t i : *r) EXPECT_FALSE(i >= 12 && i <= 16) << i;
}

TEST(TriangulateFlat, NonFiniteCoordinateFails) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // One bad coordinate in the last point fails the whole call; no partial triangle list
        // comes back.
        auto r = triangulate_flat(flat({{0, 0}, {1, 0}, {1, bad}}), {}, 2);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "non-finite coordinate in polygon ring");
    }
}

TEST(TriangulatePolygon, FastPathsKeepRingOrientation) {
    const std::vector<Point2> cw{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    auto quad = triangulate_polygon(cw);
    ASSERT_TRUE(quad);
    // Both triangles are clockwise like the ring, unlike those of triangulate_flat, so a caller
    // that needs one winding must settle it itself.
    EXPECT_EQ(*quad, (Indices{0, 1, 2, 0, 2, 3}));

    const std::vector<Point2> tri{{0, 0}, {1, 0}, {0, 1}};
    EXPECT_EQ(*triangulate_polygon(tri), (Indices{0, 1, 2}));

    // Convex hexagon with three collinear vertices along the bottom: still a fan.
    const std::vector<Point2> hex{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}};
    // The first triangle, 0, 1, 2, lies along the bottom edge and has no area, so this path can
    // return degenerate triangles that expect_all_ccw would reject.
    EXPECT_EQ(*triangulate_polygon(hex), (Indices{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
}

TEST(TriangulatePolygon, ConcaveQuadUsesInsideDiagonal) {
    // Reflex corner at vertex 1 (counter-clockwise ring) and at vertex 3 (clockwise ring): the
    // diagonal 0-2 would run outside.
    const std::vector<std::vector<Point2>> rings{
        {{0, 0}, {2, 1}, {4, 0}, {2, 4}},
        {{0, 0}, {2, 4}, {4, 0}, {2, 1}},
    };
    for (const auto& ring : rings) {
        auto r = triangulate_polygon(ring);
        ASSERT_TRUE(r);
        // Splitting the first ring along 0-2 would give signed areas -2 and 8, one triangle
        // flipped over the other; along 1-3 both are 3. The second ring has its reflex corner at
        // the other end of the same diagonal, so both share one answer.
        EXPECT_EQ(*r, (Indices{1, 2, 3, 1, 3, 0}));
    }
    // Reflex corner at vertex 0: the diagonal 0-2 is inside and stays.
    const std::vector<Point2> dart{{2, 1}, {4, 0}, {2, 4}, {0, 0}};
    EXPECT_EQ(*triangulate_polygon(dart), (Indices{0, 1, 2, 0, 2, 3}));
}

TEST(TriangulatePolygon, LargeConvexRingGoesThroughEarClipping) {
    std::vector<Point2> ring;
    std::vector<double> c;
    for (int i = 0; i < 9; ++i) {
        const double a = -2.0 * M_PI * i / 9.0;  // clockwise
        ring.push_back({std::cos(a), std::sin(a)});
        c.push_back(ring.back().x);
        c.push_back(ring.back().y);
    }
    auto r = triangulate_polygon(ring);
    ASSERT_TRUE(r);
    // A ring of n vertices yields n - 2 triangles, here 7.
    EXPECT_EQ(r->size(), 21u);
    expect_all_ccw(c, *r);  // the general path is counter-clockwise even for a clockwise ring
}

TEST(TriangulateEntryPoints, ErrorsAndNumbering) {
    const std::vector<Point2> two{{0, 0}, {1, 0}};
    EXPECT_EQ(triangulate_polygon_with_holes(two, {}).error().message(), "Need at least 3 points in outer boundary");
    EXPECT_EQ(triangulate_polygon_robust(two, {}).error().message(), "Need at least 3 points in outer boundary");
    Profile2D thin;
    thin.outer = two;
    auto bad = triangulate_profile(thin);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Profile must have at least 3 vertices");
    EXPECT_EQ(bad.error().kind(), GeometryError::Kind::Profile);

    // A hole of 2 points stays in the profile's point list but no triangle uses it.
    Profile2D p;
    p.outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    p.holes = {{{1, 1}, {2, 2}}, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
    auto t = triangulate_profile(p);
    ASSERT_TRUE(t);
    // 4 outer points, 2 of the short hole and 4 of the real one. Keeping the short hole lets the
    // indices match the profile's full point list.
    ASSERT_EQ(t->points.size(), 10u);
    EXPECT_EQ(t->points[4], (Point2{1, 1}));
    for (std::uint64_t i : t->indices) EXPECT_FALSE(i == 4 || i == 5);

    // with_holes numbers only the holes it keeps.
    auto wh = triangulate_polygon_with_holes(p.outer, p.holes);
    ASSERT_TRUE(wh);
    // 4 outer and 4 hole points leave indices 0 to 7. A caller lining up its own points must skip
    // the short hole too, or the hole indices are off by two.
    for (std::uint64_t i : *wh) EXPECT_LT(i, 8u);

    auto robust = triangulate_polygon_robust(p.outer, p.holes);
    ASSERT_TRUE(robust);
    // This result brings its own points, and the test allows more than the 8 kept input points;
    // those come first, with the hole at 4 to 7.
    ASSERT_GE(robust->points.size(), 8u);
    EXPECT_EQ(robust->points[4], (Point2{1, 1}));
    EXPECT_EQ(robust->points[7], (Point2{3, 1}));
}

TEST(PolygonNormal, Table) {
    using V = std::array<double, 3>;
    struct Case {
        std::vector<V> pts;
        V expected;
    };
    // Collinear or too few points give +z instead of an error, and reversing a ring flips the
    // sign. For the five-point ring the Newell sum is (-6, 0, 0), scaled to unit length.
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 0, 1}},
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1}},
        {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {0, 0, -1}},
        {{{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1}},              // first cross product zero
        {{{0, 0, 0}, {0, 0, 2}, {0, 1, 2}, {0, 2, 1}, {0, 1, 0}}, {-1, 0, 0}},  // Newell
        {{{0, 0, 0}, {1, 0, 0}}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const auto n = polygon_normal(c.pts);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], c.expected[k], 1e-12);
    }
}

}  // namespace
}  // namespace brisel::geometry
