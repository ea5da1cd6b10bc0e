#include "geometry/csg/winding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "geometry/transform.h"

namespace brisel::geometry::csg {
namespace {

// length() of transform.h, inline here: the sums are hot and must round the same.
inline double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

double solid_angle(const KernelTriangle& t, const Vec3& p) {
    const Vec3 a = sub(t[0], p), b = sub(t[1], p), c = sub(t[2], p);
    const double la = norm(a), lb = norm(b), lc = norm(c);
    const double num = dot(a, cross(b, c));
    const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    return 2.0 * std::atan2(num, den);
}

// atan(x) for 0 <= x <= 1 by the odd polynomial of Hastings' approximation (Abramowitz and
// Stegun 4.4.49), within 2e-8 of it; in f64 the sum adds rounding far below that.
double atan_unit(double x) {
    const double x2 = x * x;
    double q = 0.0028662257 * x2 - 0.0161657367;
    q = q * x2 + 0.0429096138;
    q = q * x2 - 0.0752896400;
    q = q * x2 + 0.1065626393;
    q = q * x2 - 0.1420889944;
    q = q * x2 + 0.1999355085;
    q = q * x2 - 0.3333314528;
    return x * (1.0 + q * x2);
}

// atan2(y, x) within kFastAtanError, for the bounded sums: the ranges carry that error, while
// the full sum keeps the library's.
constexpr double kFastAtanError = 1e-7;
double fast_atan2(double y, double x) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (!(ax > 0.0 || ay > 0.0)) return std::atan2(y, x);  // zeros and NaN as the library has them
    double a = ay <= ax ? atan_unit(ay / ax) : std::numbers::pi / 2 - atan_unit(ax / ay);
    if (x < 0.0) a = std::numbers::pi - a;
    return std::signbit(y) ? -a : a;
}

// solid_angle with fast_atan2: within 2 kFastAtanError of it.
double bounded_solid_angle(const KernelTriangle& t, const Vec3& p) {
    const Vec3 a = sub(t[0], p), b = sub(t[1], p), c = sub(t[2], p);
    const double la = norm(a), lb = norm(b), lc = norm(c);
    const double num = dot(a, cross(b, c));
    const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    return 2.0 * fast_atan2(num, den);
}

constexpr std::uint32_t kLeafSize = 8;
// A cluster counts in a difference by its bound alone once that is under its share, by area, of
// this (in steradians): the bounds then add up to no more.
constexpr double kShiftBound = 1.0;
// A cluster counts as a whole, by the bounds on its solid angle, once its radius is under this
// share of its distance.
constexpr double kOpening = 1.25;

// The squared distance between the box [lo, hi] and the box [slo, shi] (a point where they meet).
double box_gap2(const Vec3& lo, const Vec3& hi, const Vec3& slo, const Vec3& shi) {
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double below = lo[k] - shi[k], above = slo[k] - hi[k];
        const double out = below > 0.0 ? below : (above > 0.0 ? above : 0.0);
        d2 += out * out;
    }
    return d2;
}

}  // namespace

double winding_number(std::span<const KernelTriangle> soup, const Vec3& p) {
    double sum = 0.0;
    for (const KernelTriangle& t : soup) sum += solid_angle(t, p);
    return sum / (4.0 * std::numbers::pi);
}

WindingTree::WindingTree(std::span<const KernelTriangle> soup) : triangles_(soup.begin(), soup.end()) {
    if (!triangles_.empty()) {
        nodes_.reserve(2 * triangles_.size() / kLeafSize + 2);
        build(0, static_cast<std::uint32_t>(triangles_.size()));
    }
}

std::uint32_t WindingTree::build(std::uint32_t first, std::uint32_t count) {
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    Node n;
    n.first = first;
    n.count = count;
    n.lo = n.hi = triangles_[first][0];
    Vec3 clo = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, chi = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    n.area = {0, 0, 0};
    for (std::uint32_t i = first; i < first + count; ++i) {
        const KernelTriangle& t = triangles_[i];
        for (const Vec3& q : t)
            for (int k = 0; k < 3; ++k) {
                n.lo[k] = std::fmin(n.lo[k], q[k]);
                n.hi[k] = std::fmax(n.hi[k], q[k]);
            }
        for (int k = 0; k < 3; ++k) {
            const double c = (t[0][k] + t[1][k] + t[2][k]) / 3.0;
            clo[k] = std::fmin(clo[k], c);
            chi[k] = std::fmax(chi[k], c);
        }
        const Vec3 v = cross(sub(t[1], t[0]), sub(t[2], t[0]));
        for (int k = 0; k < 3; ++k) n.area[k] += 0.5 * v[k];
        n.abs_area += 0.5 * length(v);
    }
    for (int k = 0; k < 3; ++k) n.centre[k] = 0.5 * (n.lo[k] + n.hi[k]);
    n.radius = length(sub(n.hi, n.centre));
    // With A a triangle's area, u its unit normal and e = u.(corner - centre) its plane's offset:
    // sums of A e, A |e|, A e^2, A e u and A u u^T, from v = 2 A u.
    for (std::uint32_t i = first; i < first + count; ++i) {
        const KernelTriangle& t = triangles_[i];
        const Vec3 v = cross(sub(t[1], t[0]), sub(t[2], t[0]));
        const double lv = length(v);
        if (!(lv > 0.0)) continue;
        const double lift = 0.5 * dot(v, sub(t[0], n.centre));  // A e
        n.lift += lift;
        n.offsets += std::fabs(lift);
        n.squares += 2.0 * lift * lift / lv;
        for (int k = 0; k < 3; ++k) n.tilt[k] += lift / lv * v[k];
        const double s = 0.5 / lv;
        n.normals[0] += s * v[0] * v[0];
        n.normals[1] += s * v[1] * v[1];
        n.normals[2] += s * v[2] * v[2];
        n.normals[3] += s * v[0] * v[1];
        n.normals[4] += s * v[1] * v[2];
        n.normals[5] += s * v[2] * v[0];
    }
    if (count > kLeafSize) {
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (chi[k] - clo[k] > chi[axis] - clo[axis]) axis = k;
        const auto half = count / 2;
        auto centroid = [axis](const KernelTriangle& t) { return t[0][axis] + t[1][axis] + t[2][axis]; };
        std::nth_element(triangles_.begin() + first, triangles_.begin() + first + half,
                         triangles_.begin() + first + count,
                         [&](const KernelTriangle& a, const KernelTriangle& b) { return centroid(a) < centroid(b); });
        n.left = build(first, half);
        n.right = build(first + half, count - half);
    }
    nodes_[at] = n;
    return at;
}

WindingTree::Bound WindingTree::cluster_bound(const Node& n, const Vec3& p, double d2) {
    const double d = std::sqrt(d2);
    // 1 / |x - p|^3 at the box's nearest and (below) farthest points, nudged outwards past
    // their rounding.
    const double near_w = (1.0 + 1e-12) / (d2 * d);
    const Vec3 q = sub(n.centre, p);
    const double lq = norm(q);
    // Over the cluster the solid angle is the integral of u.(x - p) / |x - p|^3; that
    // integrand's gradient is at most 2 / d^3 in the box, so taking it at the centre errs by at
    // most 2 |area| radius / d^3.
    const double at_centre = dot(n.area, q) / (lq * lq * lq);
    const double centre_error = 2.0 * n.abs_area * n.radius * near_w;
    // A triangle's solid angle is h times the integral of 1 / |x - p|^3 over it, h = u.(x - p)
    // the height of its plane over p: the sum of A h times a weight between 1 / |x - p|^3 at the
    // box's farthest and nearest points. With q = centre - p, h = e + u.q, so the sums give
    // sum A h exactly and sum A |h| <= sqrt(sum A * sum A h^2), which is small for a near-flat
    // cluster seen from near its plane, where the vector area's bound is not.
    double far2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double a = std::fabs(n.lo[k] - p[k]), b = std::fabs(n.hi[k] - p[k]);
        const double f = a > b ? a : b;
        far2 += f * f;
    }
    const double far_w = (1.0 - 1e-12) / (far2 * std::sqrt(far2));
    const std::array<double, 6>& m = n.normals;
    const double qmq = (m[0] * q[0] * q[0] + m[1] * q[1] * q[1] + m[2] * q[2] * q[2]) +
                       2.0 * (m[3] * q[0] * q[1] + m[4] * q[1] * q[2] + m[5] * q[2] * q[0]);
    // Room for the rounding of the sums and of the quadratic, which grows with the triangles.
    const double rounding = 1e-14 * static_cast<double>(n.count + 8);
    const double squares = n.squares + 2.0 * dot(n.tilt, q) + qmq;
    const double squares_room = rounding * (n.squares + 2.0 * norm(n.tilt) * lq + n.abs_area * lq * lq);
    const double spread = std::sqrt(n.abs_area * ((squares > 0.0 ? squares : 0.0) + squares_room));
    const double heights = 0.5 * (near_w + far_w) * (n.lift + dot(n.area, q));
    const double heights_error = 0.5 * (near_w - far_w) * spread +
                                 rounding * near_w * (n.offsets + 2.0 * n.abs_area * lq);
    // Both hold the solid angle: take where they meet (both whole should rounding part them).
    const double lo1 = at_centre - centre_error, hi1 = at_centre + centre_error;
    const double lo2 = heights - heights_error, hi2 = heights + heights_error;
    double lo = lo1 > lo2 ? lo1 : lo2, hi = hi1 < hi2 ? hi1 : hi2;
    if (!(lo <= hi)) {
        lo = lo1 < lo2 ? lo1 : lo2;
        hi = hi1 > hi2 ? hi1 : hi2;
    }
    return {0.5 * (lo + hi), 0.5 * (hi - lo)};
}

WindingRange WindingTree::range(const Vec3& p) const {
    if (nodes_.empty()) return {};
    double near = 0.0, far = 0.0, error = 0.0, magnitude = 0.0;
    // Depth first; the tree halves its clusters, so the stack holds at most its depth plus one.
    std::array<std::uint32_t, 2 * 64 + 2> stack;
    std::size_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Node& n = nodes_[stack[--depth]];
        const double d2 = box_gap2(n.lo, n.hi, p, p);
        if (d2 > 0.0 && n.radius * n.radius < kOpening * kOpening * d2) {
            const Bound b = cluster_bound(n, p, d2);
            far += b.mid;
            magnitude += std::fabs(b.mid);
            error += b.half;
        } else if (n.count <= kLeafSize) {
            for (std::uint32_t i = n.first; i < n.first + n.count; ++i) {
                const double w = bounded_solid_angle(triangles_[i], p);
                near += w;
                magnitude += std::fabs(w);
            }
            error += 2.0 * kFastAtanError * n.count;
        } else {
            stack[depth++] = n.right;
            stack[depth++] = n.left;
        }
    }
    const double four_pi = 4.0 * std::numbers::pi;
    const double mid = (near + far) / four_pi;
    // The full sum and this one round differently: allow well over either's rounding.
    const double slack = error / four_pi * (1.0 + 1e-9) + 1e-7 + 1e-12 * magnitude +
                         4e-16 * static_cast<double>(triangles_.size());
    if (!std::isfinite(mid) || !std::isfinite(slack)) return {-HUGE_VAL, HUGE_VAL};
    return {mid - slack, mid + slack};
}

WindingRange WindingTree::shifted(const WindingRange& at_q, const Vec3& p, const Vec3& q) const {
    if (nodes_.empty()) return at_q;
    Vec3 slo, shi;
    for (int k = 0; k < 3; ++k) {
        slo[k] = std::fmin(p[k], q[k]);
        shi[k] = std::fmax(p[k], q[k]);
    }
    const double span = norm(sub(p, q));
    const double total_area = nodes_[0].abs_area;
    double near = 0.0, error = 0.0, magnitude = 0.0;
    std::array<std::uint32_t, 2 * 64 + 2> stack;
    std::size_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Node& n = nodes_[stack[--depth]];
        // The distance between the boxes: no point of the segment p-q comes nearer the cluster.
        const double d2 = box_gap2(n.lo, n.hi, slo, shi);
        const double d = std::sqrt(d2);
        // Along the segment the cluster's solid angle has a gradient of at most 2 |area| / d^3.
        const double bound = d > 0.0 ? 2.0 * n.abs_area * span / (d2 * d) : HUGE_VAL;
        if (bound < kShiftBound * n.abs_area / total_area) {
            error += bound;
        } else if (n.count <= kLeafSize) {
            for (std::uint32_t i = n.first; i < n.first + n.count; ++i) {
                const double w = bounded_solid_angle(triangles_[i], p) - bounded_solid_angle(triangles_[i], q);
                near += w;
                magnitude += std::fabs(w);
            }
            error += 4.0 * kFastAtanError * n.count;
        } else {
            stack[depth++] = n.right;
            stack[depth++] = n.left;
        }
    }
    const double four_pi = 4.0 * std::numbers::pi;
    const double mid = near / four_pi;
    // Room for the rounding of the full sum about p, as range() leaves it.
    const double slack = error / four_pi * (1.0 + 1e-9) + 1e-7 + 1e-12 * magnitude +
                         4e-16 * static_cast<double>(triangles_.size());
    if (!std::isfinite(mid) || !std::isfinite(slack) || !std::isfinite(at_q.lo) || !std::isfinite(at_q.hi))
        return {-HUGE_VAL, HUGE_VAL};
    return {at_q.lo + (mid - slack), at_q.hi + (mid + slack)};
}

}  // namespace brisel::geometry::csg
