#include "geometry/kernel/robust.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <gmpxx.h>

#include "geometry/kernel/rational.h"
#include "geometry/kernel/wide_int.h"

namespace brisel::geometry {

namespace {

using Vec3 = std::array<double, 3>;

constexpr double kEps = std::numeric_limits<double>::epsilon() / 2.0;  // unit roundoff 2^-53
// Forward error bounds of the plain evaluations (valid without overflow or underflow).
constexpr double kOrientBound = (3.0 + 16.0 * kEps) * kEps;
constexpr double kInCircleBound = (10.0 + 96.0 * kEps) * kEps;
constexpr double kOrient3dBound = (7.0 + 56.0 * kEps) * kEps;
// Differences outside this band could overflow or underflow in the products, where the error
// bounds no longer hold; such inputs take the exact path.
constexpr double kTiny = 1e-60;
constexpr double kHuge = 1e60;

bool safe_magnitude(double d) {
    const double m = std::fabs(d);
    return m == 0.0 || (m >= kTiny && m <= kHuge);
}

// Every finite double is an integer times a power of two: each value's 53-bit mantissa and its
// exponent, and the smallest exponent of a non-zero value (0 when all are zero).
template <std::size_t N>
int split_mantissas(const double (&values)[N], long (&mantissa)[N], int (&exponent)[N]) {
    int lowest = 0;
    bool any = false;
    for (std::size_t i = 0; i < N; ++i) {
        int e = 0;
        const double m = std::frexp(values[i], &e);
        mantissa[i] = static_cast<long>(std::ldexp(m, 53));
        exponent[i] = e - 53;
        if (mantissa[i] != 0 && (!any || exponent[i] < lowest)) {
            lowest = exponent[i];
            any = true;
        }
    }
    return lowest;
}

// Scale all of them by the smallest power present so that the determinants become integer
// arithmetic (no rational reduction).
template <std::size_t N>
void to_integers(const double (&values)[N], mpz_class (&out)[N]) {
    long mantissa[N];
    int exponent[N];
    const int lowest = split_mantissas(values, mantissa, exponent);
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = mantissa[i];
        if (mantissa[i] != 0)
            mpz_mul_2exp(out[i].get_mpz_t(), out[i].get_mpz_t(), static_cast<unsigned long>(exponent[i] - lowest));
    }
}

bool finite(const Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

using kernel::I256;
using kernel::I512;

// The scaled integers of to_integers as 512-bit values, when every one has at most 126 bits (so
// the degree-4 determinant of incircle stays in range); none otherwise.
template <std::size_t N>
std::optional<std::array<I512, N>> to_wide_integers(const double (&values)[N]) {
    long mantissa[N];
    int exponent[N];
    const int lowest = split_mantissas(values, mantissa, exponent);
    std::array<I512, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        if (mantissa[i] == 0) continue;  // zero
        const int shift = exponent[i] - lowest;
        if (shift > 126 - 53) return std::nullopt;
        // |mantissa| < 2^53, shifted left by whole limbs and a rest.
        const bool negative = mantissa[i] < 0;
        const std::uint64_t mag = static_cast<std::uint64_t>(negative ? -mantissa[i] : mantissa[i]);
        I512 v;
        const int limb = shift / 64, bit = shift % 64;
        v.limb[static_cast<std::size_t>(limb)] = mag << bit;
        if (bit != 0 && limb + 1 < 8) v.limb[static_cast<std::size_t>(limb + 1)] = mag >> (64 - bit);
        if (negative) kernel::wide_detail::negate_limbs<8>(v.limb);
        out[i] = v;
    }
    return out;
}

// sign(alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) + clift * (adx * bdy - bdx * ady))
// in overflow-checked 512-bit integers; none when a step leaves the range.
std::optional<int> incircle_wide(const std::array<I512, 8>& v) {
    using kernel::checked_add;
    using kernel::checked_mul;
    using kernel::checked_sub;
    const auto adx = checked_sub(v[0], v[6]), ady = checked_sub(v[1], v[7]);
    const auto bdx = checked_sub(v[2], v[6]), bdy = checked_sub(v[3], v[7]);
    const auto cdx = checked_sub(v[4], v[6]), cdy = checked_sub(v[5], v[7]);
    if (!adx || !ady || !bdx || !bdy || !cdx || !cdy) return std::nullopt;
    const auto lift = [](const I512& x, const I512& y) -> std::optional<I512> {
        const auto xx = checked_mul(x, x), yy = checked_mul(y, y);
        if (!xx || !yy) return std::nullopt;
        return checked_add(*xx, *yy);
    };
    const auto cross = [](const I512& p, const I512& q, const I512& r, const I512& s) -> std::optional<I512> {
        const auto ps = checked_mul(p, q), rs = checked_mul(r, s);
        if (!ps || !rs) return std::nullopt;
        return checked_sub(*ps, *rs);
    };
    const auto alift = lift(*adx, *ady), blift = lift(*bdx, *bdy), clift = lift(*cdx, *cdy);
    const auto ca = cross(*bdx, *cdy, *cdx, *bdy), cb = cross(*cdx, *ady, *adx, *cdy),
               cc = cross(*adx, *bdy, *bdx, *ady);
    if (!alift || !blift || !clift || !ca || !cb || !cc) return std::nullopt;
    const auto ta = checked_mul(*alift, *ca), tb = checked_mul(*blift, *cb), tc = checked_mul(*clift, *cc);
    if (!ta || !tb || !tc) return std::nullopt;
    const auto s = checked_add(*ta, *tb);
    if (!s) return std::nullopt;
    const auto det = checked_add(*s, *tc);
    if (!det) return std::nullopt;
    return det->sign();
}

// a - b when the subtraction is exact; none when it rounds (or overflows).
std::optional<double> exact_difference(double a, double b) {
    const double x = a - b;
    const double bv = a - x, av = x + bv;
    if (!std::isfinite(x) || (a - av) + (bv - b) != 0.0) return std::nullopt;
    return x;
}

// The 256-bit product of two unsigned 128-bit values, low limb first.
std::array<std::uint64_t, 4> mul_128(unsigned __int128 a, unsigned __int128 b) {
    using U = unsigned __int128;
    const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
    const U p00 = U{a0} * b0, p01 = U{a0} * b1, p10 = U{a1} * b0, p11 = U{a1} * b1;
    const U mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
    const U high = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return {static_cast<std::uint64_t>(p00), static_cast<std::uint64_t>(mid), static_cast<std::uint64_t>(high),
            static_cast<std::uint64_t>(high >> 64)};
}

// Exact differences of the points' coordinates, as integers scaled by the smallest power of two
// among them, when each stays below 2^62 (so products of two fit 128 bits); none otherwise. The
// scale is the same positive factor for all, so no determinant of them changes sign.
template <std::size_t N>
std::optional<std::array<__int128, N>> narrow_differences(const std::array<std::optional<double>, N>& diffs) {
    double values[N];
    for (std::size_t i = 0; i < N; ++i) {
        if (!diffs[i]) return std::nullopt;
        values[i] = *diffs[i];
    }
    long mantissa[N];
    int exponent[N];
    // Odd mantissas make the spread the smallest it can be.
    for (std::size_t i = 0; i < N; ++i) {
        int e = 0;
        const double m = std::frexp(values[i], &e);
        mantissa[i] = static_cast<long>(std::ldexp(m, 53));
        exponent[i] = e - 53;
        if (mantissa[i] == 0) continue;
        const int tz = __builtin_ctzl(static_cast<unsigned long>(mantissa[i]));
        mantissa[i] >>= tz;
        exponent[i] += tz;
    }
    int lowest = 0;
    bool any = false;
    for (std::size_t i = 0; i < N; ++i)
        if (mantissa[i] != 0 && (!any || exponent[i] < lowest)) {
            lowest = exponent[i];
            any = true;
        }
    std::array<__int128, N> v;
    for (std::size_t i = 0; i < N; ++i) {
        v[i] = 0;
        if (mantissa[i] == 0) continue;
        const int shift = exponent[i] - lowest;
        const unsigned long mag = static_cast<unsigned long>(mantissa[i] < 0 ? -mantissa[i] : mantissa[i]);
        if (shift > 62 || (shift + 64 - __builtin_clzl(mag)) > 62) return std::nullopt;
        v[i] = static_cast<__int128>(mantissa[i]) * (static_cast<__int128>(1) << shift);
    }
    return v;
}

// The common case of collinear corners on the mesh grid: the four differences against a exact
// and narrow, the determinant exact in 128 bits.
std::optional<int> orient2d_narrow(const Point2& a, const Point2& b, const Point2& c) {
    const auto v = narrow_differences<4>({exact_difference(b.x, a.x), exact_difference(b.y, a.y),
                                          exact_difference(c.x, a.x), exact_difference(c.y, a.y)});
    if (!v) return std::nullopt;
    const __int128 det = (*v)[0] * (*v)[3] - (*v)[1] * (*v)[2];
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

// The common case of cocircular facet corners: when all six differences against d are exact and
// narrow, the 2x2 terms and lifts fit 128 bits and the three products 256, so no checked wide
// arithmetic is needed. None when the differences do not qualify; the answer is the same exact
// sign otherwise.
std::optional<int> incircle_narrow(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    const auto narrow = narrow_differences<6>({exact_difference(a.x, d.x), exact_difference(a.y, d.y),
                                               exact_difference(b.x, d.x), exact_difference(b.y, d.y),
                                               exact_difference(c.x, d.x), exact_difference(c.y, d.y)});
    if (!narrow) return std::nullopt;
    const std::array<__int128, 6>& v = *narrow;
    const __int128 adx = v[0], ady = v[1], bdx = v[2], bdy = v[3], cdx = v[4], cdy = v[5];
    using U = unsigned __int128;
    const U lifts[3] = {static_cast<U>(adx * adx) + static_cast<U>(ady * ady),
                        static_cast<U>(bdx * bdx) + static_cast<U>(bdy * bdy),
                        static_cast<U>(cdx * cdx) + static_cast<U>(cdy * cdy)};
    const __int128 crosses[3] = {bdx * cdy - cdx * bdy, cdx * ady - adx * cdy, adx * bdy - bdx * ady};
    I256 sum;
    for (int k = 0; k < 3; ++k) {
        const bool negative = crosses[k] < 0;
        I256 term;
        term.limb = mul_128(lifts[k], static_cast<U>(negative ? -crosses[k] : crosses[k]));
        if (negative) kernel::wide_detail::negate_limbs<4>(term.limb);
        kernel::wide_detail::add_limbs<4>(sum.limb, sum.limb, term.limb);  // |sum| < 2^252
    }
    return sum.sign();
}

// Corners on the mesh grid that are exactly coplanar: the nine differences against d exact and
// narrow, the 2x2 minors exact in 128 bits and their products with the third column in 256, so
// the sign comes without rationals. None when the differences do not qualify.
std::optional<int> orient3d_narrow(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const auto narrow = narrow_differences<9>(
        {exact_difference(a[0], d[0]), exact_difference(a[1], d[1]), exact_difference(a[2], d[2]),
         exact_difference(b[0], d[0]), exact_difference(b[1], d[1]), exact_difference(b[2], d[2]),
         exact_difference(c[0], d[0]), exact_difference(c[1], d[1]), exact_difference(c[2], d[2])});
    if (!narrow) return std::nullopt;
    const std::array<__int128, 9>& v = *narrow;
    // rows (a, b, c) - d; |each| < 2^62, so each minor is below 2^125 and each term below 2^187.
    const __int128 minors[3] = {v[3] * v[7] - v[6] * v[4], v[6] * v[1] - v[0] * v[7], v[0] * v[4] - v[3] * v[1]};
    const __int128 column[3] = {v[2], v[5], v[8]};
    using U = unsigned __int128;
    I256 sum;
    for (int k = 0; k < 3; ++k) {
        const bool negative = (minors[k] < 0) != (column[k] < 0);
        I256 term;
        term.limb = mul_128(static_cast<U>(minors[k] < 0 ? -minors[k] : minors[k]),
                            static_cast<U>(column[k] < 0 ? -column[k] : column[k]));
        if (negative) kernel::wide_detail::negate_limbs<4>(term.limb);
        kernel::wide_detail::add_limbs<4>(sum.limb, sum.limb, term.limb);  // |sum| < 2^189
    }
    return sum.sign();
}

}  // namespace

int orient2d_exact(const Point2& a, const Point2& b, const Point2& c) {
    if (!finite(a) || !finite(b) || !finite(c)) return 0;  // outside the contract; never trap
    if (const auto s = orient2d_narrow(a, b, c)) return *s;
    mpz_class v[6];
    to_integers({a.x, a.y, b.x, b.y, c.x, c.y}, v);
    const mpz_class det = (v[2] - v[0]) * (v[5] - v[1]) - (v[3] - v[1]) * (v[4] - v[0]);
    return sgn(det);
}

int orient2d(const Point2& a, const Point2& b, const Point2& c) {
    const double abx = b.x - a.x, aby = b.y - a.y, acx = c.x - a.x, acy = c.y - a.y;
    if (safe_magnitude(abx) && safe_magnitude(aby) && safe_magnitude(acx) && safe_magnitude(acy)) {
        const double left = abx * acy;
        const double right = aby * acx;
        const double det = left - right;
        const double bound = kOrientBound * (std::fabs(left) + std::fabs(right));
        if (det > bound) return 1;
        if (-det > bound) return -1;
        if (left == 0.0 && right == 0.0) return 0;
    }
    return orient2d_exact(a, b, c);
}

int incircle_exact(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    if (!finite(a) || !finite(b) || !finite(c) || !finite(d)) return 0;  // outside the contract
    if (const auto s = incircle_narrow(a, b, c, d)) return *s;
    // The same exact integers in fixed-width arithmetic first; GMP where they do not fit.
    if (const auto w = to_wide_integers({a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y}))
        if (const auto s = incircle_wide(*w)) return *s;
    mpz_class v[8];
    to_integers({a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y}, v);
    const mpz_class adx = v[0] - v[6], ady = v[1] - v[7];
    const mpz_class bdx = v[2] - v[6], bdy = v[3] - v[7];
    const mpz_class cdx = v[4] - v[6], cdy = v[5] - v[7];
    const mpz_class alift = adx * adx + ady * ady;
    const mpz_class blift = bdx * bdx + bdy * bdy;
    const mpz_class clift = cdx * cdx + cdy * cdy;
    const mpz_class det = alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
                          clift * (adx * bdy - bdx * ady);
    return sgn(det);
}

int incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    const double adx = a.x - d.x, ady = a.y - d.y;
    const double bdx = b.x - d.x, bdy = b.y - d.y;
    const double cdx = c.x - d.x, cdy = c.y - d.y;
    if (safe_magnitude(adx) && safe_magnitude(ady) && safe_magnitude(bdx) && safe_magnitude(bdy) &&
        safe_magnitude(cdx) && safe_magnitude(cdy)) {
        const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
        const double cdxady = cdx * ady, adxcdy = adx * cdy;
        const double adxbdy = adx * bdy, bdxady = bdx * ady;
        const double alift = adx * adx + ady * ady;
        const double blift = bdx * bdx + bdy * bdy;
        const double clift = cdx * cdx + cdy * cdy;
        const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
        const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                                 (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                                 (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
        const double bound = kInCircleBound * permanent;
        if (det > bound) return 1;
        if (-det > bound) return -1;
        if (permanent == 0.0) return 0;
    }
    return incircle_exact(a, b, c, d);
}

int orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const Vec3* rows[3] = {&a, &b, &c};
    const double r[3][3] = {{a[0] - d[0], a[1] - d[1], a[2] - d[2]},
                            {b[0] - d[0], b[1] - d[1], b[2] - d[2]},
                            {c[0] - d[0], c[1] - d[1], c[2] - d[2]}};
    // The filter's bound assumes no underflow or overflow in the products of three differences:
    // each is zero or within 2^-320 .. 2^320 (which also fails infinities and NaN). A
    // magnitude's bits order as its value does (NaN above infinity): the largest bits must stay
    // below 2^320's and the smallest nonzero ones above 2^-320's (zero wraps to the top).
    constexpr std::uint64_t kLow = std::uint64_t{1023 - 320} << 52, kHigh = std::uint64_t{1023 + 320} << 52;
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x) & 0x7FFF'FFFF'FFFF'FFFFull; };
    const std::uint64_t m[9] = {bits(r[0][0]), bits(r[0][1]), bits(r[0][2]), bits(r[1][0]), bits(r[1][1]),
                                bits(r[1][2]), bits(r[2][0]), bits(r[2][1]), bits(r[2][2])};
    const auto max3 = [](std::uint64_t x, std::uint64_t y, std::uint64_t z) { return std::max(std::max(x, y), z); };
    const auto min3 = [](std::uint64_t x, std::uint64_t y, std::uint64_t z) { return std::min(std::min(x, y), z); };
    const std::uint64_t largest = max3(max3(m[0], m[1], m[2]), max3(m[3], m[4], m[5]), max3(m[6], m[7], m[8]));
    const std::uint64_t smallest = min3(min3(m[0] - 1, m[1] - 1, m[2] - 1), min3(m[3] - 1, m[4] - 1, m[5] - 1),
                                        min3(m[6] - 1, m[7] - 1, m[8] - 1));
    const bool filter = largest < kHigh && smallest >= kLow;
    if (filter) {
        const double bc = r[1][0] * r[2][1], cb = r[2][0] * r[1][1];
        const double ca = r[2][0] * r[0][1], ac = r[0][0] * r[2][1];
        const double ab = r[0][0] * r[1][1], ba = r[1][0] * r[0][1];
        const double det = r[0][2] * (bc - cb) + r[1][2] * (ca - ac) + r[2][2] * (ab - ba);
        const double permanent = (std::fabs(bc) + std::fabs(cb)) * std::fabs(r[0][2]) +
                                 (std::fabs(ca) + std::fabs(ac)) * std::fabs(r[1][2]) +
                                 (std::fabs(ab) + std::fabs(ba)) * std::fabs(r[2][2]);
        if (std::fabs(det) > kOrient3dBound * permanent) return det < 0 ? -1 : 1;
        if (permanent == 0.0) return 0;
    }
    if (const auto s = orient3d_narrow(a, b, c, d)) return *s;
    kernel::RationalVec q[3];
    const kernel::RationalVec rd = kernel::rational_coords(d);
    for (int i = 0; i < 3; ++i) q[i] = kernel::rational_sub3(kernel::rational_coords(*rows[i]), rd);
    return mpq_sgn(kernel::rational_det3(q[0], q[1], q[2]).get_mpq_t());
}

}  // namespace brisel::geometry
