#pragma once
// Readers that turn the entities positioning geometry (cartesian points, directions, axis
// placements) into coordinates and placement matrices. Two families:
//  - strict readers report malformed input as a GeometryError message and pass decoder errors
//    through unchanged;
//  - lenient readers never fail: anything missing or undecodable falls back to a default.
// Coordinates are in model units as stored; nothing here scales or normalises a direction.

#include <cstdint>
#include <optional>
#include <span>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/readers/placement_matrix.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// --- strict ---

// DirectionRatios of an IfcDirection (items 0..2, missing or non-numeric as 0.0).
GeometryResult<Vec3> read_direction(const core::DecodedEntity& entity);

// Coordinates of the point with this id: the raw record reader first (no type check on that
// path), else a full decode that must give an IfcCartesianPoint.
GeometryResult<Vec3> read_cartesian_point_by_id(std::uint32_t id, core::EntityDecoder& decoder);

// Placement entity (type not checked): Location must be a reference to an IfcCartesianPoint
// ("Missing cartesian point" without attributes); a non-reference Axis or RefDirection gives the
// default axis.
GeometryResult<Transform> read_axis2_placement_3d(const core::DecodedEntity& placement, core::EntityDecoder& decoder);

// As above, but a missing, `$` or `*` Location is the origin.
GeometryResult<Transform> read_axis2_placement_3d_or_origin(const core::DecodedEntity& placement,
                                                            core::EntityDecoder& decoder);

// The attribute list of a placement (the Position of solids and primitives): a missing, `$` or
// `*` Location is the origin; any other non-reference Location fails.
GeometryResult<Transform> read_axis2_placement_3d(std::span<const core::AttributeValue> attributes,
                                                  core::EntityDecoder& decoder);

// Placement by id: a Location that is not a reference is the origin; a referenced one goes
// through read_cartesian_point_by_id.
GeometryResult<Transform> parse_axis2_placement_3d(std::uint32_t id, core::EntityDecoder& decoder);

// --- lenient ---

struct PlacementAxes {
    Vec3 location{};
    Vec3 axis{0.0, 0.0, 1.0};           // unit length
    Vec3 ref_direction{1.0, 0.0, 0.0};  // unit length, orthogonal to axis
};

// Location, unit axis and a unit reference direction orthogonal to it; never fails.
PlacementAxes read_placement_axes(const core::DecodedEntity& placement, core::EntityDecoder& decoder);

// Items 0..2 of list attribute 0 (no type check); none when there is no such list.
std::optional<Vec3> read_direction_ratios(std::span<const core::AttributeValue> attributes);

// The coordinates of a referenced point (no type check); none for a non-reference, a decode
// failure, or a point without a non-empty coordinate list.
std::optional<Vec3> point_from_ref(const core::AttributeValue& value, core::EntityDecoder& decoder);

}  // namespace brisel::geometry
