#pragma once
// Point and line queries on one closed mesh over its triangle tree: whether a point lies inside
// (exact parity of the crossings of a ray that leaves the mesh's box) and whether a whole line
// meets a triangle. Built once, asked many times; the mesh is read as stored (origin ignored).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/csg/soup.h"
#include "geometry/csg/triangle_tree.h"
#include "geometry/mesh.h"

namespace brisel::geometry::csg {

class MeshQuery {
public:
    // Triangles with an index past the positions are left out.
    explicit MeshQuery(const Mesh& mesh);
    // Over a soup the caller keeps alive.
    explicit MeshQuery(std::span<const KernelTriangle> soup);
    MeshQuery(MeshQuery&&) noexcept = default;
    MeshQuery& operator=(MeshQuery&&) noexcept = default;
    MeshQuery(const MeshQuery&) = delete;  // the soup view would point into the original
    MeshQuery& operator=(const MeshQuery&) = delete;

    // Inside by the parity of exact crossings; a point on a face counts as on whichever side the
    // ray's first step leaves it, a point outside the padded box is outside.
    bool contains(const Vec3& point) const;
    // Whether the line through the point along the direction meets a triangle, edges included
    // within a relative 1e-9 of the barycentric range.
    bool line_hits(const Vec3& point, const Vec3& direction) const;
    // Where a line crosses one triangle: its index in the soup and the line's parameter there
    // (the point is point + t direction).
    struct Crossing {
        std::uint32_t triangle = 0;
        double t = 0.0;
    };
    // Every triangle the line meets, as line_hits finds them, by triangle index.
    std::vector<Crossing> line_crossings(const Vec3& point, const Vec3& direction) const;

    // Within the box every inside point lies in (the corners' box, padded as the classification
    // pads it).
    bool box_contains(const Vec3& point) const;
    // The least length of the inside test's ray.
    double ray_length() const { return ray_length_; }
    std::span<const KernelTriangle> soup() const { return soup_; }
    const TriangleTree& tree() const { return tree_; }
    double max_abs() const { return max_abs_; }
    std::size_t triangle_count() const { return soup_.size(); }

private:
    void index();
    // The triangles whose boxes the line's piece inside the tree's root box meets, unsorted.
    void line_candidates(const Vec3& point, const Vec3& direction, std::vector<std::uint32_t>& out) const;

    TriangleSoup owned_;
    std::span<const KernelTriangle> soup_;
    TriangleTree tree_;
    std::array<double, 6> box_{};  // min x, y, z, max x, y, z, padded
    double ray_length_ = 0.0;
    double max_abs_ = 0.0;
};

// The line through o along d meets the triangle, edges included within a barycentric slack of
// 1e-9; a line in the triangle's plane never does. The test behind MeshQuery::line_hits.
bool line_meets_triangle(const Vec3& o, const Vec3& d, const KernelTriangle& t);
// The same test, giving the line's parameter at the crossing (the point is o + t d).
std::optional<double> line_crossing(const Vec3& o, const Vec3& d, const KernelTriangle& t);

// Whether the outer mesh holds the inner one: the inner mesh's mean vertex and each of its
// vertices moved slightly towards it lie inside. Flush faces count as inside; an empty inner mesh
// is held by anything, an outer mesh of fewer than four triangles holds nothing.
bool mesh_contains_mesh(const Mesh& outer, const Mesh& inner);

}  // namespace brisel::geometry::csg
