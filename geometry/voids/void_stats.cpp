#include "geometry/voids/void_stats.h"

#include <atomic>
#include <chrono>

namespace brisel::geometry::voids {

namespace {

std::atomic<std::uint64_t> g_opening_cut_ns{0};
std::atomic<std::uint64_t> g_closed_before_cut{0};
std::atomic<std::uint64_t> g_cut_as_surface{0};
thread_local bool t_timing = false;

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
    if (start_ns_ < 0) return;
    t_timing = false;
    const std::int64_t d = now_ns() - start_ns_;
    if (d > 0) g_opening_cut_ns.fetch_add(static_cast<std::uint64_t>(d), std::memory_order_relaxed);
}

OpenHostCounts open_host_counts() {
    return {g_closed_before_cut.load(std::memory_order_relaxed), g_cut_as_surface.load(std::memory_order_relaxed)};
}
void count_host_closed_before_cut() { g_closed_before_cut.fetch_add(1, std::memory_order_relaxed); }
void count_host_cut_as_surface() { g_cut_as_surface.fetch_add(1, std::memory_order_relaxed); }

}  // namespace brisel::geometry::voids
