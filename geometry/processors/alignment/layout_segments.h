#pragma once
// An IfcAlignment of the later schema keeps its layouts as nested products: an
// IfcAlignmentHorizontal and an IfcAlignmentVertical, each nesting IfcAlignmentSegment products
// whose design parameters (IfcAlignmentHorizontalSegment, IfcAlignmentVerticalSegment) describe
// the axis without any curve. This reads those relations and parameters.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/processors/alignment/alignment_model.h"

namespace brisel::geometry {

// Parent id -> nested product ids (IfcRelNests), in the relations' file and list order. The
// relation points from the parent to its parts only, so it takes one pass over the file: a run
// reads the nests once (processing/relations) and hands them over in its decoders; a decoder
// without them (one made outside a run) gets them from build_nest_index, by the same rule.
using NestIndex = core::NestedParts;
NestIndex build_nest_index(core::EntityDecoder& decoder);
// The decoder's nests when it has them, else `own` filled once by build_nest_index.
const NestIndex& nests_of(core::EntityDecoder& decoder, std::optional<NestIndex>& own);

// The nested layouts of an alignment read from their segments' design parameters; none when it
// nests no horizontal layout with segments. Records that cannot be read are passed over.
std::optional<AlignmentModel> read_layout_segments(const core::DecodedEntity& alignment, const NestIndex& nests,
                                                   core::EntityDecoder& decoder);

}  // namespace brisel::geometry
