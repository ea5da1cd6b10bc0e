#pragma once
// Counters the pipeline adds up over the elements of a run: how the opening hosts were classified
// and how the rectangular fast cut fared. Each element's router fills its own; the run adds them.

#include <cstdint>

namespace brisel::geometry {

struct OpeningPathCounters {
    std::uint64_t rectangular = 0;
    std::uint64_t diagonal = 0;
    std::uint64_t non_rectangular = 0;

    OpeningPathCounters& operator+=(const OpeningPathCounters& o) {
        rectangular += o.rectangular;
        diagonal += o.diagonal;
        non_rectangular += o.non_rectangular;
        return *this;
    }
    bool any() const { return rectangular != 0 || diagonal != 0 || non_rectangular != 0; }
    bool operator==(const OpeningPathCounters&) const = default;
};

// Outcomes of the rectangular fast cut; one call adds exactly one defer counter, or fired and
// openings_cut.
struct RectFastCounters {
    std::uint64_t fired = 0;
    std::uint64_t openings_cut = 0;
    std::uint64_t defer_host_not_box = 0;
    std::uint64_t defer_not_through = 0;  // never counted by the fast cut itself
    std::uint64_t defer_off_face = 0;
    std::uint64_t defer_near_edge = 0;
    std::uint64_t defer_no_openings = 0;
    std::uint64_t defer_too_many_openings = 0;

    RectFastCounters& operator+=(const RectFastCounters& o) {
        fired += o.fired;
        openings_cut += o.openings_cut;
        defer_host_not_box += o.defer_host_not_box;
        defer_not_through += o.defer_not_through;
        defer_off_face += o.defer_off_face;
        defer_near_edge += o.defer_near_edge;
        defer_no_openings += o.defer_no_openings;
        defer_too_many_openings += o.defer_too_many_openings;
        return *this;
    }
    bool any() const { return *this != RectFastCounters{}; }
    bool operator==(const RectFastCounters&) const = default;
};

// Hosts in groups of two or more cut in their own frame, and the reuse of those cuts.
struct HostCutCounts {
    std::uint64_t groups = 0;  // distinct contents shared by two or more hosts
    std::uint64_t hosts = 0;   // hosts in those groups
    std::uint64_t cut = 0;     // host parts cut
    std::uint64_t reused = 0;  // host parts that took a twin's cut
    // With the check on: parts cut again in the model frame, those whose cut differs there (open
    // where that one is closed, or another volume beyond 1e-9 relative), the largest difference.
    std::uint64_t checked = 0;
    std::uint64_t mismatched = 0;
    std::uint64_t opened = 0;  // of those, open where the model-frame cut is closed
    double worst_volume_difference = 0.0;
};

}  // namespace brisel::geometry
