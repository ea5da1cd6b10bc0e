#pragma once
// Process-wide time spent on opening cuts (building void sets and subtracting them), summed over
// threads, for tools that report a run's share of openings. The meshes never depend on it.

#include <cstdint>

namespace brisel::geometry::voids {

std::uint64_t opening_cut_ns();

// Adds the time from construction to destruction to opening_cut_ns(). Timers of one thread do
// not nest: an inner timer adds nothing while an outer one runs.
class OpeningCutTimer {
public:
    OpeningCutTimer();
    ~OpeningCutTimer();
    OpeningCutTimer(const OpeningCutTimer&) = delete;
    OpeningCutTimer& operator=(const OpeningCutTimer&) = delete;

private:
    std::int64_t start_ns_ = -1;  // -1 while an outer timer of this thread is running
};

// Hosts mended before cutting and hosts cut as surfaces, summed over the process, for tools that
// report a run's openings; the meshes never depend on them.
struct OpenHostCounts {
    std::uint64_t closed_before_cut = 0;
    std::uint64_t cut_as_surface = 0;
};
OpenHostCounts open_host_counts();
void count_host_closed_before_cut();
void count_host_cut_as_surface();
// The calling thread's share of the sums, and counts added as if the cut had run again (a cut
// reused for a repeated host).
OpenHostCounts thread_open_host_counts();
void add_open_host_counts(const OpenHostCounts& counts);

}  // namespace brisel::geometry::voids
