#pragma once
// The plan of which doors and windows a run leaves out (ProcessingOptions::fillings), and which
// openings are then no longer cut.

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/types/ifc_type.h"
#include "processing/style/color.h"
#include "processing/processor/types.h"
#include "processing/relations/relations.h"
#include "processing/style/style_index.h"

namespace brisel::processing {

struct FillingPlan {
    std::unordered_set<std::uint32_t> omitted_fillings;  // doors and windows not meshed
    OpeningMap openings_to_cut;                          // host id -> openings still cut
};

// What the plan reads of a door or window to mesh.
struct FillingCandidate {
    std::uint32_t express_id = 0;
    std::uint64_t start = 0, end = 0;  // record span
    Color default_color;               // the colour by type, before styles
};

// True when the bytes "glas" occur in the text.
bool contains_glas(std::string_view text);

FillingPlan plan_filling_candidates(const std::vector<FillingCandidate>& candidates, const OpeningMap& openings_of_host,
                                    const IdKeyedMap<std::uint32_t>& filling_of_opening,
                                    const ItemStyleMap& item_styles, core::EntityDecoder& decoder,
                                    FillingMode filling_mode);

// Over the driver's geometry entities (any record with express_id, ifc_type, span_start,
// span_end and color): the doors and windows among them are the candidates.
template <class Entity>
FillingPlan plan_filling_omission(const std::vector<Entity>& entities, const OpeningMap& openings_of_host,
                                  const IdKeyedMap<std::uint32_t>& filling_of_opening, const ItemStyleMap& item_styles,
                                  core::EntityDecoder& decoder, FillingMode filling_mode) {
    std::vector<FillingCandidate> candidates;
    if (filling_mode != FillingMode::KeepAll) {
        for (const Entity& e : entities) {
            if (e.ifc_type == core::IfcType(core::IfcKind::IfcDoor) ||
                e.ifc_type == core::IfcType(core::IfcKind::IfcWindow))
                candidates.push_back({e.express_id, e.span_start, e.span_end, e.color});
        }
    }
    return plan_filling_candidates(candidates, openings_of_host, filling_of_opening, item_styles, decoder,
                                   filling_mode);
}

}  // namespace brisel::processing
