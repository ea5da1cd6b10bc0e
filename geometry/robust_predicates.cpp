/*
 * Decides the signs of the orientation and in-circle determinants so that rounding cannot flip
 * them. orient2d and incircle evaluate in doubles first and accept the sign when it clears an
 * error bound; otherwise they call their exact counterparts. Those bring all coordinates to big
 * integers on one common power-of-two scale through to_integers and take the sign of the integer
 * determinant, which a positive scale leaves unchanged.
 */
#include "geometry/robust_predicates.h"

#include <cmath>
#include <limits>

#include <gmpxx.h>

#include "geometry/profiles/profile2d.h"

namespace brisel::geometry {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon() / 2.0;  // unit roundoff 2^-53
// Forward error bounds of the plain evaluations (valid without overflow or underflow).
constexpr double kOrientBound = (3.0 + 16.0 * kEps) * kEps;
constexpr double kInCircleBound = (10.0 + 96.0 * kEps) * kEps;
// Differences outside this band could overflow or underflow in the products, where the error
// bounds no longer hold; such inputs take the exact path.
constexpr double kTiny = 1e-60;
constexpr double kHuge = 1e60;

// Zero passes because its products are exact. NaN and infinity fail the comparisons and go to the
// exact functions, which return 0 for them. An in-circle term multiplies four differences, so the
// band keeps it between about 1e-240 and 1e240, well inside double range.
bool safe_magnitude(double d) {
    const double m = std::fabs(d);
    return m == 0.0 || (m >= kTiny && m <= kHuge);
}

// Every finite double is an integer times a power of two: scale all of them by the smallest
// power present so that the determinants become integer arithmetic (no rational reduction).
template <std::size_t N>
void to_integers(const double (&values)[N], mpz_class (&out)[N]) {
    // A scaled mantissa needs up to 53 bits plus a sign, so long has to be 64 bits wide.
    long mantissa[N];
    int exponent[N];
    int lowest = 0;
    bool any = false;
    for (std::size_t i = 0; i < N; ++i) {
        int e = 0;
        const double m = std::frexp(values[i], &e);
        // frexp gives a magnitude in [0.5, 1), or 0, so multiplying by 2^53 yields a whole number
        // and the cast loses nothing.
        mantissa[i] = static_cast<long>(std::ldexp(m, 53));
        exponent[i] = e - 53;
        // Zeros are left out of the minimum: frexp reports exponent 0 for them, which could lower
        // the common scale and lengthen the integers for nothing.
        if (mantissa[i] != 0 && (!any || exponent[i] < lowest)) {
            lowest = exponent[i];
            any = true;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = mantissa[i];
        // The shift cannot be negative, since `lowest` is the smallest exponent among the nonzero
        // values; the unsigned cast relies on this. For 1.0 and 0.25 the exponents are -52 and
        // -54, so 1.0 is shifted by 2 bits and the ratio 4:1 is kept.
        if (mantissa[i] != 0) mpz_mul_2exp(out[i].get_mpz_t(), out[i].get_mpz_t(), static_cast<unsigned long>(exponent[i] - lowest));
    }
}

bool finite(const Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

int orient2d_exact(const Point2& a, const Point2& b, const Point2& c) {
    if (!finite(a) || !finite(b) || !finite(c)) return 0;  // outside the contract; never trap
    mpz_class v[6];
    // All six coordinates go through one call to get one scale. Converted point by point, they
    // could end up on different scales and the differences below would mean nothing.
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
        // Underflow is ruled out by the magnitude test, so a zero product comes from a zero
        // difference and the determinant is exactly 0. Coincident a and b end here without the
        // exact path.
        if (left == 0.0 && right == 0.0) return 0;
    }
    return orient2d_exact(a, b, c);
}

int incircle_exact(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    if (!finite(a) || !finite(b) || !finite(c) || !finite(d)) return 0;  // outside the contract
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
        // The same expansion as det with each product taken as its absolute value, so nothing
        // cancels. It measures how large the rounding error can get, even when det itself is close
        // to 0.
        const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                                 (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                                 (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
        const double bound = kInCircleBound * permanent;
        if (det > bound) return 1;
        if (-det > bound) return -1;
        // Each term is exactly zero here, as when d equals a, so 0 is the true sign.
        if (permanent == 0.0) return 0;
    }
    return incircle_exact(a, b, c, d);
}

}  // namespace brisel::geometry
