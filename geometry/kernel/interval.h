#pragma once
// Interval filter: f64 interval arithmetic, each result rounded to nearest and then widened by
// one step outward, so the true value always lies inside. Decides a predicate when its interval
// lies on one side of zero; otherwise answers undecided.

#include <bit>
#include <cstdint>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/kernel/kernel_point.h"

namespace brisel::geometry::kernel {

struct Interval {
    double lo = 0.0, hi = 0.0;
};

struct IntervalPoint {
    Interval x, y, z, w;  // homogeneous form; the point is (x/w, y/w, z/w)
    const Interval& coord(int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

using IntervalVec = std::array<Interval, 3>;

struct IntervalPlane {
    IntervalVec n;
    Interval o;
};

// One-step outward moves on the bit pattern (the processor's rounding mode is never changed).
// NaN stays NaN, a zero of either sign moves to the smallest subnormal, an infinity moves to the
// largest finite value when it points inward and stays otherwise. These and the arithmetic below
// sit in the header: the predicates call them millions of times per model.
[[gnu::always_inline]] inline double next_down(double v) {
    if (!(v > -std::numeric_limits<double>::infinity())) return v;  // NaN, -inf
    if (v == 0.0) return -std::numeric_limits<double>::denorm_min();
    const auto bits = std::bit_cast<std::uint64_t>(v);  // +inf steps down to the largest finite
    return std::bit_cast<double>(v > 0 ? bits - 1 : bits + 1);
}
[[gnu::always_inline]] inline double next_up(double v) {
    if (!(v < std::numeric_limits<double>::infinity())) return v;  // NaN, +inf
    if (v == 0.0) return std::numeric_limits<double>::denorm_min();
    const auto bits = std::bit_cast<std::uint64_t>(v);  // -inf steps up to the lowest finite
    return std::bit_cast<double>(v > 0 ? bits + 1 : bits - 1);
}

namespace interval_detail {

// min and max that ignore a NaN operand (as fmin/fmax do).
inline double min_nn(double a, double b) {
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? a : b;
}
inline double max_nn(double a, double b) {
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

}  // namespace interval_detail

[[gnu::always_inline]] inline Interval iv_widen(double lo, double hi) { return {next_down(lo), next_up(hi)}; }
[[gnu::always_inline]] inline Interval iv_diff(double a, double b) {  // widened a - b
    const double d = a - b;
    return iv_widen(d, d);
}
[[gnu::always_inline]] inline Interval iv_add(const Interval& a, const Interval& b) {
    return iv_widen(a.lo + b.lo, a.hi + b.hi);
}
[[gnu::always_inline]] inline Interval iv_sub(const Interval& a, const Interval& b) {
    return iv_widen(a.lo - b.hi, a.hi - b.lo);
}
[[gnu::always_inline]] inline Interval iv_scale(double v, const Interval& a) {  // v times [a]
    const double p = v * a.lo, q = v * a.hi;
    if (p == p && q == q) return iv_widen(p < q ? p : q, p > q ? p : q);
    return iv_widen(interval_detail::min_nn(p, q), interval_detail::max_nn(p, q));
}
[[gnu::always_inline]] inline Interval iv_mul(const Interval& a, const Interval& b) {
    const double p1 = a.lo * b.lo, p2 = a.lo * b.hi, p3 = a.hi * b.lo, p4 = a.hi * b.hi;
    // A NaN product makes the sum NaN (an overflowing sum only sends a NaN-free case the long way).
    const double sum = (p1 + p2) + (p3 + p4);
    if (sum == sum) {
        // No NaN among the products: the NaN-ignoring min and max reduce to plain comparisons.
#if defined(__SSE2__)
        // minsd and maxsd compute exactly a < b ? a : b and a > b ? a : b.
        const __m128d v1 = _mm_set_sd(p1), v2 = _mm_set_sd(p2), v3 = _mm_set_sd(p3), v4 = _mm_set_sd(p4);
        const double lo = _mm_cvtsd_f64(_mm_min_sd(_mm_min_sd(v1, v2), _mm_min_sd(v3, v4)));
        const double hi = _mm_cvtsd_f64(_mm_max_sd(_mm_max_sd(v1, v2), _mm_max_sd(v3, v4)));
        return iv_widen(lo, hi);
#else
        const double l12 = p1 < p2 ? p1 : p2, l34 = p3 < p4 ? p3 : p4;
        const double h12 = p1 > p2 ? p1 : p2, h34 = p3 > p4 ? p3 : p4;
        return iv_widen(l12 < l34 ? l12 : l34, h12 > h34 ? h12 : h34);
#endif
    }
    using interval_detail::max_nn;
    using interval_detail::min_nn;
    return iv_widen(min_nn(min_nn(p1, p2), min_nn(p3, p4)), max_nn(max_nn(p1, p2), max_nn(p3, p4)));
}
inline MaybeSign iv_sign(const Interval& a) {
    if (a.lo > 0) return Sign::Positive;
    if (a.hi < 0) return Sign::Negative;
    if (a.lo == 0 && a.hi == 0) return Sign::Zero;
    return std::nullopt;
}

Interval idet3(const IntervalVec& a, const IntervalVec& b, const IntervalVec& c);
IntervalPlane iplane(const Vec3& a, const Vec3& b, const Vec3& c);
IntervalPoint ilambda_line_plane(std::span<const double, 15> v);
IntervalPoint ilambda_three_planes(std::span<const double, 27> v);
IntervalPoint ilambda_of(const KernelPoint& p);  // implicit points only
// Unwidened one-point form for an Explicit point, ilambda_of otherwise.
IntervalPoint interval_form(const KernelPoint& p);

MaybeSign interval_orient2d_iee(const IntervalPoint& i, const Vec3& e1, const Vec3& e2, std::uint8_t axis);
MaybeSign interval_orient2d_iie(const KernelPoint& i1, const KernelPoint& i2, const Vec3& c, std::uint8_t axis);
MaybeSign interval_orient2d_iie_ipoints(const IntervalPoint& p1, const IntervalPoint& p2, const Vec3& c,
                                        std::uint8_t axis);
MaybeSign interval_orient2d_iii(const KernelPoint& i1, const KernelPoint& i2, const KernelPoint& i3, std::uint8_t axis);
MaybeSign interval_orient2d_ipoints(const IntervalPoint& p1, const IntervalPoint& p2, const IntervalPoint& p3,
                                    std::uint8_t axis);
// The part of interval_orient2d_ipoints(p1, p2, ·) that depends on p1 and p2 only, for loops that
// test many points against one edge; the points must outlive it. The test of a third point
// then gives exactly interval_orient2d_ipoints(p1, p2, p3).
struct IntervalEdge {
    const IntervalPoint* p1;
    const IntervalPoint* p2;
    std::uint8_t axis;
    Interval au, av;
};
IntervalEdge interval_edge(const IntervalPoint& p1, const IntervalPoint& p2, std::uint8_t axis);
MaybeSign interval_orient2d_edge(const IntervalEdge& e, const IntervalPoint& p3);
MaybeSign interval_orient3d_ieee(const IntervalPoint& i, const Vec3& e1, const Vec3& e2, const Vec3& e3);
MaybeSign interval_cmp_ipoints(const IntervalPoint& p1, const IntervalPoint& p2);
MaybeSign interval_cmp_xyz(const KernelPoint& a, const KernelPoint& b);
// The same with the interval forms (ilambda_of) of the implicit ones at hand; null for explicit.
MaybeSign interval_cmp_xyz_forms(const KernelPoint& a, const IntervalPoint* ia, const KernelPoint& b,
                                 const IntervalPoint* ib);
MaybeSign interval_cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir);
// The same from interval forms already at hand (interval_form of each point).
MaybeSign interval_cmp_along_ipoints(const IntervalPoint& a, const IntervalPoint& b, const Vec3& dir);

}  // namespace brisel::geometry::kernel
