#pragma once
// IfcSweptDiskSolid: a circle of constant radius swept along a 3D curve, closed at both ends.
// With an InnerRadius the tube is hollow and the ends are rings.
#include "geometry/profiles/profile_processor.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

class SweptDiskSolidProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override;
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcSweptDiskSolid}; }
};

GeometryResult<Mesh> process_swept_disk_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, DetailLevel detail);

}  // namespace brisel::geometry
