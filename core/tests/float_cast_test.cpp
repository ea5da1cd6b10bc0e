/*
 * Checks saturating_cast from floating point to integers at the inputs where a plain cast would be
 * undefined: NaN gives 0, and values beyond the target's range give its nearest end. Values in
 * range lose their fraction towards zero, so -2.9 becomes -2.
 */
#include "core/util/float_cast.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

using brisel::core::saturating_cast;

TEST(SaturatingCast, NanInfinityAndRangeEnds) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(saturating_cast<std::int32_t>(nan), 0);
    EXPECT_EQ(saturating_cast<std::uint32_t>(nan), 0u);
    EXPECT_EQ(saturating_cast<std::int32_t>(inf), INT32_MAX);
    EXPECT_EQ(saturating_cast<std::int32_t>(-inf), INT32_MIN);
    EXPECT_EQ(saturating_cast<std::uint32_t>(-1.5), 0u);
    EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.0), 4294967295u);
    EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), 4294967295u);
    EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18), INT64_MIN);
    // This double is exactly 2 to the power 64, one more than the largest 64-bit value.
    EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), UINT64_MAX);
    EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
    EXPECT_EQ(saturating_cast<std::int32_t>(2.9f), 2);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
}
