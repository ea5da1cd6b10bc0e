#include "geometry/kernel/robust.h"

#include <gmpxx.h>

#include <cmath>
#include <limits>

#include "geometry/kernel/rational.h"

namespace brisel::geometry::kernel {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon() / 2;  // 2^-53
constexpr double kCcwErrBound = (3.0 + 16.0 * kEps) * kEps;
constexpr double kO3dErrBound = (7.0 + 56.0 * kEps) * kEps;

// The error bounds assume no underflow or overflow in the products: keep every difference in a
// range where products of two (or three) of them stay normal and finite.
bool in_filter_range(double d, double limit_exp) {
    const double m = std::fabs(d);
    return m == 0.0 ||
           (m > std::ldexp(1.0, -static_cast<int>(limit_exp)) && m < std::ldexp(1.0, static_cast<int>(limit_exp)));
}

Sign sign_of(double d) { return d < 0 ? Sign::Negative : (d > 0 ? Sign::Positive : Sign::Zero); }
Sign sign_of(const Rational& q) { return sign_of_int(mpq_sgn(q.get_mpq_t())); }

}  // namespace

Sign robust_orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
    const double acx = ax - cx, bcx = bx - cx, acy = ay - cy, bcy = by - cy;
    if (std::isfinite(acx) && std::isfinite(bcx) && std::isfinite(acy) && std::isfinite(bcy) &&
        in_filter_range(acx, 480) && in_filter_range(bcx, 480) && in_filter_range(acy, 480) &&
        in_filter_range(bcy, 480)) {
        const double detleft = acx * bcy, detright = acy * bcx;
        const double det = detleft - detright;
        const double detsum = std::fabs(detleft) + std::fabs(detright);
        if (std::fabs(det) > kCcwErrBound * detsum) return sign_of(det);
        if (detsum == 0.0) return Sign::Zero;  // both products exactly zero (no underflow in range)
    }
    const Rational rax = rational_from_f64(ax), ray = rational_from_f64(ay), rbx = rational_from_f64(bx);
    const Rational rby = rational_from_f64(by), rcx = rational_from_f64(cx), rcy = rational_from_f64(cy);
    const Rational det = (rax - rcx) * (rby - rcy) - (ray - rcy) * (rbx - rcx);
    return sign_of(det);
}

Sign robust_orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    double r[3][3];
    bool filter = true;
    const Vec3* rows[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            r[i][k] = (*rows[i])[k] - d[k];
            filter = filter && std::isfinite(r[i][k]) && in_filter_range(r[i][k], 320);
        }
    if (filter) {
        const double bc = r[1][0] * r[2][1], cb = r[2][0] * r[1][1];
        const double ca = r[2][0] * r[0][1], ac = r[0][0] * r[2][1];
        const double ab = r[0][0] * r[1][1], ba = r[1][0] * r[0][1];
        const double det = r[0][2] * (bc - cb) + r[1][2] * (ca - ac) + r[2][2] * (ab - ba);
        const double permanent = (std::fabs(bc) + std::fabs(cb)) * std::fabs(r[0][2]) +
                                 (std::fabs(ca) + std::fabs(ac)) * std::fabs(r[1][2]) +
                                 (std::fabs(ab) + std::fabs(ba)) * std::fabs(r[2][2]);
        if (std::fabs(det) > kO3dErrBound * permanent) return sign_of(det);
        if (permanent == 0.0) return Sign::Zero;
    }
    RationalVec q[3];
    const RationalVec rd = rational_coords(d);
    for (int i = 0; i < 3; ++i) q[i] = rational_sub3(rational_coords(*rows[i]), rd);
    return sign_of(rational_det3(q[0], q[1], q[2]));
}

}  // namespace brisel::geometry::kernel
