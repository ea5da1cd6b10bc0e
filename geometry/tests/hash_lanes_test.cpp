#include "geometry/hash_lanes.h"

#include <gtest/gtest.h>

using namespace brisel::geometry;

TEST(HashLanes, ByteStringVectorAndGroupBoundaries) {
    const HashLanes abc = hash_bytes({0, 0}, "abc");
    EXPECT_EQ(abc.a, 0x5ace2d74fe41d4b4ULL);
    EXPECT_EQ(abc.b, 0x56e2afa395040223ULL);

    // The remainder is zero-padded, so the length step is what tells "abc" from "abc\0".
    EXPECT_NE(hash_bytes({0, 0}, std::string_view("abc\0", 4)), abc);
    // Eight bytes are one word with no remainder step: same as stepping by hand.
    HashLanes manual{0, 0};
    hash_step(manual, 8);
    hash_step(manual, 0x3837363534333231ULL);  // "12345678" little-endian
    EXPECT_EQ(hash_bytes({0, 0}, "12345678"), manual);
    HashLanes empty{0, 0};
    hash_step(empty, 0);
    EXPECT_EQ(hash_bytes({0, 0}, ""), empty);
}

TEST(HashLanes, DedupKeyDependsOnEverySetting) {
    const HashLanes c = hash_bytes({0, 0}, "IFCEXTRUDEDAREASOLID(#1,#2,#3,2.5)");
    const InstanceSource base = combine_dedup_key(c, 2, 0.001, {0, 0, 0});
    HashLanes l = c;
    hash_step(l, 2);
    hash_step(l, 0x3f50624dd2f1a9fcULL);  // bits of 0.001
    for (int i = 0; i < 3; ++i) hash_step(l, 0);
    EXPECT_TRUE(base == ((static_cast<InstanceSource>(l.b) << 64) | l.a));
    EXPECT_FALSE(base == combine_dedup_key(c, 3, 0.001, {0, 0, 0}));
    EXPECT_FALSE(base == combine_dedup_key(c, 2, 1.0, {0, 0, 0}));
    EXPECT_FALSE(base == combine_dedup_key(c, 2, 0.001, {0, 0, -0.0}));  // bit patterns, not values
}
