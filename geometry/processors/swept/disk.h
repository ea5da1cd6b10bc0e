#pragma once
// IfcSweptDiskSolid: a circle of constant radius swept along a 3D curve, closed at both ends.
// With an InnerRadius the tube is hollow and the ends are rings.
#include "geometry/readers/profile_processor.h"
#include "geometry/processors/swept_area.h"

namespace brisel::geometry {

GeometryResult<Mesh> process_swept_disk_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, DetailLevel detail);

class SweptDiskSolidProcessor : public ProfileSolidProcessor<process_swept_disk_solid> {
public:
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcSweptDiskSolid}; }
};

}  // namespace brisel::geometry
