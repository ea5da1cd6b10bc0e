/*
 * Checks a bounding-box tree over triangles by comparing its answers with plain loops over the
 * same boxes. Random soups are built into a tree, the tree is walked to confirm its shape and box
 * unions, and then pair, point and segment queries are matched against brute force. Fixed cases
 * after that pin down empty input, the pad, the pair limit, the order of splitting and hits at box
 * borders. Expected results follow box tests and not exact triangle geometry, so a query may
 * report a triangle it only passes near.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>

#include "geometry/csg/triangle_tree.h"

namespace brisel::geometry::csg {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

KernelTriangle tri(Vec3 a, Vec3 b, Vec3 c) { return {a, b, c}; }
// A right triangle flat in z: its box is 1 by 1 by 0, so the box diagonal is sqrt(2).
KernelTriangle unit_at(double x, double y, double z) { return tri({x, y, z}, {x + 1, y, z}, {x, y + 1, z}); }

// Boxes are closed, so touching counts as overlap. The comparison is written as a negated >= so
// that a NaN bound makes it fail and the box pairs with nothing.
bool overlaps(const Aabb& a, const Aabb& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.max[k] >= b.min[k] && b.max[k] >= a.min[k])) return false;
    return true;
}

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Random soups with large and tiny triangles, flat ones, repeated ones and NaN corners.
TriangleSoup random_soup(std::mt19937_64& rng, std::size_t n) {
    std::uniform_real_distribution<double> pos(-10, 10), size(0, 3);
    TriangleSoup soup;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 a = {pos(rng), pos(rng), pos(rng)};
        // One time in eight s is 0, which puts all three corners at the same x and makes the box
        // flat on that axis.
        const double s = (rng() % 8 == 0) ? 0.0 : size(rng);
        KernelTriangle t = tri(a, {a[0] + s, a[1] + size(rng) * 0.1, a[2]}, {a[0], a[1] + s, a[2] + size(rng)});
        if (rng() % 20 == 0) t[rng() % 3][rng() % 3] = kNaN;
        // With x NaN in all three corners, no finite x is left to form a bound from, unlike the
        // single NaN above.
        if (rng() % 50 == 0)
            for (Vec3& p : t) p[0] = kNaN;
        // The copy may carry NaN corners along. The empty check keeps the modulo from dividing by
        // zero on the first triangle.
        if (rng() % 10 == 0 && !soup.empty()) t = soup[rng() % soup.size()];
        soup.push_back(t);
    }
    return soup;
}

// Depth, leaf count and box union checked over the whole tree.
std::size_t check_node(const TriangleTree& tree, std::uint32_t node, std::span<const KernelTriangle> soup,
                       std::vector<int>& seen) {
    // Recurses to the leaves and returns how many lie under this node. Each leaf adds one to its
    // triangle's count in seen, so the caller can tell a missing triangle from a repeated one.
    const AabbNode& n = tree.nodes[node];
    if (n.is_leaf()) {
        ++seen[n.item];
        const Aabb expect_box = triangle_box(soup[n.item]);
        EXPECT_EQ(std::memcmp(&n.bounds, &expect_box, sizeof(Aabb)), 0);  // bit for bit (NaN too)
        return 1;
    }
    // Children are stored before their parent, which guarantees the recursion ends and is why the
    // root is the last node.
    EXPECT_LT(n.left, node);
    EXPECT_LT(n.right, node);
    const std::size_t l = check_node(tree, n.left, soup, seen), r = check_node(tree, n.right, soup, seen);
    EXPECT_TRUE(l == r || l + 1 == r);  // floor(k/2) left, ceil(k/2) right
    const Aabb& a = tree.nodes[n.left].bounds;
    const Aabb& b = tree.nodes[n.right].bounds;
    // NaN never equals itself, so two NaN bounds need their own test to count as the same.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    for (int k = 0; k < 3; ++k) {
        // fmin and fmax skip a single NaN, so a child with a NaN bound leaves its sibling's bound
        // in place; the union is NaN only when both are.
        EXPECT_TRUE(same(n.bounds.min[k], std::fmin(a.min[k], b.min[k])));
        EXPECT_TRUE(same(n.bounds.max[k], std::fmax(a.max[k], b.max[k])));
    }
    return l + r;
}

TEST(TriangleTree, QueriesMatchBruteForceOnRandomSoups) {
    std::mt19937_64 rng(4711);
    std::uniform_real_distribution<double> pos(-12, 12);
    for (int round = 0; round < 30; ++round) {
        // Sizes start at 1, so the node count below, n leaves plus n - 1 inner nodes, holds for
        // every round.
        const TriangleSoup a = random_soup(rng, 1 + rng() % 80), b = random_soup(rng, 1 + rng() % 120);
        const TriangleTree tree = build_triangle_tree(b);
        ASSERT_EQ(tree.nodes.size(), 2 * b.size() - 1);
        ASSERT_EQ(tree.root, tree.nodes.size() - 1);
        std::vector<int> seen(b.size(), 0);
        EXPECT_EQ(check_node(tree, tree.root, b, seen), b.size());
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));

        std::vector<TrianglePair> brute;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t j = 0; j < b.size(); ++j)
                if (overlaps(triangle_box(a[i]), triangle_box(b[j]))) brute.emplace_back(i, j);
        // Compared without sorting: pairs must come out ascending by index in a, then by index in
        // b.
        EXPECT_EQ(overlapping_pairs(a, b), brute);

        for (int q = 0; q < 50; ++q) {
            // Queries range over -12 to 12 while first corners stay within -10 to 10, so some
            // points fall outside the soup.
            const Vec3 p = {pos(rng), pos(rng), pos(rng)}, e = {pos(rng), pos(rng), pos(rng)};
            const double extra = (q % 3) * 0.5;
            std::vector<std::uint32_t> want_point, want_segment;
            for (std::uint32_t j = 0; j < b.size(); ++j) {
                const Aabb box = triangle_box(b[j]);
                const double w = tree.pad + extra;
                bool in = true;
                // A NaN bound fails these comparisons, so such a box is never expected.
                for (int k = 0; k < 3; ++k) in = in && p[k] >= box.min[k] - w && box.max[k] + w >= p[k];
                if (in) want_point.push_back(j);
                // The slab test against the pad-widened leaf box itself.
                double t0 = 0, t1 = 1;
                bool hit = true;
                for (int k = 0; k < 3 && hit; ++k) {
                    const double lo = box.min[k] - tree.pad, hi = box.max[k] + tree.pad, d = e[k] - p[k];
                    // A component this small is treated as parallel to the slab. Dividing by a
                    // zero d would give infinity, and infinity times a zero distance is NaN.
                    if (std::fabs(d) <= 2.2250738585072014e-308) {
                        hit = p[k] >= lo && p[k] <= hi;
                    } else {
                        // Parameters where the segment crosses the two slab planes. From -1 to 10
                        // against a slab 0 to 1, d is 11 and they are 1/11 and 2/11.
                        const double ta = (lo - p[k]) * (1 / d), tb = (hi - p[k]) * (1 / d);
                        t0 = std::fmax(t0, std::fmin(ta, tb));
                        t1 = std::fmin(t1, std::fmax(ta, tb));
                        // NaN is tested explicitly because fmin and fmax above would drop it and
                        // let the box pass. Equal t0 and t1 still count as a hit.
                        hit = !std::isnan(ta) && !std::isnan(tb) && !(t0 > t1);
                    }
                }
                if (hit) want_segment.push_back(j);
            }
            EXPECT_EQ(sorted(tree_point_query(tree, p, extra)), want_point);
            EXPECT_EQ(sorted(tree_segment_query(tree, p, e)), want_segment);
        }
    }
}

TEST(TriangleTree, EdgeCases) {
    const TriangleSoup none;
    const TriangleSoup one = {unit_at(0, 0, 0)};
    EXPECT_TRUE(overlapping_pairs(one, none).empty());
    EXPECT_TRUE(overlapping_pairs(none, one).empty());
    EXPECT_TRUE(build_triangle_tree(none).empty());
    EXPECT_EQ(build_triangle_tree(none).pad, 0.0);
    EXPECT_TRUE(tree_point_query(build_triangle_tree(none), {0, 0, 0}, 1).empty());
    EXPECT_TRUE(tree_segment_query(build_triangle_tree(none), {0, 0, 0}, {1, 1, 1}).empty());

    const TriangleTree single = build_triangle_tree(one);
    ASSERT_EQ(single.nodes.size(), 1u);
    EXPECT_EQ(single.root, 0u);
    EXPECT_EQ(single.pad, std::sqrt(2.0) * 1e-9);
    // Diagonal 1 gives 1e-9; a point-sized soup gives 1e-12.
    EXPECT_EQ(build_triangle_tree(TriangleSoup{tri({0, 0, 0}, {1, 0, 0}, {0, 0, 0})}).pad, 1e-9);
    // The diagonal is 0 here, so the pad comes from a lower limit and not from scaling.
    EXPECT_EQ(build_triangle_tree(TriangleSoup{tri({2, 2, 2}, {2, 2, 2}, {2, 2, 2})}).pad, 1e-12);

    // Boxes that share only a face, an edge coordinate or a corner pair up; a flat triangle too.
    const TriangleSoup probes = {unit_at(1, 0, 0),         unit_at(0, 1, 0),
                                 unit_at(1, 1, 0),         tri({0.5, 0.5, 0}, {0.5, 0.5, 0}, {0.5, 0.5, 0}),
                                 unit_at(1.0000001, 1, 0), tri({kNaN, 0, 0}, {kNaN, 0, 0}, {kNaN, 0, 0})};
    // Probe 4 starts 1e-7 beyond the box in x and probe 5 has only NaN in x, so neither pairs up.
    EXPECT_EQ(overlapping_pairs(probes, one), (std::vector<TrianglePair>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(overlapping_pairs(one, probes), (std::vector<TrianglePair>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));

    // Every box over every box: the full product, ascending.
    const TriangleSoup stack = {unit_at(0, 0, 0), unit_at(0.1, 0, 0), unit_at(0.2, 0, 0)};
    std::vector<TrianglePair> product;
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 3; ++j) product.emplace_back(i, j);
    EXPECT_EQ(overlapping_pairs(stack, stack), product);
    EXPECT_EQ(overlapping_pairs_limited(stack, stack, 9), product);
    // A limit equal to the number of pairs is accepted; one less gives no result at all, not a
    // shortened list.
    EXPECT_EQ(overlapping_pairs_limited(stack, stack, 8), std::nullopt);
}

TEST(TriangleTree, SplitOrder) {
    // Equal centres on the split axis keep soup order: the left subtree holds the first half.
    const TriangleSoup same(5, unit_at(0, 0, 0));
    const TriangleTree t = build_triangle_tree(same);
    const AabbNode& root = t.nodes[t.root];
    std::vector<std::uint32_t> left;
    // Starting at the left child restricts the query to that subtree: floor(5/2) = 2 triangles.
    query_box(t, root.left, triangle_box(same[0]), left);
    EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1}));
    std::vector<std::uint32_t> all;
    query_box(t, t.root, triangle_box(same[0]), all);
    EXPECT_EQ(all, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));  // depth first, left first

    // Centre extents equal on all axes split on x; ex < ey = ez splits on y.
    const auto left_ids = [](const TriangleSoup& s) {
        const TriangleTree tree = build_triangle_tree(s);
        std::vector<std::uint32_t> ids;
        // Large enough to contain every test triangle, so the query returns all items below the
        // left child.
        const Aabb everything = {{-1e9, -1e9, -1e9}, {1e9, 1e9, 1e9}};
        query_box(tree, tree.nodes[tree.root].left, everything, ids);
        return sorted(ids);
    };
    // All corners coincide, so the box centre is exactly the given point.
    const auto point_tri = [](double x, double y, double z) { return tri({x, y, z}, {x, y, z}, {x, y, z}); };
    // Extents are 1, 1, 1. Splitting on y would have put triangle 0 on the left instead.
    EXPECT_EQ(left_ids({point_tri(1, 0, 1), point_tri(0, 1, 0)}), (std::vector<std::uint32_t>{1}));       // x: 0 < 1
    // Extents are 0.5, 1, 1. Splitting on x or z would have put triangle 0 on the left.
    EXPECT_EQ(left_ids({point_tri(0, 1, 0), point_tri(0.5, 0, 1)}), (std::vector<std::uint32_t>{1}));     // y
    // Extents are 0.5, 0.25, 1, so z is the longest; x or y would have given triangle 0.
    EXPECT_EQ(left_ids({point_tri(0, 0, 1), point_tri(0.5, 0.25, 0)}), (std::vector<std::uint32_t>{1}));  // z
}

TEST(TriangleTree, SegmentAndPointQueries) {
    const TriangleSoup soup = {unit_at(0, 0, 0), unit_at(5, 0, 0), unit_at(0, 5, 3)};
    const TriangleTree tree = build_triangle_tree(soup);
    // Parallel to an axis: hits only when the start lies within the widened slab.
    EXPECT_EQ(sorted(tree_segment_query(tree, {-1, 0.5, 0}, {10, 0.5, 0})), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(tree_segment_query(tree, {-1, 0.5, 0.001}, {10, 0.5, 0.001}).empty());
    // Crosses the flat box at z = 3, where t = 13/20.
    EXPECT_EQ(tree_segment_query(tree, {0.5, 5.5, -10}, {0.5, 5.5, 10}), (std::vector<std::uint32_t>{2}));
    // Stops short of the box.
    EXPECT_TRUE(tree_segment_query(tree, {0.5, 5.5, -10}, {0.5, 5.5, 2.9}).empty());
    // A zero-length segment is a point test against boxes widened by the pad.
    EXPECT_EQ(tree_segment_query(tree, {6, 1, 0}, {6, 1, 0}), (std::vector<std::uint32_t>{1}));
    // The corner (6, 1, 0) above is in the box but off the triangle itself; 0.001 further in y
    // already exceeds the pad.
    EXPECT_TRUE(tree_segment_query(tree, {6, 1.001, 0}, {6, 1.001, 0}).empty());
    // Point queries widen by pad + extra.
    EXPECT_TRUE(tree_point_query(tree, {3, 0.5, 0}, 0.5).empty());
    // x = 3 is 2 away from both boxes, 1 + 2 and 5 - 2, so an extra of 2 just reaches them while
    // 0.5 does not.
    EXPECT_EQ(sorted(tree_point_query(tree, {3, 0.5, 0}, 2)), (std::vector<std::uint32_t>{0, 1}));
    // NaN fails every comparison, so no amount of widening produces a hit.
    EXPECT_TRUE(tree_point_query(tree, {kNaN, 0.5, 0}, 100).empty());
}

}  // namespace
}  // namespace brisel::geometry::csg
