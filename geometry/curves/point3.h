#pragma once
// A 3D point of a sampled curve, x, y, z in the file's length unit.

#include <array>

namespace brisel::geometry {

using Point3 = std::array<double, 3>;

}  // namespace brisel::geometry
