#pragma once
// The boolean kernel's operand: independent triangles of three f64 corners, made from a mesh
// with every coordinate on the 2^-16 grid (cutter corners moved onto host planes on 2^-36).

#include <vector>

#include "geometry/kernel/segment_clip.h"

namespace brisel::geometry::csg {

using kernel::Vec3;
using KernelTriangle = kernel::Triangle3;  // corners in the source triangle's order
using TriangleSoup = std::vector<KernelTriangle>;

}  // namespace brisel::geometry::csg
