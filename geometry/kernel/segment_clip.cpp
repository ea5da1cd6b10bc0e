#include "geometry/kernel/segment_clip.h"

#include <cmath>

#include "geometry/kernel/predicates.h"

namespace brisel::geometry::kernel {
namespace {

Vec3 cross_of_edges(const Vec3& v0, const Vec3& v1, const Vec3& v2, double pre_scale) {
    const Vec3 e1 = {v1[0] * pre_scale - v0[0] * pre_scale, v1[1] * pre_scale - v0[1] * pre_scale,
                     v1[2] * pre_scale - v0[2] * pre_scale};
    const Vec3 e2 = {v2[0] * pre_scale - v0[0] * pre_scale, v2[1] * pre_scale - v0[1] * pre_scale,
                     v2[2] * pre_scale - v0[2] * pre_scale};
    return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
}

double max_abs(const Vec3& n) { return std::fmax(std::fabs(n[0]), std::fmax(std::fabs(n[1]), std::fabs(n[2]))); }

Vec3 rounded_offset(const Vec3& n, double m) {
    const double s = 1024.0 / m;
    return {std::round(n[0] * s), std::round(n[1] * s), std::round(n[2] * s)};
}

bool all_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

Vec3 triangle_normal(const Triangle3& t) { return cross_of_edges(t[0], t[1], t[2], 1.0); }

std::optional<Vec3> crossing_offset(const Triangle3& t) {
    const Vec3 n = triangle_normal(t);
    const double m = max_abs(n);
    if (all_finite(n)) {
        if (m != 0.0) return rounded_offset(n, m);
        return n;  // a zero normal stays zero
    }
    // The f64 cross product overflowed (a component is infinite, or NaN from inf - inf): only its
    // direction matters, so recompute it from vertices scaled down by a power of two before
    // rounding to the 1024 offset. An offset that is still not finite would put a non-finite
    // coordinate into the crossing points; then the triangle yields no pieces.
    const Vec3 ns = cross_of_edges(t[0], t[1], t[2], std::ldexp(1.0, -600));
    const double ms = max_abs(ns);
    if (all_finite(ns) && ms != 0.0) return rounded_offset(ns, ms);
    return std::nullopt;
}

std::optional<ProjectionChoice> dominant_axis(const Triangle3& t) {
    const Vec3 n = triangle_normal(t);
    const double a[3] = {std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])};
    std::uint8_t order[3] = {0, 1, 2};
    // Stable by decreasing magnitude: a later axis moves ahead only when strictly larger.
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && a[order[j]] > a[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    const KernelPoint p0 = KernelPoint::Explicit(t[0]), p1 = KernelPoint::Explicit(t[1]),
                      p2 = KernelPoint::Explicit(t[2]);
    for (std::uint8_t axis : order) {
        const Sign s = orient2d(p0, p1, p2, axis);
        if (s != Sign::Zero) return ProjectionChoice{axis, s};
    }
    return std::nullopt;
}

bool triangle_contains_2d(const Vec3& p, const Triangle3& t, std::uint8_t axis, Sign orientation) {
    const KernelPoint kp = KernelPoint::Explicit(p);
    for (int i = 0; i < 3; ++i) {
        const Sign r = orient2d_any(KernelPoint::Explicit(t[i]), KernelPoint::Explicit(t[(i + 1) % 3]), kp, axis);
        if (r == opposite(orientation)) return false;
    }
    return true;
}

bool segments_cross_2d(const Vec3& p, const Vec3& q, const Vec3& e0, const Vec3& e1, std::uint8_t axis) {
    const KernelPoint kp = KernelPoint::Explicit(p), kq = KernelPoint::Explicit(q);
    const KernelPoint k0 = KernelPoint::Explicit(e0), k1 = KernelPoint::Explicit(e1);
    const Sign s1 = orient2d_any(kp, kq, k0, axis), s2 = orient2d_any(kp, kq, k1, axis);
    const Sign s3 = orient2d_any(k0, k1, kp, axis), s4 = orient2d_any(k0, k1, kq, axis);
    if (s1 == Sign::Zero || s2 == Sign::Zero || s3 == Sign::Zero || s4 == Sign::Zero) return false;
    return s1 != s2 && s3 != s4;
}

namespace {

// (a, b) before (c, d) in the projection's coordinates; plain comparisons, exact.
bool before_2d(const Vec3& x, const Vec3& y, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    return x[u] < y[u] || (x[u] == y[u] && x[v] < y[v]);
}

// Whether corner i of t lies inside the open segment p-q in the projection while the segment
// runs along neither edge at that corner.
bool passes_through_corner(const Vec3& p, const Vec3& q, const Triangle3& t, int i, std::uint8_t axis) {
    const Vec3& c = t[i];
    const bool between = (before_2d(p, c, axis) && before_2d(c, q, axis)) ||
                         (before_2d(q, c, axis) && before_2d(c, p, axis));
    if (!between) return false;
    const KernelPoint kp = KernelPoint::Explicit(p), kq = KernelPoint::Explicit(q);
    if (orient2d_any(kp, kq, KernelPoint::Explicit(c), axis) != Sign::Zero) return false;
    return orient2d_any(kp, kq, KernelPoint::Explicit(t[(i + 1) % 3]), axis) != Sign::Zero &&
           orient2d_any(kp, kq, KernelPoint::Explicit(t[(i + 2) % 3]), axis) != Sign::Zero;
}

}  // namespace

std::optional<Segment> clip_segment_to_triangle(const Vec3& p, const Vec3& q, const Triangle3& t, std::uint8_t axis,
                                                Sign orientation, const Vec3& offset) {
    const bool in_p = triangle_contains_2d(p, t, axis, orientation);
    const bool in_q = triangle_contains_2d(q, t, axis, orientation);
    KernelPoint crossings[3];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        const Vec3& e0 = t[i];
        const Vec3& e1 = t[(i + 1) % 3];
        // A segment that enters or leaves through a corner crosses no edge properly there.
        if (count < 3 && passes_through_corner(p, q, t, i, axis)) crossings[count++] = KernelPoint::Explicit(e0);
        if (count < 3 && segments_cross_2d(p, q, e0, e1, axis)) {
            const Vec3 lifted = {e0[0] + offset[0], e0[1] + offset[1], e0[2] + offset[2]};
            crossings[count++] = KernelPoint::LinePlane(p, q, e0, e1, lifted);
        }
    }
    if (in_p && in_q) return Segment{KernelPoint::Explicit(p), KernelPoint::Explicit(q)};
    if (in_p) {
        if (count >= 1) return Segment{KernelPoint::Explicit(p), crossings[0]};
        return std::nullopt;
    }
    if (in_q) {
        if (count >= 1) return Segment{crossings[0], KernelPoint::Explicit(q)};
        return std::nullopt;
    }
    if (count >= 2) return Segment{crossings[0], crossings[1]};
    return std::nullopt;
}

std::vector<Segment> clip_segments_to_triangle(const Triangle3& a, const Triangle3& b) {
    std::vector<Segment> out;
    const auto proj = dominant_axis(a);
    if (!proj) return out;
    const auto offset = crossing_offset(a);
    if (!offset) return out;
    for (int i = 0; i < 3; ++i) {
        if (auto piece = clip_segment_to_triangle(b[i], b[(i + 1) % 3], a, proj->axis, proj->orientation, *offset))
            out.push_back(*piece);
    }
    return out;
}

}  // namespace brisel::geometry::kernel
