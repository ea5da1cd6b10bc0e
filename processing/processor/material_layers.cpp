#include "processing/processor/material_layers.h"

#include <cctype>
#include <cmath>
#include <string>

namespace brisel::processing {
namespace {

using core::IfcKind;
using core::IfcType;

std::optional<std::string> upper_enum(const core::DecodedEntity& e, std::size_t i) {
    const core::AttributeValue* v = e.get(i);
    if (v == nullptr || !v->is_enum()) return std::nullopt;
    std::string s = *v->as_enum();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::optional<MaterialLayerUsage> read_usage(std::uint32_t material_id, core::EntityDecoder& decoder) {
    auto usage = decoder.decode_by_id(material_id);
    if (!usage || usage->ifc_type != IfcType(IfcKind::IfcMaterialLayerSetUsage)) return std::nullopt;
    auto set_id = usage->ref_at(0);
    if (!set_id) return std::nullopt;

    MaterialLayerUsage u;
    const auto direction = upper_enum(*usage, 1);
    if (direction == "AXIS1") u.axis = 0;
    else if (direction == "AXIS2") u.axis = 1;
    else if (direction == "AXIS3") u.axis = 2;
    else return std::nullopt;
    const auto sense = upper_enum(*usage, 2);
    if (sense == "POSITIVE") u.sense = 1.0;
    else if (sense == "NEGATIVE") u.sense = -1.0;
    else return std::nullopt;
    u.offset = usage->as_float(3).value_or(0.0);

    auto set = decoder.decode_by_id(*set_id);
    if (!set || set->ifc_type != IfcType(IfcKind::IfcMaterialLayerSet)) return std::nullopt;
    auto layer_ids = set->attr_ref_ids(0);
    if (!layer_ids) return std::nullopt;
    for (std::uint32_t layer_id : *layer_ids) {
        auto layer = decoder.decode_by_id(layer_id);
        if (!layer || layer->ifc_type != IfcType(IfcKind::IfcMaterialLayer)) return std::nullopt;
        const std::uint32_t material = layer->ref_at(0).value_or(0);
        auto thickness = layer->as_float(1);
        if (thickness && std::isfinite(*thickness) && *thickness > 0) u.layers.emplace_back(*thickness, material);
    }
    if (u.layers.size() < 2) return std::nullopt;
    return u;
}

}  // namespace

void read_material_layer_usage(MaterialLayerUsageMap& map, const RelationSpan& association,
                               core::EntityDecoder& decoder) {
    auto relation = decoder.decode_at(association.start, association.end);
    if (!relation || relation->attribute_count() <= 5) return;
    auto material = relation->ref_at(5);
    auto related = relation->attr_ref_ids(4);
    const core::AttributeValue* related_value = relation->get(4);
    if (!material || related_value == nullptr || !related_value->is_list() || !related) return;

    const std::optional<MaterialLayerUsage> usage = read_usage(*material, decoder);
    for (std::uint32_t id : *related) {
        auto it = map.find(id);
        if (it != map.end() && it->second) continue;  // the first usable usage wins
        map[id] = usage;
    }
}

MaterialLayerUsageMap collect_material_layer_usages(const std::vector<RelationSpan>& associations,
                                                    core::EntityDecoder& decoder) {
    MaterialLayerUsageMap map;
    for (const RelationSpan& a : associations) read_material_layer_usage(map, a, decoder);
    return map;
}

bool has_material_layer_usage(const MaterialLayerUsageMap& map, std::uint32_t element_id) {
    auto it = map.find(element_id);
    return it != map.end() && it->second.has_value();
}

}  // namespace brisel::processing
