#pragma once
// Keeps the part of a mesh on the side of a plane its normal points to, in floating point and
// with the cut left open (the half-space cap closes it). Also slices layered elements along the
// interfaces between their layers.

#include <array>
#include <vector>

#include "geometry/csg/failure.h"
#include "geometry/mesh.h"
#include "geometry/transform.h"

namespace brisel::geometry::csg {

// What one triangle leaves on the kept side: nothing, itself, or one or two new triangles that
// keep its winding.
struct TriangleSplit {
    bool whole = false;
    std::vector<std::array<Vec3, 3>> pieces;
};

// Corner i is kept when (v_i - point) . normal >= -tol (normal as given, not normalised). Kept
// corners are never moved; crossings lie on the corners' edges.
TriangleSplit split_triangle_by_plane(const std::array<Vec3, 3>& triangle, const Vec3& point, const Vec3& normal,
                                      double tol);

// Every triangle whose indices are in range is split with the context's epsilon; every emitted
// triangle gets three fresh vertices with its face normal ((0, 0, 1) for a zero-area one).
// Positions stay in the input's coordinates (its origin is not added), and the result has origin
// zero and no transform, bounds or instance record.
Mesh clip_mesh_by_plane(const CsgContext& context, const Mesh& mesh, const Vec3& point, const Vec3& normal);

}  // namespace brisel::geometry::csg
