#pragma once
// Shared timing for the bench programs: the best of `repeat` runs, so one slow run on a busy
// machine does not decide the figure.
#include <time.h>

#include <algorithm>
#include <chrono>

namespace brisel::bench {

template <class F>
double best_seconds(int repeat, F&& f) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Seconds of processor time the calling thread spent in f(): on a machine shared with other
// work, the time the thread waited for a processor is left out, so a one-core figure compares
// like with like however busy the machine is.
template <class F>
double thread_cpu_seconds(F&& f) {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    f();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    return static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
}

}  // namespace brisel::bench
