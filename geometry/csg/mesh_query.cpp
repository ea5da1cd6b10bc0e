/*
 * Answers whether a point lies inside a closed triangle mesh and where a whole line meets its
 * triangles, with a triangle tree picking the candidates. Both constructors settle which triangles
 * are viewed before index() derives the box, ray length, largest coordinate and tree that the
 * queries read. The inside test counts exact segment crossings, while the line queries clip the
 * line to the tree's root box and run a barycentric test in doubles. The mesh-in-mesh check puts
 * sampled points to the inside test.
 */
#include "geometry/csg/mesh_query.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/csg/classify.h"

namespace brisel::geometry::csg {
namespace {

Vec3 corner(const Mesh& m, std::uint32_t i) {
    const std::size_t k = static_cast<std::size_t>(i) * 3;
    return {m.positions[k], m.positions[k + 1], m.positions[k + 2]};
}

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 times(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 cross3(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Solves for the barycentric u, v and the parameter t by cross products; d need not be a unit
// vector, as t counts in lengths of d. For o = (0.25, 0.25, 1), d = (0, 0, -2) and corners (0, 0,
// 0), (1, 0, 0), (0, 1, 0), det is 2, u and v are 0.25 and t is 0.5.
std::optional<double> line_crossing(const Vec3& o, const Vec3& d, const KernelTriangle& t) {
    const Vec3 e1 = minus(t[1], t[0]), e2 = minus(t[2], t[0]);
    const Vec3 p = cross3(d, e2);
    const double det = dot3(e1, p);
    // A line parallel to the plane and a triangle without area both give a det of zero, which must
    // not reach the divisions below.
    if (std::fabs(det) < 1e-9) return std::nullopt;
    const Vec3 s = minus(o, t[0]);
    const double u = dot3(s, p) / det;
    if (u < -1e-9 || u > 1.000000001) return std::nullopt;
    const Vec3 q = cross3(s, e1);
    const double v = dot3(d, q) / det;
    if (v < -1e-9 || u + v > 1.000000001) return std::nullopt;
    return dot3(e2, q) / det;
}

bool line_meets_triangle(const Vec3& o, const Vec3& d, const KernelTriangle& t) {
    return line_crossing(o, d, t).has_value();
}

MeshQuery::MeshQuery(const Mesh& mesh) {
    const std::size_t nv = mesh.positions.size();
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (static_cast<std::size_t>(i0) * 3 + 2 >= nv || static_cast<std::size_t>(i1) * 3 + 2 >= nv ||
            static_cast<std::size_t>(i2) * 3 + 2 >= nv)
            continue;
        owned_.push_back({corner(mesh, i0), corner(mesh, i1), corner(mesh, i2)});
    }
    // The view is taken after the last push_back, because growth may move the storage it points
    // into.
    soup_ = owned_;
    index();
}

MeshQuery::MeshQuery(std::span<const KernelTriangle> soup) : soup_(soup) { index(); }

void MeshQuery::index() {
    const ClassifyTargets target = single_target(soup_);
    box_ = target.boxes[0];
    ray_length_ = target.ray_lengths[0];
    for (const KernelTriangle& t : soup_)
        for (const Vec3& c : t)
            for (double v : c) max_abs_ = std::fmax(max_abs_, std::fabs(v));
    tree_ = build_triangle_tree(soup_);
    // The line test's rounding and barycentric slack stay far below this widening, so the tree
    // never drops a triangle a scan of all of them would find; the exact tests do not need it.
    tree_.pad = std::fmax(tree_.pad, 1e-5 * max_abs_ + 1e-9);
}

bool MeshQuery::box_contains(const Vec3& p) const {
    for (int i = 0; i < 3; ++i)
        if (!(box_[i] <= p[i] && p[i] <= box_[i + 3])) return false;
    return true;
}

bool MeshQuery::contains(const Vec3& p) const {
    if (tree_.empty() || !box_contains(p)) return false;
    const Vec3 e = ray_end_leaving_box(p, box_, ray_length_);
    // Each crossing flips the side, so the order of the candidates does not matter: one crossing
    // on the way out means inside, two mean outside.
    bool odd = false;
    for (std::uint32_t i : tree_segment_query(tree_, p, e))
        if (segment_crosses_triangle(p, e, soup_[i])) odd = !odd;
    return odd;
}

void MeshQuery::line_candidates(const Vec3& p, const Vec3& d, std::vector<std::uint32_t>& out) const {
    if (tree_.empty()) return;
    // The piece of the line inside the root box (widened beyond every node's box) as a segment.
    const Aabb& root = tree_.nodes[tree_.root].bounds;
    const double w = 2 * tree_.pad;
    double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        const double lo = root.min[k] - w, hi = root.max[k] + w;
        // A zero component cannot be divided by; such a line stays within this slab over its whole
        // length or misses the box.
        if (d[k] == 0.0) {
            if (!(p[k] >= lo && p[k] <= hi)) return;
            continue;
        }
        // A negative component swaps the two ends, hence the min and max: lo = -1, hi = 1, p = 3
        // and d = -2 give ta = 2 and tb = 1, so the piece runs from 1 to 2.
        const double ta = (lo - p[k]) / d[k], tb = (hi - p[k]) / d[k];
        t0 = std::fmax(t0, std::fmin(ta, tb));
        t1 = std::fmin(t1, std::fmax(ta, tb));
    }
    // Slabs without a common piece leave t0 above t1, and an all-zero direction leaves both
    // infinite.
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return;
    query_segment(tree_, tree_.root, plus(p, times(d, t0)), plus(p, times(d, t1)), out);
}

bool MeshQuery::line_hits(const Vec3& p, const Vec3& d) const {
    std::vector<std::uint32_t> hits;
    line_candidates(p, d, hits);
    for (std::uint32_t i : hits)
        if (line_meets_triangle(p, d, soup_[i])) return true;
    return false;
}

std::vector<MeshQuery::Crossing> MeshQuery::line_crossings(const Vec3& p, const Vec3& d) const {
    std::vector<std::uint32_t> hits;
    line_candidates(p, d, hits);
    // Index order, so callers that keep the first of equal crossings keep the one a scan would.
    std::sort(hits.begin(), hits.end());
    std::vector<Crossing> out;
    for (std::uint32_t i : hits)
        if (const auto t = line_crossing(p, d, soup_[i])) out.push_back({i, *t});
    return out;
}

bool mesh_contains_mesh(const Mesh& outer, const Mesh& inner) {
    if (inner.positions.size() < 3) return true;
    if (outer.indices.size() < 12) return false;
    const MeshQuery query(outer);
    const std::size_t n = inner.positions.size() / 3;
    Vec3 c{0, 0, 0};
    for (std::size_t i = 0; i < n * 3; i += 3)
        c = plus(c, {inner.positions[i], inner.positions[i + 1], inner.positions[i + 2]});
    c = times(c, 1.0 / static_cast<double>(n));
    if (!query.contains(c)) return false;
    // The step stays well inside thin parts yet above the rounding of the positions.
    const auto b = positions_bounds(inner.positions);
    const float smallest = std::min({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
    // A smallest side of 0.5 gives a step of 0.0005; a side of 20 is capped at 0.001, and one of
    // 0.001 is raised to 0.00001.
    const double step = std::fmin(0.001, std::fmax(0.00001, 0.001 * static_cast<double>(smallest)));
    for (std::size_t i = 0; i + 2 < inner.positions.size(); i += 3) {
        const Vec3 p{inner.positions[i], inner.positions[i + 1], inner.positions[i + 2]};
        const Vec3 to_c = minus(c, p);
        const double d = std::sqrt(dot3(to_c, to_c));
        // A vertex no farther from the mean than the step uses the mean itself, which avoids
        // overshooting it and dividing by a zero d.
        const Vec3 q = step < d ? plus(p, times(to_c, step / d)) : c;
        if (!query.contains(q)) return false;
    }
    return true;
}

}  // namespace brisel::geometry::csg
