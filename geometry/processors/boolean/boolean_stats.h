#pragma once
// Process-wide tallies of what the boolean evaluator did: boolean levels evaluated, cuts that
// took a fallback road, the plane road or the box road, and failure records by reason. Relaxed
// atomic counters, for tools that report on a run (the sums do not depend on the thread count;
// the meshes never depend on them). Counts made while a shared cache entry is built are held back
// until the builder knows its copy is the one kept: two threads that miss the same entry at once
// would otherwise both be counted.

#include <array>
#include <atomic>
#include <cstdint>

#include "geometry/csg/csg.h"

namespace brisel::geometry {

struct BooleanStatsSnapshot {
    std::uint64_t evaluated = 0;          // boolean levels (one per IfcBooleanResult met) evaluated
    std::uint64_t fell_back = 0;          // polygonal half-spaces cut by their plane instead of their prism
    std::uint64_t plane_cut = 0;          // polygonal half-spaces whose prism holds the plane's cut, clipped by it
    std::uint64_t box_cut = 0;            // polygonal half-spaces taking a box of a box host, cut on the box grid
    std::uint64_t operand_fallbacks = 0;  // operands meshed by the router's processor for their type
    std::uint64_t evaluation_ns = 0;      // time inside top-level evaluations, summed over threads
    std::array<std::uint64_t, csg::BooleanDiagnosticReason::kCount> failures{};  // records by reason index

    BooleanStatsSnapshot operator-(const BooleanStatsSnapshot& earlier) const;
};

BooleanStatsSnapshot boolean_stats_snapshot();

namespace boolean_stats {
void count_evaluated();
void count_fell_back();
void count_plane_cut();
void count_box_cut();
void count_operand_fallback();
void count_failure(csg::BooleanDiagnosticReason::Kind kind);

// Holds the calling thread's counts (all but the time) from construction on. Dropped, they are
// forgotten; otherwise the destructor hands them to the enclosing scope, or to the process-wide
// tallies when there is none.
class PendingCounts {
public:
    PendingCounts();
    ~PendingCounts();
    PendingCounts(const PendingCounts&) = delete;
    PendingCounts& operator=(const PendingCounts&) = delete;

    void drop() { dropped_ = true; }

    struct Tally {
        std::uint64_t evaluated = 0;
        std::uint64_t fell_back = 0;
        std::uint64_t plane_cut = 0;
        std::uint64_t box_cut = 0;
        std::uint64_t operand_fallbacks = 0;
        std::array<std::uint64_t, csg::BooleanDiagnosticReason::kCount> failures{};
    };

private:
    Tally tally_;
    PendingCounts* outer_;
    bool dropped_ = false;
};

// Adds the time from construction to destruction to evaluation_ns.
class EvaluationTimer {
public:
    EvaluationTimer();
    ~EvaluationTimer();
    EvaluationTimer(const EvaluationTimer&) = delete;
    EvaluationTimer& operator=(const EvaluationTimer&) = delete;

private:
    std::int64_t start_ns_;
};
}  // namespace boolean_stats

}  // namespace brisel::geometry
