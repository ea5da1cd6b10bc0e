/*
 * Follows an item's first attribute to its profile entity and resolves that to a 2D profile,
 * passing on the first failure met on the way.
 */
#include "geometry/processors/swept_area.h"

#include <string>

#include "geometry/profiles/profile_resolution.h"
#include "geometry/readers/entity_read.h"

namespace brisel::geometry {

using namespace read;

GeometryResult<core::DecodedEntity> required_ref(const core::DecodedEntity& item, std::size_t index,
                                                 core::EntityDecoder& dec, std::string_view solid,
                                                 std::string_view attribute) {
    // The length test comes first, so a record that is too short gets a different text from one
    // holding a non-reference value.
    if (count(item) <= index) return geometry_fail(std::string(solid) + " missing " + std::string(attribute));
    if (!is_ref(attr(item, index))) return geometry_fail("Failed to resolve " + std::string(attribute));
    // Dereferencing ref_at relies on the is_ref test above.
    auto entity = dec.decode_by_id(*item.ref_at(index));
    if (!entity) return tl::unexpected(GeometryError(entity.error()));
    return std::move(*entity);
}

GeometryResult<Profile2D> swept_area_profile(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                             core::EntityDecoder& dec, DetailLevel detail, std::string_view solid) {
    auto swept = required_ref(item, 0, dec, solid, "SweptArea");
    if (!swept) return tl::unexpected(swept.error());
    // process_profile is given no detail argument, so the level has to be stored in the shared
    // state before the call.
    profiles.detail = detail;
    return process_profile(profiles, *swept, dec, 0);
}

}  // namespace brisel::geometry
