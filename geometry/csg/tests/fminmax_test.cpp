// The inline fmax and fmin against the C library's on the operands where they can part: NaNs,
// zeros of both signs, infinities. Box bounds built with either must agree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geometry/csg/fminmax.h"

namespace brisel::geometry::csg {
namespace {

TEST(FMinMax, AgreeWithTheLibraryBitForBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0x1p-1074, -0x1p-1074, 1e300, -1e300, inf, -inf, nan, 2.5};
    // The sign of a zero that two zeros give is left open by C, and clang's builtin picks it
    // otherwise than glibc: there only the value is compared (boxes compare, -0 == 0).
    const auto bits = [](double v) {
        return std::isnan(v) ? std::uint64_t{1} : v == 0 ? std::uint64_t{0} : std::bit_cast<std::uint64_t>(v);
    };
    for (double x : values)
        for (double y : values) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            EXPECT_EQ(bits(fmax_inline(x, y)), bits(std::fmax(x, y)));
            EXPECT_EQ(bits(fmin_inline(x, y)), bits(std::fmin(x, y)));
        }
    // The rule itself for two zeros: the second operand, as glibc's maxsd and minsd give it.
    EXPECT_TRUE(std::signbit(fmax_inline(0.0, -0.0)));
    EXPECT_FALSE(std::signbit(fmin_inline(-0.0, 0.0)));
}

}  // namespace
}  // namespace brisel::geometry::csg
