#pragma once
// Keeps the part of a mesh on the side of a plane its normal points to. Used to slice layered
// elements along the interfaces between their layers.

#include "geometry/csg/failure.h"
#include "geometry/mesh.h"
#include "geometry/transform.h"

namespace brisel::geometry::csg {

// A triangle stays whole when every corner has (p - point) . normal >= -tol, is dropped when none
// has, and is otherwise cut at the plane. Every emitted triangle gets three fresh vertices with
// its face normal; positions stay in the input's coordinates (its origin is not added), and the
// result has origin zero and no transform, bounds or instance record.
Mesh clip_mesh_by_plane(const CsgContext& context, const Mesh& mesh, const Vec3& point, const Vec3& normal);

}  // namespace brisel::geometry::csg
