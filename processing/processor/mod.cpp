/*
 * Runs a model from raw bytes to meshes in one call: it scans the records, orders the elements,
 * settles units and origin, then meshes the elements in chunks and hands each chunk to the sink
 * before the next begins. One decoder serves the serial steps, while parallel jobs read their
 * shared inputs through an ElementJobContext and report counts and failures through
 * RunAccumulators. Units and origin have to be fixed before the first job, because the context
 * carries both. Meshes stay in the result only with instancing on; otherwise the sink alone
 * receives them. The functions at the end turn warnings and failure counts into text.
 */
#include "processing/processor/mod.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <unordered_map>

#include "core/parser/input_check.h"
#include "geometry/router/origin_shift.h"
#include "processing/diagnostics_summary.h"
#include "processing/prepass.h"
#include "processing/processor/element_job.h"
#include "processing/processor/fillings.h"
#include "processing/processor/instancing.h"
#include "processing/processor/material_layers.h"
#include "processing/processor/run_plan.h"
#include "processing/processor/scan_prepass.h"
#include "processing/processor/trace_names.h"

namespace brisel::processing {

namespace {

using tracing::Level;
using tracing::Span;

// Gives nothing when the span is absent, the record does not decode or no transform can be had
// from it. The caller does not learn which, and the run goes on without that transform.
std::optional<std::array<double, 16>> world_transform_of(const std::optional<RecordSpan>& span,
                                                         const geometry::GeometryRouter& router,
                                                         core::EntityDecoder& decoder, double scale) {
    if (!span) return std::nullopt;
    auto entity = decoder.decode_at(span->start, span->end);
    if (!entity) return std::nullopt;
    auto t = geometry::element_world_transform(router, *entity, decoder);
    if (!t) return std::nullopt;
    // The router already scales the translation; scale only where it would not.
    (void)scale;
    return t->m;
}

// The three totals cover all meshes sent to the sink, including those that never enter `kept`, so
// they cannot be worked out from `kept` afterwards.
struct GeometryPhaseOutput {
    std::uint64_t mesh_count = 0, vertex_count = 0, triangle_count = 0;
    std::vector<MeshData> kept;
    bool cancelled = false;
};

}  // namespace

// The input is viewed, not copied, and must stay valid until the call returns. The sink is called
// from this function's own thread, between the parallel loops, so its calls within one run do not
// overlap.
ProcessingResult process_geometry(const char* data, std::uint64_t length, std::uint8_t mode,
                                  const ProcessingOptions& options, MeshSink& sink) {
    // The three clocks start together and stop at different points. Scan time is thus part of
    // parse time, and parse time part of the total, so the figures must not be added up.
    const auto total_start = Clock::now();
    const auto parse_start = Clock::now();
    const auto scan_start = Clock::now();
    // A null pointer gives an empty view whatever `length` says, so the later steps read zero
    // bytes instead of following it.
    const std::string_view bytes(data ? data : "", data ? static_cast<std::size_t>(length) : 0);
    ProcessingResult result;

    Span pipeline_span(kTarget, Level::Info, "geometry_pipeline", {{"byte_size", std::uint64_t{length}}});
    tracing::event(kTarget, Level::Info, "Starting IFC geometry processing", {{"content_size", std::uint64_t{length}}});

    // Scan prepass.
    const bool defer_styled_items = mode == 0 && options.sort_by_priority && !options.collect_layers;
    core::EntityDecoder decoder(bytes, options.entity_index);
    ScanOutput scan;
    {
        Span span(kTarget, Level::Info, "scan_prepass");
        scan = scan_prepass(bytes, options, decoder, defer_styled_items);
        result.timings.entity_scan_ms = elapsed_ms(scan_start);
        span.record({{"total_entities", scan.total_entities},
                     {"geometry_entities", std::uint64_t{scan.entities.size()}},
                     {"phase_ms", result.timings.entity_scan_ms}});
    }
    result.total_entities = scan.total_entities;
    result.geometry_entities = scan.entities.size();
    // This message goes in ahead of the scan's own errors, so input_warnings lists it first. It
    // does not stop the run.
    if (auto not_ifc = core::describe_non_ifc_input(bytes)) result.scan_errors.push_back(std::move(*not_ifc));
    for (auto& e : scan.scan_errors) result.scan_errors.push_back(std::move(e));
    result.duplicate_ids = scan.duplicate_ids;
    std::vector<GeometryEntity>& entities = scan.entities;
    const std::shared_ptr<const core::EntityIndex> index = decoder.index();

    // Lookup.
    {
        const auto lookup_start = Clock::now();
        Span span(kTarget, Level::Debug, "lookup");
        // Property sets of spaces and zones are extracted by the metadata module; nothing of
        // them reaches the result.
        if (options.sort_by_priority && entities.size() > 1)
            std::stable_sort(entities.begin(), entities.end(), [](const GeometryEntity& a, const GeometryEntity& b) {
                // Greater means earlier. The sort is stable, so equal priorities keep their scan
                // order: 1, 5, 1 becomes 5, 1, 1 with the two 1s as they stood.
                return element_type_priority(a.ifc_type) > element_type_priority(b.ifc_type);
            });
        result.timings.lookup_ms = elapsed_ms(lookup_start);
        span.record({{"phase_ms", result.timings.lookup_ms}});
    }
    const FillingPlan fillings = plan_filling_omission(entities, scan.styles.openings_of_host,
                                                       scan.styles.filling_of_opening, scan.styles.item_styles,
                                                       decoder, mode);
    result.schema_version = detect_schema_version(bytes);
    tracing::event(kTarget, Level::Info, "Entity scanning complete",
                   {{"total_entities", result.total_entities},
                    {"geometry_entities", result.geometry_entities},
                    {"voids", std::uint64_t{scan.styles.openings_of_host.size()}},
                    {"schema_version", result.schema_version}});

    // Preprocess.
    UnitScales units;
    OriginChoice origin;
    // Layered walls and slabs are sliced per material layer by the element routers.
    std::shared_ptr<const geometry::MaterialLayerTable> material_layers =
        std::make_shared<const geometry::MaterialLayerTable>(
            collect_material_layer_usages(scan.relations.material_associations, decoder));
    {
        const auto pre_start = Clock::now();
        Span span(kTarget, Level::Debug, "preprocess");
        {
            Span unit_span(kTarget, Level::Debug, "unit_scale");
            units = resolve_unit_scales(bytes, scan.project_id, decoder);
        }
        tracing::event(kTarget, Level::Debug, "Resolved unit scales",
                       {{"length_unit_scale", units.length_unit_scale},
                        {"plane_angle_to_radians", units.plane_angle_to_radians}});
        // Both scales have to be on the decoder before the transforms and the origin are worked
        // out below, since those steps read through it.
        decoder.set_plane_angle_to_radians(units.plane_angle_to_radians);
        decoder.set_length_unit_scale(units.length_unit_scale);
        // This router serves just the transforms and the origin. The jobs get the same scale,
        // detail and layer table through the context, so a setting changed here has to be changed
        // there too.
        auto router = geometry::GeometryRouter::with_unit_scale(units.length_unit_scale);
        router.set_detail(options.detail);
        router.set_material_layers(material_layers);
        result.site_transform = world_transform_of(scan.first_site, router, decoder, units.length_unit_scale);
        result.building_transform = world_transform_of(scan.first_building, router, decoder, units.length_unit_scale);
        std::vector<geometry::ElementRecord> samples;
        samples.reserve(entities.size());
        // The samples follow the sorted element order, so a change to the sort also changes the
        // order in which compute_model_origin receives them.
        for (const auto& e : entities) samples.push_back({e.express_id, e.span_start, e.span_end});
        const auto model_origin = geometry::compute_model_origin(router, samples, decoder, bytes);
        // The mode chosen here steers two later steps: in "site_local" the jobs are given the site
        // transform, and no plan for mapped instances is made.
        origin = choose_origin_mode(result.site_transform, {model_origin[0], model_origin[1], model_origin[2]});
        result.timings.preprocess_ms = elapsed_ms(pre_start);
        span.record({{"phase_ms", result.timings.preprocess_ms}});
    }
    result.length_unit_scale = units.length_unit_scale;
    result.origin_shift = origin.shift;
    result.has_rtc_offset = origin.has_rtc_offset;
    result.mesh_coordinate_space = origin.mode;
    result.timings.parse_ms = elapsed_ms(parse_start);
    tracing::event(kTarget, Level::Info, "Parse phase complete, starting geometry extraction",
                   {{"entity_scan_time_ms", result.timings.entity_scan_ms},
                    {"lookup_time_ms", result.timings.lookup_ms},
                    {"preprocess_time_ms", result.timings.preprocess_ms},
                    {"parse_time_ms", result.timings.parse_ms}});

    // Geometry phase.
    const auto geometry_start = Clock::now();
    StyleIndex& styles = scan.styles;
    // A copy, so the merge below leaves styles.item_styles as the scan filled it. Where an id has
    // both an item style and a face-set colour, the item style stays.
    auto item_styles = std::make_shared<ItemStyleMap>(styles.item_styles);
    merge_style_map(*item_styles, styles.face_set_colors);
    // Each chunk takes its styles from this pointer. A change of styles swaps the pointer between
    // chunks and leaves the old map untouched, so the jobs can read it without a lock.
    std::shared_ptr<const ItemStyleMap> current_styles = item_styles;
    // Read once, before the element pass; every job then shares the table read-only.
    const std::shared_ptr<const geometry::TextureMaps> texture_maps =
        std::make_shared<const geometry::TextureMaps>(geometry::collect_texture_maps(bytes, decoder));
    // One material colour per element, used when its representation has no colour. An element
    // whose list yields no pick gets no entry here.
    IdKeyedMap<Color> element_colors;
    for (const auto& [id, list] : styles.element_material_colors)
        if (auto c = pick_display_color(list)) element_colors.emplace(id, *c);
    const BatchSizes sizes = batch_sizes(options.batch_min, options.batch_max);
    auto dedup_cache = geometry::GeometryRouter::new_shared_dedup_cache();
    // Besides serving the jobs, this cache is handed to apply_instancing at the end, so it has to
    // outlive the chunk loop.
    auto item_mesh_cache = geometry::GeometryRouter::new_shared_map_mesh_cache();
    std::shared_ptr<const geometry::MapUsageTable> plan;
    if (options.plan_mapped_instances && options.instancing && origin.mode != "site_local") {
        auto p = std::make_shared<geometry::MapUsageTable>();
        // A source used once has nothing to share and is left out. If source 10 occurs three times
        // and source 11 once, the plan holds 10 alone, with a count of 3.
        for (const auto& [source, occ] : scan.mapped_occurrences)
            if (occ.count > 1) (*p)[source] = geometry::MapUsage{occ.count, occ.lowest_item_id};
        plan = std::move(p);
    }
    std::shared_ptr<const geometry::ItemIdSet> indexed_colour_items;
    if (!styles.face_color_tables.empty()) {
        // Built only when there are tables, so the pointer stays null, not an empty set, when no
        // item has indexed colours.
        auto set = std::make_shared<geometry::ItemIdSet>();
        for (const auto& [id, t] : styles.face_color_tables) set->insert(id);
        indexed_colour_items = std::move(set);
    }
    PointShards point_shards = new_worker_shards<core::PointCache>();
    PlacementShards placement_shards = new_worker_shards<core::PlacementCache>();
    RunAccumulators acc;

    // One context serves all chunks; its item_styles is the one field reassigned in the loop,
    // while no job runs. Its raw pointers refer to locals of this function, so nothing may keep
    // the context after the return.
    ElementJobContext ctx;
    ctx.point_shards = &point_shards;
    ctx.placement_shards = &placement_shards;
    ctx.bytes = bytes;
    ctx.index = index;
    ctx.length_unit_scale = units.length_unit_scale;
    ctx.origin_offset = origin.shift;
    ctx.plane_angle_to_radians = units.plane_angle_to_radians;
    ctx.detail = options.detail;
    ctx.openings_to_cut = &fillings.openings_to_cut;
    ctx.omitted_fillings = &fillings.omitted_fillings;
    ctx.face_color_tables = &styles.face_color_tables;
    ctx.element_material_colors = &styles.element_material_colors;
    ctx.texture_maps = texture_maps.get();
    if (origin.mode == "site_local") ctx.site_transform = result.site_transform;
    ctx.item_mesh_cache = item_mesh_cache;
    ctx.dedup_cache = dedup_cache;
    ctx.instance_plan = plan;
    ctx.indexed_colour_items = indexed_colour_items;
    ctx.material_layers = material_layers;
    ctx.accumulators = &acc;

    GeometryPhaseOutput phase;
    {
        Span span(kTarget, Level::Info, "geometry", {{"element_count", std::uint64_t{entities.size()}}});
        std::unordered_map<std::uint32_t, std::optional<Color>> rep_colors;
        std::unordered_map<std::uint32_t, core::SharedText> rep_layers;
        LayerMemo layer_memo;
        const std::uint64_t total = entities.size();
        std::uint64_t done = 0;
        std::uint64_t batch = sizes.first;
        bool first_chunk = true;
        while (done < total) {
            // Checked once per chunk, before any work on it, so a chunk already begun is finished
            // and sent. After a cancel the totals, diagnostics and instancing still run on what
            // was made.
            if (options.cancel && options.cancel->load()) {
                phase.cancelled = true;
                break;
            }
            const ChunkRange chunk = next_chunk(done, batch, total);
            const auto begin = static_cast<std::size_t>(chunk.begin);
            const auto count = static_cast<std::size_t>(chunk.end - chunk.begin);
            // Each task works on an entity of its own. parallel_for returns when all have ended,
            // so the loop below reads filled entities.
            tbb::parallel_for(std::size_t{0}, count,
                              [&](std::size_t i) { fill_entity_identity(bytes, index, entities[begin + i]); });
            // Kept serial because it writes to plain maps and uses the one shared decoder, neither
            // of which is guarded by a lock.
            for (std::size_t i = 0; i < count; ++i) {
                GeometryEntity& e = entities[begin + i];
                if (!e.representation_id) continue;
                const std::uint32_t rep = *e.representation_id;
                auto c = rep_colors.find(rep);
                if (c == rep_colors.end())
                    c = rep_colors.emplace(rep, element_color(rep, *current_styles, decoder)).first;
                // The representation's colour comes before the element's material colour. With
                // neither, e.color stays as it was.
                if (c->second) {
                    e.color = *c->second;
                } else if (auto m = element_colors.find(e.express_id); m != element_colors.end()) {
                    e.color = m->second;
                }
                if (options.collect_layers) {
                    auto l = rep_layers.find(rep);
                    if (l == rep_layers.end())
                        l = rep_layers.emplace(rep, element_layer_name(rep, scan.layers, layer_memo, decoder)).first;
                    e.layer_name = l->second;
                }
            }
            ctx.item_styles = current_styles;
            // One slot per element lets the jobs write without a lock, and makes the mesh order
            // follow the elements, not the order in which jobs finish. Slots with 2, 0 and 1
            // meshes flatten to three, the first element's two in front.
            std::vector<std::vector<MeshData>> per_entity(count);
            tbb::parallel_for(std::size_t{0}, count,
                              [&](std::size_t i) { per_entity[i] = run_element_job(ctx, entities[begin + i]); });
            std::vector<MeshData> meshes;
            for (auto& list : per_entity)
                for (auto& m : list) meshes.push_back(std::move(m));
            per_entity.clear();
            for (const auto& m : meshes) {
                ++phase.mesh_count;
                // Positions hold three values per vertex and indices three per triangle, so 24
                // positions and 36 indices count as 8 vertices and 12 triangles.
                phase.vertex_count += m.positions.size() / 3;
                phase.triangle_count += m.indices.size() / 3;
            }
            std::size_t at = 0;
            while (at < meshes.size()) {
                // An element can give several meshes, so a chunk is sent in runs of at most
                // `batch`: 10 meshes with a batch of 4 go out as 4, 4 and 2, each call reporting
                // the same chunk end. `batch` must be above zero, or `at` would not advance. A
                // chunk without meshes makes no call.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(batch, meshes.size() - at));
                sink.accept_batch(std::span<const MeshData>(meshes.data() + at, n), chunk.end, total);
                at += n;
            }
            // The sink was given views into `meshes`, so the moves wait until its last call has
            // returned. Those views do not outlive this pass of the loop; a sink that needs a mesh
            // later has to copy it.
            if (options.instancing)
                for (auto& m : meshes) phase.kept.push_back(std::move(m));
            // With deferral on, the first chunk reaches the sink before the styled items are read,
            // so it does not wait for them. The jobs of later chunks get the map built here, in
            // which item styles again come before face-set colours.
            if (first_chunk && defer_styled_items) {
                core::EntityDecoder catch_up(bytes, index);
                auto late = std::make_shared<ItemStyleMap>(index_styled_items(styles.deferred_styled_items, catch_up));
                merge_style_map(*late, styles.face_set_colors);
                current_styles = std::move(late);
            }
            first_chunk = false;
            done = chunk.end;
            // `batch` also limits the sink runs above, so it changes only after the first chunk
            // has been sent.
            batch = sizes.later;
        }
        result.timings.geometry_ms = elapsed_ms(geometry_start);
        // Failures are summed over products, while the next figure counts the products: one
        // product with three failures adds 3 here and 1 there.
        for (const auto& [product, list] : acc.csg_failures) result.total_csg_failures += list.size();
        result.products_with_failures = acc.csg_failures.size();
        span.record({{"mesh_count", phase.mesh_count},
                     {"triangle_count", phase.triangle_count},
                     {"backstop_count", acc.backstop_count.load()},
                     {"total_csg_failures", result.total_csg_failures},
                     {"phase_ms", result.timings.geometry_ms}});
    }
    result.mesh_count = phase.mesh_count;
    result.vertex_count = phase.vertex_count;
    result.triangle_count = phase.triangle_count;
    // All jobs have ended by now, so the counters read here are final.
    result.backstop_count = acc.backstop_count.load();
    result.point_cache_hits = acc.point_cache_hits.load();
    result.point_cache_misses = acc.point_cache_misses.load();
    result.cancelled = phase.cancelled;

    // Completion.
    if (result.total_csg_failures > 0) {
        std::unordered_map<std::string, std::uint64_t> counts;
        for (const auto& [product, list] : acc.csg_failures)
            for (const auto& f : list) ++counts[std::string(f.reason.name())];
        std::vector<std::pair<std::string, std::uint64_t>> pairs(counts.begin(), counts.end());
        // Largest count first. Reasons with equal counts stay in hash-map order, which is not
        // fixed, so nothing should depend on how ties are listed.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        tracing::event(kTarget, Level::Warn, "CSG failures during geometry extraction (cut dropped, host kept uncut)",
                       {{"total_csg_failures", result.total_csg_failures},
                        {"products_with_failures", result.products_with_failures},
                        {"breakdown", format_failure_breakdown(pairs)}});
    }
    {
        Span span(kTarget, Level::Debug, "collate_diagnostics");
        auto d = summarize_diagnostics(acc.classification_counts, acc.csg_failures, acc.host_records,
                                       acc.rect_fast_counts, kWorstHostCap);
        // The field stays unset when the summary holds nothing worth keeping, so readers have to
        // test it first.
        if (diagnostics_worth_keeping(d)) result.diagnostics = std::move(d);
    }
    // Has to come before the next three assignments: it works on phase.kept, which is then moved
    // into the result, and is handed the element failures, whose total and summary are read
    // afterwards.
    result.instances = apply_instancing(std::move(acc.instance_occurrences), phase.kept, item_mesh_cache.get(),
                                        origin.shift, &acc.element_failures);
    result.meshes = std::move(phase.kept);
    result.failed_elements = acc.element_failures.total();
    result.element_failures = acc.element_failures.summary();
    result.timings.total_ms = elapsed_ms(total_start);
    pipeline_span.record({{"element_count", result.geometry_entities}, {"total_ms", result.timings.total_ms}});
    // The mesh figure is the size of the kept set after instancing, while vertices and triangles
    // are the totals of the geometry phase, so they need not describe the same meshes.
    tracing::event(kTarget, Level::Info, "Geometry processing complete",
                   {{"meshes", std::uint64_t{result.meshes.size()}},
                    {"instances", std::uint64_t{result.instances.size()}},
                    {"vertices", result.vertex_count},
                    {"triangles", result.triangle_count},
                    {"backstop_count", result.backstop_count},
                    {"geometry_time_ms", result.timings.geometry_ms},
                    {"total_time_ms", result.timings.total_ms}});
    // The index built by the scan is the one the reader would build again.
    result.georeferencing = extract_georeferencing(bytes, options.entity_index ? nullptr : index);
    return result;
}

// Puts the scan errors first and adds at most one line on repeated ids. Two scan errors and three
// repeats give three strings; with no repeats the list is just the scan errors.
std::vector<std::string> input_warnings(const ProcessingResult& result) {
    std::vector<std::string> out = result.scan_errors;
    if (result.duplicate_ids == 1) out.push_back("1 record repeats an earlier #id (the first is kept)");
    if (result.duplicate_ids > 1)
        out.push_back(std::to_string(result.duplicate_ids) + " records repeat an earlier #id (the first is kept)");
    return out;
}

// The separator goes in front of an item once there is text, so none is left at either end: "a"
// and "b" give "a; b", and an empty list gives an empty string.
std::string join_input_warnings(const std::vector<std::string>& warnings) {
    std::string out;
    for (const auto& w : warnings) {
        if (!out.empty()) out += "; ";
        out += w;
    }
    return out;
}

// Keeps the order it is given, so sorting is up to the caller. The pairs (A, 3) and (B, 1) give
// "A=3 B=1".
std::string format_failure_breakdown(const std::vector<std::pair<std::string, std::uint64_t>>& pairs) {
    std::string out;
    for (const auto& [name, n] : pairs) {
        if (!out.empty()) out += ' ';
        out += name;
        out += '=';
        out += std::to_string(n);
    }
    return out;
}

}  // namespace brisel::processing
