/*
 * Flattens the property sets attached to spaces and zones into one name-to-text map per entity.
 * Relation records are first reduced to target ids plus one definition id; the sets that reach a
 * target are then decoded along with their properties into two caches; finally the relations are
 * walked again to fill the maps from those caches. Records that fail to decode or lack the
 * expected shape are skipped without an error, so they show up just as absent entries.
 */
#include "processing/processor/space_properties.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "core/util/unicode_space.h"

namespace brisel::processing {
namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::IfcKind;

bool is_target_type(core::IfcType t) {
    switch (t.kind()) {
        case IfcKind::IfcSpace:
        case IfcKind::IfcSpaceType:
        case IfcKind::IfcSpatialZone:
        case IfcKind::IfcSpatialZoneType:
        case IfcKind::IfcZone: return true;
        default: return false;
    }
}

// Fixed notation without a precision gives the shortest digits that read back to the same double,
// so 2.0 becomes "2" and 0.1 stays "0.1", never an exponent.
std::string real_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[400];  // the longest fixed form of a double is about 330 characters
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::optional<std::string> string_attr(const DecodedEntity& e, std::size_t i) {
    const AttributeValue* v = e.get(i);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return *v->as_string();
}

// Items that are not entity references are dropped, while order and duplicates are kept.
std::vector<std::uint32_t> list_refs(const AttributeValue* v) {
    std::vector<std::uint32_t> out;
    if (v == nullptr || !v->is_list()) return out;
    for (const AttributeValue& item : *v->as_list())
        if (auto r = item.as_entity_ref()) out.push_back(*r);
    return out;
}

struct Relation {
    std::vector<std::uint32_t> related;
    std::uint32_t definition = 0;
};

// Picks attribute positions by record length. With more than five attributes the definition is at
// 5 (else 3) and the targets at 4 (else 2); with four or five it is at 3, and the targets are at 4
// if a fifth attribute holds a list, else at 2. A relation without a definition or without target
// references yields nothing.
std::optional<Relation> read_relation(const DecodedEntity& r) {
    const std::size_t n = r.attribute_count();
    auto is_list = [&](std::size_t i) { return r.get(i) != nullptr && r.get(i)->is_list(); };
    std::optional<std::uint32_t> definition;
    std::optional<std::size_t> related_at;
    if (n > 5) {
        definition = r.ref_at(5);
        if (!definition) definition = r.ref_at(3);
        if (is_list(4)) related_at = 4;
        else if (is_list(2)) related_at = 2;
    } else if (n >= 4) {
        definition = r.ref_at(3);
        if (n == 5 && is_list(4)) related_at = 4;
        else if (is_list(2)) related_at = 2;
    }
    if (!definition || !related_at) return std::nullopt;
    Relation rel{list_refs(r.get(*related_at)), *definition};
    if (rel.related.empty()) return std::nullopt;
    return rel;
}

struct PropertySetDigest {
    std::optional<std::string> name;
    std::vector<std::uint32_t> property_ids;
};

std::optional<std::pair<std::string, std::string>> read_property(const DecodedEntity& p) {
    auto name = clean_text(string_attr(p, 0));
    if (!name && p.attribute_count() >= 3) name = clean_text(string_attr(p, 2));
    // The count check also guards the unchecked reads of attribute 2 below.
    if (!name || p.attribute_count() < 3) return std::nullopt;
    const std::string_view type = p.ifc_type.name();
    std::optional<std::string> value;
    if (type == "IfcPropertySingleValue" || type == "IfcPropertyListValue" || type == "IfcPropertyEnumeratedValue" ||
        type == "IfcPropertyReferenceValue") {
        value = property_value_text(*p.get(2));
    } else if (type == "IfcPropertyBoundedValue") {
        auto upper = property_value_text(*p.get(2));
        auto lower = p.attribute_count() >= 4 ? property_value_text(*p.get(3)) : std::nullopt;
        // Attribute 2 comes first in the text, so 5 there and 2 in attribute 3 give "5..2"; if one
        // bound has no text, the other stands alone.
        if (upper && lower) value = *upper + ".." + *lower;
        else value = upper ? upper : lower;
    } else {
        return std::nullopt;
    }
    // Enum and joined list texts have not been through clean_text as a whole, so blank or "$"
    // results are dropped here.
    value = clean_text(value);
    if (!value) return std::nullopt;
    return std::make_pair(std::move(*name), std::move(*value));
}

}  // namespace

std::optional<std::string> clean_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view t = core::trim_unicode_white_space(*text);
    if (t.empty() || t == "$") return std::nullopt;
    return std::string(t);
}

std::optional<std::string> property_value_text(const AttributeValue& value) {
    switch (value.kind()) {
        case AttributeValue::Kind::EntityRef: return "#" + std::to_string(*value.as_entity_ref());
        case AttributeValue::Kind::String: return clean_text(*value.as_string());
        case AttributeValue::Kind::Integer: return std::to_string(*value.as_integer());
        case AttributeValue::Kind::Real: return real_text(*value.as_real());
        case AttributeValue::Kind::Enum: {
            const std::string_view t = core::trim_unicode_white_space(*value.as_enum());
            return std::string(t);
        }
        case AttributeValue::Kind::List: {
            const AttributeValue::List& list = *value.as_list();
            // A list led by a string yields the text of its second item alone: ("IFCAREAMEASURE",
            // 12.5) gives "12.5". Other lists are joined, so (1, 2) gives "1; 2", and items
            // without text leave no stray separator.
            if (list.size() >= 2 && list[0].is_string()) return property_value_text(list[1]);
            std::string joined;
            bool any = false;
            for (const AttributeValue& item : list) {
                auto t = property_value_text(item);
                if (!t) continue;
                if (any) joined += "; ";
                joined += *t;
                any = true;
            }
            if (!any) return std::nullopt;
            return joined;
        }
        default: return std::nullopt;
    }
}

IdKeyedMap<ElementPropertyMap> collect_space_properties(
    const std::vector<std::pair<std::uint32_t, core::IfcType>>& entities, core::EntityDecoder& decoder,
    const std::vector<RelationSpan>& property_relations) {
    IdKeyedMap<ElementPropertyMap> maps;
    std::unordered_set<std::uint32_t> targets;
    for (const auto& [id, type] : entities)
        if (is_target_type(type)) targets.insert(id);
    // Without targets no relation record needs decoding.
    if (targets.empty()) return maps;

    std::vector<Relation> relations;
    for (const RelationSpan& s : property_relations) {
        auto record = decoder.decode_at(s.start, s.end);
        if (!record) continue;
        if (auto rel = read_relation(*record)) relations.push_back(std::move(*rel));
    }

    auto touches_target = [&](const Relation& r) {
        for (std::uint32_t id : r.related)
            if (targets.contains(id)) return true;
        return false;
    };

    // Digests are keyed by definition id and properties by their own id, so a set shared by many
    // relations, or a property shared by many sets, is not decoded again once cached.
    IdKeyedMap<PropertySetDigest> digests;
    IdKeyedMap<std::pair<std::string, std::string>> property_cache;
    for (const Relation& r : relations) {
        if (!touches_target(r) || digests.contains(r.definition)) continue;
        auto set = decoder.decode_by_id(r.definition);
        // Definitions of another type get no digest, and the last pass then skips their relations.
        if (!set || set->ifc_type != core::IfcType(IfcKind::IfcPropertySet)) continue;
        const AttributeValue* props = nullptr;
        if (set->attribute_count() >= 5 && set->get(4)->is_list()) props = set->get(4);
        else if (set->attribute_count() >= 3 && set->get(2)->is_list()) props = set->get(2);
        if (props == nullptr) continue;
        PropertySetDigest digest;
        digest.property_ids = list_refs(props);
        if (digest.property_ids.empty()) continue;
        digest.name = clean_text(string_attr(*set, 2));
        if (!digest.name) digest.name = clean_text(string_attr(*set, 0));
        for (std::uint32_t pid : digest.property_ids) {
            if (property_cache.contains(pid)) continue;
            auto property = decoder.decode_by_id(pid);
            if (!property) continue;
            if (auto nv = read_property(*property)) property_cache.emplace(pid, std::move(*nv));
        }
        digests.emplace(r.definition, std::move(digest));
    }

    for (const Relation& r : relations) {
        auto d = digests.find(r.definition);
        if (d == digests.end()) continue;
        for (std::uint32_t target : r.related) {
            if (!targets.contains(target)) continue;
            // The map is created before any property is looked up, so a target whose set has no
            // readable property still gets an empty map.
            ElementPropertyMap& map = maps[target];
            for (std::uint32_t pid : d->second.property_ids) {
                auto p = property_cache.find(pid);
                if (p == property_cache.end()) continue;
                const auto& [name, value] = p->second;
                // An existing key is not overwritten, so relation order decides. If sets A and B
                // both hold "Area", the plain key keeps the value of the set met first, while
                // "A.Area" and "B.Area" keep both.
                map.try_emplace(name, value);
                if (d->second.name) map.try_emplace(*d->second.name + "." + name, value);
            }
        }
    }
    return maps;
}

}  // namespace brisel::processing
