/*
 * Finds a layer name by walking from a shape to its representations, their items and, through
 * mapped items, further representations. `index_layer_assignment` must have filled the layer map
 * before the lookups, because results, including "no layer", are remembered in the memo and would
 * not notice later assignments. `element_layer_name` is the entry for an element and calls the
 * recursive `representation_layer_name` for each representation until one has a name.
 */
#include "processing/processor/layers.h"

#include <algorithm>

#include "core/util/unicode_space.h"
#include "processing/entity_lookup.h"

namespace brisel::processing {
namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcKind;
using core::IfcType;

// Mapped representations nest through file data; a chain deeper than this is treated like a
// cycle (no layer) instead of exhausting the stack.
constexpr std::size_t kMaxMappedDepth = 1024;

std::vector<std::uint32_t> list_refs(const DecodedEntity& e, std::size_t i) {
    return e.attr_ref_ids(i).value_or(std::vector<std::uint32_t>{});
}

}  // namespace

void index_layer_assignment(LayerMap& layer_map, const DecodedEntity& assignment) {
    const core::AttributeValue* name_value = assignment.get(0);
    if (name_value == nullptr || !name_value->is_string()) return;
    const std::string_view name = core::trim_unicode_white_space(*name_value->as_string());
    // A blank name or a bare "$" enters nothing, which leaves the items open to a later
    // assignment.
    if (name.empty() || name == "$") return;
    if (assignment.attribute_count() < 3) return;
    const core::SharedText shared(name);
    for (std::uint32_t item : list_refs(assignment, 2)) layer_map.try_emplace(item, shared);
}

core::SharedText representation_layer_name(std::uint32_t representation_id, const LayerMap& layer_map, LayerMemo& memo,
                                           EntityDecoder& decoder, std::vector<std::uint32_t>& visiting) {
    if (auto it = memo.find(representation_id); it != memo.end()) return it->second;
    // A repeated id is answered with none and not memoised here; the outer call still working on
    // that id stores its result.
    if (std::find(visiting.begin(), visiting.end(), representation_id) != visiting.end()) return std::nullopt;
    if (visiting.size() >= kMaxMappedDepth) return std::nullopt;
    visiting.push_back(representation_id);

    core::SharedText result;
    if (auto it = layer_map.find(representation_id); it != layer_map.end()) {
        result = it->second;
    } else if (auto rep = decode_id(decoder, representation_id); rep && rep->attribute_count() >= 4) {
        // Items are tried in list order, and a direct name has no precedence over a mapped one. If
        // item 10 is mapped and leads to "A" while item 11 is assigned "B", the result is "A".
        for (std::uint32_t item_id : list_refs(*rep, 3)) {
            if (auto it = layer_map.find(item_id); it != layer_map.end()) {
                result = it->second;
                break;
            }
            // Only mapped items lead on; most items are solids or face sets, not worth decoding.
            if (auto type = decoder.type_of(item_id); type && *type != IfcType(IfcKind::IfcMappedItem)) continue;
            auto item = decode_id(decoder, item_id);
            if (!item || item->ifc_type != IfcType(IfcKind::IfcMappedItem)) continue;
            // The way on is the mapped item's attribute 0, its source, and then that source's
            // attribute 1, the representation it maps. A broken link skips to the next item.
            auto source_id = item->ref_at(0);
            if (!source_id) continue;
            auto source = decode_id(decoder, *source_id);
            if (!source || source->attribute_count() < 2) continue;
            auto mapped = source->ref_at(1);
            if (!mapped) continue;
            result = representation_layer_name(*mapped, layer_map, memo, decoder, visiting);
            if (result) break;
        }
    }

    // Nothing returns between the push and this pop, so the path is back to the caller's state
    // before the next item is tried.
    visiting.pop_back();
    memo[representation_id] = result;
    return result;
}

core::SharedText element_layer_name(std::uint32_t shape_id, const LayerMap& layer_map, LayerMemo& memo,
                                    EntityDecoder& decoder) {
    if (auto it = layer_map.find(shape_id); it != layer_map.end()) return it->second;
    auto shape = decode_id(decoder, shape_id);
    if (!shape || shape->attribute_count() < 3) return std::nullopt;
    for (std::uint32_t rep : list_refs(*shape, 2)) {
        std::vector<std::uint32_t> visiting;
        if (auto name = representation_layer_name(rep, layer_map, memo, decoder, visiting)) return name;
    }
    return std::nullopt;
}

}  // namespace brisel::processing
