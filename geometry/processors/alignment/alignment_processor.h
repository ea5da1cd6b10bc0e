#pragma once
// IfcAlignment has no solid of its own; it is shown as a thin flat ribbon following its axis in
// plan and height, sampled at about one station per length unit (at most 5001 stations).

#include <cstddef>
#include <vector>

#include "geometry/processors/alignment/alignment_model.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// Ribbon half-width in metres: the ribbon looks the same whatever the file's length unit.
inline constexpr double kRibbonHalfWidthMetres = 0.25;

// Stations sampled along a horizontal length h: ceil(h) + 1 at step 1, or 5001 evenly spaced
// beyond 5000; the last one is exactly h. None for a length that is not positive and finite.
std::vector<double> ribbon_stations(double h);

// The ribbon mesh of a model; `half_width` is in file length units.
Mesh alignment_ribbon(const AlignmentModel& model, double half_width);

class AlignmentProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override;
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcAlignment}; }
};

}  // namespace brisel::geometry
