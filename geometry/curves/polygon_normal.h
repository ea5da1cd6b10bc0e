#pragma once
// The normal of a 3D polygon by Newell's method.
#include <utility>
#include <vector>

#include "geometry/curves/point3.h"

namespace brisel::geometry {

// Unit normal of a 3D polygon and whether it has one ((0, 0, 1), false otherwise).
std::pair<Vec3, bool> newell_normal(const std::vector<Point3>& points);

}  // namespace brisel::geometry
