// Point and line queries on a mesh over its triangle tree, and one mesh holding another.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <utility>
#include <vector>

#include "geometry/csg/mesh_query.h"
#include "geometry/tests/cube_fixture.h"

namespace brisel::geometry::csg {
namespace {

// The unit cube stretched onto lo .. hi.
Mesh box(const Vec3& lo, const Vec3& hi) {
    Mesh m = testing::outward_cube();
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const std::size_t k = i % 3;
        m.positions[i] = static_cast<float>(lo[k] + (hi[k] - lo[k]) * m.positions[i]);
    }
    return m;
}

Mesh joined(Mesh a, const Mesh& b) {
    merge_mesh(a, b);
    return a;
}

bool in_box(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    for (int k = 0; k < 3; ++k)
        if (!(p[k] > lo[k] && p[k] < hi[k])) return false;
    return true;
}

double gap_to_planes(const Vec3& p, const std::array<double, 6>& planes_x, const std::array<double, 6>& planes_y,
                     const std::array<double, 6>& planes_z) {
    double g = 1e9;
    for (int k = 0; k < 6; ++k) {
        g = std::min(g, std::fabs(p[0] - planes_x[k]));
        g = std::min(g, std::fabs(p[1] - planes_y[k]));
        g = std::min(g, std::fabs(p[2] - planes_z[k]));
    }
    return g;
}

TEST(MeshQuery, ParityOfTwoCrossingBoxesAndLinesThroughThem) {
    // A plate and a bar through it: where both overlap the parity is even, so that is outside.
    const Vec3 alo{0, 0, 0}, ahi{3, 0.25, 2}, blo{1, -1, 0.5}, bhi{1.5, 1, 1.5};
    const Mesh m = joined(box(alo, ahi), box(blo, bhi));
    const MeshQuery q(m);
    EXPECT_EQ(q.triangle_count(), 24u);
    const std::array<double, 6> px{0, 3, 1, 1.5, 0, 0}, py{0, 0.25, -1, 1, 0, 0}, pz{0, 2, 0.5, 1.5, 0, 0};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.5, 3.5);
    int inside = 0;
    for (int i = 0; i < 4000; ++i) {
        const Vec3 p{u(rng), u(rng) * 0.8 - 1.4, u(rng) * 0.7 - 0.2};
        if (gap_to_planes(p, px, py, pz) < 1e-6) continue;
        const bool expected = in_box(p, alo, ahi) != in_box(p, blo, bhi);
        inside += expected ? 1 : 0;
        EXPECT_EQ(q.contains(p), expected) << i;
    }
    EXPECT_GT(inside, 100);
    // Lines: through the bar only, through the plate only, past everything; grazing an edge
    // counts as a hit.
    EXPECT_TRUE(q.line_hits({1.25, 40, 1}, {0, 1, 0}));
    EXPECT_TRUE(q.line_hits({0.5, 0.1, 40}, {0, 0, 1}));
    EXPECT_FALSE(q.line_hits({0.5, 5, 40}, {0, 0, 1}));
    EXPECT_TRUE(q.line_hits({3, 0.25, -7}, {0, 0, 1}));
    EXPECT_FALSE(MeshQuery(Mesh{}).line_hits({0, 0, 0}, {0, 0, 1}));
    EXPECT_FALSE(MeshQuery(Mesh{}).contains({0, 0, 0}));
}

// The tree must not drop a triangle that the line test would hit: the answer, and the crossings
// with their parameters, equal those of testing every triangle, near faces and edges too.
TEST(MeshQuery, LineHitsAgreeWithTestingEveryTriangle) {
    // Far from the origin, where the line's rounding is largest.
    const Vec3 at{1000.375, -2000.75, 500.125};
    auto placed = [&](Vec3 lo, Vec3 hi) {
        for (int k = 0; k < 3; ++k) {
            lo[k] += at[k];
            hi[k] += at[k];
        }
        return box(lo, hi);
    };
    const Mesh m = joined(placed({0, 0, 0}, {3, 0.2, 2}), placed({1, -1, 0.5}, {1.5, 1, 1.5}));
    const MeshQuery whole(m);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-0.5, 3.5);
    const std::array<double, 6> snaps{0.0, 0.2, 1.0, 1.5, 2.0, 3.0};
    for (int i = 0; i < 3000; ++i) {
        Vec3 p{u(rng), u(rng) * 0.4 - 0.5, u(rng)};
        if (i % 3 == 0) p[i % 2] = snaps[static_cast<std::size_t>(i) % snaps.size()];  // on a face or edge plane
        for (int k = 0; k < 3; ++k) p[k] += at[k];
        Vec3 d{u(rng), u(rng), u(rng)};
        if (i % 5 == 0) d = {0, 1, 0};
        bool any = false;
        std::vector<std::pair<std::uint32_t, double>> scan;
        for (std::uint32_t k = 0; k < whole.soup().size(); ++k) {
            any = any || line_meets_triangle(p, d, whole.soup()[k]);
            if (const auto t = line_crossing(p, d, whole.soup()[k])) scan.push_back({k, *t});
        }
        EXPECT_EQ(whole.line_hits(p, d), any) << i;
        std::vector<std::pair<std::uint32_t, double>> tree;
        for (const MeshQuery::Crossing& x : whole.line_crossings(p, d)) tree.push_back({x.triangle, x.t});
        EXPECT_EQ(tree, scan) << i;
        // The parameter puts the crossing on the triangle's plane.
        for (const auto& [k, t] : scan) {
            const KernelTriangle& tri = whole.soup()[k];
            const Vec3 q{p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]};
            const Vec3 n = cross(sub(tri[1], tri[0]), sub(tri[2], tri[0]));
            EXPECT_NEAR(dot(n, sub(q, tri[0])) / length(n), 0.0, 1e-9) << i;
        }
    }
}

TEST(MeshContainsMesh, OnlyWhenEveryPartOfTheInnerMeshIsInside) {
    const Mesh unit = testing::outward_cube();
    const Mesh big = box({-1, -1, -1}, {2, 2, 2});
    // An L-shaped solid, [0, 2] x [0, 1] and [0, 1] x [1, 2] in plan, and a box in its notch.
    const Mesh l_shape = joined(box({0, 0, 0}, {2, 1, 1}), box({0, 1, 0}, {1, 2, 1}));
    struct Case {
        const char* what;
        Mesh outer, inner;
        bool held;
    };
    const Case cases[] = {
        {"inside a bigger box", big, unit, true},
        {"flush faces count as inside", unit, unit, true},
        {"winding does not matter", testing::inward_cube(), unit, true},
        {"half out", testing::outward_cube(0.5f), unit, false},
        {"bigger than the outer", unit, big, false},
        {"in the outer's box, not in the outer", l_shape, box({1.2f, 1.2f, 0.2f}, {1.8f, 1.8f, 0.8f}), false},
        {"in one leg of the outer", l_shape, box({0.2f, 1.2f, 0.2f}, {0.8f, 1.8f, 0.8f}), true},
        {"an empty inner mesh", unit, Mesh{}, true},
        {"an outer mesh of one triangle",
         [] {
             Mesh one = testing::outward_cube();
             one.indices.resize(3);
             return one;
         }(),
         box({0.4f, 0.4f, 0.4f}, {0.6f, 0.6f, 0.6f}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(mesh_contains_mesh(c.outer, c.inner), c.held) << c.what;
}

}  // namespace
}  // namespace brisel::geometry::csg
