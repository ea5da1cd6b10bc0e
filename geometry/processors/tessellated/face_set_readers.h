#pragma once
// Readers of the shared point list and of the CoordIndex of tessellated face sets: byte paths that
// read numbers straight from the record text, and decoded fallbacks over attribute values.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decoder/attribute_value.h"
#include "core/decoder/decoded_entity.h"
#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// Coordinates of a point-list record (x, y, z per point, f32, in file order): every number from
// the record's first "((" up to the ")" that closes its coordinate list (the first nested list).
// Quoted text is skipped, so label lists written after the coordinates never reach them. Empty
// when there is no "((" or the list never closes. Never fails.
std::vector<float> read_point_list_fast(std::string_view record);
// The same numbers read in double precision with `origin` (file length units) subtracted per axis
// before the rounding to f32: points stored far out keep their millimetres.
std::vector<float> read_point_list_fast(std::string_view record, const Vec3& origin);

// The CoordIndex (attribute 3) of a face-set record, 0-based (each value minus 1, 0 stays 0), or
// none when the record cannot be read this way (unset, typed values, comments, ...).
std::optional<std::vector<std::uint32_t>> read_coord_index_fast(std::string_view record);

// Whether a parenthesised text holds nothing but balanced parentheses, digits, signs, dots,
// commas and blanks.
bool is_plain_number_list(std::string_view text);

// Coordinates of a decoded IfcCartesianPointList3D, `origin` subtracted in f64 before rounding.
GeometryResult<std::vector<float>> read_point_list_decoded(const core::DecodedEntity& point_list,
                                                          const Vec3& origin = {0, 0, 0});

// Decoded CoordIndex triples, each value minus 1 (wrapping), non-numbers 0.
std::vector<std::uint32_t> flatten_coord_index(std::span<const core::AttributeValue> items);

}  // namespace brisel::geometry
