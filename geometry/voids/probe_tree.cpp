/*
 * Answers inside and line-hit queries on a triangle mesh without testing each triangle. The
 * constructor copies the usable triangles and builds a box tree over them; both queries then ask
 * the tree for triangles near a line and run the exact test on those alone. Nothing changes after
 * construction.
 */
#include "geometry/voids/probe_tree.h"

#include <cmath>
#include <limits>

#include "geometry/voids/geom.h"

namespace brisel::geometry::voids {
namespace {

constexpr Vec3 kRayDirection{0.5732571, 0.6654123, 0.4778895};

Vec3 corner(const Mesh& m, std::uint32_t i) {
    const std::size_t k = static_cast<std::size_t>(i) * 3;
    return {m.positions[k], m.positions[k + 1], m.positions[k + 2]};
}

}  // namespace

TriangleProbeTree::TriangleProbeTree(const Mesh& mesh) {
    const std::size_t nv = mesh.positions.size();
    double scale = 0.0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        // A triangle with an index past the positions is dropped, so positions in tris_ can differ
        // from triangle numbers in the mesh.
        if (static_cast<std::size_t>(i0) * 3 + 2 >= nv || static_cast<std::size_t>(i1) * 3 + 2 >= nv ||
            static_cast<std::size_t>(i2) * 3 + 2 >= nv)
            continue;
        const csg::KernelTriangle tri{corner(mesh, i0), corner(mesh, i1), corner(mesh, i2)};
        // The largest absolute coordinate sets the padding: at 100 it is at least about 0.001.
        for (const Vec3& p : tri)
            for (double v : p) scale = std::fmax(scale, std::fabs(v));
        tris_.push_back(tri);
    }
    tree_ = csg::build_triangle_tree(tris_);
    // Rounding in the triangle test and its barycentric slack stay far below this widening.
    tree_.pad = std::fmax(tree_.pad, 1e-5 * scale + 1e-9);
}

// Returns indices into tris_, a superset of the real hits, along the whole line and so also behind
// p.
std::vector<std::uint32_t> TriangleProbeTree::candidates(const Vec3& p, const Vec3& d) const {
    std::vector<std::uint32_t> hits;
    if (tree_.empty()) return hits;
    // The piece of the line inside the root box (widened beyond every node's box) as a segment.
    const csg::Aabb& root = tree_.nodes[tree_.root].bounds;
    const double w = 2 * tree_.pad;
    double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        const double lo = root.min[k] - w, hi = root.max[k] + w;
        // A line parallel to this slab would divide by zero; it either misses the box or leaves
        // the range unchanged.
        if (d[k] == 0.0) {
            if (!(p[k] >= lo && p[k] <= hi)) return hits;
            continue;
        }
        // A negative direction swaps the ends: lo 0, hi 10, p 4, d -2 give 2 and -3, so the range
        // is -3 to 2.
        const double ta = (lo - p[k]) / d[k], tb = (hi - p[k]) / d[k];
        t0 = std::fmax(t0, std::fmin(ta, tb));
        t1 = std::fmin(t1, std::fmax(ta, tb));
    }
    // An all-zero direction leaves the range infinite and yields no candidates.
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return hits;
    const Vec3 s = add(p, scale(d, t0)), e = add(p, scale(d, t1));
    csg::query_segment(tree_, tree_.root, s, e, hits);
    return hits;
}

bool TriangleProbeTree::point_inside(const Vec3& point) const {
    std::size_t crossings = 0;
    for (std::uint32_t i : candidates(point, kRayDirection)) {
        const RayHit h = ray_triangle(point, kRayDirection, tris_[i][0], tris_[i][1], tris_[i][2]);
        // Candidates behind the point must not count, or the parity would be wrong.
        if (h.hit && h.t > 1e-9) ++crossings;
    }
    return crossings % 2 == 1;
}

bool TriangleProbeTree::line_hits(const Vec3& point, const Vec3& direction) const {
    for (std::uint32_t i : candidates(point, direction))
        if (ray_triangle(point, direction, tris_[i][0], tris_[i][1], tris_[i][2]).hit) return true;
    return false;
}

}  // namespace brisel::geometry::voids
