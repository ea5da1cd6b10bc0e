#include "processing/processor/scan_prepass.h"

#include "core/parser/input_check.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "core/parser/chunked_scan.h"
#include "core/parser/scanner.h"
#include "core/types/legacy_names.h"
#include "core/util/fatal.h"
#include "processing/processor/background_release.h"
#include "processing/processor/trace_names.h"
#include "processing/relations/type_products.h"

namespace brisel::processing {

namespace {

struct TypeProductMaps {
    core::IfcType type;
    std::uint64_t start = 0, end = 0;
    std::uint32_t id = 0;
    std::vector<std::uint32_t> maps;
};

// How the pass treats records of one type name, worked out once per name and chunk.
struct NameClass {
    // Records the later phases take as spans; each finishes there.
    enum class Kind : std::uint8_t {
        Other,
        StyledItem,
        Skipped,
        IndexedColourMap,
        MaterialAssociation,
        PropertyRelation,
        LayerAssignment,
        MaterialDefinition,
    } kind = Kind::Other;
    // Remembered besides what follows.
    enum class Mark : std::uint8_t {
        None,
        Site,
        Project,
        Building,
        Aggregation,
        Voids,
        Fills,
        TextureMap
    } mark = Mark::None;
    enum class Tail : std::uint8_t { None, Element, MappedItem, RelDefinesByType, TypeProduct } tail = Tail::None;
    core::IfcType type;  // of an element or a type product
};

NameClass classify_name(std::string_view name) {
    using K = NameClass::Kind;
    using M = NameClass::Mark;
    using T = NameClass::Tail;
    NameClass c;
    if (name == "IFCSTYLEDITEM") c.kind = K::StyledItem;
    else if (name == "IFCPROPERTYSET") c.kind = K::Skipped;
    else if (name == "IFCINDEXEDCOLOURMAP") c.kind = K::IndexedColourMap;
    else if (name == "IFCRELASSOCIATESMATERIAL") c.kind = K::MaterialAssociation;
    else if (name == "IFCRELDEFINESBYPROPERTIES") c.kind = K::PropertyRelation;
    else if (name == "IFCPRESENTATIONLAYERASSIGNMENT") c.kind = K::LayerAssignment;
    else if (name == "IFCMATERIALDEFINITIONREPRESENTATION") c.kind = K::MaterialDefinition;
    else if (name.size() >= 11 && name.substr(0, 11) == "IFCPROPERTY") c.kind = K::Skipped;
    if (c.kind != K::Other) return c;

    if (name == "IFCSITE") c.mark = M::Site;
    else if (name == "IFCPROJECT") c.mark = M::Project;
    else if (name == "IFCBUILDING") c.mark = M::Building;
    else if (name == "IFCRELAGGREGATES") c.mark = M::Aggregation;
    else if (name == "IFCRELVOIDSELEMENT") c.mark = M::Voids;
    else if (name == "IFCRELFILLSELEMENT") c.mark = M::Fills;
    else if (name == "IFCINDEXEDTRIANGLETEXTUREMAP") c.mark = M::TextureMap;

    if (core::has_geometry_by_name(name)) {
        c.tail = T::Element;
        c.type = core::IfcType::from_name(name);
    } else if (name == "IFCMAPPEDITEM") {
        c.tail = T::MappedItem;
    } else if (name == "IFCRELDEFINESBYTYPE") {
        c.tail = T::RelDefinesByType;
    } else if (auto type = type_product_of_name(name)) {
        c.tail = T::TypeProduct;
        c.type = *type;
    }
    return c;
}

// Type names differ in length and in their first and last bytes; hashing those is enough and
// much cheaper per record than hashing every byte.
struct NameHash {
    std::size_t operator()(std::string_view s) const noexcept {
        std::uint64_t head = 0, tail = 0;
        if (s.size() >= 8) {  // nearly every name: two plain loads
            std::memcpy(&head, s.data(), 8);
            std::memcpy(&tail, s.data() + s.size() - 8, 8);
        } else if (!s.empty()) {
            std::memcpy(&head, s.data(), s.size());
            std::memcpy(&tail, s.data(), s.size());
        }
        std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail + s.size()) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

struct MappedUse {
    std::uint64_t start = 0;
    std::uint32_t source = 0, item = 0;
};

// Drops the leading entries that start before `seam` (lists are in file order).
template <class T, class Start>
void drop_before(std::vector<T>& list, std::uint64_t seam, Start start_of) {
    auto it = list.begin();
    while (it != list.end() && start_of(*it) < seam) ++it;
    list.erase(list.begin(), it);
}

// What one chunk of the pass collects, every list in file order.
struct PrepassPart {
    std::string_view bytes;
    const ProcessingOptions* options = nullptr;
    bool build_index = false;
    core::EntityIdMapBuilder index;
    std::uint64_t records = 0;
    std::vector<GeometryEntity> entities;
    RelationSpanLists relations;
    std::vector<RecordSpan> property_relations;
    std::vector<RecordSpan> layer_assignments;
    std::vector<RecordSpan> sites, buildings, texture_maps;
    struct GeoreferenceCandidate {
        std::uint64_t start;
        std::uint32_t id;
        core::IfcType type;
    };
    std::vector<GeoreferenceCandidate> georeference_candidates;
    std::vector<std::uint32_t> projects;
    std::vector<std::uint64_t> project_starts;
    std::vector<MappedUse> mapped;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> relating_types;
    std::vector<TypeProductMaps> type_products;
    // Type names as written -> their class; bounded so crafted files cannot grow it without limit.
    std::unordered_map<std::string_view, NameClass, NameHash> names;

    // The names met last, one per slot by hash and copied in, so most records find theirs here
    // without the map's bucket arithmetic or a read of the page where the name was first seen.
    static constexpr std::size_t kRecentBytes = 48;
    struct RecentName {
        char bytes[kRecentBytes];
        std::size_t size = 0;  // 0: empty
        NameClass c;
    };
    std::vector<RecentName> recent = std::vector<RecentName>(kRecentSlots);

    NameClass class_of(std::string_view name) {
        const std::size_t h = NameHash{}(name);
        RecentName& slot = recent[h & (kRecentSlots - 1)];
        if (slot.size != 0 && slot.size == name.size() && std::memcmp(slot.bytes, name.data(), name.size()) == 0)
            return slot.c;
        NameClass c;
        if (auto it = names.find(name); it != names.end()) {
            c = it->second;
        } else {
            c = classify_name(name);
            if (names.size() < kMaxNames && name.size() <= kMaxNameBytes) names.emplace(name, c);
        }
        if (!name.empty() && name.size() <= kRecentBytes) {
            std::memcpy(slot.bytes, name.data(), name.size());
            slot.size = name.size();
            slot.c = c;
        }
        return c;
    }
    static constexpr std::size_t kMaxNames = 4096;
    static constexpr std::size_t kMaxNameBytes = 64;
    static constexpr std::size_t kRecentSlots = 256;

    void record(const core::ScannedEntity& e);
    void drop_front(std::size_t count, std::uint64_t seam);
};

void PrepassPart::record(const core::ScannedEntity& e) {
    using K = NameClass::Kind;
    using M = NameClass::Mark;
    using T = NameClass::Tail;
    if (e.end > bytes.size() || e.start > e.end) core::fatal("scanner returned a span outside the bytes");
    ++records;
    if (build_index) index.record(e);
    if (const core::IfcType g = georeference_candidate_type(e.type_name); g.is_known())
        georeference_candidates.push_back({e.start, e.id, g});
    const NameClass c = class_of(e.type_name);
    const RelationSpan rel{e.start, e.id, e.end};
    switch (c.kind) {
        case K::StyledItem: {
            // Read here, while the record's page is at hand: the scan gives its pages back behind it.
            RelationSpan styled = rel;
            styled.first_ref = plain_styled_item_ref(bytes.substr(e.start, e.end - e.start)).value_or(0);
            relations.styled_items.push_back(styled);
            return;
        }
        case K::Skipped: return;
        case K::IndexedColourMap: relations.indexed_colour_maps.push_back(rel); return;
        case K::MaterialAssociation: relations.material_associations.push_back(rel); return;
        case K::PropertyRelation:
            if (options->extract_properties) property_relations.push_back({e.start, e.end});
            return;
        case K::LayerAssignment:
            if (options->collect_layers) layer_assignments.push_back({e.start, e.end});
            return;
        case K::MaterialDefinition: relations.material_definition_representations.push_back(rel); return;
        case K::Other: break;
    }
    switch (c.mark) {
        case M::Site: sites.push_back({e.start, e.end}); break;
        case M::Project:
            projects.push_back(e.id);
            project_starts.push_back(e.start);
            break;
        case M::Building: buildings.push_back({e.start, e.end}); break;
        case M::Aggregation: relations.aggregations.push_back(rel); break;
        case M::Voids: relations.voids.push_back(rel); break;
        case M::Fills: relations.fills.push_back(rel); break;
        case M::TextureMap: texture_maps.push_back({e.start, e.end}); break;
        case M::None: break;
    }
    const std::string_view record = bytes.substr(e.start, e.end - e.start);
    switch (c.tail) {
        case T::Element: {
            GeometryEntity g;
            g.express_id = e.id;
            g.ifc_type = c.type;
            g.span_start = e.start;
            g.span_end = e.end;
            g.color = default_color(g.ifc_type);
            entities.push_back(std::move(g));
            return;
        }
        case T::MappedItem:
            if (auto source = mapped_item_source(record)) mapped.push_back({e.start, *source, e.id});
            return;
        case T::RelDefinesByType:
            if (auto t = relating_type(record)) relating_types.emplace_back(e.start, *t);
            return;
        case T::TypeProduct: {
            auto maps = type_product_maps(record);
            if (!maps.empty()) type_products.push_back({c.type, e.start, e.end, e.id, std::move(maps)});
            return;
        }
        case T::None: return;
    }
}

void PrepassPart::drop_front(std::size_t count, std::uint64_t seam) {
    records -= std::min<std::uint64_t>(count, records);
    if (build_index) index.drop_front(count, seam);
    drop_before(entities, seam, [](const GeometryEntity& g) { return g.span_start; });
    for (auto* list :
         {&relations.styled_items, &relations.indexed_colour_maps, &relations.material_definition_representations,
          &relations.material_associations, &relations.voids, &relations.fills, &relations.aggregations})
        drop_before(*list, seam, [](const RelationSpan& r) { return r.start; });
    for (auto* list : {&property_relations, &layer_assignments, &sites, &buildings, &texture_maps})
        drop_before(*list, seam, [](const RecordSpan& r) { return r.start; });
    std::size_t p = 0;
    while (p < project_starts.size() && project_starts[p] < seam) ++p;
    projects.erase(projects.begin(), projects.begin() + static_cast<std::ptrdiff_t>(p));
    project_starts.erase(project_starts.begin(), project_starts.begin() + static_cast<std::ptrdiff_t>(p));
    drop_before(mapped, seam, [](const MappedUse& m) { return m.start; });
    drop_before(relating_types, seam, [](const auto& r) { return r.first; });
    drop_before(type_products, seam, [](const TypeProductMaps& t) { return t.start; });
    drop_before(georeference_candidates, seam, [](const GeoreferenceCandidate& g) { return g.start; });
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

// The lists of the parts that the pass itself reads further, besides those of the output.
struct MergedParts {
    std::vector<TypeProductMaps> type_products;
    std::vector<RecordSpan> layer_assignments;
    SortedIds mapped_sources;  // representation maps some mapped item shows
    SortedIds relating_types;  // types some element is defined by
};

// One list of every part joined in part order into `to`; each part's list is freed on the way.
template <class T, class Field>
void join_lists(std::vector<PrepassPart>& parts, std::vector<T>& to, Field field) {
    std::size_t n = 0;
    for (PrepassPart& p : parts) n += field(p).size();
    for (PrepassPart& p : parts) {
        std::vector<T>& from = field(p);
        if (to.empty() && from.size() == n && to.capacity() < n) {
            to = std::move(from);
        } else {
            if (to.capacity() < n) to.reserve(n);
            to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
        }
        from = std::vector<T>();
    }
}

// Joins the parts' lists, each list a job of its own: they are independent, and long ones cost
// a page fault every few kilobytes.
MergedParts merge_parts(std::vector<PrepassPart>& parts, const ProcessingOptions& options, ScanOutput& out) {
    MergedParts m;
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back([&] {
        std::size_t n = 0;
        for (const PrepassPart& p : parts) n += p.entities.size();
        out.entities.reserve(std::max<std::size_t>(n, 2000));
        join_lists(
            parts, out.entities, [](PrepassPart & p) -> auto& { return p.entities; });
    });
    for (auto member :
         {&RelationSpanLists::styled_items, &RelationSpanLists::indexed_colour_maps,
          &RelationSpanLists::material_definition_representations, &RelationSpanLists::material_associations,
          &RelationSpanLists::voids, &RelationSpanLists::fills, &RelationSpanLists::aggregations})
        jobs.emplace_back([&, member] {
            join_lists(
                parts, out.relations.*member, [member](PrepassPart & p) -> auto& { return p.relations.*member; });
        });
    jobs.emplace_back([&] {
        join_lists(
            parts, out.property_relations, [](PrepassPart & p) -> auto& { return p.property_relations; });
    });
    jobs.emplace_back([&] {
        join_lists(
            parts, m.layer_assignments, [](PrepassPart & p) -> auto& { return p.layer_assignments; });
    });
    jobs.emplace_back([&] {
        join_lists(
            parts, m.type_products, [](PrepassPart & p) -> auto& { return p.type_products; });
    });
    jobs.emplace_back([&] {
        std::vector<std::uint32_t> types;
        for (const PrepassPart& p : parts)
            for (const auto& [start, type] : p.relating_types) types.push_back(type);
        m.relating_types = SortedIds(std::move(types));
    });
    jobs.emplace_back([&] {
        std::vector<std::uint32_t> sources;
        for (const PrepassPart& p : parts)
            for (const MappedUse& u : p.mapped) {
                sources.push_back(u.source);
                if (!options.plan_mapped_instances) continue;
                auto [it, fresh] = out.mapped_occurrences.try_emplace(u.source, MappedOccurrence{1, u.item});
                if (!fresh) {
                    ++it->second.count;
                    if (u.item < it->second.lowest_item_id) it->second.lowest_item_id = u.item;
                }
            }
        m.mapped_sources = SortedIds(std::move(sources));
    });
    if (parts.size() < 2) {
        for (auto& job : jobs) job();
    } else {
        // Isolated: a caller inside a pool job must not run another job while it waits.
        tbb::this_task_arena::isolate(
            [&] { tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) { jobs[i](); }); });
    }
    return m;
}

// Layer assignments in file order, the first naming an item wins. As one decoder would: a record
// whose id an earlier assignment record had (and decoded) gives that earlier record.
void index_layer_assignments(const std::vector<RecordSpan>& spans, const core::EntityDecoder& decoder, bool on_pool,
                             LayerMap& layers) {
    std::vector<std::optional<core::DecodedEntity>> decoded(spans.size());
    const auto decode = [&](std::size_t i) {
        if (auto e = decoder.decode_at_uncached(spans[i].start, spans[i].end)) decoded[i] = std::move(*e);
    };
    if (on_pool && spans.size() > 1) {
        tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, spans.size(), decode); });
    } else {
        for (std::size_t i = 0; i < spans.size(); ++i) decode(i);
    }
    std::unordered_map<std::uint32_t, std::size_t> first_of_id;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (!decoded[i]) continue;
        const auto first = first_of_id.try_emplace(decoded[i]->id, i).first->second;
        index_layer_assignment(layers, *decoded[first]);
    }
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
                        bool defer_styled_items, bool item_styles_later) {
    return scan_prepass_in_chunks(bytes, options, decoder, defer_styled_items, core::chunk_count_for(bytes.size()),
                                  item_styles_later);
}

ScanOutput scan_prepass_in_chunks(std::string_view bytes, const ProcessingOptions& options,
                                  core::EntityDecoder& decoder, bool defer_styled_items, std::uint64_t chunks,
                                  bool item_styles_later) {
    const bool build_index = options.entity_index == nullptr;
    if (build_index)
        tracing::event(kTarget, tracing::Level::Debug, "Entity index will be built inline during the scan");
    const core::MappedPages& scan_pages = options.input_pages;
    const std::size_t part_records = bytes.size() / 40 / std::max<std::uint64_t>(chunks, 1) + 16;
    tracing::Span chunks_span(kTarget, tracing::Level::Debug, "scan_chunks");
    auto scan = core::scan_in_chunks(
        bytes, chunks,
        [&] {
            PrepassPart part;
            part.bytes = bytes;
            part.options = &options;
            if (build_index) part.index = core::EntityIdMapBuilder(part_records);
            part.build_index = build_index;
            return part;
        },
        scan_pages);

    chunks_span.close();
    // The parts in file order make the lists of one front-to-back pass.
    tracing::Span merge_span(kTarget, tracing::Level::Debug, "scan_merge");
    ScanOutput out;
    // The index is finished on the pool while the lists are joined and the layers read.
    std::vector<core::EntityIdMapBuilder> index_parts;
    if (build_index)
        for (auto& part : scan.parts) index_parts.push_back(std::move(part.index));
    std::optional<core::EntityIdMap> map;
    const auto finish_index = [&] { map.emplace(core::EntityIdMapBuilder::finish_parts(std::move(index_parts))); };
    tbb::task_group index_finished;
    if (build_index && chunks > 1) index_finished.run(finish_index);
    else if (build_index) finish_index();
    MergedParts merged = merge_parts(scan.parts, options, out);
    out.relations.styled_item_refs_read = true;
    for (auto& part : scan.parts) {
        out.total_entities += part.records;
        if (!out.first_site && !part.sites.empty()) out.first_site = part.sites.front();
        if (!out.first_building && !part.buildings.empty()) out.first_building = part.buildings.front();
        if (!out.project_id && !part.projects.empty()) out.project_id = part.projects.front();
        for (const RecordSpan& t : part.texture_maps) out.texture_maps.push_back({t.start, t.end});
        for (const auto& g : part.georeference_candidates) out.georeference_candidates.emplace_back(g.id, g.type);
    }
    // What is left of the parts (their name tables) is not needed past this point.
    release_in_background(std::move(scan.parts));
    merge_span.close();
    if (scan.headless_records != 0)
        out.scan_errors.push_back(core::headless_record_message(bytes, scan.first_headless, scan.headless_records));
    if (auto stop = core::diagnose_scan_stop(bytes, scan.end_position)) out.scan_errors.push_back(stop->message());
    else if (auto early = core::describe_early_end(bytes, scan.end_position)) out.scan_errors.push_back(*early);
    // The readers past this point are independent: on a large model each is short and mostly waits
    // for the pages it reads (the scan gave them back), so on the parallel road they run side by
    // side, each on a decoder of its own over the same index (a decoder's cache never changes what
    // it gives: every span read is the first record of its id).
    const bool side_by_side = chunks > 1;
    tbb::task_group layers_read;
    // Reads spans alone: no index (asking the caller's decoder for one would build it).
    const core::EntityDecoder layer_decoder(bytes);
    const auto read_layers = [&] {
        tracing::Span layers_span(kTarget, tracing::Level::Debug, "layer_assignments");
        index_layer_assignments(merged.layer_assignments, layer_decoder, side_by_side, out.layers);
    };
    if (options.collect_layers) {
        if (side_by_side) layers_read.run(read_layers);
        else read_layers();
    }
    // Representation maps of types no element uses and no mapped item shows become entities.
    const UnusedTypeMaps unused(std::move(merged.mapped_sources), std::move(merged.relating_types));
    for (const auto& tp : merged.type_products) {
        for (const std::uint32_t map : unused.of(tp.id, tp.maps)) {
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

    tracing::Span index_span(kTarget, tracing::Level::Debug, "index_finish");
    if (build_index) {
        index_finished.wait();
        decoder = core::EntityDecoder(
            bytes, std::make_shared<const core::EntityIndex>(std::move(*map), scan.skipped_oversized_ids));
    } else {
        decoder = core::EntityDecoder(bytes, options.entity_index);
    }
    out.duplicate_ids = decoder.index()->duplicate_ids();
    if (out.duplicate_ids > 0) drop_repeated_records(out, *decoder.index());
    index_span.close();
    // The serial road stays serial all through; otherwise the style index and the relations use
    // the pool as well.
    const unsigned workers = side_by_side ? 0 : 1;
    const std::shared_ptr<const core::EntityIndex> index = decoder.index();
    const auto read_openings = [&] {
        tracing::Span openings_span(kTarget, tracing::Level::Debug, "opening_relations");
        core::EntityDecoder own(bytes, index);
        out.openings = read_opening_relations(out.relations, own, workers);
    };
    const auto read_material_layers = [&] {
        tracing::Span usages_span(kTarget, tracing::Level::Debug, "material_layer_usages");
        core::EntityDecoder own(bytes, index);
        out.material_layers = std::make_shared<const geometry::MaterialLayerTable>(
            collect_material_layer_usages(out.relations.material_associations, own, workers));
    };
    tbb::task_group beside;
    if (side_by_side) {
        beside.run(read_openings);
        beside.run(read_material_layers);
    }
    {
        tracing::Span style_span(kTarget, tracing::Level::Debug, "style_index");
        out.styles = build_style_index_with(out.relations, decoder, true, defer_styled_items, workers, scan_pages,
                                            item_styles_later);
    }
    if (side_by_side) {
        beside.wait();
        layers_read.wait();
    } else {
        read_openings();
        read_material_layers();
    }
    return out;
}

}  // namespace brisel::processing
