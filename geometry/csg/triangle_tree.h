#pragma once
// Broad phase of the boolean kernel: a flat, count-balanced bounding-box tree over one soup (or
// over any list of boxes), so that exact work runs only on triangles that can touch. Plain f64,
// nothing exact here; NaN coordinates only make boxes miss.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geometry/csg/soup.h"

namespace brisel::geometry::csg {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

struct Aabb {
    Vec3 min{}, max{};
    bool operator==(const Aabb&) const = default;
};

// Per axis the NaN-ignoring minimum and maximum of the three corners.
Aabb triangle_box(const KernelTriangle& t);

struct AabbNode {
    Aabb bounds;
    std::uint32_t item = kNoNode;  // the box's index in a leaf; kNoNode in an internal node
    std::uint32_t left = 0, right = 0;
    bool is_leaf() const { return item != kNoNode; }
};

// Children come before their parent, so the root is the last node. A tree over n >= 1 boxes has
// 2n - 1 nodes; the two subtrees of a node hold floor(k/2) and ceil(k/2) of its k boxes, so
// every recursion below is bounded by about log2(n).
struct TriangleTree {
    std::vector<AabbNode> nodes;
    double pad = 0.0;  // widening of every node box in the point and segment queries
    std::uint32_t root = kNoNode;
    bool empty() const { return root == kNoNode; }
};
using AabbTree = TriangleTree;

TriangleTree build_triangle_tree(std::span<const KernelTriangle> soup);
// The same tree over arbitrary boxes (item = index into `boxes`).
TriangleTree build_box_tree(std::span<const Aabb> boxes);

// Append-only queries from `node` down; hits come depth first, left subtree first. Callers
// pass tree.root and skip empty trees.
void query_box(const TriangleTree& tree, std::uint32_t node, const Aabb& box, std::vector<std::uint32_t>& hits);
void query_point(const TriangleTree& tree, std::uint32_t node, const Vec3& point, double tolerance,
                 std::vector<std::uint32_t>& hits);
void query_segment(const TriangleTree& tree, std::uint32_t node, const Vec3& start, const Vec3& end,
                   std::vector<std::uint32_t>& hits);

// Leaves whose boxes, widened by pad + extra, contain the point (closed).
std::vector<std::uint32_t> tree_point_query(const TriangleTree& tree, const Vec3& point, double extra);
// Leaves whose boxes, widened by pad, the segment from s to e meets.
std::vector<std::uint32_t> tree_segment_query(const TriangleTree& tree, const Vec3& s, const Vec3& e);

using TrianglePair = std::pair<std::uint64_t, std::uint64_t>;
// Every (i, j) whose triangle boxes overlap (touching counts), ascending by i, then j; the tree
// is built over b.
std::vector<TrianglePair> overlapping_pairs(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b);
// The same, but gives up (nullopt) as soon as more than max_pairs pairs are found: two large
// operands lying over each other would otherwise make a list of every pair, which no escalation
// count bounds.
std::optional<std::vector<TrianglePair>> overlapping_pairs_limited(std::span<const KernelTriangle> a,
                                                                   std::span<const KernelTriangle> b,
                                                                   std::size_t max_pairs);

}  // namespace brisel::geometry::csg
