#pragma once
// The metadata passes treat a reference they cannot decode like an absent one.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/decoder/entity_decoder.h"

namespace brisel::processing {

inline std::optional<core::DecodedEntity> decode_id(core::EntityDecoder& decoder, std::uint32_t id) {
    auto e = decoder.decode_by_id(id);
    if (!e) return std::nullopt;
    return std::move(*e);
}

}  // namespace brisel::processing
