#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geometry/csg/mesh_bridge.h"

namespace brisel::geometry::csg {

// Winding number of the soup about p: the signed solid angle of its triangles over 4 pi, summed
// over every triangle in soup order.
double winding_number(std::span<const KernelTriangle> soup, const Vec3& p);

// An interval that holds what winding_number would return.
struct WindingRange {
    double lo = 0.0, hi = 0.0;
};

// A box tree over a soup's triangles. Clusters far from the point count by their vector area,
// with the first-order error of that bounded; near ones are summed triangle by triangle. Callers
// that only compare the winding number with thresholds decide from the range where it is clear
// of them and take the full sum otherwise.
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
        std::uint32_t first = 0, count = 0, left = 0, right = 0;
    };
    std::uint32_t build(std::uint32_t first, std::uint32_t count);

    std::vector<KernelTriangle> triangles_;
    std::vector<Node> nodes_;
};

}  // namespace brisel::geometry::csg
