#include "shell/native_store/store_scan.h"

#include "core/parser/scanner.h"

namespace brisel::shell {

using core::AttributeValue;
using core::IfcType;

namespace {

constexpr std::size_t kEntityCacheLimit = 0x40000;

std::vector<std::uint32_t> definitions_of(const DefinitionScan& scan, std::uint32_t id) {
    auto it = scan.definitions_by_object.find(id);
    return it == scan.definitions_by_object.end() ? std::vector<std::uint32_t>{} : it->second;
}

}  // namespace

std::vector<std::uint32_t> value_ref_ids(const AttributeValue* value) {
    std::vector<std::uint32_t> ids;
    if (!value) return ids;
    if (const auto* l = value->as_list())
        for (const auto& item : *l)
            if (auto id = item.as_entity_ref()) ids.push_back(*id);
    return ids;
}

DefinitionScan scan_definitions(std::string_view content, core::EntityDecoder& decoder) {
    DefinitionScan scan;
    std::vector<std::uint32_t> mapped_sources, relating_types;
    core::EntityScanner scanner(content);
    while (auto rec = scanner.next_entity()) {
        const std::string_view name = rec->type_name;
        const std::string_view record = content.substr(rec->start, rec->end - rec->start);
        if (name == "IFCMAPPEDITEM") {
            if (auto source = processing::mapped_item_source(record)) mapped_sources.push_back(*source);
        } else if (name == "IFCRELDEFINESBYTYPE") {
            if (auto type = processing::relating_type(record)) relating_types.push_back(*type);
        } else if (name == "IFCRELDEFINESBYPROPERTIES") {
            auto e = decoder.decode_at_uncached(rec->start, rec->end);
            if (!e || e->attribute_count() < 6) continue;
            const auto* def = e->get(5);
            const auto* objects = e->get(4);
            if (!def->is_entity_ref() || !objects->is_list()) continue;
            for (std::uint32_t obj : value_ref_ids(objects))
                scan.definitions_by_object[obj].push_back(*def->as_entity_ref());
        } else if (auto type = processing::type_product_of_name(name)) {
            auto maps = processing::type_product_maps(record);
            if (maps.empty()) continue;
            auto e = decoder.decode_at_uncached(rec->start, rec->end);
            if (!e) continue;
            scan.candidates.push_back({rec->id, *type, std::move(maps), value_ref_ids(e->get(5)),
                                       core::value_as_string(e->get(0)), core::value_as_string(e->get(2)),
                                       core::value_as_string(e->get(3))});
        }
    }
    scan.unused_maps = processing::UnusedTypeMaps(processing::SortedIds(std::move(mapped_sources)),
                                                  processing::SortedIds(std::move(relating_types)));
    return scan;
}

void for_each_listed_entity(std::string_view content, core::EntityDecoder& decoder, const DefinitionScan& scan,
                            const std::function<void(const ListedEntity&)>& visit) {
    auto trim_caches = [&] {
        if (decoder.entity_cache_size() > kEntityCacheLimit) decoder.clear_caches();
    };
    core::EntityScanner scanner(content);
    while (auto rec = scanner.next_entity()) {
        const IfcType type = IfcType::from_name(rec->type_name);
        if (!type.is_subtype_of(IfcType::IfcProduct)) continue;
        auto e = decoder.decode_at_uncached(rec->start, rec->end);
        if (!e) continue;
        ListedEntity le;
        le.express_id = rec->id;
        le.type = type;
        le.global_id = core::value_as_string(e->get(0));
        le.name = core::value_as_string(e->get(2));
        le.description = core::value_as_string(e->get(3));
        le.object_type = core::value_as_string(e->get(4));
        if (e->attribute_count() >= 7) {
            const auto* rep = e->get(6);
            le.has_geometry = !rep->is_null() && !rep->is_derived();
        }
        le.sets = collect_property_sets(decoder, definitions_of(scan, rec->id));
        visit(le);
        trim_caches();
    }
    for (const auto& c : scan.candidates) {
        if (scan.unused_maps.of(c.express_id, c.representation_maps).empty()) continue;
        ListedEntity le;
        le.express_id = c.express_id;
        le.type = c.type;
        le.global_id = c.global_id;
        le.name = c.name;
        le.description = c.description;
        le.has_geometry = true;
        le.sets = collect_property_sets(decoder, c.has_property_sets);
        visit(le);
        trim_caches();
    }
}

}  // namespace brisel::shell
