#pragma once
// A bounding-box tree over one mesh's triangles for the insideness and line probes, which ask the
// same mesh once per vertex of another. The boxes are widened so that the tree never drops a
// triangle the plain scan would hit: the answers are those of testing every triangle.
//
// Kept inside the openings code behind these two queries so that the kernel's own triangle tree
// can take its place without touching the callers.

#include <cstdint>
#include <vector>

#include "geometry/mesh.h"

namespace brisel::geometry::voids {

class TriangleProbeTree {
public:
    explicit TriangleProbeTree(const Mesh& mesh);

    // point_in_mesh of the mesh the tree was built from.
    bool point_inside(const Vec3& point) const;
    // line_hits_mesh of the mesh the tree was built from.
    bool line_hits(const Vec3& point, const Vec3& direction) const;

    std::size_t triangle_count() const { return tris_.size(); }

private:
    struct Tri {
        Vec3 a, b, c;
    };
    struct Node {
        Vec3 min, max;
        std::uint32_t first = 0;  // leaf: first triangle; inner: left child
        std::uint32_t second = 0; // inner: right child
        std::uint32_t count = 0;  // leaf: triangle count; 0 for an inner node
    };

    template <class Fn>
    bool visit(const Vec3& p, const Vec3& d, Fn&& fn) const;
    std::uint32_t build(std::uint32_t first, std::uint32_t count, int depth);

    std::vector<Tri> tris_;
    std::vector<Node> nodes_;
    double slack_ = 0.0;
};

}  // namespace brisel::geometry::voids
