/*
 * Evaluates orientation and ordering predicates on explicit and implicit points in fixed-width
 * integers. A predicate turns its implicit points into homogeneous (x, y, z, w) form with
 * fixed_lambda_of, multiplies everything through by the w values so that no division is needed,
 * and lets corrected take out the sign those w values brought in. The _h variants start from forms
 * already computed. Those forms must come from the same stage: the Point type depends on the width
 * alone, so the compiler does not notice a form on the 2^16 grid passed to a 2^36 stage.
 */
#include "geometry/kernel/fixed_stage.h"

#include <cmath>

namespace brisel::geometry::kernel {

// Unwraps an optional intermediate, declining the whole operation at the first failure.
#define KTRY(name, expr)        \
    auto name##_opt = (expr);   \
    if (!name##_opt) return {}; \
    const auto& name = *name##_opt

namespace {

// Sign correction: Zero when a named denominator is zero, else sign(D) flipped once per negative one.
template <int N>
MaybeSign corrected(const WideInt<N>& d, std::initializer_list<const WideInt<N>*> dens) {
    // D is the wanted quantity times the product of dens, so two negative ones cancel. For D = -2
    // with a single w of -2 the answer is Positive. A value is returned on every path, which is
    // why the comparisons below dereference the result unchecked.
    bool flip = false;
    for (const WideInt<N>* w : dens) {
        if (w->is_zero()) return Sign::Zero;
        if (w->is_negative()) flip = !flip;
    }
    const Sign s = sign_of_int(d.sign());
    return flip ? opposite(s) : s;
}

// a*b - c*d, products first in that order.
template <int N>
std::optional<WideInt<N>> mul_sub(const WideInt<N>& a, const WideInt<N>& b, const WideInt<N>& c, const WideInt<N>& d) {
    // Each product has to fit by itself: an overflow in one declines even when the difference
    // would fit.
    KTRY(p, checked_mul(a, b));
    KTRY(q, checked_mul(c, d));
    return checked_sub(p, q);
}

// The LinePlane form in 128-bit integers when the line direction and the plane's edges are
// small (below 2^40 on the grid, as for any model of ordinary size): every value then stays far
// inside 256 bits, so the checked evaluation computes these same integers.
using i128 = __int128;
using u128 = unsigned __int128;

// With steps below 2^k the bounds further down are 2^(2k+1) for n and 2^(3k+3) for w and t. At k =
// 40 that is 2^123; at k = 42 it would be 2^129, too much for i128 and for mul_wide.
constexpr std::int64_t kSmallStep = std::int64_t{1} << 40;

// a * b as a 256-bit integer; |a| < 2^127.
WideInt<4> mul_wide(i128 a, std::int64_t b) {
    // Works on magnitudes and negates at the end. Subtracting from an unsigned zero also gives the
    // right magnitude for the smallest int64, where -b would overflow.
    const bool neg = (a < 0) != (b < 0);
    const u128 ua = a < 0 ? u128(0) - u128(a) : u128(a);
    const std::uint64_t ub = b < 0 ? std::uint64_t(0) - std::uint64_t(b) : std::uint64_t(b);
    // With ua split into 64-bit halves the product is lo + hi * 2^64. mid adds the two overlapping
    // parts, and its carry goes into the third limb. The magnitude stays below 2^127 * 2^63 =
    // 2^190, so the third limb cannot overflow and the fourth is 0 before negation.
    const u128 lo = u128(std::uint64_t(ua)) * ub, hi = u128(std::uint64_t(ua >> 64)) * ub;
    const u128 mid = (lo >> 64) + std::uint64_t(hi);
    WideInt<4> r;
    r.limb = {std::uint64_t(lo), std::uint64_t(mid), std::uint64_t(hi >> 64) + std::uint64_t(mid >> 64), 0};
    if (neg) wide_detail::negate_limbs<4>(r.limb);
    return r;
}

// Sign extension: the two upper limbs repeat the sign bit, so -1 becomes four limbs of ones.
WideInt<4> from_i128(i128 v) {
    WideInt<4> r;
    const std::uint64_t ext = v < 0 ? ~std::uint64_t{0} : 0;
    r.limb = {std::uint64_t(u128(v)), std::uint64_t(u128(v) >> 64), ext, ext};
    return r;
}

// Expects P, Q, A, B, C in that order: the line through P and Q, and the plane through A, B and C.
// An empty result means only that some difference was too large, not that the stage declines.
std::optional<HomogeneousPoint<4>> small_line_plane(const IVec3<4> (&pt)[5]) {
    std::int64_t v[5][3];
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 3; ++k) v[i][k] = pt[i][k].low_i64();  // grid integers fit
    // Two grid integers can lie 1.8e19 apart, beyond int64, so the difference is taken in 128 bits
    // and narrowed only once it is known to be small.
    const auto step = [](std::int64_t x, std::int64_t y, std::int64_t& out) {
        const i128 d = i128(x) - y;
        if (d >= kSmallStep || d <= -kSmallStep) return false;
        out = std::int64_t(d);
        return true;
    };
    std::int64_t d[3], e1[3], e2[3], r[3];
    for (int k = 0; k < 3; ++k)
        if (!step(v[1][k], v[0][k], d[k]) || !step(v[3][k], v[2][k], e1[k]) || !step(v[4][k], v[2][k], e2[k]) ||
            !step(v[0][k], v[2][k], r[k]))
            return std::nullopt;
    // n = e1 x e2 below 2^81, w = d . n and t = r . n below 2^123.
    const i128 n[3] = {i128(e1[1]) * e2[2] - i128(e1[2]) * e2[1], i128(e1[2]) * e2[0] - i128(e1[0]) * e2[2],
                       i128(e1[0]) * e2[1] - i128(e1[1]) * e2[0]};
    const i128 w = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    const i128 t = r[0] * n[0] + r[1] * n[1] + r[2] * n[2];
    HomogeneousPoint<4> h;
    WideInt<4>* out[3] = {&h.x, &h.y, &h.z};
    // The point P - (t / w) d, put over the denominator w. w * P stays below 2^186 and t * d below
    // 2^163, so the unchecked limb subtraction cannot overflow.
    for (int k = 0; k < 3; ++k) {
        WideInt<4> diff;
        wide_detail::sub_limbs<4>(diff.limb, mul_wide(w, v[0][k]).limb, mul_wide(t, d[k]).limb);
        *out[k] = diff;
    }
    // w keeps its sign and may be 0, when the line is parallel to the plane or A, B and C are
    // collinear. Such a form is still returned, and corrected handles it later.
    h.w = from_i128(w);
    return h;
}

}  // namespace

template <int N>
std::optional<IVec3<N>> checked_sub3(const IVec3<N>& a, const IVec3<N>& b) {
    KTRY(x, checked_sub(a[0], b[0]));
    KTRY(y, checked_sub(a[1], b[1]));
    KTRY(z, checked_sub(a[2], b[2]));
    return IVec3<N>{x, y, z};
}

// Computes a . (b x c), with X, Y and Z the components of b x c. Exchanging two arguments flips
// the sign, so the row order at the call sites matters. An overflowing partial sum declines even
// if the full determinant would fit.
template <int N>
std::optional<WideInt<N>> checked_det3(const IVec3<N>& a, const IVec3<N>& b, const IVec3<N>& c) {
    KTRY(X, mul_sub(b[1], c[2], b[2], c[1]));
    KTRY(Y, mul_sub(b[2], c[0], b[0], c[2]));
    KTRY(Z, mul_sub(b[0], c[1], b[1], c[0]));
    KTRY(ax, checked_mul(a[0], X));
    KTRY(ay, checked_mul(a[1], Y));
    KTRY(s, checked_add(ax, ay));
    KTRY(az, checked_mul(a[2], Z));
    return checked_add(s, az);
}

// Multiplying by a power of two does not round here, so the test for a whole number is a test of x
// itself. On the 2^16 grid 0.5 becomes 32768, while 0.1 gives about 6553.6 and declines. The limit
// 9e18 lies below 2^63, which keeps the cast defined; it allows coordinates up to about 1.4e14 on
// the 2^16 grid but only 1.3e8 on the 2^36 grid.
template <int N, int S>
std::optional<WideInt<N>> FixedStage<N, S>::scale_coord(double x) {
    const double v = x * kScale;
    if (!(std::fabs(v) < 9e18)) return std::nullopt;  // also NaN and infinities
    if (v != std::trunc(v)) return std::nullopt;
    return Int::from_i64(static_cast<std::int64_t>(v));
}

template <int N, int S>
auto FixedStage<N, S>::fixed_explicit(const Vec3& p) -> std::optional<Vec> {
    KTRY(x, scale_coord(p[0]));
    KTRY(y, scale_coord(p[1]));
    KTRY(z, scale_coord(p[2]));
    return Vec{x, y, z};
}

// The normal is (b - a) x (c - a) and o is its dot product with a. Collinear points give a zero
// normal and o = 0, which is not rejected here. o carries one more factor of the grid scale than
// n, so solving for X yields grid units.
template <int N, int S>
std::optional<IntegerPlane<N>> FixedStage<N, S>::fixed_plane(const Vec3& a, const Vec3& b, const Vec3& c) {
    KTRY(A, fixed_explicit(a));
    KTRY(B, fixed_explicit(b));
    KTRY(e1, checked_sub3<N>(B, A));
    KTRY(C, fixed_explicit(c));
    KTRY(e2, checked_sub3<N>(C, A));
    KTRY(nx, mul_sub(e1[1], e2[2], e1[2], e2[1]));
    KTRY(ny, mul_sub(e1[2], e2[0], e1[0], e2[2]));
    KTRY(nz, mul_sub(e1[0], e2[1], e1[1], e2[0]));
    KTRY(px, checked_mul(nx, A[0]));
    KTRY(py, checked_mul(ny, A[1]));
    KTRY(s, checked_add(px, py));
    KTRY(pz, checked_mul(nz, A[2]));
    KTRY(o, checked_add(s, pz));
    return IntegerPlane<N>{{nx, ny, nz}, o};
}

// Explicit points get w = 1. An implicit point needs all its defining points on the grid, even
// though its own position may lie off it.
template <int N, int S>
auto FixedStage<N, S>::fixed_lambda_of(const KernelPoint& kp) -> std::optional<Point> {
    if (kp.is_explicit()) {
        KTRY(e, fixed_explicit({kp.v[0], kp.v[1], kp.v[2]}));
        return Point{e[0], e[1], e[2], Int::from_i64(1)};
    }
    if (kp.kind == KernelPointKind::LinePlane) {
        Vec pt[5];
        for (int i = 0; i < 5; ++i) {
            KTRY(e, fixed_explicit(kp.payload_point(i)));
            pt[i] = e;
        }
        // Only the four-limb stages can use the shortcut, since it builds a HomogeneousPoint<4>.
        // If it has no result, the checked evaluation below still runs.
        if constexpr (N == 4)
            if (auto h = small_line_plane(pt)) return h;
        // Example in grid units: P = (0,0,6), Q = (0,0,2), and the plane through (0,0,1), (1,0,1),
        // (0,1,1). Then d = (0,0,-4), the normal is (0,0,1), w = -4 and t = 5, so Z = -4 * 6 - 5 *
        // -4 = -4 and Z / w = 1, the height of the plane.
        const Vec &P = pt[0], &Q = pt[1], &A = pt[2], &B = pt[3], &C = pt[4];
        KTRY(d, checked_sub3<N>(Q, P));
        KTRY(e1, checked_sub3<N>(B, A));
        KTRY(e2, checked_sub3<N>(C, A));
        KTRY(r, checked_sub3<N>(P, A));
        KTRY(w, checked_det3<N>(d, e1, e2));
        KTRY(t, checked_det3<N>(r, e1, e2));
        KTRY(X, mul_sub(w, P[0], t, d[0]));
        KTRY(Y, mul_sub(w, P[1], t, d[1]));
        KTRY(Z, mul_sub(w, P[2], t, d[2]));
        return Point{X, Y, Z, w};
    }
    // What remains is the form given by three planes, each stored as three consecutive points.
    IntegerPlane<N> pl[3];
    for (int k = 0; k < 3; ++k) {
        KTRY(p, fixed_plane(kp.payload_point(3 * k), kp.payload_point(3 * k + 1), kp.payload_point(3 * k + 2)));
        pl[k] = p;
    }
    // Cramer's rule: replacing column 0, 1 or 2 of the normals by the offsets gives the numerator
    // of x, y or z, and -1 replaces none and gives w. For the planes x = 2, y = 3, z = 4 with unit
    // normals, w = 1 and X = 2.
    auto row = [&](int k, int replaced) {
        Vec r = pl[k].n;
        if (replaced >= 0) r[replaced] = pl[k].o;
        return r;
    };
    KTRY(w, checked_det3<N>(row(0, -1), row(1, -1), row(2, -1)));
    KTRY(X, checked_det3<N>(row(0, 0), row(1, 0), row(2, 0)));
    KTRY(Y, checked_det3<N>(row(0, 1), row(1, 1), row(2, 1)));
    KTRY(Z, checked_det3<N>(row(0, 2), row(1, 2), row(2, 2)));
    return Point{X, Y, Z, w};
}

// Declines if either form does not fit this stage, before c is looked at.
template <int N, int S>
MaybeSign FixedStage<N, S>::fixed_orient2d_iie(const KernelPoint& p1, const KernelPoint& p2, const Vec3& c,
                                               std::uint8_t axis) {
    KTRY(h1, fixed_lambda_of(p1));
    KTRY(h2, fixed_lambda_of(p2));
    return orient2d_iie_h(h1, h2, c, axis);
}

// Au and Av are w1 * (p1 - c), Bu and Bv are w2 * (p2 - c), so D is the orientation times w1 * w2
// and both denominators go to corrected.
template <int N, int S>
MaybeSign FixedStage<N, S>::orient2d_iie_h(const Point& h1, const Point& h2, const Vec3& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    KTRY(C, fixed_explicit(c));
    KTRY(m1, checked_mul(h1.w, C[u]));
    KTRY(m2, checked_mul(h1.w, C[v]));
    KTRY(m3, checked_mul(h2.w, C[u]));
    KTRY(m4, checked_mul(h2.w, C[v]));
    KTRY(Au, checked_sub(h1.coord(u), m1));
    KTRY(Av, checked_sub(h1.coord(v), m2));
    KTRY(Bu, checked_sub(h2.coord(u), m3));
    KTRY(Bv, checked_sub(h2.coord(v), m4));
    KTRY(D, mul_sub(Au, Bv, Av, Bu));
    return corrected<N>(D, {&h1.w, &h2.w});
}

template <int N, int S>
MaybeSign FixedStage<N, S>::fixed_orient2d_iii(const KernelPoint& p1, const KernelPoint& p2, const KernelPoint& p3,
                                               std::uint8_t axis) {
    KTRY(h1, fixed_lambda_of(p1));
    KTRY(h2, fixed_lambda_of(p2));
    KTRY(h3, fixed_lambda_of(p3));
    return orient2d_iii_h(h1, h2, h3, axis);
}

// Both edge vectors start at p1: a is w1 * w2 * (p2 - p1) and b is w1 * w3 * (p3 - p1). D
// therefore contains w1 squared, which cannot change the sign, so h1.w is left out of the
// correction. If h1.w is 0, the two products in D cancel and the answer is Zero anyway.
template <int N, int S>
MaybeSign FixedStage<N, S>::orient2d_iii_h(const Point& h1, const Point& h2, const Point& h3, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    KTRY(au, mul_sub(h1.w, h2.coord(u), h2.w, h1.coord(u)));
    KTRY(av, mul_sub(h1.w, h2.coord(v), h2.w, h1.coord(v)));
    KTRY(bu, mul_sub(h1.w, h3.coord(u), h3.w, h1.coord(u)));
    KTRY(bv, mul_sub(h1.w, h3.coord(v), h3.w, h1.coord(v)));
    KTRY(D, mul_sub(au, bv, av, bu));
    return corrected<N>(D, {&h2.w, &h3.w});
}

template <int N, int S>
MaybeSign FixedStage<N, S>::fixed_orient2d_iee(const KernelPoint& p1, const Vec3& b, const Vec3& c, std::uint8_t axis) {
    KTRY(h1, fixed_lambda_of(p1));
    return orient2d_iee_h(h1, b, c, axis);
}

// Only p1 brings in a denominator; the edge b - c is a plain grid difference, so D is the
// orientation times w1.
template <int N, int S>
MaybeSign FixedStage<N, S>::orient2d_iee_h(const Point& h1, const Vec3& b, const Vec3& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    KTRY(B, fixed_explicit(b));
    KTRY(C, fixed_explicit(c));
    KTRY(m1, checked_mul(h1.w, C[u]));
    KTRY(m2, checked_mul(h1.w, C[v]));
    KTRY(Au, checked_sub(h1.coord(u), m1));
    KTRY(Av, checked_sub(h1.coord(v), m2));
    KTRY(dv, checked_sub(B[v], C[v]));
    KTRY(du, checked_sub(B[u], C[u]));
    KTRY(D, mul_sub(Au, dv, Av, du));
    return corrected<N>(D, {&h1.w});
}

// The rows are w1 * (p1 - d), b - d and c - d. Moving d to the origin reduces the 4 x 4
// determinant to a 3 x 3 one that is scaled by w1 alone.
template <int N, int S>
MaybeSign FixedStage<N, S>::fixed_orient3d_ieee(const KernelPoint& p1, const Vec3& b, const Vec3& c, const Vec3& d) {
    KTRY(h1, fixed_lambda_of(p1));
    KTRY(B, fixed_explicit(b));
    KTRY(C, fixed_explicit(c));
    KTRY(Dp, fixed_explicit(d));
    KTRY(mx, checked_mul(h1.w, Dp[0]));
    KTRY(my, checked_mul(h1.w, Dp[1]));
    KTRY(mz, checked_mul(h1.w, Dp[2]));
    KTRY(ax, checked_sub(h1.x, mx));
    KTRY(ay, checked_sub(h1.y, my));
    KTRY(az, checked_sub(h1.z, mz));
    KTRY(r2, checked_sub3<N>(B, Dp));
    KTRY(r3, checked_sub3<N>(C, Dp));
    KTRY(D, checked_det3<N>(Vec{ax, ay, az}, r2, r3));
    return corrected<N>(D, {&h1.w});
}

// Compares x, then y, then z, and stops at the first difference. Between explicit points a
// coordinate is scaled only when reached, so an off-grid z does not matter once x differs.
template <int N, int S>
MaybeSign FixedStage<N, S>::fixed_cmp_xyz(const KernelPoint& p1, const KernelPoint& p2) {
    if (p1.is_explicit() && p2.is_explicit()) {
        for (int i = 0; i < 3; ++i) {
            KTRY(a, scale_coord(p1.v[i]));
            KTRY(b, scale_coord(p2.v[i]));
            KTRY(d, checked_sub(a, b));
            if (!d.is_zero()) return d.is_negative() ? kLess : kGreater;
        }
        return kEqual;
    }
    if (p1.is_implicit() && p2.is_explicit()) {
        KTRY(h1, fixed_lambda_of(p1));
        return cmp_xyz_ie_h(h1, p2);
    }
    if (p1.is_explicit()) {
        KTRY(h2, fixed_lambda_of(p2));
        return cmp_xyz_ei_h(p1, h2);
    }
    KTRY(h1, fixed_lambda_of(p1));
    KTRY(h2, fixed_lambda_of(p2));
    return cmp_xyz_ii_h(h1, h2);
}

// D is w1 * (p1 - p2) in one coordinate. With w1 = -2, x = -6 (the position 3) and b = 2, D = -6 +
// 4 = -2, and the flip makes it Positive: p1 is greater.
template <int N, int S>
MaybeSign FixedStage<N, S>::cmp_xyz_ie_h(const Point& h1, const KernelPoint& p2) {
    for (int i = 0; i < 3; ++i) {
        KTRY(b, scale_coord(p2.v[i]));
        KTRY(m, checked_mul(h1.w, b));
        KTRY(D, checked_sub(h1.coord(i), m));
        const Sign s = *corrected<N>(D, {&h1.w});
        if (s != kEqual) return s;
    }
    return kEqual;
}

// Mirrors cmp_xyz_ie_h with the subtraction reversed, so the result still describes p1 relative to
// p2.
template <int N, int S>
MaybeSign FixedStage<N, S>::cmp_xyz_ei_h(const KernelPoint& p1, const Point& h2) {
    for (int i = 0; i < 3; ++i) {
        KTRY(a, scale_coord(p1.v[i]));
        KTRY(m, checked_mul(a, h2.w));
        KTRY(D, checked_sub(m, h2.coord(i)));
        const Sign s = *corrected<N>(D, {&h2.w});
        if (s != kEqual) return s;
    }
    return kEqual;
}

// Cross-multiplying gives w1 * w2 * (p1 - p2) for each coordinate, which avoids dividing by either
// w.
template <int N, int S>
MaybeSign FixedStage<N, S>::cmp_xyz_ii_h(const Point& h1, const Point& h2) {
    for (int i = 0; i < 3; ++i) {
        KTRY(D, mul_sub(h1.coord(i), h2.w, h2.coord(i), h1.w));
        const Sign s = *corrected<N>(D, {&h1.w, &h2.w});
        if (s != kEqual) return s;
    }
    return kEqual;
}

template <int N, int S>
MaybeSign FixedStage<N, S>::fixed_cmp_along(const KernelPoint& p1, const KernelPoint& p2, const Vec3& dir) {
    KTRY(h1, fixed_lambda_of(p1));
    KTRY(h2, fixed_lambda_of(p2));
    return cmp_along_h(h1, h2, dir);
}

// Positive when p1 lies further along dir. dir need not have unit length, but its components must
// be on the grid too: (1, 1, 0) works, whereas a component of 0.6 declines.
template <int N, int S>
MaybeSign FixedStage<N, S>::cmp_along_h(const Point& h1, const Point& h2, const Vec3& dir) {
    KTRY(dv, fixed_explicit(dir));
    auto dot = [&](const Point& h) -> std::optional<Int> {
        KTRY(a, checked_mul(h.x, dv[0]));
        KTRY(b, checked_mul(h.y, dv[1]));
        KTRY(s, checked_add(a, b));
        KTRY(c, checked_mul(h.z, dv[2]));
        return checked_add(s, c);
    };
    KTRY(s1, dot(h1));
    KTRY(s2, dot(h2));
    KTRY(D, mul_sub(s1, h2.w, s2, h1.w));
    return corrected<N>(D, {&h1.w, &h2.w});
}

// The template bodies live in this file, so each width used by a stage needs its own instantiation
// here. Stages of equal width share them.
template std::optional<IVec3<4>> checked_sub3<4>(const IVec3<4>&, const IVec3<4>&);
template std::optional<IVec3<8>> checked_sub3<8>(const IVec3<8>&, const IVec3<8>&);
template std::optional<IVec3<16>> checked_sub3<16>(const IVec3<16>&, const IVec3<16>&);
template std::optional<IVec3<32>> checked_sub3<32>(const IVec3<32>&, const IVec3<32>&);
template std::optional<WideInt<4>> checked_det3<4>(const IVec3<4>&, const IVec3<4>&, const IVec3<4>&);
template std::optional<WideInt<8>> checked_det3<8>(const IVec3<8>&, const IVec3<8>&, const IVec3<8>&);
template std::optional<WideInt<16>> checked_det3<16>(const IVec3<16>&, const IVec3<16>&, const IVec3<16>&);
template std::optional<WideInt<32>> checked_det3<32>(const IVec3<32>&, const IVec3<32>&, const IVec3<32>&);

// These match the extern template declarations in the header. A stage added there also needs a
// line here, or its users will not link.
template struct FixedStage<4, 16>;
template struct FixedStage<8, 16>;
template struct FixedStage<16, 16>;
template struct FixedStage<4, 36>;
template struct FixedStage<8, 36>;
template struct FixedStage<16, 36>;
template struct FixedStage<32, 36>;

}  // namespace brisel::geometry::kernel
