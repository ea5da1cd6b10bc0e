/*
 * Routes each evaluation count either to a plain tally on the calling thread or to one
 * process-wide set of relaxed atomics. While a PendingCounts scope is open, a thread-local pointer
 * sends counts to its tally; otherwise they go straight to the shared counters. Scopes nest as a
 * linked stack, and closing one passes its sums one step outward unless it was dropped. Evaluation
 * time skips this holding and is added to the shared counters directly.
 */
#include "geometry/processors/boolean/boolean_stats.h"

#include <chrono>

namespace brisel::geometry {

namespace {

struct Counters {
    std::atomic<std::uint64_t> evaluated{0};
    std::atomic<std::uint64_t> fell_back{0};
    std::atomic<std::uint64_t> plane_cut{0};
    std::atomic<std::uint64_t> box_cut{0};
    std::atomic<std::uint64_t> operand_fallbacks{0};
    std::atomic<std::uint64_t> evaluation_ns{0};
    std::array<std::atomic<std::uint64_t>, csg::BooleanDiagnosticReason::kCount> failures{};
};

// The static is built on first use, and the language guarantees a single construction even when
// several threads arrive at once.
Counters& counters() {
    static Counters c;
    return c;
}

// Points at the innermost open scope's tally, null when none is open. Being per thread, it lets
// held counts be plain increments.
thread_local boolean_stats::PendingCounts::Tally* t_pending = nullptr;

}  // namespace

// Subtraction is unsigned, so `e` must be the earlier snapshot: 12 minus 9 gives 3, but 9 minus 12
// wraps to a huge number.
BooleanStatsSnapshot BooleanStatsSnapshot::operator-(const BooleanStatsSnapshot& e) const {
    BooleanStatsSnapshot d;
    d.evaluated = evaluated - e.evaluated;
    d.fell_back = fell_back - e.fell_back;
    d.plane_cut = plane_cut - e.plane_cut;
    d.box_cut = box_cut - e.box_cut;
    d.operand_fallbacks = operand_fallbacks - e.operand_fallbacks;
    d.evaluation_ns = evaluation_ns - e.evaluation_ns;
    for (std::size_t i = 0; i < failures.size(); ++i) d.failures[i] = failures[i] - e.failures[i];
    return d;
}

// Each counter is loaded on its own, so a snapshot taken while other threads evaluate may mix
// moments. Counts still held in open scopes are absent.
BooleanStatsSnapshot boolean_stats_snapshot() {
    Counters& c = counters();
    BooleanStatsSnapshot s;
    s.evaluated = c.evaluated.load(std::memory_order_relaxed);
    s.fell_back = c.fell_back.load(std::memory_order_relaxed);
    s.plane_cut = c.plane_cut.load(std::memory_order_relaxed);
    s.box_cut = c.box_cut.load(std::memory_order_relaxed);
    s.operand_fallbacks = c.operand_fallbacks.load(std::memory_order_relaxed);
    s.evaluation_ns = c.evaluation_ns.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < s.failures.size(); ++i) s.failures[i] = c.failures[i].load(std::memory_order_relaxed);
    return s;
}

namespace boolean_stats {
void count_evaluated() {
    if (t_pending) ++t_pending->evaluated;
    else counters().evaluated.fetch_add(1, std::memory_order_relaxed);
}
void count_fell_back() {
    if (t_pending) ++t_pending->fell_back;
    else counters().fell_back.fetch_add(1, std::memory_order_relaxed);
}
void count_plane_cut() {
    if (t_pending) ++t_pending->plane_cut;
    else counters().plane_cut.fetch_add(1, std::memory_order_relaxed);
}
void count_box_cut() {
    if (t_pending) ++t_pending->box_cut;
    else counters().box_cut.fetch_add(1, std::memory_order_relaxed);
}
void count_operand_fallback() {
    if (t_pending) ++t_pending->operand_fallbacks;
    else counters().operand_fallbacks.fetch_add(1, std::memory_order_relaxed);
}
// The reason's value is the array index, so it must stay below kCount.
void count_failure(csg::BooleanDiagnosticReason::Kind kind) {
    const auto i = static_cast<std::size_t>(kind);
    if (t_pending) ++t_pending->failures[i];
    else counters().failures[i].fetch_add(1, std::memory_order_relaxed);
}

namespace {
thread_local PendingCounts* t_scope = nullptr;
}  // namespace

PendingCounts::PendingCounts() : outer_(t_scope) {
    t_scope = this;
    t_pending = &tally_;
}

// Scopes must close in reverse order of opening and on the thread that opened them, because this
// restores the pointer saved at construction.
PendingCounts::~PendingCounts() {
    t_scope = outer_;
    t_pending = outer_ ? &outer_->tally_ : nullptr;
    if (dropped_) return;
    // The outer scope may still be dropped, so the sums wait there: 3 held here and 2 outside
    // become 5 that stand or fall together.
    if (outer_) {
        Tally& o = outer_->tally_;
        o.evaluated += tally_.evaluated;
        o.fell_back += tally_.fell_back;
        o.plane_cut += tally_.plane_cut;
        o.box_cut += tally_.box_cut;
        o.operand_fallbacks += tally_.operand_fallbacks;
        for (std::size_t i = 0; i < o.failures.size(); ++i) o.failures[i] += tally_.failures[i];
        return;
    }
    Counters& c = counters();
    if (tally_.evaluated) c.evaluated.fetch_add(tally_.evaluated, std::memory_order_relaxed);
    if (tally_.fell_back) c.fell_back.fetch_add(tally_.fell_back, std::memory_order_relaxed);
    if (tally_.plane_cut) c.plane_cut.fetch_add(tally_.plane_cut, std::memory_order_relaxed);
    if (tally_.box_cut) c.box_cut.fetch_add(tally_.box_cut, std::memory_order_relaxed);
    if (tally_.operand_fallbacks) c.operand_fallbacks.fetch_add(tally_.operand_fallbacks, std::memory_order_relaxed);
    for (std::size_t i = 0; i < tally_.failures.size(); ++i)
        if (tally_.failures[i]) c.failures[i].fetch_add(tally_.failures[i], std::memory_order_relaxed);
}

namespace {
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

EvaluationTimer::EvaluationTimer() : start_ns_(now_ns()) {}
EvaluationTimer::~EvaluationTimer() {
    const std::int64_t d = now_ns() - start_ns_;
    // A negative difference cast to unsigned would add a huge time, hence the test. Nested timers
    // would count their shared span twice.
    if (d > 0) counters().evaluation_ns.fetch_add(static_cast<std::uint64_t>(d), std::memory_order_relaxed);
}
}  // namespace boolean_stats

}  // namespace brisel::geometry
