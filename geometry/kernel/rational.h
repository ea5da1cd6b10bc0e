#pragma once
// The last layer of every kernel predicate: exact rational evaluation, which always decides.
// Also the exact coordinates of any kernel point.

#include <gmpxx.h>

#include <array>
#include <span>

#include "geometry/kernel/kernel_point.h"

namespace brisel::geometry::kernel {

using Rational = mpq_class;
using RationalVec = std::array<Rational, 3>;

struct HomogeneousRational {
    Rational x, y, z;  // numerators
    Rational w;        // common denominator; 0 for a point without a single position
};

struct RationalPlane {
    RationalVec normal;
    Rational offset;  // normal . p = offset on the plane
};

// Exact value of a finite f64; NaN or infinity stops the program.
Rational rational_from_f64(double v);
// Round to the nearest f64, ties to even (correct also in the subnormal range).
double rational_to_f64(const Rational& q);

RationalVec rational_coords(const Vec3& p);
RationalVec rational_sub3(const RationalVec& a, const RationalVec& b);
Rational rational_det3(const RationalVec& a, const RationalVec& b, const RationalVec& c);
RationalPlane rational_plane(const Vec3& a, const Vec3& b, const Vec3& c);
HomogeneousRational lambda_line_plane(std::span<const double, 15> v);
Rational rational_cramer(const std::array<RationalVec, 3>& normals, const std::array<Rational, 3>& offsets, int coord);
HomogeneousRational lambda_three_planes(std::span<const double, 27> v);
HomogeneousRational lambda_of(const KernelPoint& p);             // implicit points only
HomogeneousRational rational_homogeneous(const KernelPoint& p);  // any kind
RationalVec rational_centroid(std::span<const Vec3> points, std::size_t n);
// Exact coordinates of an implicit point; a point without position gives the midpoint of p and q
// (LinePlane) or the centroid of the first plane's points (ThreePlanes).
RationalVec rational_point(const KernelPoint& p);

Sign rational_orient2d_h(const RationalVec& a_num, const Rational& wa, const Vec3& b, const Vec3& c, std::uint8_t axis);
Sign rational_orient2d_iee(const KernelPoint& a, const Vec3& b, const Vec3& c, std::uint8_t axis);
Sign rational_orient2d_iie(const KernelPoint& a, const KernelPoint& b, const Vec3& c, std::uint8_t axis);
Sign rational_orient2d_iii(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis);
Sign rational_orient3d_h(const RationalVec& a_num, const Rational& wa, const Vec3& b, const Vec3& c, const Vec3& d);
Sign rational_orient3d_ieee(const KernelPoint& a, const Vec3& b, const Vec3& c, const Vec3& d);
Sign rational_cmp_xyz(const KernelPoint& a, const KernelPoint& b);
Sign rational_cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir);

}  // namespace brisel::geometry::kernel
