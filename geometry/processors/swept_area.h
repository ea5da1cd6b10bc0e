#pragma once
// What the area-solid and swept-solid processors share before their own geometry: required
// references with the same failure texts, the SweptArea resolved to a profile, and a processor
// that hands each item to a free function.
#include <cstddef>
#include <string_view>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/readers/profile_processor.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// The entity attribute `index` of the item refers to: "<solid> missing <attribute>" when the item
// is shorter, "Failed to resolve <attribute>" when the value is no reference.
GeometryResult<core::DecodedEntity> required_ref(const core::DecodedEntity& item, std::size_t index,
                                                 core::EntityDecoder& dec, std::string_view solid,
                                                 std::string_view attribute);

// The SweptArea (attribute 0) resolved at `detail`, which is left in `profiles` for later use.
GeometryResult<Profile2D> swept_area_profile(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                             core::EntityDecoder& dec, DetailLevel detail, std::string_view solid);

using ProfileSolidFn = GeometryResult<Mesh> (*)(ProfileProcessor&, const core::DecodedEntity&, core::EntityDecoder&,
                                                DetailLevel);

// A processor that meshes its items with `Process` over profile state of the call's own: one
// instance serves every router and thread.
template <ProfileSolidFn Process>
class ProfileSolidProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override {
        ProfileProcessor profiles{registry, detail};
        return Process(profiles, item, decoder, detail);
    }
};

}  // namespace brisel::geometry
