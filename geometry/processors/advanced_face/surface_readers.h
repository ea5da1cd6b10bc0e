#pragma once
// Lenient readers for the placements of curved surfaces: anything unreadable falls back to a
// default instead of failing the face.
#include <cstdint>
#include <optional>

#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// Items 0..2 of the record's list attribute 0 (non-numbers and missing items as 0), not
// normalised; none when the record does not decode or has no non-empty list there. The record's
// type is not checked.
std::optional<Vec3> read_direction_by_id(std::uint32_t id, core::EntityDecoder& decoder);

// An axis placement by id: Location (raw point reader, else the origin), Axis (else +z) and
// RefDirection (else +x) through placement_matrix. Only a decoding error of the placement record
// itself fails.
GeometryResult<Transform> read_placement_by_id(std::uint32_t id, core::EntityDecoder& decoder);

// The coordinates of list attribute 0 of a decoded record (point or direction), items 0..2 with
// non-numbers and missing items as 0; none without such a list.
std::optional<Vec3> read_list_triple(const core::DecodedEntity& entity);

}  // namespace brisel::geometry
