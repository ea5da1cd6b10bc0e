// The winding tree's ranges against the full sum they stand in for, round open surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "geometry/csg/winding.h"

namespace brisel::geometry::csg {
namespace {

// A box of n x n cells a side with its top left off, every face split into cells so that the
// tree has clusters to bound; the floor is wavy so no cluster is flat.
TriangleSoup open_box(int n) {
    TriangleSoup s;
    auto quad = [&](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
        s.push_back({a, b, c});
        s.push_back({a, c, d});
    };
    auto floor_z = [](double x, double y) { return 0.05 * std::sin(7.0 * x) * std::cos(5.0 * y); };
    const double h = 1.0 / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x0 = i * h, x1 = x0 + h, y0 = j * h, y1 = y0 + h;
            quad({x0, y0, floor_z(x0, y0)}, {x0, y1, floor_z(x0, y1)}, {x1, y1, floor_z(x1, y1)},
                 {x1, y0, floor_z(x1, y0)});
            const double z0 = i * h, z1 = z0 + h, u0 = j * h, u1 = u0 + h;
            quad({u0, 0, z0}, {u1, 0, z0}, {u1, 0, z1}, {u0, 0, z1});
            quad({1, u0, z0}, {1, u1, z0}, {1, u1, z1}, {1, u0, z1});
            quad({u1, 1, z0}, {u0, 1, z0}, {u0, 1, z1}, {u1, 1, z1});
            quad({0, u1, z0}, {0, u0, z0}, {0, u0, z1}, {0, u1, z1});
        }
    return s;
}

TEST(WindingTree, RangesHoldTheFullSumAroundAnOpenBox) {
    const TriangleSoup box = open_box(24);
    const WindingTree tree(box);
    int narrow_far = 0, far = 0;
    // Points inside, above the open top, beside the walls, by the rim and far off.
    for (double x : {-3.0, -0.2, 0.01, 0.5, 0.99, 1.3, 8.0})
        for (double y : {-0.5, 0.02, 0.5, 1.1})
            for (double z : {-2.0, 0.0, 0.3, 0.999, 1.001, 1.5, 6.0}) {
                const Vec3 p = {x, y, z};
                const double w = winding_number(box, p);
                const WindingRange r = tree.range(p);
                EXPECT_LE(r.lo, w) << x << ' ' << y << ' ' << z;
                EXPECT_GE(r.hi, w) << x << ' ' << y << ' ' << z;
                if (x > 5.0 || z > 5.0) {
                    ++far;
                    narrow_far += r.hi - r.lo < 0.05;
                }
            }
    // Far off, the clusters are bounded tightly enough to decide a threshold.
    EXPECT_EQ(narrow_far, far);
}

// A range carried from one point to a nearby one holds the full sum there: across a wall, along
// it, beside the open rim and far off, and it stays narrow where the two are close.
TEST(WindingTree, ShiftedRangesHoldTheFullSumAtTheOtherPoint) {
    const TriangleSoup box = open_box(24);
    const WindingTree tree(box);
    struct Pair {
        Vec3 p, q;
    };
    const Pair pairs[] = {
        {{0.5, 0.5, 0.3}, {0.5, 0.5, 0.30001}},      // inside, a hair apart
        {{1e-4, 0.4, 0.5}, {-1e-4, 0.4, 0.5}},       // through the wall x = 0
        {{0.3, 0.7, 1e-3}, {0.3, 0.7, -1e-3}},       // through the wavy floor
        {{0.6, 0.2, 0.999}, {0.6, 0.2, 1.001}},      // out through the open top
        {{1.0002, 0.5, 0.99}, {0.9998, 0.5, 0.99}},  // through a wall by the rim
        {{4.0, 4.0, 4.0}, {4.2, 3.9, 4.1}},          // far off
        {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}},          // the same point
    };
    for (const Pair& c : pairs) {
        const WindingRange at_q = tree.range(c.q);
        const WindingRange r = tree.shifted(at_q, c.p, c.q);
        const double w = winding_number(box, c.p);
        EXPECT_LE(r.lo, w) << c.p[0] << ' ' << c.p[1] << ' ' << c.p[2];
        EXPECT_GE(r.hi, w) << c.p[0] << ' ' << c.p[1] << ' ' << c.p[2];
        EXPECT_LT((r.hi - r.lo) - (at_q.hi - at_q.lo), 0.1) << c.p[0] << ' ' << c.p[1] << ' ' << c.p[2];
    }
}

// The height of a gently rolling sheet of large triangles, as a terrain is.
double rolling_height(double x, double y) { return 0.4 * std::sin(0.05 * x) + 0.3 * std::cos(0.07 * y) + 0.002 * x; }

TriangleSoup rolling_sheet() {
    TriangleSoup sheet;
    const int n = 20;
    const auto z = rolling_height;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x0 = 10.0 * i, x1 = x0 + 10.0, y0 = 10.0 * j, y1 = y0 + 10.0;
            const Vec3 a{x0, y0, z(x0, y0)}, b{x1, y0, z(x1, y0)}, c{x1, y1, z(x1, y1)}, d{x0, y1, z(x0, y1)};
            sheet.push_back({a, b, c});
            sheet.push_back({a, c, d});
        }
    return sheet;
}

// A gently rolling sheet of large triangles, as a terrain is, seen from just above and below it:
// the clusters beside the point are bounded by their normals and heights. The ranges must still
// hold the full sum, and be narrow enough to tell a number near one half from the thresholds.
TEST(WindingTree, RangesHoldTheFullSumJustOffARollingSheet) {
    const TriangleSoup sheet = rolling_sheet();
    const WindingTree tree(sheet);
    int narrow = 0, inner = 0;
    for (double x : {0.5, 13.0, 77.7, 101.0, 150.2, 199.5})
        for (double y : {0.3, 42.0, 99.9, 160.0, 199.8})
            for (double dz : {-0.5, -0.02, -1e-4, 1e-4, 0.02, 0.5, 30.0}) {
                const Vec3 p = {x, y, rolling_height(x, y) + dz};
                const double w = winding_number(sheet, p);
                const WindingRange r = tree.range(p);
                EXPECT_LE(r.lo, w) << x << ' ' << y << ' ' << dz;
                EXPECT_GE(r.hi, w) << x << ' ' << y << ' ' << dz;
                if (x > 10.0 && x < 190.0 && y > 10.0 && y < 190.0 && std::fabs(dz) < 1.0) {
                    ++inner;
                    narrow += r.hi - r.lo < 0.2;
                }
            }
    EXPECT_EQ(narrow, inner);
}

// The rim's ranges hold the full sum wherever they are given, and are given nearly everywhere:
// round an open box (its rim the open top and the seams of its wavy floor, the number near 1
// inside and near 1/2 over the opening), a terrain seen from just above and below, the terrain
// laid twice (each rim edge left over twice, the numbers doubled) and a cube (no rim at all).
TEST(RimWinding, RangesHoldTheFullSum) {
    // The unit cube, faces outwards.
    TriangleSoup closed;
    const Vec3 v[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& [a, b, c, d] : {std::array{0, 3, 2, 1}, std::array{4, 5, 6, 7}, std::array{0, 1, 5, 4},
                                     std::array{1, 2, 6, 5}, std::array{2, 3, 7, 6}, std::array{3, 0, 4, 7}}) {
        closed.push_back({v[a], v[b], v[c]});
        closed.push_back({v[a], v[c], v[d]});
    }
    TriangleSoup doubled = rolling_sheet();
    const TriangleSoup once = rolling_sheet();
    doubled.insert(doubled.end(), once.begin(), once.end());
    std::vector<Vec3> round_box, round_sheet;
    for (double x : {-3.0, -0.2, 0.01, 0.5, 0.99, 1.3, 8.0})
        for (double y : {-0.5, 0.02, 0.5, 1.1})
            for (double z : {-2.0, 0.3, 0.999, 1.001, 1.5, 6.0}) round_box.push_back({x, y, z});
    for (double x : {0.5, 13.0, 77.7, 101.0, 150.2, 199.5, 230.0})
        for (double y : {0.3, 42.0, 99.9, 160.0, 199.8})
            for (double dz : {-0.5, -0.02, -1e-4, 1e-4, 0.02, 0.5, 30.0})
                round_sheet.push_back({x, y, rolling_height(x, y) + dz});
    struct Case {
        const char* name;
        TriangleSoup soup;
        const std::vector<Vec3>& points;
    };
    const Case cases[] = {
        {"open box", open_box(8), round_box},
        {"terrain", rolling_sheet(), round_sheet},
        {"terrain twice", doubled, round_sheet},
        {"cube", closed, round_box},
    };
    for (const Case& c : cases) {
        const RimWinding rim(c.soup);
        std::size_t given = 0;
        for (const Vec3& p : c.points) {
            const std::optional<WindingRange> r = rim.range(p);
            if (!r) continue;
            ++given;
            const double w = winding_number(c.soup, p);
            EXPECT_LE(r->lo, w) << c.name << ' ' << p[0] << ' ' << p[1] << ' ' << p[2];
            EXPECT_GE(r->hi, w) << c.name << ' ' << p[0] << ' ' << p[1] << ' ' << p[2];
            EXPECT_LT(r->hi - r->lo, 1e-5) << c.name;
        }
        EXPECT_GE(given * 10, c.points.size() * 9) << c.name;
    }
}

// A rim longer than the strips pay for, or a point at a corner of the surface: no range, where
// a wrong one would decide a threshold.
TEST(RimWinding, NoRangeWhereTheCountIsUnsure) {
    TriangleSoup strip;  // a long zigzag ribbon: its rim has over kMostRimEdges edges
    for (int i = 0; i < 200; ++i) {
        const double x = i;
        strip.push_back({Vec3{x, 0, 0}, Vec3{x + 1, 0, 0}, Vec3{x + 1, 1, 0}});
        strip.push_back({Vec3{x, 0, 0}, Vec3{x + 1, 1, 0}, Vec3{x, 1, 0}});
    }
    EXPECT_FALSE(RimWinding(strip).range({10.5, 0.5, 1.0}));
    const TriangleSoup sheet = rolling_sheet();
    const RimWinding rim(sheet);
    // Corners on the rim and inside: every ray from them starts on faces.
    EXPECT_FALSE(rim.range(sheet[37][0]));
    EXPECT_FALSE(rim.range(sheet[2 * (5 * 20 + 5)][0]));
}

TEST(WindingTree, EmptyAndSingleTriangleSoups) {
    const WindingTree none(TriangleSoup{});
    const WindingRange r = none.range({0, 0, 0});
    EXPECT_EQ(r.lo, 0.0);
    EXPECT_EQ(r.hi, 0.0);
    const TriangleSoup one = {{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}};
    const WindingTree tree(one);
    for (const Vec3& p : {Vec3{0.2, 0.2, 1e-9}, Vec3{0.2, 0.2, -1e-9}, Vec3{0, 0, 0}, Vec3{5, 5, 5}}) {
        const double w = winding_number(one, p);
        EXPECT_LE(tree.range(p).lo, w);
        EXPECT_GE(tree.range(p).hi, w);
    }
}

}  // namespace
}  // namespace brisel::geometry::csg
