#pragma once
// Last resort of a failed single cutter difference: everything of the host inside an axis-aligned
// box is clipped away. No faces are made where the box cuts through the host's volume, so the
// result is open there. Needs no exact arithmetic and cannot fail.

#include "geometry/mesh.h"

namespace brisel::geometry::voids {

// A triangle soup (three own vertices per triangle, origin zero) of the host's pieces outside
// the box; box and host positions in the same coordinates.
Mesh clip_mesh_by_aabb(const Mesh& host, const Vec3& box_min, const Vec3& box_max);

}  // namespace brisel::geometry::voids
