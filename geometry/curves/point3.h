#pragma once
// A 3D point of a sampled curve, x, y, z in the file's length unit.

#include "geometry/transform.h"

namespace brisel::geometry {

using Point3 = Vec3;

}  // namespace brisel::geometry
