#include "geometry/csg/winding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "geometry/csg/classify.h"
#include "geometry/kernel/robust.h"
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

std::vector<UncancelledEdge> uncancelled_edges(std::span<const KernelTriangle> soup) {
    struct Use {
        Vec3 lo, hi;
        int way;
    };
    std::vector<Use> uses;
    uses.reserve(3 * soup.size());
    for (const KernelTriangle& t : soup)
        for (int i = 0; i < 3; ++i) {
            const Vec3& u = t[i];
            const Vec3& v = t[(i + 1) % 3];
            if (u < v) uses.push_back({u, v, 1});
            else if (v < u) uses.push_back({v, u, -1});
        }
    const auto before = [](const Use& x, const Use& y) { return x.lo < y.lo || (!(y.lo < x.lo) && x.hi < y.hi); };
    std::sort(uses.begin(), uses.end(), before);
    std::vector<UncancelledEdge> left;
    for (std::size_t i = 0; i < uses.size();) {
        int net = 0;
        std::size_t j = i;
        for (; j < uses.size() && !before(uses[i], uses[j]); ++j) net += uses[j].way;
        if (net != 0) left.push_back({uses[i].lo, uses[i].hi, net});
        i = j;
    }
    return left;
}

namespace {

// The soup's directed edges that their reverses do not cancel, each reversed (the curtain's
// strip runs it the other way), as many times as it is left over.
std::vector<std::pair<Vec3, Vec3>> rim_edges(std::span<const KernelTriangle> soup) {
    std::vector<std::pair<Vec3, Vec3>> rim;
    for (const UncancelledEdge& e : uncancelled_edges(soup)) {
        for (int k = 0; k < std::abs(e.net); ++k)
            rim.push_back(e.net > 0 ? std::pair{e.hi, e.lo} : std::pair{e.lo, e.hi});
        if (rim.size() > RimWinding::kMostRimEdges) break;
    }
    return rim;
}

bool collinear(const KernelTriangle& w) {
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        if (orient2d({w[0][u], w[0][v]}, {w[1][u], w[1][v]}, {w[2][u], w[2][v]}) != 0) return false;
    }
    return true;
}

}  // namespace

RimWinding::RimWinding(std::span<const KernelTriangle> soup) : soup_(soup) {
    if (soup.empty()) return;
    rim_ = rim_edges(soup);
    if (rim_.size() > kMostRimEdges) return;
    const ClassifyTargets target = single_target(soup);
    box_ = target.boxes.front();
    ray_length_ = target.ray_lengths.front();
    // The ray runs nearly along the soup's thinnest extent (up through a terrain), where it
    // meets the fewest faces; off the axes, so that faces laid out on a grid do not stand edge
    // on to it.
    int thin = 0;
    for (int k = 1; k < 3; ++k)
        if (box_[k + 3] - box_[k] < box_[thin + 3] - box_[thin]) thin = k;
    ray_ = {0.0123, 0.0371, 0.0257};
    ray_[thin] = 1.0;
    tree_ = build_triangle_tree(soup);
    usable_ = true;
}

std::optional<WindingRange> RimWinding::range(const Vec3& p) const {
    if (!usable_ || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return std::nullopt;
    // Out past the box's far faces (every component of the ray is positive).
    double exit = HUGE_VAL;
    for (int k = 0; k < 3; ++k) exit = std::fmin(exit, (box_[k + 3] - p[k]) / ray_[k]);
    if (!std::isfinite(exit)) return std::nullopt;
    const Vec3 e = add(p, scale(ray_, std::fmax(ray_length_, exit + 1.0)));
    int whole = 0;
    hits_.clear();
    if (!tree_.empty()) query_segment(tree_, tree_.root, p, e, hits_);
    for (std::uint32_t i : hits_) {
        const KernelTriangle& w = soup_[i];
        const int os = orient3d(w[0], w[1], w[2], p), oe = orient3d(w[0], w[1], w[2], e);
        if (os == 0) {
            if (oe == 0 && collinear(w)) continue;  // no area: no solid angle, no crossing
            return std::nullopt;
        }
        if (oe == 0 || oe == os) continue;  // e lies outside the box, so off the face
        const int a0 = orient3d(p, e, w[0], w[1]), a1 = orient3d(p, e, w[1], w[2]), a2 = orient3d(p, e, w[2], w[0]);
        if ((a0 > 0 || a1 > 0 || a2 > 0) && (a0 < 0 || a1 < 0 || a2 < 0)) continue;  // passes beside it
        if (a0 == 0 || a1 == 0 || a2 == 0) return std::nullopt;                      // meets an edge
        whole += os > 0 ? 1 : -1;  // leaves through the front of a face p lies behind
    }
    const Vec3 d = sub(e, p);
    const double ld = norm(d);
    if (!(ld > 0.0)) return std::nullopt;
    const Vec3 away = scale(d, -1.0 / ld);
    // The strips' angles summed as the argument of the product of their (den, num) pairs, with
    // the turns counted as it goes: one arc tangent in all.
    double zx = 1.0, zy = 0.0;
    int turns = 0;
    for (const auto& [from, to] : rim_) {
        // The strip from the edge from -> to out along `away`: the spherical triangle of from,
        // to and away.
        const Vec3 a = sub(from, p), b = sub(to, p);
        const double la = norm(a), lb = norm(b);
        const double num = dot(a, cross(b, away));
        const double den = la * lb + dot(a, b) + dot(b, away) * la + dot(away, a) * lb;
        // The product's rounding, the inputs' included, stays far below la lb 1e-12: above that
        // its sign is the exact one. Below it the angle is near 0 (den > 0), where the sign
        // hardly matters, or near pi, where it picks the branch and p is all but on the strip.
        if (!(std::fabs(num) > 1e-12 * la * lb) && !(den > 0.0)) return std::nullopt;
        const double unit = la * lb;
        if (!(unit > 0.0)) return std::nullopt;
        const double c = den / unit, sn = num / unit;
        if (!(c * c + sn * sn >= 1e-12)) return std::nullopt;  // ill conditioned, or NaN
        // z's argument and this angle each lie in (-pi, pi], and the angle stays clear of pi by
        // the test above: the sum passes pi (or -pi) once at most, just when the product's
        // imaginary part leaves the half plane of z's in the angle's sense.
        const double x = zx * c - zy * sn, y = zx * sn + zy * c;
        if (zy >= 0.0 && sn > 0.0 && y < 0.0) ++turns;
        if (zy < 0.0 && sn < 0.0 && y >= 0.0) --turns;
        const double m = std::fmax(std::fabs(x), std::fabs(y));
        if (!(m > 0.0) || !std::isfinite(m)) return std::nullopt;
        zx = x / m;
        zy = y / m + 0.0;  // no negative zero: atan2 would read it as -pi beside a negative zx
    }
    // Each strip's solid angle is twice its angle, and the winding number a solid angle over 4 pi.
    const double angles = 2.0 * std::numbers::pi * turns + std::atan2(zy, zx);
    const double w = static_cast<double>(whole) - angles / (2.0 * std::numbers::pi);
    if (!std::isfinite(w)) return std::nullopt;
    return WindingRange{w - kRoom, w + kRoom};
}

}  // namespace brisel::geometry::csg
