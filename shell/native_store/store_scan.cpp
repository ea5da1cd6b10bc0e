/*
 * Walks a file once and hands each listed entity, with its property sets, to a callback. Type
 * products are decoded first into candidates but visited last, after the scan over all records has
 * reported the products. Both passes fill a ListedEntity, read its sets through
 * collect_property_sets and trim the decoder's caches after the visit.
 */
#include "shell/native_store/store_scan.h"

#include "core/parser/scanner.h"
#include "processing/relations/record_blocks.h"

namespace brisel::shell {

using core::IfcType;

namespace {

constexpr std::size_t kEntityCacheLimit = 0x40000;

// An object without definitions gets an empty list, which leads to empty sets.
std::vector<std::uint32_t> definitions_of(const processing::ModelRelations& relations, std::uint32_t id) {
    auto it = relations.definitions_by_object.find(id);
    return it == relations.definitions_by_object.end() ? std::vector<std::uint32_t>{} : it->second;
}

struct TypeProductCandidate {
    std::uint32_t express_id = 0;
    core::IfcType type;
    // Points into the relations passed to for_each_listed_entity, so they must stay alive and
    // unchanged until the second pass ends.
    const std::vector<std::uint32_t>* representation_maps = nullptr;
    std::vector<std::uint32_t> has_property_sets;
    std::optional<std::string> global_id, name, description;
};

}  // namespace

void for_each_listed_entity(std::string_view content, core::EntityDecoder& decoder,
                            const processing::ModelRelations& relations,
                            const std::function<void(const ListedEntity&)>& visit) {
    std::vector<TypeProductCandidate> candidates;
    for (const processing::TypeProductRecord& t : relations.type_products) {
        auto e = decoder.decode_at_uncached(t.span.start, t.span.end);
        if (!e) continue;
        candidates.push_back({t.span.id, t.type, &t.representation_maps, processing::refs_of(e->get(5)),
                              core::value_as_string(e->get(0)), core::value_as_string(e->get(2)),
                              core::value_as_string(e->get(3))});
    }
    // Runs between entities: what the visitor received holds its own strings, so clearing the
    // caches cannot disturb it.
    auto trim_caches = [&] {
        if (decoder.entity_cache_size() > kEntityCacheLimit) decoder.clear_caches();
    };
    core::EntityScanner scanner(content);
    while (auto rec = scanner.next_entity()) {
        const IfcType type = IfcType::from_name(rec->type_name);
        // Filtering on the type name first spares decoding the records that are not products.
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
        // With fewer than seven attributes there is no representation to dereference, and
        // has_geometry stays false.
        if (e->attribute_count() >= 7) {
            const auto* rep = e->get(6);
            le.has_geometry = !rep->is_null() && !rep->is_derived();
        }
        le.sets = collect_property_sets(decoder, definitions_of(relations, rec->id));
        visit(le);
        trim_caches();
    }
    for (const auto& c : candidates) {
        // A type product with no unused map is not listed, which is also why has_geometry can be
        // set to true below.
        if (relations.unused_type_maps.of(c.express_id, *c.representation_maps).empty()) continue;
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
