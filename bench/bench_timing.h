#pragma once
// Shared timing for the bench programs: the best of `repeat` runs, so one slow run on a busy
// machine does not decide the figure.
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

}  // namespace brisel::bench
