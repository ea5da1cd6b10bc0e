/*
 * Reads points, directions and placements from decoded records. Placement reading builds on the
 * direction reader, which in turn uses the plain triple reader, and each part that cannot be read
 * falls back to a default.
 */
#include "geometry/processors/advanced_face/surface_readers.h"

#include "geometry/readers/placement_matrix.h"

namespace brisel::geometry {

// Entries that are missing or not numeric become 0, so (1, 2) reads as (1, 2, 0) and an empty list
// as the zero vector.
std::optional<Vec3> read_list_triple(const core::DecodedEntity& entity) {
    const core::AttributeValue* first = entity.get(0);
    const core::AttributeValue::List* items = first ? first->as_list() : nullptr;
    if (!items) return std::nullopt;
    Vec3 v{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < 3 && i < items->size(); ++i) v[i] = core::attribute_as_f64((*items)[i]).value_or(0.0);
    return v;
}

std::optional<Vec3> read_direction_by_id(std::uint32_t id, core::EntityDecoder& decoder) {
    auto entity = decoder.decode_by_id(id);
    if (!entity) return std::nullopt;
    const core::AttributeValue* first = entity->get(0);
    const core::AttributeValue::List* items = first ? first->as_list() : nullptr;
    // An empty list is refused here so that the caller's default direction survives instead of a
    // zero vector.
    if (!items || items->empty()) return std::nullopt;
    return read_list_triple(*entity);
}

GeometryResult<Transform> read_placement_by_id(std::uint32_t id, core::EntityDecoder& decoder) {
    auto placement = decoder.decode_by_id(id);
    // Only an undecodable placement record is reported from here as an error.
    if (!placement) return tl::unexpected<GeometryError>(GeometryError(placement.error()));

    Vec3 location{0.0, 0.0, 0.0};
    if (auto ref = placement->ref_at(0))
        if (auto p = decoder.raw_point3(*ref)) location = *p;

    Vec3 axis{0.0, 0.0, 1.0};
    if (auto ref = placement->ref_at(1))
        if (auto d = read_direction_by_id(*ref, decoder)) axis = *d;

    Vec3 ref_direction{1.0, 0.0, 0.0};
    if (auto ref = placement->ref_at(2))
        if (auto d = read_direction_by_id(*ref, decoder)) ref_direction = *d;

    return placement_matrix(location, axis, ref_direction);
}

}  // namespace brisel::geometry
