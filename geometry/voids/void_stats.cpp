/*
 * Adds up the time spent on openings and two counts about open hosts in process-wide atomics, with
 * the counts also kept per thread. Timers may nest: only the outermost on a thread adds its span,
 * so nothing is counted twice, while spans of parallel threads add up and can exceed the elapsed
 * time. Relaxed order is enough because no other data depends on these totals.
 */
#include "geometry/voids/void_stats.h"

#include <atomic>
#include <chrono>

namespace brisel::geometry::voids {

namespace {

std::atomic<std::uint64_t> g_opening_cut_ns{0};
std::atomic<std::uint64_t> g_closed_before_cut{0};
std::atomic<std::uint64_t> g_cut_as_surface{0};
thread_local bool t_timing = false;
thread_local OpenHostCounts t_open_hosts;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::uint64_t opening_cut_ns() { return g_opening_cut_ns.load(std::memory_order_relaxed); }

OpeningCutTimer::OpeningCutTimer() {
    if (t_timing) return;
    t_timing = true;
    start_ns_ = now_ns();
}

OpeningCutTimer::~OpeningCutTimer() {
    // A nested timer never took a start time, so it must neither add time nor clear the outer
    // timer's flag.
    if (start_ns_ < 0) return;
    t_timing = false;
    const std::int64_t d = now_ns() - start_ns_;
    if (d > 0) g_opening_cut_ns.fetch_add(static_cast<std::uint64_t>(d), std::memory_order_relaxed);
}

OpenHostCounts open_host_counts() {
    // Two separate loads, so a concurrent update may show in one count and not yet in the other.
    return {g_closed_before_cut.load(std::memory_order_relaxed), g_cut_as_surface.load(std::memory_order_relaxed)};
}
void count_host_closed_before_cut() { add_open_host_counts({1, 0}); }
void count_host_cut_as_surface() { add_open_host_counts({0, 1}); }
OpenHostCounts thread_open_host_counts() { return t_open_hosts; }
void add_open_host_counts(const OpenHostCounts& c) {
    g_closed_before_cut.fetch_add(c.closed_before_cut, std::memory_order_relaxed);
    g_cut_as_surface.fetch_add(c.cut_as_surface, std::memory_order_relaxed);
    t_open_hosts.closed_before_cut += c.closed_before_cut;
    t_open_hosts.cut_as_surface += c.cut_as_surface;
}

}  // namespace brisel::geometry::voids
