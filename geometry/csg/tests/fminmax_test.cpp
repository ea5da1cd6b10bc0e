// The inline fmax and fmin against the C library's on the operands where they can part: NaNs,
// zeros of both signs, infinities. Box bounds built with either must agree bit for bit.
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
    const auto bits = [](double v) { return std::isnan(v) ? std::uint64_t{1} : std::bit_cast<std::uint64_t>(v); };
    for (double x : values)
        for (double y : values) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            EXPECT_EQ(bits(fmax_inline(x, y)), bits(std::fmax(x, y)));
            EXPECT_EQ(bits(fmin_inline(x, y)), bits(std::fmin(x, y)));
        }
}

}  // namespace
}  // namespace brisel::geometry::csg
