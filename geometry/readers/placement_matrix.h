#pragma once
// The engine's one orthonormalisation of an axis placement.

#include "geometry/transform.h"

namespace brisel::geometry {

// Columns X, Y, Z, location. Z is the axis normalised, or +z when it is (nearly) zero; X is the
// reference direction made orthogonal to Z, or an auxiliary axis when it is (nearly) parallel.
// Accepts vectors as read (any length, possibly zero); never fails. NaN inputs propagate.
Transform placement_matrix(const Vec3& location, const Vec3& axis, const Vec3& ref_direction);

}  // namespace brisel::geometry
