#pragma once
// IfcSurfaceCurveSweptAreaSolid and IfcFixedReferenceSweptAreaSolid: a profile swept along a
// directrix in moving frames, walls between consecutive copies, caps at both ends.
#include <vector>

#include "geometry/curves/point3.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/readers/profile_processor.h"
#include "geometry/processors/swept_area.h"

namespace brisel::geometry {

// One copy of the profile per path point (x along the normal, y along the binormal); never fails.
Mesh sweep_profile_along(const Profile2D& profile, const std::vector<Point3>& path, const std::vector<Vec3>& normals,
                         const std::vector<Vec3>& binormals);

GeometryResult<Mesh> process_directrix_swept_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                        core::EntityDecoder& decoder, DetailLevel detail);

class DirectrixSweptAreaSolidProcessor : public ProfileSolidProcessor<process_directrix_swept_area_solid> {
public:
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcSurfaceCurveSweptAreaSolid, core::IfcType::IfcFixedReferenceSweptAreaSolid};
    }
};

}  // namespace brisel::geometry
