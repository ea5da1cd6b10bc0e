#pragma once
// IfcSurfaceCurveSweptAreaSolid and IfcFixedReferenceSweptAreaSolid: a profile swept along a
// directrix in moving frames, walls between consecutive copies, caps at both ends.
#include <vector>

#include "geometry/curves/point3.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/profiles/profile_processor.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// One copy of the profile per path point (x along the normal, y along the binormal); never fails.
Mesh sweep_profile_along(const Profile2D& profile, const std::vector<Point3>& path, const std::vector<Vec3>& normals,
                         const std::vector<Vec3>& binormals);

class DirectrixSweptAreaSolidProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override;
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcSurfaceCurveSweptAreaSolid, core::IfcType::IfcFixedReferenceSweptAreaSolid};
    }
};

GeometryResult<Mesh> process_directrix_swept_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                        core::EntityDecoder& decoder, DetailLevel detail);

}  // namespace brisel::geometry
