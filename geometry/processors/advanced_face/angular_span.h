#pragma once
// The part of a full turn that a curved face covers, found from the angles of its boundary points
// about the surface's axis. Shared by the cylindrical and the revolution faces.
#include <span>
#include <vector>

#include "geometry/transform.h"

namespace brisel::geometry {

struct AngularSpan {
    double start = 0.0;  // radians
    double span = 0.0;   // radians; 2 pi is the full turn
    bool operator==(const AngularSpan&) const = default;
};

// The angle of (x, y) about the origin, in [0, 2 pi) (atan2 shifted up by a turn when negative).
double angle_in_turn(double y, double x);

// The covered span is the complement of the largest gap between the sorted angles (the first
// largest one on ties, the gap after the last angle wrapping round by a turn). Fewer than two
// distinct angles, or a span too close to nothing or to a whole turn, gives the full turn from 0.
AngularSpan boundary_angular_span(std::span<const double> angles);

// Whether a closed loop, given as the (x, y) of its points about the axis, goes round the axis
// (its angle changes by about a whole turn on the way back to the first point). Points on the
// axis are passed over.
bool loop_winds_round_axis(std::span<const Vec2> loop);

// The span a face covers, from its loops in the axis frame: a loop that goes round the axis (a
// full circle, which samples to evenly spaced angles with no gap that stands out) means the whole
// turn; otherwise boundary_angular_span of every point's angle.
AngularSpan face_angular_span(std::span<const std::vector<Vec2>> loops);

}  // namespace brisel::geometry
