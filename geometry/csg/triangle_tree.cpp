/*
 * Splits boxes by the middle of their centre order into a binary tree, then answers box, point and
 * segment queries by walking it from a given node. Both builders turn their input into items for
 * build_from_items, which computes the sort keys once, runs the recursive split and sets pad from
 * the finished root box. The queries share walk and differ only in the box test they hand it. The
 * pair search puts b in the tree and asks it for the box of each triangle of a, so i comes from
 * the loop and j from the leaves.
 */
#include "geometry/csg/triangle_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "geometry/csg/fminmax.h"

namespace brisel::geometry::csg {
namespace {

// The centre decides where an item is sorted and the bounds what its nodes enclose; id is the
// input position that a query reports.
struct Item {
    Aabb bounds;
    std::uint32_t id;
    Vec3 centre;
};

// IEEE 754 total order as a signed integer: negative NaNs first, then -inf .. -0, +0 .. +inf,
// then positive NaNs.
std::int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    // A negative value has its 63 magnitude bits flipped, so larger magnitudes sort lower; a
    // non-negative one is left as it is. So -0.0 becomes -1 and +0.0 becomes 0.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

Aabb box_union(const Aabb& a, const Aabb& b) {
    Aabb r;
    for (int k = 0; k < 3; ++k) {
        r.min[k] = fmin_inline(a.min[k], b.min[k]);
        r.max[k] = fmax_inline(a.max[k], b.max[k]);
    }
    return r;
}

std::uint32_t push_node(TriangleTree& tree, const AabbNode& node) {
    tree.nodes.push_back(node);
    return static_cast<std::uint32_t>(tree.nodes.size() - 1);
}

// Every item with its sort key per axis. A node's items are a span of indices into them in their
// current order, sorted in place: indices rather than the items, so that a level moves little.
struct Build {
    // A reference, so the vector must outlive the Build and keep its size: the keys and the order
    // spans index into it.
    const std::vector<Item>& items;
    std::array<std::vector<std::int64_t>, 3> keys;
};

// Builds the subtree over order, which must not be empty, and returns its node index. Five items
// split into 2 and 3 and give nine nodes in all.
std::uint32_t build_node(TriangleTree& tree, const Build& b, std::span<std::uint32_t> order) {
    const Item& first = b.items[order[0]];
    if (order.size() == 1) return push_node(tree, AabbNode{first.bounds, first.id, 0, 0});
    Aabb bounds = first.bounds;
    Vec3 cmin = first.centre, cmax = first.centre;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Item& it = b.items[order[i]];
        bounds = box_union(bounds, it.bounds);
        for (int k = 0; k < 3; ++k) {
            cmin[k] = fmin_inline(cmin[k], it.centre[k]);
            cmax[k] = fmax_inline(cmax[k], it.centre[k]);
        }
    }
    // The spread of the centres picks the axis, not the size of the boxes, so one long box does
    // not decide the split.
    const double ex = cmax[0] - cmin[0], ey = cmax[1] - cmin[1], ez = cmax[2] - cmin[2];
    // Comparisons with NaN are false: a NaN extent never selects x.
    const int axis = (ey <= ex && ez <= ex) ? 0 : (ey >= ez ? 1 : 2);
    // Integer keys stay a strict weak order even for NaN centres, which the sort requires and
    // plain double comparison would not give.
    const std::int64_t* key = b.keys[axis].data();
    if (order.size() <= 32) {
        // The same stable order by insertion, without the merge sort's buffer.
        for (std::size_t i = 1; i < order.size(); ++i) {
            const std::uint32_t x = order[i];
            std::size_t j = i;
            for (; j > 0 && key[x] < key[order[j - 1]]; --j) order[j] = order[j - 1];
            order[j] = x;
        }
    } else {
        std::stable_sort(order.begin(), order.end(),
                         [key](std::uint32_t x, std::uint32_t y) { return key[x] < key[y]; });
    }
    // At least two items are left here, so neither half is empty. Splitting by count also ends the
    // recursion when all centres coincide.
    const std::size_t half = order.size() / 2;
    const std::uint32_t left = build_node(tree, b, order.first(half));
    const std::uint32_t right = build_node(tree, b, order.subspan(half));
    return push_node(tree, AabbNode{bounds, kNoNode, left, right});
}

TriangleTree build_from_items(std::vector<Item>& items) {
    TriangleTree tree;
    if (items.empty()) return tree;
    // Must follow the empty check: for no items the unsigned 2 * 0 - 1 would wrap to a huge size.
    tree.nodes.reserve(2 * items.size() - 1);
    Build b{items, {}};
    for (int k = 0; k < 3; ++k) {
        b.keys[k].reserve(items.size());
        for (const Item& it : items) b.keys[k].push_back(total_order_key(it.centre[k]));
    }
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    tree.root = build_node(tree, b, order);
    const Aabb& r = tree.nodes[tree.root].bounds;
    const double dx = r.max[0] - r.min[0], dy = r.max[1] - r.min[1], dz = r.max[2] - r.min[2];
    const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
    // A root diagonal of 1000 gives a pad of 1e-6; below a diagonal of 1e-3 the floor of 1e-12
    // takes over.
    tree.pad = fmax_inline(d * 1e-9, 1e-12);
    return tree;
}

Item make_item(const Aabb& bounds, std::size_t id) {
    Vec3 c;
    for (int k = 0; k < 3; ++k) c[k] = (bounds.min[k] + bounds.max[k]) * 0.5;
    return Item{bounds, static_cast<std::uint32_t>(id), c};
}

bool box_overlaps(const Aabb& box, const Aabb& n) {
    // Closed on every side, so touching boxes overlap. Each comparison must hold, so a NaN in
    // either box makes it a miss.
    return box.max[0] >= n.min[0] && n.max[0] >= box.min[0] && box.max[1] >= n.min[1] && n.max[1] >= box.min[1] &&
           box.max[2] >= n.min[2] && n.max[2] >= box.min[2];
}

bool point_inside(const Aabb& n, const Vec3& p, double e) {
    for (int k = 0; k < 3; ++k)
        if (!(p[k] >= n.min[k] - e && n.max[k] + e >= p[k])) return false;
    return true;
}

constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Clips the parameter range [0, 1] of the segment by the slab of each axis and misses once the
// range is empty. From start 0 with d = 10, a slab [2, 4] leaves t in [0.2, 0.4]. From start 10
// with d = -10 the two ends come out as 0.8 and 0.6, hence the min and max of ta and tb.
bool segment_meets(const Aabb& n, double pad, const Vec3& start, const Vec3& d, const Vec3& inv) {
    double t0 = 0.0, t1 = 1.0;
    for (int k = 0; k < 3; ++k) {
        const double lo = n.min[k] - pad, hi = n.max[k] + pad;
        // A NaN bound or start makes the box miss (plain comparisons alone would let it pass).
        if (std::fabs(d[k]) <= kSmallestNormal) {
            // The segment hardly moves along this axis and the reciprocal could overflow, so the
            // start alone decides and inv[k] is not read.
            if (!(start[k] >= lo && start[k] <= hi)) return false;
        } else {
            const double ta = (lo - start[k]) * inv[k], tb = (hi - start[k]) * inv[k];
            if (std::isnan(ta) || std::isnan(tb)) return false;
            t0 = fmax_inline(t0, fmin_inline(ta, tb));
            t1 = fmin_inline(t1, fmax_inline(ta, tb));
            if (t0 > t1) return false;
        }
    }
    return true;
}

// Recurse into the left child, loop on the right: the stack grows with the height only.
template <class Pass>
void walk(const TriangleTree& tree, std::uint32_t node, std::vector<std::uint32_t>& hits, const Pass& pass) {
    while (true) {
        const AabbNode& n = tree.nodes[node];
        // A node's box encloses those of its children, so one failed test rules out the whole
        // subtree.
        if (!pass(n.bounds)) return;
        if (n.is_leaf()) {
            hits.push_back(n.item);
            return;
        }
        walk(tree, n.left, hits, pass);
        node = n.right;
    }
}

}  // namespace

Aabb triangle_box(const KernelTriangle& t) {
    Aabb b;
    for (int k = 0; k < 3; ++k) {
        b.min[k] = fmin_inline(fmin_inline(t[0][k], t[1][k]), t[2][k]);
        b.max[k] = fmax_inline(fmax_inline(t[0][k], t[1][k]), t[2][k]);
    }
    return b;
}

TriangleTree build_triangle_tree(std::span<const KernelTriangle> soup) {
    std::vector<Item> items;
    items.reserve(soup.size());
    for (std::size_t i = 0; i < soup.size(); ++i) items.push_back(make_item(triangle_box(soup[i]), i));
    return build_from_items(items);
}

TriangleTree build_box_tree(std::span<const Aabb> boxes) {
    std::vector<Item> items;
    items.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) items.push_back(make_item(boxes[i], i));
    return build_from_items(items);
}

void query_box(const TriangleTree& tree, std::uint32_t node, const Aabb& box, std::vector<std::uint32_t>& hits) {
    walk(tree, node, hits, [&](const Aabb& n) { return box_overlaps(box, n); });
}

void query_point(const TriangleTree& tree, std::uint32_t node, const Vec3& point, double tolerance,
                 std::vector<std::uint32_t>& hits) {
    const double e = tree.pad + tolerance;
    walk(tree, node, hits, [&](const Aabb& n) { return point_inside(n, point, e); });
}

void query_segment(const TriangleTree& tree, std::uint32_t node, const Vec3& start, const Vec3& end,
                   std::vector<std::uint32_t>& hits) {
    const Vec3 d = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    // Computed once for the whole walk. A zero component gives an infinity here, which
    // segment_meets never uses.
    const Vec3 inv = {1.0 / d[0], 1.0 / d[1], 1.0 / d[2]};
    walk(tree, node, hits, [&](const Aabb& n) { return segment_meets(n, tree.pad, start, d, inv); });
}

std::vector<std::uint32_t> tree_point_query(const TriangleTree& tree, const Vec3& point, double extra) {
    std::vector<std::uint32_t> hits;
    // The root of an empty tree is kNoNode, which walk would use as an index into nodes.
    if (!tree.empty()) query_point(tree, tree.root, point, extra, hits);
    return hits;
}

std::vector<std::uint32_t> tree_segment_query(const TriangleTree& tree, const Vec3& s, const Vec3& e) {
    std::vector<std::uint32_t> hits;
    if (!tree.empty()) query_segment(tree, tree.root, s, e, hits);
    return hits;
}

std::optional<std::vector<TrianglePair>> overlapping_pairs_limited(std::span<const KernelTriangle> a,
                                                                   std::span<const KernelTriangle> b,
                                                                   std::size_t max_pairs) {
    const TriangleTree tree = build_triangle_tree(b);
    std::vector<TrianglePair> pairs;
    std::vector<std::uint32_t> hits;
    for (std::size_t i = 0; i < a.size(); ++i) {
        hits.clear();
        if (!tree.empty()) query_box(tree, tree.root, triangle_box(a[i]), hits);
        // Tested before appending, so pairs never exceeds max_pairs and the subtraction cannot
        // wrap. With a limit of 10 and 7 pairs held, 3 more hits fit and 4 give up.
        if (hits.size() > max_pairs - pairs.size()) return std::nullopt;
        for (std::uint32_t j : hits) pairs.emplace_back(i, j);
    }
    // Hits arrive in tree order, so the j of one i are not yet ascending.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::vector<TrianglePair> overlapping_pairs(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b) {
    // With this limit the count test cannot fail, so the optional always holds a value.
    return *overlapping_pairs_limited(a, b, SIZE_MAX);
}

}  // namespace brisel::geometry::csg
