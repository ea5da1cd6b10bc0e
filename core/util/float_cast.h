#pragma once
// Float -> integer conversion that is defined for every input: truncates toward zero, saturates at
// the target's range ends, and maps NaN to 0. A plain cast is undefined behaviour outside the range.

#include <cmath>
#include <concepts>
#include <limits>

namespace brisel::core {

template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From v) {
    if (std::isnan(v)) return 0;
    constexpr To lo = std::numeric_limits<To>::min();
    constexpr To hi = std::numeric_limits<To>::max();
    // The bounds as floats: lo is a power of two (exact); hi + 1 is a power of two (exact).
    constexpr From lo_f = static_cast<From>(lo);
    constexpr From hi_plus_one = static_cast<From>(hi / 2 + 1) * From(2);
    if (v <= lo_f) return lo;
    if (v >= hi_plus_one) return hi;
    return static_cast<To>(v);
}

}  // namespace brisel::core
