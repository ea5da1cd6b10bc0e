#pragma once
// Property sets of spaces and zones: their areas, volumes, numbers and the like, flattened into
// one sorted map of texts per entity (plain and set-qualified property names).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/decoder/attribute_value.h"
#include "core/decoder/entity_decoder.h"
#include "core/types/ifc_type.h"
#include "processing/style/style_index.h"

namespace brisel::processing {

// Ordered by the keys' bytes; the first value stored under a key wins.
using ElementPropertyMap = std::map<std::string, std::string>;

// The display text of a property value; none for unset, derived or empty values.
std::optional<std::string> property_value_text(const core::AttributeValue& value);

// Trimmed; none when nothing is left or the text is "$".
std::optional<std::string> clean_text(const std::optional<std::string>& text);

// Maps of the spaces, space types, zones and zone types among the given (id, type) pairs; a
// target attached to property sets gets a map (possibly empty), others none.
IdKeyedMap<ElementPropertyMap> collect_space_properties(
    const std::vector<std::pair<std::uint32_t, core::IfcType>>& entities, core::EntityDecoder& decoder,
    const std::vector<RelationSpan>& property_relations);

// Over the driver's geometry entities (express_id, ifc_type and an optional map `properties`).
template <class Entity, class Span>
void extract_properties(std::vector<Entity>& entities, core::EntityDecoder& decoder,
                        const std::vector<Span>& property_relations) {
    std::vector<std::pair<std::uint32_t, core::IfcType>> ids;
    ids.reserve(entities.size());
    for (const Entity& e : entities) ids.emplace_back(e.express_id, e.ifc_type);
    std::vector<RelationSpan> spans;
    spans.reserve(property_relations.size());
    for (const Span& s : property_relations) spans.push_back(RelationSpan{s.start, 0, s.end});
    IdKeyedMap<ElementPropertyMap> maps = collect_space_properties(ids, decoder, spans);
    if (maps.empty()) return;
    for (Entity& e : entities)
        if (auto it = maps.find(e.express_id); it != maps.end()) e.properties = it->second;
}

}  // namespace brisel::processing
