#pragma once
// Faces on cylindrical surfaces: a regular angle-by-height grid over the part of the cylinder
// that the face's boundary covers (the boundary fixes the extent; the grid is not trimmed to it).
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/errors.h"
#include "geometry/processors/brep/face_triangulation.h"
#include "geometry/transform.h"

namespace brisel::geometry {

struct CylinderGridCounts {
    std::uint64_t angular = 0;  // columns of quads around the axis
    std::uint64_t axial = 0;    // rows of quads along the axis
    bool operator==(const CylinderGridCounts&) const = default;
};

// One column per 10 degrees of span (6..32 at the medium level) and one row per diameter of
// height (1..8), both scaled by the detail level.
CylinderGridCounts cylinder_grid_counts(double span, double height, double radius, DetailLevel detail);

// The grid over the angular span and axial extent of the boundary loops, measured in the
// placement's local frame (axis along local z, angle 0 along local x) and returned in the face's
// coordinates. No boundary point gives an empty mesh; so does a grid whose coordinates are not
// finite.
FaceMesh cylinder_face_grid(const Transform& placement, double radius, std::span<const std::vector<Vec3>> loops,
                            DetailLevel detail);

}  // namespace brisel::geometry
