#pragma once
// Interval filter: f64 interval arithmetic, each result rounded to nearest and then widened by
// one step outward, so the true value always lies inside. Decides a predicate when its interval
// lies on one side of zero; otherwise answers undecided.

#include <span>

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
double next_down(double v);
double next_up(double v);

Interval iv_diff(double a, double b);  // widened a - b
Interval iv_add(const Interval& a, const Interval& b);
Interval iv_sub(const Interval& a, const Interval& b);
Interval iv_scale(double v, const Interval& a);  // v times [a]
Interval iv_mul(const Interval& a, const Interval& b);
MaybeSign iv_sign(const Interval& a);

Interval idet3(const IntervalVec& a, const IntervalVec& b, const IntervalVec& c);
IntervalPlane iplane(const Vec3& a, const Vec3& b, const Vec3& c);
IntervalPoint ilambda_line_plane(std::span<const double, 15> v);
IntervalPoint ilambda_three_planes(std::span<const double, 27> v);
IntervalPoint ilambda_of(const KernelPoint& p);  // implicit points only
// Unwidened one-point form for an Explicit point, ilambda_of otherwise.
IntervalPoint interval_form(const KernelPoint& p);

MaybeSign interval_orient2d_iee(const IntervalPoint& i, const Vec3& e1, const Vec3& e2, std::uint8_t axis);
MaybeSign interval_orient2d_iie(const KernelPoint& i1, const KernelPoint& i2, const Vec3& c, std::uint8_t axis);
MaybeSign interval_orient2d_iii(const KernelPoint& i1, const KernelPoint& i2, const KernelPoint& i3, std::uint8_t axis);
MaybeSign interval_orient2d_ipoints(const IntervalPoint& p1, const IntervalPoint& p2, const IntervalPoint& p3, std::uint8_t axis);
MaybeSign interval_orient3d_ieee(const IntervalPoint& i, const Vec3& e1, const Vec3& e2, const Vec3& e3);
MaybeSign interval_cmp_ipoints(const IntervalPoint& p1, const IntervalPoint& p2);
MaybeSign interval_cmp_xyz(const KernelPoint& a, const KernelPoint& b);
MaybeSign interval_cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir);
// The same from interval forms already at hand (interval_form of each point).
MaybeSign interval_cmp_along_ipoints(const IntervalPoint& a, const IntervalPoint& b, const Vec3& dir);

}  // namespace brisel::geometry::kernel
