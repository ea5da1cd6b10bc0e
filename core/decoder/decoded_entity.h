#pragma once
// One decoded entity record: id, type and a shared, immutable attribute list. Copies share the
// list (atomic reference count), so handing an entity out again costs no copying, and an entity
// stays valid after the decoder and the file view that produced it are gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/decoder/attribute_value.h"
#include "core/types/ifc_type.h"

namespace brisel::core {

class DecodedEntity {
public:
    using Attributes = std::vector<AttributeValue>;

    DecodedEntity(std::uint32_t id, IfcType type, Attributes values)
        : id(id), ifc_type(type), attributes(std::make_shared<const Attributes>(std::move(values))) {}

    std::uint32_t id = 0;
    IfcType ifc_type;
    std::shared_ptr<const Attributes> attributes;
    // Bit i set: attribute i, a long list of numbers, was left out by a lean decode and stands
    // as an empty List (see EntityDecoder::decode_lean_by_id).
    std::uint32_t omitted = 0;
    bool omits(std::size_t i) const { return i < 32 && (omitted >> i & 1u) != 0; }

    std::size_t attribute_count() const { return attributes->size(); }
    // Attribute i, or null when i is past the end.
    const AttributeValue* get(std::size_t i) const { return i < attributes->size() ? &(*attributes)[i] : nullptr; }

    // Attribute i as a number (see attribute_as_f64); none past the end.
    std::optional<double> as_float(std::size_t i) const;
    // Ids of the EntityRef items of list attribute i (nested lists not entered); none when the
    // attribute is missing, not a list, or holds no reference.
    std::optional<std::vector<std::uint32_t>> attr_ref_ids(std::size_t i) const;
    // Attribute i when it is an EntityRef.
    std::optional<std::uint32_t> ref_at(std::size_t i) const;
};

}  // namespace brisel::core
