/*
 * Follows a mapped item to its source (attribute 0), from there to the mapped representation
 * (attribute 1), and returns the ids in that record's attribute 3, or nothing once a step fails.
 */
#include "processing/entity_lookup.h"

namespace brisel::processing {

std::vector<std::uint32_t> mapped_item_inner_ids(core::EntityDecoder& decoder, std::uint32_t item_id) {
    const core::IfcType mapped_item(core::IfcKind::IfcMappedItem);
    // Most items are not mapped: their type alone settles it, without decoding them.
    if (auto type = decoder.type_of(item_id); type && *type != mapped_item) return {};
    // An item whose type could not be told beforehand also arrives here, so the type is tested
    // again.
    auto item = decode_id(decoder, item_id);
    if (!item || item->ifc_type != mapped_item) return {};
    auto source_id = item->ref_at(0);
    if (!source_id) return {};
    auto source = decode_id(decoder, *source_id);
    if (!source || source->attribute_count() < 2) return {};
    auto mapped_id = source->ref_at(1);
    if (!mapped_id) return {};
    auto mapped = decode_id(decoder, *mapped_id);
    if (!mapped) return {};
    return mapped->attr_ref_ids(3).value_or(std::vector<std::uint32_t>{});
}

}  // namespace brisel::processing
