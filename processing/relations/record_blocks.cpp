/*
 * Decodes a list of records through the block runner and joins the blocks' outputs into one
 * vector. Also holds the helper that picks the entity references out of a list value.
 */
#include "processing/relations/record_blocks.h"

#include <iterator>

namespace brisel::processing {

std::vector<std::optional<core::DecodedEntity>> decoded_records(const std::vector<RelationSpan>& list,
                                                                core::EntityDecoder& decoder, unsigned workers) {
    using Block = std::vector<std::optional<core::DecodedEntity>>;
    auto blocks = in_blocks<Block>(
        list, decoder, workers, [](core::EntityDecoder& d, const RelationSpan& s, Block& out) {
            auto e = d.decode_at(s.start, s.end);
            // A failed decode still adds an empty slot, so result i belongs to list item i.
            out.push_back(e ? std::optional<core::DecodedEntity>(std::move(*e)) : std::nullopt);
        });
    if (blocks.size() == 1) return std::move(blocks.front());
    Block all;
    all.reserve(list.size());
    for (Block& b : blocks) {
        std::move(b.begin(), b.end(), std::back_inserter(all));
        // Frees each block's storage once its records have been moved out, rather than holding all
        // blocks until the end.
        b = Block();
    }
    return all;
}

std::vector<std::uint32_t> refs_of(const core::AttributeValue* value) {
    std::vector<std::uint32_t> out;
    if (value == nullptr) return out;
    if (const core::AttributeValue::List* list = value->as_list()) {
        for (const core::AttributeValue& v : *list)
            if (auto r = v.as_entity_ref()) out.push_back(*r);
    }
    return out;
}

}  // namespace brisel::processing
