// probe run FILE [--threads N] [--detail D] [--batch MIN MAX] [--trace LEVEL]: runs the whole
// pipeline with a checking sink and prints counts, per-type mesh counts, phase timings and the
// batch digest, what is wrong with the input (scan errors, repeated #ids), the elements that
// failed, by reason, and what the readers noted. With --trace the events up to LEVEL go to
// standard error. --no-host-frame cuts every host in the model frame (no twin shares a cut);
// --check-host-frame also cuts every host with a twin in the model frame and reports how the two
// cuts compare. Exits 1 when nothing could be read, 3 on meshes that fail the checks.
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/mapped_file.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/voids/prism_cut.h"
#include "geometry/voids/void_stats.h"
#include "processing/processor/check_sink.h"
#include "processing/diagnostics_summary.h"
#include "processing/processor/pipeline.h"
#include "processing/tracing.h"
#include "tools/probe/probe.h"

namespace {

using namespace brisel::processing;

// The run's cut diagnostics under their own names, and per file how the opening hosts fared:
// cut by the cell-grid box path (parametric or not), cut otherwise without a failure, or with
// failed cuts (the host kept uncut there) and the reasons.
nlohmann::ordered_json openings_report(const std::optional<GeometryDiagnostics>& diagnostics) {
    // Stays a JSON null when there are no diagnostics. The caller's later writes by key turn that
    // null into an object, so cut_ms and the other added counts are still printed.
    nlohmann::ordered_json out;
    if (!diagnostics) return out;
    const GeometryDiagnostics& d = *diagnostics;
    const auto& f = d.rect_fast;
    const std::uint64_t failed = d.products_with_failures;
    const std::uint64_t by_box_path = f.fired;
    // The counts are unsigned, so the subtraction is made only when the result is above zero. With
    // 10 hosts, 6 by the box path and 1 failed, the rest is 3; with 5 hosts, 4 and 2, it is 0
    // instead of a huge wrapped number.
    const std::uint64_t rest = d.hosts_with_openings > by_box_path + failed
                                   ? d.hosts_with_openings - by_box_path - failed
                                   : 0;
    out["hosts_cut_by_fast_path"] = by_box_path;
    out["hosts_cut_by_exact_or_fallback"] = rest;
    out["hosts_with_failed_cuts"] = failed;
    // Starts as an explicit object so that a run without failures prints {} and not null.
    nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
    for (const auto& r : d.failures_by_reason) reasons[r.reason] = r.count;
    out["failure_reasons"] = reasons;
    out["hostsWithOpenings"] = d.hosts_with_openings;
    out["classification"] = {{"rectangular", d.classification.rectangular},
                             {"diagonal", d.classification.diagonal},
                             {"nonRectangular", d.classification.non_rectangular},
                             {"total", d.classification.total}};
    out["silentNoOps"] = d.silent_no_ops;
    out["rectFast"] = {{"fired", f.fired},
                       {"openingsCut", f.openings_cut},
                       {"deferHostNotBox", f.defer_host_not_box},
                       {"deferNotThrough", f.defer_not_through},
                       {"deferOffFace", f.defer_off_face},
                       {"deferNearEdge", f.defer_near_edge},
                       {"deferNoOpenings", f.defer_no_openings},
                       {"deferTooManyOpenings", f.defer_too_many_openings}};
    // Hosts with a twin, cut once in their own frame and placed for each.
    const auto& h = d.host_cuts;
    out["hostFrame"] = {{"groups", h.groups}, {"hosts", h.hosts}, {"cut", h.cut}, {"reused", h.reused}};
    // The comparison keys appear only when at least one host was checked, so their absence means
    // that no comparison was counted, not that all of them matched.
    if (h.checked != 0) {
        out["hostFrame"]["checked"] = h.checked;
        out["hostFrame"]["mismatched"] = h.mismatched;
        out["hostFrame"]["opened"] = h.opened;
        out["hostFrame"]["worstVolumeDifference"] = h.worst_volume_difference;
    }
    // An explicit array, so that an empty list prints as [] and not null.
    nlohmann::ordered_json worst = nlohmann::ordered_json::array();
    for (const WorstHost& w : d.worst_hosts) {
        // Inside the loop this h hides the host cut counters above; it is the JSON object of one
        // host and is moved into the array at the end of each pass.
        nlohmann::ordered_json h;
        h["productId"] = w.product_id;
        h["ifcType"] = w.ifc_type;
        h["openings"] = w.openings;
        h["csgFailures"] = w.csg_failures;
        // Both optional values are left out when unset, so a reader of the report must not count
        // on these keys being there.
        if (w.first_failure_label) h["firstFailureLabel"] = *w.first_failure_label;
        if (w.triangle_count) h["triangleCount"] = *w.triangle_count;
        worst.push_back(std::move(h));
    }
    out["worstHosts"] = worst;
    return out;
}

// Parses the options, runs the pipeline once between two readings of the global counters, prints
// one JSON report and derives the exit status. Bad arguments return 2 before the file is opened. A
// file that cannot be opened returns 1 with no report; after that point the report is printed
// whatever the status.
int run_pipeline(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr,
                     "usage: probe run FILE [--threads N] [--detail 0..4] [--batch MIN MAX] "
                     "[--trace error|warn|info|debug|trace] [--no-host-frame] [--check-host-frame]\n");
        return 2;
    }
    // Zero or less means no arena of its own: the pipeline then runs directly on the calling
    // thread's current TBB settings.
    int threads = 0;
    std::shared_ptr<tracing::Subscriber> trace;
    ProcessingOptions options;
    options.batch_min = 128;
    options.batch_max = 2048;
    options.extract_properties = true;
    options.collect_layers = true;
    // Starts at 1 because args[0] is the file. Each option that takes values first checks that
    // they are there, so "--batch 128" without a second number falls through to the unknown
    // argument branch and returns 2.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--threads" && i + 1 < args.size()) {
            threads = std::atoi(args[++i].c_str());
        } else if (args[i] == "--detail" && i + 1 < args.size()) {
            const int d = std::atoi(args[++i].c_str());
            if (d < 0 || d > 4) {
                std::fprintf(stderr, "detail must be 0..4\n");
                return 2;
            }
            options.detail = static_cast<brisel::geometry::DetailLevel>(d);
        } else if (args[i] == "--batch" && i + 2 < args.size()) {
            // Each ++i consumes one value, so the minimum has to be read before the maximum.
            options.batch_min = std::strtoull(args[++i].c_str(), nullptr, 10);
            options.batch_max = std::strtoull(args[++i].c_str(), nullptr, 10);
        } else if (args[i] == "--no-host-frame") {
            options.reuse_host_cuts = false;
        } else if (args[i] == "--check-host-frame") {
            options.check_host_cuts = true;
        } else if (args[i] == "--trace" && i + 1 < args.size()) {
            const auto level = tracing::level_named(args[++i]);
            if (!level) {
                std::fprintf(stderr, "trace level must be error, warn, info, debug or trace\n");
                return 2;
            }
            // The writer is only created here. It is installed just around the run, so a later bad
            // argument returns without having touched the global subscriber.
            trace = tracing::stderr_writer(*level);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    auto file = brisel::core::MappedFile::open(args[0]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", args[0].c_str(), file.error().to_string().c_str());
        return 1;
    }
    // This is a view into the mapping and owns nothing, so file must outlive the run and also the
    // nothing_read call at the end.
    const std::string_view bytes = file->bytes();
    options.input_pages = file->pages();
    CheckingSink sink;
    ProcessingResult result;
    // Captures by reference so that the same call can run inside an arena or directly. Both ways
    // finish before the next statement, so result and sink are complete when they are read below.
    auto run = [&] { result = process_geometry(bytes.data(), bytes.size(), options, sink); };
    // These counters are read through free functions and not from result, so the run's share is
    // the later reading minus this one: 40 before and 55 after count as 15. All four readings have
    // to come before the pipeline starts.
    const auto booleans_before = brisel::geometry::boolean_stats_snapshot();
    const std::uint64_t openings_before = brisel::geometry::voids::opening_cut_ns();
    const auto open_hosts_before = brisel::geometry::voids::open_host_counts();
    const auto prism_before = brisel::geometry::voids::prism_cut_counts();
    const auto wall_start = std::chrono::steady_clock::now();
    if (trace) tracing::set_subscriber(trace);
    // execute blocks until the pipeline returns. The arena's limit of N threads counts the calling
    // thread too, so --threads 1 leaves no slot for an extra worker.
    if (threads > 0) tbb::task_arena(threads).execute(run);
    else run();
    // Takes the subscriber out again before the report is built, so only the run itself is traced.
    if (trace) tracing::set_subscriber(nullptr);
    // Whole milliseconds, rounded down: 1999 microseconds give 1. The time includes setting up the
    // arena and switching the subscriber.
    const auto wall_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_start).count());
    const auto booleans = brisel::geometry::boolean_stats_snapshot() - booleans_before;
    const std::uint64_t openings_ns = brisel::geometry::voids::opening_cut_ns() - openings_before;

    nlohmann::ordered_json out;
    out["file"] = args[0];
    out["schema_version"] = result.schema_version;
    out["total_entities"] = result.total_entities;
    out["geometry_entities"] = result.geometry_entities;
    out["mesh_count"] = result.mesh_count;
    out["vertex_count"] = result.vertex_count;
    out["triangle_count"] = result.triangle_count;
    out["batches"] = sink.batches();
    // Sixteen hex digits and the closing zero. The digest goes out as text because many JSON
    // readers hold numbers as doubles, which are not exact above 2^53; a digest of 255 prints as
    // 00000000000000ff.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(sink.digest()));
    out["batch_digest"] = digest;
    out["empty_meshes"] = sink.empty_meshes();
    out["non_finite_meshes"] = sink.non_finite_meshes();
    out["bad_index_meshes"] = sink.bad_index_meshes();
    out["normal_count_mismatches"] = sink.normal_count_mismatches();
    out["meshes_by_type"] = sink.meshes_by_type();
    // A file with no scale in the result prints 1.0, the same as one whose scale is really 1.0.
    out["length_unit_scale"] = result.length_unit_scale.value_or(1.0);
    out["mesh_coordinate_space"] = result.mesh_coordinate_space;
    out["origin_shift"] = result.origin_shift;
    out["backstop_count"] = result.backstop_count;
    out["total_csg_failures"] = result.total_csg_failures;
    {
        // The position in failures is the numeric value of the reason's Kind, which is why the
        // index can be cast back to get the name. Reasons with a zero count are skipped, so a
        // clean run prints an empty object.
        nlohmann::ordered_json failed = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i < booleans.failures.size(); ++i)
            if (booleans.failures[i] != 0)
                failed[std::string(brisel::geometry::csg::BooleanDiagnosticReason::reason_name(
                    static_cast<brisel::geometry::csg::BooleanDiagnosticReason::Kind>(i)))] = booleans.failures[i];
        out["booleans"] = {{"evaluated", booleans.evaluated},
                           {"fell_back", booleans.fell_back},
                           {"plane_cut", booleans.plane_cut},
                           {"box_cut", booleans.box_cut},
                           {"operands_by_router", booleans.operand_fallbacks},
                           {"evaluation_ms", booleans.evaluation_ns / 1000000},
                           {"failed", failed}};
    }
    // This assignment replaces the whole value, so it has to come before cut_ms, openHosts and
    // prismFast are added to it.
    out["openings"] = openings_report(result.diagnostics);
    out["openings"]["cut_ms"] = openings_ns / 1000000;
    {
        // Hosts whose shell was open: closed before cutting, or cut as surfaces.
        const auto open_hosts = brisel::geometry::voids::open_host_counts();
        // Only the differences from the readings taken before the run are reported, as with the
        // boolean counters.
        out["openings"]["openHosts"] = {
            {"closedBeforeCut", open_hosts.closed_before_cut - open_hosts_before.closed_before_cut},
            {"cutAsSurface", open_hosts.cut_as_surface - open_hosts_before.cut_as_surface}};
    }
    {
        // Prism hosts cut in 2D and extruded again, and hosts the prism road left to the others.
        const auto prism = brisel::geometry::voids::prism_cut_counts();
        out["openings"]["prismFast"] = {{"fired", prism.fired - prism_before.fired},
                                        {"openingsCut", prism.openings_cut - prism_before.openings_cut},
                                        {"declined", prism.declined - prism_before.declined}};
    }
    out["scan_errors"] = result.scan_errors;
    out["duplicate_ids"] = result.duplicate_ids;
    out["failed_elements"] = result.failed_elements;
    // Turns failure counts into a list of objects, in the order given. first_text is the key under
    // which the first error is stored, so the same code serves failures, losses and notes, each
    // with its own wording.
    const auto by_reason = [](const std::vector<ElementFailureCount>& counts, const char* first_text) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& f : counts)
            list.push_back({{"reason", f.reason},
                            {"count", f.count},
                            {"first_element", f.first_element},
                            {first_text, f.first_error}});
        return list;
    };
    out["element_failures"] = by_reason(result.element_failures, "first_error");
    // Losses and input notes come from the same result, told apart by the note kind passed to
    // element_notes_of.
    out["element_losses"] = by_reason(element_notes_of(result, ElementNoteKind::Lost), "first_detail");
    out["element_notes"] = by_reason(element_notes_of(result, ElementNoteKind::Input), "first_note");
    out["point_cache_hits"] = result.point_cache_hits;
    out["point_cache_misses"] = result.point_cache_misses;
    // The last entry below guards an unsigned subtraction: wall 1200 and total 1150 give 50, while
    // wall 1150 and total 1151, possible through rounding, give 0.
    const PipelinePhaseTimings& t = result.timings;
    // outside_phases_ms: the call's time beyond the pipeline's own total.
    out["timings"] = {{"entity_scan_ms", t.entity_scan_ms},
                      {"lookup_ms", t.lookup_ms},
                      {"preprocess_ms", t.preprocess_ms},
                      {"parse_ms", t.parse_ms},
                      {"geometry_ms", t.geometry_ms},
                      {"total_ms", t.total_ms},
                      {"georeferencing_ms", t.georeferencing_ms},
                      {"release_ms", t.release_ms},
                      {"first_batch_ms", t.first_batch_ms},
                      {"wall_ms", wall_ms},
                      {"outside_phases_ms", wall_ms > t.total_ms ? wall_ms - t.total_ms : 0}};
    // Replacement, not an exception, for bytes of the file quoted in an error text.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    // Repeated on standard error, although the report holds them too, so that standard output
    // stays a single JSON document.
    for (const auto& e : result.scan_errors) std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.c_str());
    // Tested after printing, so an unreadable input still gets its report. It also comes before
    // the mesh checks, so status 1 wins over 3.
    if (brisel::probe::nothing_read(bytes, result.total_entities)) return 1;
    // Only non-finite values and bad indices decide the status. Empty meshes, normal count
    // mismatches and failed elements are reported but still leave it at 0.
    const bool ok = sink.non_finite_meshes() == 0 && sink.bad_index_meshes() == 0;
    return ok ? 0 : 3;
}

}  // namespace

// Defines a static object whose constructor enters the command in the table before main looks it
// up. The function can stay in the unnamed namespace because only its pointer is handed over.
PROBE_COMMAND("run", "FILE [--threads N] [--detail D] [--batch MIN MAX]  whole pipeline, checked meshes, digest",
              run_pipeline);
