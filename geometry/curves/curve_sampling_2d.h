#pragma once
// Samples a curve entity into 2D points in its own coordinate system, at the processor's detail.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/curves/point2.h"
#include "geometry/curves/visit_budget.h"
#include "geometry/errors.h"
#include "geometry/readers/entity_read.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry {

// Curves nest (composite segments, trimmed bases); deeper references fail.
inline constexpr std::uint32_t kMaxCurveDepth = 50;

GeometryResult<Ring2> get_curve_points(const ProfileProcessor& processor, const core::DecodedEntity& curve,
                                       core::EntityDecoder& dec, std::uint32_t depth);

// (x, y) of a list whose first two items are numbers; further items are ignored.
std::optional<Point2> read_coordinates_strict(const core::AttributeValue& value);
std::vector<Point2> read_coord_list_2d(std::span<const core::AttributeValue> items);
// 1-based whole-number indices turned 0-based; everything else skipped.
std::vector<std::uint64_t> collect_segment_indices(std::span<const core::AttributeValue> items);

// IFC2X3's Ifc2DCompositeCurve (not in the current schema's tables), sampled as a composite.
core::IfcType legacy_2d_composite_curve();

// Failure text for a fan-out of references past the visit budget.
GeometryError curve_budget_error(std::uint32_t id);
// One visit of a curve at `depth` under `scope`, shared with the 3D sampler: fails past the depth
// limit or the visit budget.
GeometryResult<void> enter_curve(VisitScope& scope, const core::DecodedEntity& curve, std::uint32_t depth);

// One segment of an indexed poly curve: an arc through three indexed points, or a run of indices.
struct IndexedSegment {
    bool arc = false;
    std::vector<std::uint64_t> indices;
};
// Reads the Segments list of an indexed poly curve (items that are not lists skipped).
std::vector<IndexedSegment> read_indexed_segments(const core::AttributeValue* segments);

}  // namespace brisel::geometry
