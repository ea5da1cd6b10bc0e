#pragma once
// Faces on cylindrical surfaces: a regular angle-by-height grid over the part of the cylinder
// that the face's boundary covers (the boundary fixes the extent; the grid is not trimmed to it).
#include <cstdint>
#include <span>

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

// The grid over the boundary's angular span and axial extent, in the placement's local frame
// (axis along local z, angle 0 along local x), returned in the face's coordinates. An empty
// boundary gives an empty mesh; so does a grid whose coordinates are not finite.
FaceMesh cylinder_face_grid(const Transform& placement, double radius, std::span<const Vec3> boundary,
                            DetailLevel detail);

}  // namespace brisel::geometry
