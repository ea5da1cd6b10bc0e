/*
 * Reads one attribute of a decoded entity by position; a position past the end and a value of the
 * wrong kind both end as none.
 */
#include "core/decoder/decoded_entity.h"

namespace brisel::core {

std::optional<double> DecodedEntity::as_float(std::size_t i) const {
    const AttributeValue* v = get(i);
    if (!v) return std::nullopt;
    return attribute_as_f64(*v);
}

std::optional<std::vector<std::uint32_t>> DecodedEntity::attr_ref_ids(std::size_t i) const {
    const AttributeValue* v = get(i);
    if (!v) return std::nullopt;
    const AttributeValue::List* items = v->as_list();
    if (!items) return std::nullopt;
    std::vector<std::uint32_t> ids;
    for (const AttributeValue& item : *items)
        if (auto id = item.as_entity_ref()) ids.push_back(*id);
    // A list without references ends as none, so a caller that gets a vector can count on at least
    // one id.
    if (ids.empty()) return std::nullopt;
    return ids;
}

std::optional<std::uint32_t> DecodedEntity::ref_at(std::size_t i) const {
    const AttributeValue* v = get(i);
    if (!v) return std::nullopt;
    return v->as_entity_ref();
}

}  // namespace brisel::core
