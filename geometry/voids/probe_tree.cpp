#include "geometry/voids/probe_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/voids/geom.h"

namespace brisel::geometry::voids {
namespace {

constexpr std::uint32_t kLeafSize = 4;
constexpr int kMaxDepth = 64;  // median splits halve the range; never reached in practice
constexpr Vec3 kRayDirection{0.5732571, 0.6654123, 0.4778895};

Vec3 corner(const Mesh& m, std::uint32_t i) {
    const std::size_t k = static_cast<std::size_t>(i) * 3;
    return {m.positions[k], m.positions[k + 1], m.positions[k + 2]};
}

// Whether the whole line p + t d meets the box.
bool line_meets_box(const Vec3& p, const Vec3& d, const Vec3& lo, const Vec3& hi) {
    double tmin = -std::numeric_limits<double>::infinity();
    double tmax = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        if (d[k] == 0.0 || !std::isfinite(d[k])) {
            if (!(p[k] >= lo[k] && p[k] <= hi[k])) {
                if (std::isnan(p[k]) || std::isnan(d[k])) return true;  // let the exact test decide
                if (d[k] == 0.0) return false;
                return true;
            }
            continue;
        }
        double t1 = (lo[k] - p[k]) / d[k];
        double t2 = (hi[k] - p[k]) / d[k];
        if (std::isnan(t1) || std::isnan(t2)) return true;
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::fmax(tmin, t1);
        tmax = std::fmin(tmax, t2);
        if (tmin > tmax) return false;
    }
    return true;
}

}  // namespace

TriangleProbeTree::TriangleProbeTree(const Mesh& mesh) {
    const std::size_t nv = mesh.positions.size();
    double scale = 0.0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (static_cast<std::size_t>(i0) * 3 + 2 >= nv || static_cast<std::size_t>(i1) * 3 + 2 >= nv ||
            static_cast<std::size_t>(i2) * 3 + 2 >= nv)
            continue;
        Tri tri{corner(mesh, i0), corner(mesh, i1), corner(mesh, i2)};
        for (const Vec3* p : {&tri.a, &tri.b, &tri.c})
            for (double v : *p) scale = std::fmax(scale, std::fabs(v));
        tris_.push_back(tri);
    }
    // Rounding in the triangle test and its barycentric slack stay far below this widening.
    slack_ = 1e-5 * scale + 1e-9;
    if (!tris_.empty()) {
        nodes_.reserve(2 * (tris_.size() / kLeafSize + 1));
        build(0, static_cast<std::uint32_t>(tris_.size()), 0);
    }
}

std::uint32_t TriangleProbeTree::build(std::uint32_t first, std::uint32_t count, int depth) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({});
    const double inf = std::numeric_limits<double>::infinity();
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (std::uint32_t i = first; i < first + count; ++i) {
        for (const Vec3* p : {&tris_[i].a, &tris_[i].b, &tris_[i].c}) {
            for (int k = 0; k < 3; ++k) {
                // A non-finite corner makes the box unbounded, so its triangle is always tested.
                const double v = (*p)[k];
                lo[k] = std::isfinite(v) ? std::fmin(lo[k], v) : -inf;
                hi[k] = std::isfinite(v) ? std::fmax(hi[k], v) : inf;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        lo[k] -= slack_;
        hi[k] += slack_;
    }
    if (count <= kLeafSize || depth >= kMaxDepth) {
        nodes_[index] = Node{lo, hi, first, 0, count};
        return index;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    auto centre = [axis](const Tri& t) { return t.a[axis] + t.b[axis] + t.c[axis]; };
    const std::uint32_t half = count / 2;
    std::nth_element(tris_.begin() + first, tris_.begin() + first + half, tris_.begin() + first + count,
                     [&](const Tri& x, const Tri& y) { return centre(x) < centre(y); });
    const std::uint32_t left = build(first, half, depth + 1);
    const std::uint32_t right = build(first + half, count - half, depth + 1);
    nodes_[index] = Node{lo, hi, left, right, 0};
    return index;
}

template <class Fn>
bool TriangleProbeTree::visit(const Vec3& p, const Vec3& d, Fn&& fn) const {
    if (nodes_.empty()) return false;
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        const Node& n = nodes_[stack.back()];
        stack.pop_back();
        if (!line_meets_box(p, d, n.min, n.max)) continue;
        if (n.count == 0) {
            stack.push_back(n.second);
            stack.push_back(n.first);
            continue;
        }
        for (std::uint32_t i = n.first; i < n.first + n.count; ++i) {
            if (fn(tris_[i])) return true;  // the visitor asked to stop
        }
    }
    return false;
}

bool TriangleProbeTree::point_inside(const Vec3& point) const {
    std::size_t crossings = 0;
    visit(point, kRayDirection, [&](const Tri& t) {
        const RayHit h = ray_triangle(point, kRayDirection, t.a, t.b, t.c);
        if (h.hit && h.t > 1e-9) ++crossings;
        return false;
    });
    return crossings % 2 == 1;
}

bool TriangleProbeTree::line_hits(const Vec3& point, const Vec3& direction) const {
    return visit(point, direction, [&](const Tri& t) { return ray_triangle(point, direction, t.a, t.b, t.c).hit; });
}

}  // namespace brisel::geometry::voids
