#pragma once
// Alignment axes written as curves of IfcCurveSegment (the later schema's form): a composite
// curve gives the plan, a gradient curve adds the heights over distance along, a segmented
// reference curve wraps a gradient curve. All are read into the same AlignmentModel as the older
// alignment curves, so ribbons, sections and sweeps evaluate them the same way.
//
// Each segment places its parent curve so that the parent's point at SegmentStart lies at the
// segment's placement, its direction of travel along the placement's x axis; a negative
// SegmentLength travels the parent backwards. Stations are lengths along the plan, from 0 at
// the first segment.

#include <optional>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/processors/alignment/alignment_model.h"

namespace brisel::geometry {

// True for a gradient or segmented reference curve, and for a composite curve whose segments
// are all IfcCurveSegment (decoded to tell; an older composite curve gives false).
bool is_curve_segment_axis(const core::DecodedEntity& curve, core::EntityDecoder& decoder);

// The model of such a curve; none for any other curve. Lines, circles, clothoids and polynomial
// curves (cubic parabolas in plan, parabolas in the profile) are followed; other parent curves
// (the polynomial and trigonometric spirals) are read as straight stretches of their length.
// `approximated`, when given, tells whether some segment was read as such a straight stand-in.
GeometryResult<std::optional<AlignmentModel>> read_curve_segment_axis(const core::DecodedEntity& curve,
                                                                      core::EntityDecoder& decoder,
                                                                      bool* approximated = nullptr);

// Stations from `from` to `to` (clamped to the model's plan length, ascending): both ends, every
// segment boundary between them, and enough stations between those for turns of about 2 degrees,
// scaled by the detail level. Empty when the stretch is empty.
std::vector<double> axis_sample_stations(const AlignmentModel& model, double from, double to, DetailLevel detail);

}  // namespace brisel::geometry
