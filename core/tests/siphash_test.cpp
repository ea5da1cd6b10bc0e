/*
 * Checks the one-shot hash against known values, then checks that a hasher fed in pieces gives the
 * same result wherever the input is cut.
 */
#include "core/util/siphash.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

using brisel::core::siphash13;
using brisel::core::SipHasher13;

// Expected values come from an independent implementation: CPython's hash(bytes) is SipHash-1-3
// with an all-zero key when PYTHONHASHSEED=0 (taken modulo 2^64).
TEST(SipHash13, MatchesIndependentOracle) {
    struct Case {
        const char* text;
        std::uint64_t hash;
    };
    // Lengths 1, 7, 8 and 39 fall on both sides of the 8-byte word SipHash reads.
    const Case cases[] = {
        {"a", 4644417185603328019ULL},
        {"abcdefg", 7904145750247929094ULL},
        {"abcdefgh", 4574395652268504554ULL},
        {"IFCWALL and some longer text 0123456789", 13018896711786505774ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(siphash13(c.text), c.hash) << c.text;
}

TEST(SipHash13, IncrementalWritesEqualOneShot) {
    const std::string s = "IFCWALL and some longer text 0123456789";
    // Cuts at 0 and 39 make one write empty, and a cut such as 3 leaves a partial word for the
    // second write to complete.
    for (std::size_t split = 0; split <= s.size(); ++split) {
        SipHasher13 h;
        h.write(s.data(), split);
        h.write(s.data() + split, s.size() - split);
        EXPECT_EQ(h.finish(), siphash13(s));
    }
    SipHasher13 h;
    h.write_u32_le(0x64636261u);  // "abcd" little-endian
    h.write("efg", 3);
    EXPECT_EQ(h.finish(), 7904145750247929094ULL);
}
