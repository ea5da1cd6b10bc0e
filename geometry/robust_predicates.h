#pragma once
// Exact-sign 2D orientation and in-circle tests for finite doubles. A floating-point evaluation
// with a forward error bound answers almost every call; near-degenerate or extreme-magnitude
// inputs are re-evaluated in exact rational arithmetic.

namespace brisel::geometry {

struct Point2;

// +1 when a, b, c turn counter-clockwise, 0 when collinear, -1 otherwise.
int orient2d(const Point2& a, const Point2& b, const Point2& c);
// +1 when d lies strictly inside the circle through the counter-clockwise triangle a, b, c,
// 0 on it, -1 outside (signs flip for a clockwise triangle).
int incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d);

// The exact evaluations on their own, for tests that compare against the filtered path.
int orient2d_exact(const Point2& a, const Point2& b, const Point2& c);
int incircle_exact(const Point2& a, const Point2& b, const Point2& c, const Point2& d);

}  // namespace brisel::geometry
