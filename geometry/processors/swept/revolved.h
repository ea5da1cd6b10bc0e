#pragma once
// IfcRevolvedAreaSolid: the profile turned about an axis line in its plane; a partial turn is
// closed by two caps. Flat-shaded: every triangle has its own vertices and face normal.
#include "geometry/profiles/profile2d.h"
#include "geometry/profiles/profile_processor.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// Angular segments of a revolution by theta radians at a level of detail, and whether it is a
// full turn (at least 0.995 of one).
struct RevolutionSteps {
    std::uint64_t segments = 0;
    bool closed = false;
};
RevolutionSteps revolution_steps(double theta, DetailLevel detail);

// The revolution of an already resolved profile about the line through `centre` along the unit
// `axis`, before any placement; the solid faces outward whatever the ring winding or the sign
// of the angle. Hole rings are turned too and cut out of the caps.
GeometryResult<Mesh> revolve_profile(const Profile2D& profile, const Vec3& centre, const Vec3& axis, double theta,
                                     DetailLevel detail);

// One vertex triple per triangle with the triangle's unit normal ((0, 0, 1) when degenerate).
Mesh build_flat_shaded_mesh(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices);

class RevolvedAreaSolidProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override;
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcRevolvedAreaSolid}; }
};

GeometryResult<Mesh> process_revolved_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                 core::EntityDecoder& decoder, DetailLevel detail);

}  // namespace brisel::geometry
