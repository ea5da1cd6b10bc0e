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

// The arithmetic one double at a time: what targets without SSE2 use, the path of a NaN product,
// and the reference the two-lane forms below must match bit for bit. After widening, a bound of
// either zero becomes the same smallest subnormal, so a min or max that picks -0 or +0 of a tie
// gives the same interval.
[[gnu::always_inline]] inline Interval widen_portable(double lo, double hi) { return {next_down(lo), next_up(hi)}; }
[[gnu::always_inline]] inline Interval add_portable(const Interval& a, const Interval& b) {
    return widen_portable(a.lo + b.lo, a.hi + b.hi);
}
[[gnu::always_inline]] inline Interval sub_portable(const Interval& a, const Interval& b) {
    return widen_portable(a.lo - b.hi, a.hi - b.lo);
}
[[gnu::always_inline]] inline Interval scale_portable(double v, const Interval& a) {
    const double p = v * a.lo, q = v * a.hi;
    if (p == p && q == q) return widen_portable(p < q ? p : q, p > q ? p : q);
    return widen_portable(min_nn(p, q), max_nn(p, q));
}
[[gnu::always_inline]] inline Interval mul_portable(const Interval& a, const Interval& b) {
    const double p1 = a.lo * b.lo, p2 = a.lo * b.hi, p3 = a.hi * b.lo, p4 = a.hi * b.hi;
    // A NaN product makes the sum NaN (an overflowing sum only sends a NaN-free case the long way).
    const double sum = (p1 + p2) + (p3 + p4);
    if (sum == sum) {
        const double l12 = p1 < p2 ? p1 : p2, l34 = p3 < p4 ? p3 : p4;
        const double h12 = p1 > p2 ? p1 : p2, h34 = p3 > p4 ? p3 : p4;
        return widen_portable(l12 < l34 ? l12 : l34, h12 > h34 ? h12 : h34);
    }
    return widen_portable(min_nn(min_nn(p1, p2), min_nn(p3, p4)), max_nn(max_nn(p1, p2), max_nn(p3, p4)));
}

#if defined(__SSE2__)
// Intervals as (lo, hi) in the two lanes of one register.
[[gnu::always_inline]] inline __m128d lanes_of(const Interval& a) { return _mm_set_pd(a.hi, a.lo); }
[[gnu::always_inline]] inline Interval interval_of(__m128d v) {
    Interval r;
    _mm_storel_pd(&r.lo, v);
    _mm_storeh_pd(&r.hi, v);
    return r;
}
// next_up on each lane, on the bit patterns as next_up does: a finite non-zero value steps one
// unit away from or towards zero, a zero becomes the smallest subnormal, NaN and +inf stay.
[[gnu::always_inline]] inline __m128d next_up_lanes(__m128d v) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d up = _mm_and_pd(_mm_cmpgt_pd(v, zero),
                                  _mm_cmplt_pd(v, _mm_set1_pd(std::numeric_limits<double>::infinity())));
    const __m128d down = _mm_cmplt_pd(v, zero);
    // The masks are -1 where set: the pattern grows by one above zero and shrinks by one below.
    __m128i bits = _mm_sub_epi64(_mm_castpd_si128(v), _mm_castpd_si128(up));
    bits = _mm_add_epi64(bits, _mm_castpd_si128(down));
    const __m128i at_zero = _mm_castpd_si128(_mm_cmpeq_pd(v, zero));
    bits = _mm_or_si128(_mm_andnot_si128(at_zero, bits), _mm_and_si128(at_zero, _mm_set1_epi64x(1)));
    return _mm_castsi128_pd(bits);
}
// (next_down(lo), next_up(hi)): next_down(x) is -next_up(-x), and flipping a sign bit twice
// gives a NaN back unchanged.
[[gnu::always_inline]] inline __m128d widen_lanes(__m128d v) {
    const __m128d low_sign = _mm_set_pd(0.0, -0.0);
    return _mm_xor_pd(next_up_lanes(_mm_xor_pd(v, low_sign)), low_sign);
}
[[gnu::always_inline]] inline bool any_nan(__m128d v) { return _mm_movemask_pd(_mm_cmpunord_pd(v, v)) != 0; }
// (min of both lanes, max of both lanes) of two NaN-free registers.
[[gnu::always_inline]] inline __m128d bounds_of(__m128d x, __m128d y) {
    const __m128d lo = _mm_min_pd(x, y), hi = _mm_max_pd(x, y);
    return _mm_unpacklo_pd(_mm_min_sd(lo, _mm_unpackhi_pd(lo, lo)), _mm_max_sd(hi, _mm_unpackhi_pd(hi, hi)));
}
#endif

}  // namespace interval_detail

#if defined(__SSE2__)
[[gnu::always_inline]] inline Interval iv_widen(double lo, double hi) {
    return interval_detail::interval_of(interval_detail::widen_lanes(_mm_set_pd(hi, lo)));
}
[[gnu::always_inline]] inline Interval iv_diff(double a, double b) {  // widened a - b
    return interval_detail::interval_of(interval_detail::widen_lanes(_mm_set1_pd(a - b)));
}
[[gnu::always_inline]] inline Interval iv_add(const Interval& a, const Interval& b) {
    using namespace interval_detail;
    return interval_of(widen_lanes(_mm_add_pd(lanes_of(a), lanes_of(b))));
}
[[gnu::always_inline]] inline Interval iv_sub(const Interval& a, const Interval& b) {
    using namespace interval_detail;
    return interval_of(widen_lanes(_mm_sub_pd(lanes_of(a), _mm_set_pd(b.lo, b.hi))));
}
[[gnu::always_inline]] inline Interval iv_scale(double v, const Interval& a) {  // v times [a]
    using namespace interval_detail;
    const __m128d p = _mm_mul_pd(_mm_set1_pd(v), lanes_of(a));
    if (any_nan(p)) return scale_portable(v, a);
    return interval_of(widen_lanes(bounds_of(p, _mm_shuffle_pd(p, p, 1))));
}
[[gnu::always_inline]] inline Interval iv_mul(const Interval& a, const Interval& b) {
    using namespace interval_detail;
    const __m128d bv = lanes_of(b);
    const __m128d p12 = _mm_mul_pd(_mm_set1_pd(a.lo), bv), p34 = _mm_mul_pd(_mm_set1_pd(a.hi), bv);
    // A NaN product, or two opposite infinities, take the long way (the same bounds without NaN).
    if (any_nan(_mm_add_pd(p12, p34))) return mul_portable(a, b);
    return interval_of(widen_lanes(bounds_of(p12, p34)));
}
#else
inline Interval iv_widen(double lo, double hi) { return interval_detail::widen_portable(lo, hi); }
inline Interval iv_diff(double a, double b) {  // widened a - b
    const double d = a - b;
    return interval_detail::widen_portable(d, d);
}
inline Interval iv_add(const Interval& a, const Interval& b) { return interval_detail::add_portable(a, b); }
inline Interval iv_sub(const Interval& a, const Interval& b) { return interval_detail::sub_portable(a, b); }
inline Interval iv_scale(double v, const Interval& a) { return interval_detail::scale_portable(v, a); }
inline Interval iv_mul(const Interval& a, const Interval& b) { return interval_detail::mul_portable(a, b); }
#endif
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
