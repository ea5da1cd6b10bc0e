#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geometry/csg/mesh_bridge.h"
#include "geometry/csg/triangle_tree.h"

namespace brisel::geometry::csg {

// Winding number of the soup about p: the signed solid angle of its triangles over 4 pi, summed
// over every triangle in soup order.
double winding_number(std::span<const KernelTriangle> soup, const Vec3& p);

// An interval that holds what winding_number would return.
struct WindingRange {
    double lo = 0.0, hi = 0.0;
};

// A box tree over a soup's triangles. Clusters far from the point count by bounds on their solid
// angle, from their vector area and from their normals and the heights of their planes over the
// point; near ones are summed triangle by triangle. Callers that only compare the winding number
// with thresholds decide from the range where it is clear of them and take the full sum
// otherwise.
class WindingTree {
public:
    explicit WindingTree(std::span<const KernelTriangle> soup);
    WindingRange range(const Vec3& p) const;
    // A range for the winding number about p from one about q nearby: their difference changes
    // across the surface between them, and far from both only by as much as the gradient allows
    // over |p - q|, so it takes exact sums of the few triangles near the two.
    WindingRange shifted(const WindingRange& at_q, const Vec3& p, const Vec3& q) const;

private:
    struct Node {
        Vec3 lo, hi, centre, area;
        double abs_area = 0.0, radius = 0.0;
        // Over the triangles, with A the area, u the unit normal and e = u.(corner - centre):
        // the sums of A e, A |e| and A e^2, of A e u, and of A u u^T (xx, yy, zz, xy, yz, zx).
        double lift = 0.0, offsets = 0.0, squares = 0.0;
        Vec3 tilt{};
        std::array<double, 6> normals{};
        std::uint32_t first = 0, count = 0, left = 0, right = 0;
    };
    std::uint32_t build(std::uint32_t first, std::uint32_t count);
    // Bounds on a cluster's solid angle about p, a point outside its box (d2 > 0 its squared
    // distance from it): the middle and half the width of their interval.
    struct Bound {
        double mid, half;
    };
    static Bound cluster_bound(const Node& n, const Vec3& p, double d2);

    std::vector<KernelTriangle> triangles_;
    std::vector<Node> nodes_;
};

// The edges of a soup whose uses their reverses do not cancel, in position order of their
// corners: `net` is the count of uses from `lo` to `hi` less those the other way (never 0).
struct UncancelledEdge {
    Vec3 lo, hi;
    int net;
};
std::vector<UncancelledEdge> uncancelled_edges(std::span<const KernelTriangle> soup);

// The winding number of a soup open along a short rim, from the rim. With a curtain hung from
// each open edge (taken the other way round) to infinity, away from a ray's direction, the soup
// is closed but for a loop at infinity that subtends nothing: its winding number about p is a
// whole number, the signed count of faces the ray from p leaves through (the ray runs along the
// curtain and never meets it), and the soup's own is that less the curtain's, whose strips each
// subtend a spherical triangle. That takes a few exact orientations and one complex product per
// open edge, where the tree sums every triangle near the point.
class RimWinding {
public:
    // Past this many open edges the strips cost more than the tree's sums.
    static constexpr std::size_t kMostRimEdges = 256;
    // The half width of a range, far above the rounding of this sum and of the full one.
    static constexpr double kRoom = 1e-6;

    // The soup is not copied: it must outlive this.
    explicit RimWinding(std::span<const KernelTriangle> soup);
    // A range that holds winding_number(soup, p); none where the ray meets a corner, an edge or
    // a plane of the soup exactly, a strip's solid angle is ill conditioned, or the rim is long.
    std::optional<WindingRange> range(const Vec3& p) const;

private:
    std::span<const KernelTriangle> soup_;
    std::vector<std::pair<Vec3, Vec3>> rim_;  // each strip's edge, in the curtain's sense
    TriangleTree tree_;
    mutable std::vector<std::uint32_t> hits_;  // the ray's candidates, kept for the next query
    std::array<double, 6> box_{};              // min x, y, z, max x, y, z
    Vec3 ray_{};
    double ray_length_ = 0.0;
    bool usable_ = false;
};

}  // namespace brisel::geometry::csg
