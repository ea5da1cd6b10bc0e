/*
 * Holds two target strings and measures elapsed time on the steady clock, which changes to the
 * system time do not disturb.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "processing/tracing.h"

namespace brisel::processing {

inline constexpr std::string_view kTarget = "ferrune_processing::processor";
inline constexpr std::string_view kInstancingTarget = "ferrune_processing::processor::instancing";

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `start`: seconds * 1000 + nanoseconds / 1000000, truncated.
inline std::uint64_t elapsed_ms(Clock::time_point start) {
    const auto d = Clock::now() - start;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    // Returning here keeps a negative count from wrapping in the unsigned cast; below, 1999999 ns
    // gives 1.
    if (ns <= 0) return 0;
    const auto u = static_cast<std::uint64_t>(ns);
    return (u / 1000000000u) * 1000u + (u % 1000000000u) / 1000000u;
}

}  // namespace brisel::processing
