#pragma once
// Orientation and in-circle tests of explicit f64 points with the exact sign for every finite
// input: a floating-point evaluation with a proven forward error bound answers almost every
// call; near-degenerate or extreme-magnitude inputs are re-evaluated in exact arithmetic.
// Answers are +1, 0 or -1 (the kernel's predicates turn them into a Sign).

#include <array>

#include "geometry/curves/point2.h"

namespace brisel::geometry {

// +1 when a, b, c turn counter-clockwise, 0 when collinear, -1 otherwise.
int orient2d(const Point2& a, const Point2& b, const Point2& c);
// +1 when d lies strictly inside the circle through the counter-clockwise triangle a, b, c,
// 0 on it, -1 outside (signs flip for a clockwise triangle).
int incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d);
// Sign of (a - d) . ((b - d) x (c - d)): +1 when d lies below the plane of the counter-clockwise
// (seen from above) triangle a, b, c.
int orient3d(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c,
             const std::array<double, 3>& d);

// The exact evaluations on their own, for tests that compare against the filtered path.
int orient2d_exact(const Point2& a, const Point2& b, const Point2& c);
int incircle_exact(const Point2& a, const Point2& b, const Point2& c, const Point2& d);

}  // namespace brisel::geometry
