#pragma once
// IfcSectionedSolidHorizontal: cross-sections placed at distances along an alignment, with
// interpolated sections where the axis turns, joined by side walls and closed by caps. Holes of
// the cross-sections run through the solid; every closed piece faces outward.

#include <optional>
#include <vector>

#include "geometry/processors/alignment/alignment_model.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/readers/profile_processor.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// Where one cross-section sits along the axis.
struct DistanceValues {
    double along = 0.0;
    double lateral = 0.0;
    double vertical = 0.0;
    double longitudinal = 0.0;
    bool along_horizontal = true;  // distance measured on the plan, not along the 3D curve
};

struct SectionStation {
    Profile2D profile;
    DistanceValues at;
};

// DistanceAlong as a plan station; a distance along the 3D curve is converted by iteration.
double horizontal_station(double along, bool along_horizontal, const AlignmentModel* model);

// Origin and axes of a section (profile x along right, profile y along up).
StationFrame section_frame(const DistanceValues& at, const AlignmentModel* model, bool fixed_axis_vertical);

// Pieces between two consecutive sections: 1 without a model or for equal distances.
std::uint64_t loft_segment_count(const SectionStation& previous, const SectionStation& current,
                                 const AlignmentModel* model, DetailLevel detail);

// Sorted stations with interpolated sections inserted between them.
std::vector<SectionStation> dense_sections(const std::vector<SectionStation>& sorted, const AlignmentModel* model,
                                           DetailLevel detail);

// The solid of already sorted stations.
GeometryResult<Mesh> loft_sections(const std::vector<SectionStation>& sorted, const AlignmentModel* model,
                                   bool fixed_axis_vertical, DetailLevel detail);

GeometryResult<Mesh> process_sectioned_solid_horizontal(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                        core::EntityDecoder& decoder, DetailLevel detail);

class SectionedSolidHorizontalProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override;
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcSectionedSolidHorizontal}; }
};

}  // namespace brisel::geometry
