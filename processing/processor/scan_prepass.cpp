#include "processing/processor/scan_prepass.h"

#include "core/parser/scanner.h"
#include "core/types/legacy_names.h"
#include "core/util/fatal.h"
#include "processing/processor/raw_text.h"
#include "processing/processor/trace_names.h"

namespace brisel::processing {

namespace {

struct TypeProductMaps {
    core::IfcType type;
    std::uint64_t start = 0, end = 0;
    std::uint32_t id = 0;
    std::vector<std::uint32_t> maps;
};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The index keeps the first record of a repeated #id; the lists drop the others, so that a later
// record never adds an element or a relation under an id that means another record.
void drop_repeated_records(ScanOutput& out, const core::EntityIndex& index) {
    auto first_of_its_id = [&](std::uint32_t id, std::uint64_t start) {
        const auto span = index.span(id);
        return span && span->start == start;
    };
    std::erase_if(out.entities, [&](const GeometryEntity& g) { return !first_of_its_id(g.express_id, g.span_start); });
    for (auto* list : {&out.relations.styled_items, &out.relations.indexed_colour_maps,
                       &out.relations.material_definition_representations, &out.relations.material_associations,
                       &out.relations.voids, &out.relations.fills, &out.relations.aggregations})
        std::erase_if(*list, [&](const RelationSpan& r) { return !first_of_its_id(r.id, r.start); });
}

}  // namespace

Color default_color(core::IfcType t) {
    using T = core::IfcType;
    if (t == T::IfcWall || t == T::IfcWallStandardCase) return {0.85f, 0.85f, 0.85f, 1.0f};
    if (t == T::IfcSlab) return {0.7f, 0.7f, 0.7f, 1.0f};
    if (t == T::IfcBeam || t == T::IfcColumn || t == T::IfcMember) return {0.6f, 0.65f, 0.7f, 1.0f};
    if (t == T::IfcRoof) return {0.6f, 0.5f, 0.4f, 1.0f};
    if (t == T::IfcStair || t == T::IfcStairFlight) return {0.75f, 0.75f, 0.75f, 1.0f};
    if (t == T::IfcCurtainWall) return {0.5f, 0.7f, 0.9f, 0.5f};
    if (t == T::IfcDoor) return {0.6f, 0.45f, 0.3f, 1.0f};
    if (t == T::IfcWindow) return {0.6f, 0.8f, 1.0f, 0.4f};
    if (t == T::IfcOpeningElement) return {1.0f, 0.42f, 0.29f, 0.4f};
    if (t == T::IfcFurnishingElement) return {0.7f, 0.55f, 0.4f, 1.0f};
    if (t == T::IfcRailing) return {0.4f, 0.4f, 0.45f, 1.0f};
    if (t == T::IfcBuildingElementProxy) return {0.6f, 0.6f, 0.6f, 1.0f};
    if (t == T::IfcSite) return {0.4f, 0.8f, 0.3f, 1.0f};
    if (t == T::IfcSpace) return {0.2f, 0.85f, 1.0f, 0.3f};
    if (t == T::IfcSpatialZone) return {0.72f, 0.35f, 0.95f, 0.28f};
    return {0.8f, 0.8f, 0.8f, 1.0f};
}

ScanOutput scan_prepass(std::string_view bytes, const ProcessingOptions& options, core::EntityDecoder& decoder,
                        bool defer_styled_items) {
    ScanOutput out;
    out.entities.reserve(2000);
    const bool build_index = options.entity_index == nullptr;
    if (build_index) tracing::event(kTarget, tracing::Level::Debug, "Entity index will be built inline during the scan");
    core::EntityIdMapBuilder index(build_index ? bytes.size() / 50 : 0);
    std::unordered_set<std::uint32_t> mapped_sources;
    std::unordered_set<std::uint32_t> relating_types;
    std::vector<TypeProductMaps> type_products;

    core::EntityScanner scanner(bytes, core::find_data_section(bytes));
    while (auto e = scanner.next_entity()) {
        if (e->end > bytes.size() || e->start > e->end) core::fatal("scanner returned a span outside the bytes");
        ++out.total_entities;
        if (build_index) index.add(e->id, {e->start, e->end});
        const std::string_view name = e->type_name;
        const RelationSpan rel{e->start, e->id, e->end};
        const std::string_view record = bytes.substr(e->start, e->end - e->start);

        // Records the later phases take as spans; each finishes here.
        if (name == "IFCSTYLEDITEM") { out.relations.styled_items.push_back(rel); continue; }
        if (name == "IFCPROPERTYSET") continue;
        if (name == "IFCINDEXEDCOLOURMAP") { out.relations.indexed_colour_maps.push_back(rel); continue; }
        if (name == "IFCRELASSOCIATESMATERIAL") { out.relations.material_associations.push_back(rel); continue; }
        if (name == "IFCRELDEFINESBYPROPERTIES") {
            if (options.extract_properties) out.property_relations.push_back({e->start, e->end});
            continue;
        }
        if (name == "IFCPRESENTATIONLAYERASSIGNMENT") {
            if (options.collect_layers)
                if (auto entity = decoder.decode_at(e->start, e->end)) index_layer_assignment(out.layers, *entity);
            continue;
        }
        if (name == "IFCMATERIALDEFINITIONREPRESENTATION") {
            out.relations.material_definition_representations.push_back(rel);
            continue;
        }
        if (name.size() >= 11 && name.substr(0, 11) == "IFCPROPERTY") continue;

        if (name == "IFCSITE") { if (!out.first_site) out.first_site = RecordSpan{e->start, e->end}; }
        else if (name == "IFCPROJECT") { if (!out.project_id) out.project_id = e->id; }
        else if (name == "IFCBUILDING") { if (!out.first_building) out.first_building = RecordSpan{e->start, e->end}; }
        else if (name == "IFCRELAGGREGATES") out.relations.aggregations.push_back(rel);
        else if (name == "IFCRELVOIDSELEMENT") out.relations.voids.push_back(rel);
        else if (name == "IFCRELFILLSELEMENT") out.relations.fills.push_back(rel);

        if (core::has_geometry_by_name(name)) {
            GeometryEntity g;
            g.express_id = e->id;
            g.ifc_type = core::IfcType::from_name(name);
            g.span_start = e->start;
            g.span_end = e->end;
            g.color = default_color(g.ifc_type);
            out.entities.push_back(std::move(g));
            continue;
        }
        if (name == "IFCMAPPEDITEM") {
            const auto tokens = split_attributes(record);
            if (!tokens.empty())
                if (auto source = parse_ref_token(tokens[0])) {
                    mapped_sources.insert(*source);
                    if (options.plan_mapped_instances) {
                        auto [it, fresh] = out.mapped_occurrences.try_emplace(*source, MappedOccurrence{1, e->id});
                        if (!fresh) {
                            ++it->second.count;
                            if (e->id < it->second.lowest_item_id) it->second.lowest_item_id = e->id;
                        }
                    }
                }
        } else if (name == "IFCRELDEFINESBYTYPE") {
            const auto tokens = split_attributes(record);
            if (tokens.size() > 5)
                if (auto t = parse_ref_token(tokens[5])) relating_types.insert(*t);
        } else if ((name.size() >= 4 && ends_with(name, "TYPE")) || (name.size() >= 5 && ends_with(name, "STYLE"))) {
            const core::IfcType type = core::IfcType::from_str(name);
            if (type.is_subtype_of(core::IfcType::IfcTypeProduct)) {
                const auto tokens = split_attributes(record);
                if (tokens.size() > 6) {
                    auto maps = trim_parens(tokens[6]);
                    if (!maps.empty()) type_products.push_back({type, e->start, e->end, e->id, std::move(maps)});
                }
            }
        }
    }

    if (auto stop = scanner.stop_reason()) out.scan_errors.push_back(stop->message());

    // Representation maps of types no element uses and no mapped item shows become entities.
    for (const auto& tp : type_products) {
        if (relating_types.count(tp.id)) continue;
        for (const std::uint32_t map : tp.maps) {
            if (mapped_sources.count(map)) continue;
            GeometryEntity g;
            g.express_id = tp.id;
            g.ifc_type = tp.type;
            g.span_start = tp.start;
            g.span_end = tp.end;
            g.color = default_color(tp.type);
            g.representation_map = map;
            out.entities.push_back(std::move(g));
        }
    }

    if (build_index) {
        decoder = core::EntityDecoder(bytes, std::make_shared<const core::EntityIndex>(std::move(index).finish(),
                                                                                        scanner.skipped_oversized_ids()));
    } else {
        decoder = core::EntityDecoder(bytes, options.entity_index);
    }
    out.duplicate_ids = decoder.index()->duplicate_ids();
    if (out.duplicate_ids > 0) drop_repeated_records(out, *decoder.index());
    out.styles = build_style_index(out.relations, decoder, true, defer_styled_items);
    return out;
}

}  // namespace brisel::processing
