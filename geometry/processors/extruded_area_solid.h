#pragma once
// IfcExtrudedAreaSolid: the profile extruded by Depth along ExtrudedDirection, placed by Position.
#include <optional>

#include "geometry/profiles/profile_processor.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// Direction transform of an extrusion by `depth` along the unit direction u: none for a
// straight upward extrusion, a shift by -depth for a straight downward one, a shear otherwise.
std::optional<Transform> extrusion_direction_transform(const Vec3& u, double depth);

// ExtrudedDirection ratios: x, y default 0, z defaults to 1.
Vec3 read_extrusion_ratios(const core::DecodedEntity& direction);

class ExtrudedAreaSolidProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override;
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcExtrudedAreaSolid}; }
};

GeometryResult<Mesh> process_extruded_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                 core::EntityDecoder& decoder, DetailLevel detail);

}  // namespace brisel::geometry
