#pragma once
// Faces on surfaces of revolution: copies of the swept profile placed around the axis at even
// angles over the part of a turn that the face's boundary covers, neighbouring copies joined by
// quads (the face is not trimmed to its boundary).
#include <cstdint>
#include <span>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/processors/brep/face_triangulation.h"
#include "geometry/transform.h"

namespace brisel::geometry {

struct RevolutionAxis {
    Vec3 origin{0.0, 0.0, 0.0};
    Vec3 direction{0.0, 0.0, 1.0};  // unit length
    bool operator==(const RevolutionAxis&) const = default;
};

// The surface's AxisPosition (attribute 2): its location and its normalised axis. Anything
// missing or unreadable gives the origin and +z; a (nearly) zero axis gives +z.
RevolutionAxis read_revolution_axis(const core::DecodedEntity& surface, core::EntityDecoder& decoder);

// One ring per 10 degrees of span (4..48 at the medium level), scaled by the detail level.
std::uint64_t revolution_segment_count(double span, DetailLevel detail);

// Rings of the profile over the angular span of the boundary loops; (n + 1) x W vertices and 2 n (W - 1)
// triangles. A profile of fewer than 2 points, or a result that is not finite or too large to
// index, gives an empty mesh.
FaceMesh revolution_face_grid(const RevolutionAxis& axis, std::span<const Vec3> profile,
                              std::span<const std::vector<Vec3>> loops, DetailLevel detail);

}  // namespace brisel::geometry
