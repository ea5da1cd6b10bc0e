#pragma once
// The diagnostic state one router gathers while it meshes: openings-path classification, failed
// cuts per element, per-host records, fast-cut counters, flagged elements, layer-slicing outcomes
// and the reasons items could not be meshed. The pipeline drains it after each element.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geometry/csg/csg.h"
#include "geometry/diagnostic_counters.h"
#include "geometry/processors/item_losses.h"

namespace brisel::geometry {

class GeometryRouter;

// How a cutter holds its solid: an axis-aligned box, a body with its own cut frame, or a mesh.
enum class CutterKind : std::uint8_t { Box = 0, Framed = 1, Mesh = 2 };

// One cutter built from an opening.
struct OpeningEntry {
    std::uint32_t opening_id = 0;
    std::uint64_t vertex_count = 0;  // of the opening's whole body mesh
    CutterKind kind = CutterKind::Box;
};

struct HostDiagnostic {
    std::optional<std::uint64_t> host_triangles;
    std::optional<std::uint64_t> result_triangles;
    std::string ifc_type;
    std::vector<OpeningEntry> openings;
    std::optional<std::string> first_failure_label;
    std::uint64_t csg_failure_count = 0;
    std::uint64_t cutter_count = 0;
    std::optional<std::array<float, 6>> bounds;
};

using ThreadDiagnostics = std::unordered_map<std::uint32_t, std::vector<csg::CsgFailure>>;
using HostDiagnostics = std::unordered_map<std::uint32_t, HostDiagnostic>;

struct RouterDiagnostics {
    OpeningPathCounters opening_path_counters;
    std::vector<std::pair<std::uint32_t, std::string_view>> skip_reasons;  // (element, static label)
    ThreadDiagnostics thread_diagnostics;
    HostDiagnostics host_diagnostics;
    RectFastCounters rect_fast;
    std::unordered_set<std::uint32_t> flagged_elements;
    // Items that produced no mesh, counted by the reason text (unsupported type, processor not
    // available, processor error); sorted so reports are stable.
    std::map<std::string, std::uint64_t> item_failures;
    // The element being meshed: boolean failures of its items are filed under it.
    std::uint32_t element_id = 0;
    // What the element lost without failing (faces listed again, a placement chain cut at the
    // depth limit, an item of a mapped representation that failed), each pair once.
    std::vector<ElementLoss> element_losses;
};

void record_rect_fast_counters(GeometryRouter& router, const RectFastCounters& counters);
RectFastCounters take_rect_fast_counters(GeometryRouter& router);
OpeningPathCounters take_opening_path_counters(GeometryRouter& router);
void record_host_diagnostic(GeometryRouter& router, std::uint32_t host_id, std::uint64_t host_triangles,
                            std::uint64_t result_triangles, std::uint64_t cutter_count,
                            const std::array<float, 6>& bounds);
HostDiagnostics take_host_diagnostics(GeometryRouter& router);
void flag_element(GeometryRouter& router, std::uint32_t element_id);
bool is_element_flagged(const GeometryRouter& router, std::uint32_t element_id);
ThreadDiagnostics flush_thread_diagnostics(GeometryRouter& router);
// Counts one item that produced no mesh under its reason text.
void record_item_failure(GeometryRouter& router, const std::string& reason);
std::map<std::string, std::uint64_t> take_item_failures(GeometryRouter& router);
// Files a loss under the element being meshed; a pair already filed is not repeated, and a router
// keeps at most a few dozen.
void record_element_loss(GeometryRouter& router, std::string reason, std::string detail);
// Files the losses the processors noted on this thread since the last take.
void file_item_losses(GeometryRouter& router);
std::vector<ElementLoss> take_element_losses(GeometryRouter& router);

}  // namespace brisel::geometry
