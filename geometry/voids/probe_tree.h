#pragma once
// The insideness and line probes of one mesh, asked once per vertex of another, over the boolean
// kernel's bounding-box tree. Its boxes are widened so that the tree never drops a triangle the
// plain scan would hit: the answers are those of testing every triangle.

#include <vector>

#include "geometry/csg/triangle_tree.h"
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
    // The candidates along the whole line, in the tree's order.
    std::vector<std::uint32_t> candidates(const Vec3& point, const Vec3& direction) const;

    csg::TriangleSoup tris_;
    csg::TriangleTree tree_;
};

}  // namespace brisel::geometry::voids
