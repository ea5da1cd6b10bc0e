#include "geometry/errors.h"

#include <cstdint>
#include <tuple>

#include <gtest/gtest.h>

using namespace brisel::geometry;

TEST(GeometryError, CarriesCoreErrorUnchangedOrAMessage) {
    const brisel::core::CoreError core = brisel::core::CoreError::parse("Entity #12 not found");
    const GeometryError passed(core);
    ASSERT_NE(passed.core_error(), nullptr);
    EXPECT_EQ(*passed.core_error(), core);
    EXPECT_EQ(passed.kind(), GeometryError::Kind::Core);
    EXPECT_EQ(passed.to_string(), core.to_string());

    const GeometryError msg = GeometryError::parameter("Depth must be positive");
    EXPECT_EQ(msg.core_error(), nullptr);
    EXPECT_EQ(msg.kind(), GeometryError::Kind::Parameter);
    EXPECT_EQ(msg.message(), "Depth must be positive");
    EXPECT_EQ(msg.to_string(), "Depth must be positive");
    EXPECT_NE(msg, GeometryError::general("Depth must be positive"));

    GeometryResult<int> r = geometry_fail("IfcShapeRepresentation missing Items");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GeometryError::Kind::General);
}

TEST(ScaledSegmentCount, FollowsTheLevelFactor) {
    struct Case {
        std::uint64_t n, max;
        std::uint8_t level;
        std::uint64_t want;
    };
    const Case cases[] = {
        // n = 24, max = 96 across the levels
        {24, 96, 0, 6},
        {24, 96, 1, 12},
        {24, 96, 2, 24},
        {24, 96, 3, 48},
        {24, 96, 4, 96},
        // n = 3: raised to the level's share of 8
        {3, 96, 0, 2},
        {3, 96, 1, 4},
        {3, 96, 2, 8},
        {3, 96, 3, 16},
        {3, 96, 4, 32},
        {200, 96, 2, 96},
        {1, 96, 0, 2},
        // at level 2 the minimum wins even over a smaller maximum
        {5, 4, 2, 8},
        // a maximum beyond the signed range reads as negative: capped at the level's minimum
        {500, UINT64_MAX, 4, 32},
        // a level outside 0..4 scales like level 0
        {24, 96, 9, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaled_segment_count(c.n, c.max, static_cast<DetailLevel>(c.level)), c.want)
            << "n=" << c.n << " max=" << c.max << " level=" << int(c.level);
}

TEST(ScaledCountWithMin, RoundsHalvesUpAndRaisesAZeroMinimum) {
    struct Case {
        std::uint64_t n, lo, hi;
        std::uint8_t level;
        std::uint64_t want;
    };
    const Case cases[] = {
        {24, 8, 96, 2, 24}, {24, 8, 96, 0, 6},
        {24, 8, 96, 4, 96}, {10, 1, 96, 0, 3},  // 2.5 rounds to 3; round(0.25) = 0 is raised to 1
        {0, 1, 96, 0, 1},                       // below the raised minimum
        {4, 8, 96, 2, 8},                       // level 2: minimum without scaling
        {100, 8, 2, 0, 2},                      // hi below lo is lifted to lo
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaled_count_with_min(c.n, c.lo, c.hi, static_cast<DetailLevel>(c.level)), c.want)
            << "n=" << c.n << " min=" << c.lo << " max=" << c.hi << " level=" << int(c.level);
}
