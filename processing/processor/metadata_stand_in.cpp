/*
 * Answers lookups with empty results; the exceptions are build_style_index, which can pass the
 * styled-item spans through, merge_style_map, which copies entries, and plan_filling_omission,
 * which returns the whole void map as openings to cut and omits no filling.
 */
#include "processing/processor/metadata_stand_in.h"

namespace brisel::processing {

StyleIndex build_style_index(const RelationSpanLists& spans, core::EntityDecoder&, bool, bool defer_styled_items) {
    StyleIndex index;
    // Without the flag the spans are left out, and the index comes back empty.
    if (defer_styled_items) index.deferred_styled_items = spans.styled_items;
    return index;
}

ItemStyleMap index_styled_items(const std::vector<RelationSpan>&, core::EntityDecoder&) { return {}; }

void merge_style_map(ItemStyleMap& target, const ItemStyleMap& source) {
    // An id already in the target keeps its style: merging {7: blue, 9: green} into {7: red}
    // leaves 7 red and adds 9.
    for (const auto& [id, style] : source) target.try_emplace(id, style);
}

std::optional<Color> element_color(std::uint32_t, const ItemStyleMap&, core::EntityDecoder&) { return std::nullopt; }

void index_layer_assignment(LayerMap&, const core::DecodedEntity&) {}

std::optional<std::string> element_layer_name(std::uint32_t, const LayerMap&,
                                              std::unordered_map<std::uint32_t, std::optional<std::string>>&,
                                              core::EntityDecoder&) {
    return std::nullopt;
}

FillingPlan plan_filling_omission(const OpeningMap& voids, const std::unordered_map<std::uint32_t, std::uint32_t>&,
                                  std::uint8_t) {
    FillingPlan plan;
    plan.openings_to_cut = voids;
    return plan;
}

std::vector<ColorGroup> split_by_color_index(const geometry::Mesh&, const FaceColorTable&) { return {}; }

std::optional<GeoReference> extract_georeferencing(std::string_view) { return std::nullopt; }

}  // namespace brisel::processing
