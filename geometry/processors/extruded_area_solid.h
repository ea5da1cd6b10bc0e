#pragma once
// IfcExtrudedAreaSolid and IfcExtrudedAreaSolidTapered: the profile extruded by Depth along
// ExtrudedDirection, placed by Position.
#include <optional>

#include "geometry/processors/swept_area.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry {

// Direction transform of an extrusion by `depth` along the unit direction u: none for a
// straight upward extrusion, a shift by -depth for a straight downward one, a shear otherwise.
std::optional<Transform> extrusion_direction_transform(const Vec3& u, double depth);

// ExtrudedDirection ratios: x, y default 0, z defaults to 1.
Vec3 read_extrusion_ratios(const core::DecodedEntity& direction);

GeometryResult<Mesh> process_extruded_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                 core::EntityDecoder& decoder, DetailLevel detail);

// IfcExtrudedAreaSolidTapered: lofted from SweptArea to EndSweptArea; straight when the end
// profile is missing or unusable.
GeometryResult<Mesh> process_extruded_area_solid_tapered(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                         core::EntityDecoder& decoder, DetailLevel detail);

class ExtrudedAreaSolidProcessor : public ProfileSolidProcessor<process_extruded_area_solid> {
public:
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcExtrudedAreaSolid}; }
};

class ExtrudedAreaSolidTaperedProcessor : public ProfileSolidProcessor<process_extruded_area_solid_tapered> {
public:
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcExtrudedAreaSolidTapered}; }
};

}  // namespace brisel::geometry
