#include "processing/processor/pipeline.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "core/parser/input_check.h"
#include "geometry/router/origin_shift.h"
#include "processing/diagnostics_summary.h"
#include "processing/unit_scales.h"
#include "processing/processor/background_release.h"
#include "processing/processor/fillings.h"
#include "processing/processor/geometry_phase.h"
#include "processing/processor/instancing.h"
#include "processing/processor/material_layers.h"
#include "processing/processor/run_plan.h"
#include "processing/processor/scan_prepass.h"
#include "processing/processor/trace_names.h"

namespace brisel::processing {

namespace {

using tracing::Level;
using tracing::Span;

// The mapping's resident pages while the elements are meshed: the cap's watcher can lag behind the
// readers on a busy machine, and the meshing's own memory grows meanwhile, so the budget leaves room.
// Before that, while the whole model's item styles, identity, layers and colours are read from
// records all over the file, the run's own memory is still far below where the meshing takes it; a
// tight budget there only gives back pages those passes read again (on a 320 MB model that stretch
// took some 60% longer under 48 MiB). Both grow with the file from the smallest budget up to their
// own, a quarter and a half of the file, so that a model of a few hundred MB keeps its peak.
constexpr std::size_t kInputResidentBudgetLeast = std::size_t{48} << 20;
constexpr std::size_t kInputResidentBudget = std::size_t{80} << 20;
constexpr std::size_t kInputResidentBudgetBeforeMeshing = std::size_t{160} << 20;

std::size_t resident_budget(std::size_t most, std::size_t share_of_file) {
    return std::min(most, std::max(kInputResidentBudgetLeast, share_of_file));
}

// The three readings every run starts with, in this order.
struct RunClock {
    Clock::time_point total_start, parse_start, scan_start;
};

RunClock start_run_clock() {
    RunClock c;
    c.total_start = Clock::now();
    c.parse_start = Clock::now();
    c.scan_start = Clock::now();
    return c;
}

// Every record indexed, the elements and relations listed, the styles and openings read.
ScanOutput scan_records(std::string_view bytes, const ProcessingOptions& options, core::EntityDecoder& decoder,
                        bool defer_styled_items, bool item_styles_later, const RunClock& clock,
                        ProcessingResult& result) {
    ScanOutput scan;
    {
        Span span(kTarget, Level::Info, "scan_prepass");
        scan = scan_prepass(bytes, options, decoder, defer_styled_items, item_styles_later);
        result.timings.entity_scan_ms = elapsed_ms(clock.scan_start);
        span.record({{"total_entities", scan.total_entities},
                     {"geometry_entities", std::uint64_t{scan.entities.size()}},
                     {"phase_ms", result.timings.entity_scan_ms}});
    }
    result.total_entities = scan.total_entities;
    result.geometry_entities = scan.entities.size();
    if (auto not_ifc = core::describe_non_ifc_input(bytes)) result.scan_errors.push_back(std::move(*not_ifc));
    for (auto& e : scan.scan_errors) result.scan_errors.push_back(std::move(e));
    result.duplicate_ids = scan.duplicate_ids;
    return scan;
}

// The elements in the order they are meshed; timed as the lookup.
void order_elements(std::vector<GeometryEntity>& entities, const ProcessingOptions& options, ProcessingResult& result) {
    const auto lookup_start = Clock::now();
    Span span(kTarget, Level::Debug, "lookup");
    // Property sets of spaces and zones are extracted by the metadata module; nothing of them
    // reaches the result.
    if (options.sort_by_priority && entities.size() > 1)
        std::stable_sort(entities.begin(), entities.end(), [](const GeometryEntity& a, const GeometryEntity& b) {
            return element_type_priority(a.ifc_type) > element_type_priority(b.ifc_type);
        });
    result.timings.lookup_ms = elapsed_ms(lookup_start);
    span.record({{"phase_ms", result.timings.lookup_ms}});
}

// Between the ordering and the units: the doors and windows left out and the openings still cut,
// the schema, the scan report.
FillingPlan plan_fillings_and_report_scan(std::string_view bytes, const ScanOutput& scan, core::EntityDecoder& decoder,
                                          FillingMode filling_mode, ProcessingResult& result) {
    Span span(kTarget, Level::Debug, "report_scan");
    FillingPlan fillings = plan_filling_omission(scan.entities, scan.openings.openings_of_host,
                                                 scan.openings.filling_of_opening, scan.styles.item_styles, decoder,
                                                 filling_mode);
    result.schema_version = detect_schema_version(bytes);
    tracing::event(kTarget, Level::Info, "Entity scanning complete",
                   {{"total_entities", result.total_entities},
                    {"geometry_entities", result.geometry_entities},
                    {"voids", std::uint64_t{scan.openings.openings_of_host.size()}},
                    {"schema_version", result.schema_version}});
    return fillings;
}

std::optional<std::array<double, 16>> world_transform_of(const std::optional<RecordSpan>& span,
                                                         const geometry::GeometryRouter& router,
                                                         core::EntityDecoder& decoder) {
    if (!span) return std::nullopt;
    auto entity = decoder.decode_at(span->start, span->end);
    if (!entity) return std::nullopt;
    // The router already scales the translation to metres.
    auto t = geometry::element_world_transform(router, *entity, decoder);
    if (!t) return std::nullopt;
    return t->m;
}

// What every element is meshed in: the units, the material layers and the model origin.
struct ModelFrame {
    UnitScales units;
    OriginChoice origin;
    std::shared_ptr<const geometry::MaterialLayerTable> material_layers;
};

// Timed as the preprocess.
ModelFrame fix_units_and_origin(std::string_view bytes, const ProcessingOptions& options, const ScanOutput& scan,
                                core::EntityDecoder& decoder, ProcessingResult& result) {
    ModelFrame frame;
    // Layered walls and slabs are sliced per material layer by the element routers.
    frame.material_layers = scan.material_layers;
    const auto pre_start = Clock::now();
    Span span(kTarget, Level::Debug, "preprocess");
    {
        Span unit_span(kTarget, Level::Debug, "unit_scale");
        frame.units = resolve_unit_scales(bytes, scan.project_id, decoder);
        if (frame.units.fault) result.scan_errors.push_back(*frame.units.fault);
    }
    tracing::event(kTarget, Level::Debug, "Resolved unit scales",
                   {{"length_unit_scale", frame.units.length_unit_scale},
                    {"plane_angle_to_radians", frame.units.plane_angle_to_radians},
                    {"plane_angle_unit", std::string(frame.units.plane_angle.basis_name())},
                    {"plane_angle_reason", frame.units.plane_angle.reason}});
    decoder.set_plane_angle_to_radians(frame.units.plane_angle_to_radians);
    decoder.set_length_unit_scale(frame.units.length_unit_scale);
    auto router = geometry::GeometryRouter::with_unit_scale(frame.units.length_unit_scale);
    router.set_detail(options.detail);
    router.set_material_layers(frame.material_layers);
    result.site_transform = world_transform_of(scan.first_site, router, decoder);
    result.building_transform = world_transform_of(scan.first_building, router, decoder);
    std::vector<geometry::ElementRecord> samples;
    samples.reserve(scan.entities.size());
    for (const auto& e : scan.entities) samples.push_back({e.express_id, e.span_start, e.span_end});
    const auto model_origin = geometry::compute_model_origin(router, samples, decoder, bytes);
    frame.origin = choose_origin_mode(result.site_transform, {model_origin[0], model_origin[1], model_origin[2]});
    result.timings.preprocess_ms = elapsed_ms(pre_start);
    span.record({{"phase_ms", result.timings.preprocess_ms}});
    span.close();

    result.length_unit_scale = frame.units.length_unit_scale;
    result.origin_shift = frame.origin.shift;
    result.has_rtc_offset = frame.origin.has_rtc_offset;
    result.mesh_coordinate_space = std::string(origin_mode_name(frame.origin.mode));
    return frame;
}

// The scan, the ordering and the units together are the parse part of the run.
void end_parse_part(const RunClock& clock, ProcessingResult& result) {
    result.timings.parse_ms = elapsed_ms(clock.parse_start);
    tracing::event(kTarget, Level::Info, "Parse phase complete, starting geometry extraction",
                   {{"entity_scan_time_ms", result.timings.entity_scan_ms},
                    {"lookup_time_ms", result.timings.lookup_ms},
                    {"preprocess_time_ms", result.timings.preprocess_ms},
                    {"parse_time_ms", result.timings.parse_ms}});
}

void take_geometry_counts(const GeometryPhaseOutput& phase, ProcessingResult& result) {
    const RunAccumulators& acc = *phase.accumulators;
    result.timings.geometry_ms = phase.geometry_ms;
    result.timings.first_batch_ms = phase.first_batch_ms;
    result.total_csg_failures = phase.total_csg_failures;
    result.products_with_failures = phase.products_with_failures;
    result.mesh_count = phase.mesh_count;
    result.vertex_count = phase.vertex_count;
    result.triangle_count = phase.triangle_count;
    result.backstop_count = acc.backstop_count.load();
    result.point_cache_hits = acc.point_cache_hits.load();
    result.point_cache_misses = acc.point_cache_misses.load();
    result.cancelled = phase.cancelled;
}

void report_csg_failures(const CsgFailureMap& failures, const ProcessingResult& result) {
    if (result.total_csg_failures == 0) return;
    std::unordered_map<std::string, std::uint64_t> counts;
    for (const auto& [product, list] : failures)
        for (const auto& f : list) ++counts[std::string(f.reason.name())];
    std::vector<std::pair<std::string, std::uint64_t>> pairs(counts.begin(), counts.end());
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    tracing::event(kTarget, Level::Warn, "CSG failures during geometry extraction (cut dropped, host kept uncut)",
                   {{"total_csg_failures", result.total_csg_failures},
                    {"products_with_failures", result.products_with_failures},
                    {"breakdown", format_failure_breakdown(pairs)}});
}

// The failure breakdown, the diagnostics, the instances and the element failures of the run.
void collate_results(GeometryPhaseOutput& phase, const OriginChoice& origin, ProcessingResult& result) {
    RunAccumulators& acc = *phase.accumulators;
    report_csg_failures(acc.csg_failures, result);
    {
        Span span(kTarget, Level::Debug, "collate_diagnostics");
        auto d = summarize_diagnostics(acc.classification_counts, acc.csg_failures, acc.host_records,
                                       acc.rect_fast_counts, kWorstHostCap);
        if (phase.host_cuts) d.host_cuts = phase.host_cuts->counts();
        if (diagnostics_worth_keeping(d)) result.diagnostics = std::move(d);
    }
    result.instances = apply_instancing(std::move(acc.instance_occurrences), phase.kept, phase.item_mesh_cache.get(),
                                        origin.shift, &acc.element_failures);
    result.meshes = std::move(phase.kept);
    result.failed_elements = acc.element_failures.total();
    result.element_failures = acc.element_failures.summary();
    result.element_notes = acc.element_notes.summary();
}

void finish_run(const RunClock& clock, Span& pipeline_span, ProcessingResult& result) {
    result.timings.total_ms = elapsed_ms(clock.total_start);
    pipeline_span.record({{"element_count", result.geometry_entities}, {"total_ms", result.timings.total_ms}});
    tracing::event(kTarget, Level::Info, "Geometry processing complete",
                   {{"meshes", std::uint64_t{result.meshes.size()}},
                    {"instances", std::uint64_t{result.instances.size()}},
                    {"vertices", result.vertex_count},
                    {"triangles", result.triangle_count},
                    {"backstop_count", result.backstop_count},
                    {"geometry_time_ms", result.timings.geometry_ms},
                    {"total_time_ms", result.timings.total_ms}});
}

// A value worked out on a thread of its own beside the run's phases, from inputs that nothing
// changes meanwhile.
template <class T>
class Beside {
public:
    template <class F>
    explicit Beside(F work) : thread_([this, work = std::move(work)]() mutable { value_ = work(); }) {}
    ~Beside() {
        if (thread_.joinable()) thread_.join();
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    T take() {
        if (thread_.joinable()) thread_.join();
        return std::move(value_);
    }

private:
    T value_{};
    std::thread thread_;
};

// The georeferencing read only reads the bytes and the run's index, so it runs beside the later
// phases (reading every property set of a large model takes seconds); its result is taken after
// the completion steps, outside `total_ms`.
void take_georeferencing(Beside<std::optional<GeoReference>>& read, ProcessingResult& result) {
    const auto start = Clock::now();
    result.georeferencing = read.take();
    result.timings.georeferencing_ms = elapsed_ms(start);
}

// What the run built and no longer needs; freed off the calling thread.
struct RunLeftovers {
    ScanOutput scan;
    core::EntityDecoder decoder;
    FillingPlan fillings;
    GeometryPhaseOutput phase;
};

void release_run(RunLeftovers leftovers, ProcessingResult& result) {
    const auto start = Clock::now();
    release_in_background(std::move(leftovers));
    result.timings.release_ms = elapsed_ms(start);
}

}  // namespace

ProcessingResult process_geometry(const char* data, std::uint64_t length, const ProcessingOptions& options,
                                  MeshSink& sink) {
    const RunClock clock = start_run_clock();
    const std::string_view bytes(data ? data : "", data ? static_cast<std::size_t>(length) : 0);
    ProcessingResult result;

    Span pipeline_span(kTarget, Level::Info, "geometry_pipeline", {{"byte_size", std::uint64_t{length}}});
    tracing::event(kTarget, Level::Info, "Starting IFC geometry processing", {{"content_size", std::uint64_t{length}}});

    const FillingMode filling_mode = options.fillings;
    const bool defer_styled_items = filling_mode == FillingMode::KeepAll && options.sort_by_priority &&
                                    !options.collect_layers;
    // Only the glazing check of the fillings reads item styles before the elements; otherwise the
    // first chunk resolves those of its own items, and the rest follow once its meshes are out.
    const bool item_styles_later = filling_mode != FillingMode::OmitUnglazed;
    core::EntityDecoder decoder(bytes, options.entity_index);
    ScanOutput scan = scan_records(bytes, options, decoder, defer_styled_items, item_styles_later, clock, result);
    // The georeferencing and the elements read records all over the file; the mapping's resident
    // pages (counted in RSS) are kept within this budget meanwhile. The scan phase's passes give
    // their pages back behind themselves (a cap there would drop the pages they stand on).
    core::ResidentPageCap resident_cap(options.input_pages.maps(bytes) ? options.input_pages : core::MappedPages(),
                                       resident_budget(kInputResidentBudgetBeforeMeshing, bytes.size() / 2));
    // The georeferencing reads the records the scan listed for it (every property set among them),
    // one thread's work for a second on a large model: it starts once the first batch is out, so
    // that it does not hold up the phases before it.
    std::optional<Beside<std::optional<GeoReference>>> georeferencing;
    const auto start_georeferencing = [&georeferencing, &scan, bytes, index = decoder.index()] {
        if (!georeferencing)
            georeferencing.emplace([bytes, index, candidates = std::move(scan.georeference_candidates)] {
                return extract_georeferencing_from_scan(bytes, index, candidates);
            });
    };
    order_elements(scan.entities, options, result);
    FillingPlan fillings = plan_fillings_and_report_scan(bytes, scan, decoder, filling_mode, result);
    const ModelFrame frame = fix_units_and_origin(bytes, options, scan, decoder, result);
    end_parse_part(clock, result);

    GeometryPhaseInput in;
    in.bytes = bytes;
    in.options = &options;
    in.defer_styled_items = defer_styled_items;
    in.scan = &scan;
    in.decoder = &decoder;
    in.units = frame.units;
    in.origin = frame.origin;
    in.site_transform = result.site_transform;
    in.fillings = &fillings;
    in.material_layers = frame.material_layers;
    in.run_start = clock.total_start;
    in.after_first_batch = start_georeferencing;
    in.before_later_chunks = [&resident_cap, meshing = resident_budget(kInputResidentBudget, bytes.size() / 4)] {
        resident_cap.set_budget(meshing);
    };
    GeometryPhaseOutput phase = run_geometry_phase(in, sink);
    start_georeferencing();
    take_geometry_counts(phase, result);

    collate_results(phase, frame.origin, result);
    finish_run(clock, pipeline_span, result);
    take_georeferencing(*georeferencing, result);
    release_run(RunLeftovers{std::move(scan), std::move(decoder), std::move(fillings), std::move(phase)}, result);
    return result;
}

std::vector<std::string> input_warnings(const ProcessingResult& result) {
    std::vector<std::string> out = result.scan_errors;
    if (result.duplicate_ids == 1) out.push_back("1 record repeats an earlier #id (the first is kept)");
    if (result.duplicate_ids > 1)
        out.push_back(std::to_string(result.duplicate_ids) + " records repeat an earlier #id (the first is kept)");
    for (const ElementFailureCount& n : element_notes_of(result, ElementNoteKind::Input))
        out.push_back("element #" + std::to_string(n.first_element) + ": " + n.first_error +
                      (n.count > 1 ? " (and " + std::to_string(n.count - 1) + " more like it)" : ""));
    return out;
}

std::string join_input_warnings(const std::vector<std::string>& warnings) {
    std::string out;
    for (const auto& w : warnings) {
        if (!out.empty()) out += "; ";
        out += w;
    }
    return out;
}

std::vector<std::string> element_record_lines(const ProcessingResult& result) {
    std::vector<std::string> out;
    const auto add = [&out](const char* kind, const std::vector<ElementFailureCount>& counts) {
        for (const ElementFailureCount& c : counts)
            out.push_back(std::string(kind) + c.reason + " x" + std::to_string(c.count) + " (first #" +
                          std::to_string(c.first_element) + ": " + c.first_error + ")");
    };
    add("failed: ", result.element_failures);
    add("lost: ", element_notes_of(result, ElementNoteKind::Lost));
    return out;
}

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
