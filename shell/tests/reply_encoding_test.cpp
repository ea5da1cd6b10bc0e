// Byte replies travel deflated only when the bridge offered to inflate them, and inflate to the
// very bytes the command answered.

#include <gtest/gtest.h>

#include <zlib.h>

#include "shell/platform/reply_encoding.h"

namespace brisel::shell::platform {
namespace {

// Fills the buffer with a pattern that repeats every 44 bytes and rises by one for each 4096
// bytes, so it deflates well without being constant. Byte 4096, for example, is (4096 % 44) * 3 +
// 1 = 4 * 3 + 1 = 13.
Bytes shard_like(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i % 44) * 3 + (i / 4096));
    return b;
}

InvokeRequest offering(std::string value) {
    InvokeRequest r;
    r.command = "get_native_geometry_cache_packed_shard";
    r.headers.emplace_back("x-brisel-accept-encoding", std::move(value));
    return r;
}

TEST(ReplyEncoding, DeflatedOnlyWhenOfferedAndInflatesToTheSameBytes) {
    const Bytes body = shard_like(200000);
    const auto deflated = deflated_reply(offering("deflate"), body);
    ASSERT_TRUE(deflated);
    EXPECT_LT(deflated->size(), body.size() / 2);
    Bytes back(body.size());
    // uncompress reads the buffer's capacity from this variable and writes the real length back,
    // which is why it is compared afterwards.
    uLongf size = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &size, reinterpret_cast<const Bytef*>(deflated->data()),
                         static_cast<uLong>(deflated->size())),
              Z_OK);
    EXPECT_EQ(size, body.size());
    EXPECT_EQ(back, body);

    InvokeRequest plain;
    EXPECT_FALSE(deflated_reply(plain, body)) << "no offer: sent as it is";
    EXPECT_FALSE(deflated_reply(offering("gzip"), body)) << "an offer of another encoding";
    // One byte under the threshold, with the same offer and the same pattern, so the length is
    // what decides.
    EXPECT_FALSE(deflated_reply(offering("deflate"), shard_like(kDeflateMinBytes - 1))) << "small replies";
    // The top byte of a linear congruential sequence has no repeats that deflate could use.
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same bytes on every
    // run.
    Bytes noise(5000);
    std::uint32_t x = 12345;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    EXPECT_FALSE(deflated_reply(offering("deflate"), noise)) << "bytes that do not get smaller";
}

}  // namespace
}  // namespace brisel::shell::platform
