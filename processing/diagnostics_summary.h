#pragma once
// One run's summary of failed or skipped cuts: CSG failures by reason, opening-host
// classification, rectangular fast-cut counters, silent no-op cuts and the worst hosts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/csg/csg.h"
#include "geometry/diagnostic_counters.h"

namespace brisel::processing {

// The world bounds of a host whose openings were cut, whatever its shape.
struct HostBounds {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
    bool operator==(const HostBounds&) const = default;
};

// What the router recorded for one host whose openings were processed.
struct HostRecord {
    std::optional<std::uint64_t> triangles_before;
    std::optional<std::uint64_t> triangles_after;
    std::string ifc_type;
    std::uint64_t opening_entries = 0;
    std::optional<std::string> first_failure_label;
    std::uint64_t failure_count = 0;
    std::uint64_t cutter_count = 0;
    std::optional<HostBounds> bbox;
};

struct ClassificationSummary {
    std::uint64_t rectangular = 0, diagonal = 0, non_rectangular = 0, total = 0;
    bool operator==(const ClassificationSummary&) const = default;
};

struct ReasonCount {
    std::string reason;
    std::uint64_t count = 0;
    bool operator==(const ReasonCount&) const = default;
};

struct WorstHost {
    std::uint32_t product_id = 0;
    std::string ifc_type;
    std::uint64_t openings = 0;
    std::uint64_t csg_failures = 0;
    std::optional<std::string> first_failure_label;
    std::optional<HostBounds> bbox;
    std::optional<std::uint64_t> triangle_count;
    bool operator==(const WorstHost&) const = default;
};

struct GeometryDiagnostics {
    std::uint32_t schema_version = 2;
    std::uint64_t total_csg_failures = 0;
    std::uint64_t products_with_failures = 0;
    std::uint64_t hosts_with_openings = 0;
    ClassificationSummary classification;
    std::vector<ReasonCount> failures_by_reason;
    std::uint64_t silent_no_ops = 0;
    geometry::RectFastCounters rect_fast;
    std::vector<WorstHost> worst_hosts;
    geometry::HostCutCounts host_cuts;
};

using CsgFailureMap = std::unordered_map<std::uint32_t, std::vector<geometry::csg::CsgFailure>>;
using HostRecordMap = std::unordered_map<std::uint32_t, HostRecord>;

inline constexpr std::size_t kWorstHostCap = 16;

GeometryDiagnostics summarize_diagnostics(const geometry::OpeningPathCounters& classification,
                                          const CsgFailureMap& failures, const HostRecordMap& hosts,
                                          const geometry::RectFastCounters& rect_fast, std::size_t worst_host_cap);
WorstHost to_worst_host(std::uint32_t host_id, const HostRecord& host);
// Whether a summary carries anything worth reporting (else the run reports no diagnostics).
bool diagnostics_worth_keeping(const GeometryDiagnostics& d);

}  // namespace brisel::processing
