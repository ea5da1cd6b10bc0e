#pragma once
// Orientation of explicit f64 points with the exact sign of the determinant for every finite
// input: a floating-point filter with a proven error bound, exact rationals when it cannot tell.

#include "geometry/kernel/kernel_point.h"

namespace brisel::geometry::kernel {

// Sign of (a - c) x (b - c) in the plane.
Sign robust_orient2d(double ax, double ay, double bx, double by, double cx, double cy);
// Sign of (a - d) . ((b - d) x (c - d)).
Sign robust_orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);

}  // namespace brisel::geometry::kernel
