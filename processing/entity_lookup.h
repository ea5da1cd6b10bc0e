#pragma once
// The metadata passes treat a reference they cannot decode like an absent one.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/decoder/entity_decoder.h"

namespace brisel::processing {

inline std::optional<core::DecodedEntity> decode_id(core::EntityDecoder& decoder, std::uint32_t id) {
    auto e = decoder.decode_by_id(id);
    if (!e) return std::nullopt;
    return std::move(*e);
}

// The items of the representation an IfcMappedItem maps (one level: nested mapped items are
// returned as they are, not followed); empty for any other item or an unreadable chain.
std::vector<std::uint32_t> mapped_item_inner_ids(core::EntityDecoder& decoder, std::uint32_t item_id);

}  // namespace brisel::processing
