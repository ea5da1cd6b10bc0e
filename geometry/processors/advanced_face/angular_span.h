#pragma once
// The part of a full turn that a curved face covers, found from the angles of its boundary points
// about the surface's axis. Shared by the cylindrical and the revolution faces.
#include <span>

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

}  // namespace brisel::geometry
