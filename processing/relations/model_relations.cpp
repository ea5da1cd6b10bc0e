/*
 * Gathers the relations of a model in a single scan, choosing by type name what to do with each
 * record. Containment, aggregation, nesting and property relations are decoded on the spot, while
 * mapped items and type records are read from their text. Void, fill and aggregation records are
 * also kept as spans, and the opening reader works through them after the scan. The type rule is
 * likewise built last, from ids collected on the way.
 */
#include "processing/relations/model_relations.h"

#include "core/parser/scanner.h"
#include "processing/relations/record_blocks.h"

namespace brisel::processing {

void ParentChildEdges::add(std::uint32_t parent, std::uint32_t child) {
    // The map has no useful order, so a parent is noted in the vector only when its entry is new.
    // Each parent therefore appears there once, however many relations name it.
    auto [it, fresh] = children.try_emplace(parent);
    if (fresh) parents.push_back(parent);
    it->second.push_back(child);
}

namespace {

// An IFCRELNESTS record: the parent (attribute 4) gets the parts it lists (attribute 5).
void add_nest(core::EntityDecoder& decoder, std::uint64_t start, std::uint64_t end, core::NestedParts& out) {
    auto rel = decoder.decode_at_uncached(start, end);
    if (!rel) return;
    auto parent = rel->ref_at(4);
    auto parts = rel->attr_ref_ids(5);
    if (!parent || !parts) return;
    // Appends, since several nest records may share a parent; the second one's parts follow the
    // first one's.
    auto& list = out[*parent];
    list.insert(list.end(), parts->begin(), parts->end());
}

}  // namespace

core::NestedParts read_nested_parts(std::string_view content, core::EntityDecoder& decoder) {
    core::NestedParts out;
    core::EntityScanner scanner(content);
    while (auto rec = scanner.next_entity())
        if (rec->type_name == "IFCRELNESTS") add_nest(decoder, rec->start, rec->end, out);
    return out;
}

ModelRelations read_model_relations(std::string_view content, core::EntityDecoder& decoder) {
    ModelRelations out;
    RelationSpanLists spans;
    std::vector<std::uint32_t> mapped_sources, relating_types;
    bool project_seen = false;
    core::EntityScanner scanner(content);
    while (auto rec = scanner.next_entity()) {
        const std::string_view name = rec->type_name;
        const std::string_view record = content.substr(rec->start, rec->end - rec->start);
        const RelationSpan span{rec->start, rec->id, rec->end};
        const bool contained = name == "IFCRELCONTAINEDINSPATIALSTRUCTURE";
        const bool aggregates = name == "IFCRELAGGREGATES";
        if (contained || aggregates) {
            // Listed before the decode, so a record skipped by the checks below still reaches the
            // opening reader, which applies its own tests.
            if (aggregates) spans.aggregations.push_back(span);
            auto e = decoder.decode_at_uncached(rec->start, rec->end);
            // Attributes 4 and 5 are dereferenced below without a null test, so this count check
            // has to come first.
            if (!e || e->attribute_count() < 6) continue;
            // The two relations store their ends in opposite order: containment has the children
            // at 4 and the structure at 5, aggregation has the whole at 4 and the parts at 5.
            const auto* parent = e->get(contained ? 5 : 4);
            const auto* children = e->get(contained ? 4 : 5);
            if (!parent->is_entity_ref() || !children->is_list()) continue;
            for (std::uint32_t child : refs_of(children)) out.spatial.add(*parent->as_entity_ref(), child);
        } else if (name == "IFCRELVOIDSELEMENT") {
            spans.voids.push_back(span);
        } else if (name == "IFCRELFILLSELEMENT") {
            spans.fills.push_back(span);
        } else if (name == "IFCRELNESTS") {
            add_nest(decoder, rec->start, rec->end, out.nested_parts);
        } else if (name == "IFCPROJECT") {
            if (!project_seen) out.project_id = rec->id;
            project_seen = true;
        } else if (name == "IFCMAPPEDITEM") {
            if (auto source = mapped_item_source(record)) mapped_sources.push_back(*source);
        } else if (name == "IFCRELDEFINESBYTYPE") {
            if (auto type = relating_type(record)) relating_types.push_back(*type);
        } else if (name == "IFCRELDEFINESBYPROPERTIES") {
            auto e = decoder.decode_at_uncached(rec->start, rec->end);
            if (!e || e->attribute_count() < 6) continue;
            const auto* def = e->get(5);
            const auto* objects = e->get(4);
            if (!def->is_entity_ref() || !objects->is_list()) continue;
            // One record can name many objects, and its definition is appended to each of them; an
            // object named by three records ends up with three entries.
            for (std::uint32_t obj : refs_of(objects)) out.definitions_by_object[obj].push_back(*def->as_entity_ref());
        } else if (auto type = type_product_of_name(name)) {
            // The type lookup is the last branch, so it runs only for names that no comparison
            // above has matched. A type product without maps is left out, as it has nothing to
            // show.
            auto maps = type_product_maps(record);
            if (!maps.empty()) out.type_products.push_back({span, *type, std::move(maps)});
        }
    }
    // Must wait for the end of the scan: a mapped item or type relation may come after the type
    // product it concerns, so whether a map is unused is known only once all records have been
    // seen.
    out.unused_type_maps = UnusedTypeMaps(SortedIds(std::move(mapped_sources)), SortedIds(std::move(relating_types)));
    // A worker count of 1 keeps the decoding on the caller's decoder, in one block.
    out.openings = read_opening_relations(spans, decoder, 1);
    return out;
}

}  // namespace brisel::processing
