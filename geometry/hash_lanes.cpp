/*
 * Feeds byte strings and mesh settings word by word into a two-lane state that is passed by value
 * from one call to the next, until combine_dedup_key packs both lanes into one key.
 */
#include "geometry/hash_lanes.h"

#include <bit>
#include <cstring>

#include "geometry/key_hash.h"

namespace brisel::geometry {

namespace {

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (n == 8) {
            std::memcpy(&w, p, 8);
            return w;
        }
    }
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return w;
}

}  // namespace

HashLanes hash_bytes(HashLanes l, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // The tail is zero-padded, so "ab" with and without a trailing zero byte loads the same word;
    // the length keeps them apart.
    hash_step(l, n);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) hash_step(l, load_le(p + i, 8));
    if (i < n) hash_step(l, load_le(p + i, n - i));
    return l;
}

InstanceSource combine_dedup_key(HashLanes l, std::uint8_t detail, double unit_scale, const Vec3& origin) {
    hash_step(l, detail);
    // Bit patterns are absorbed, so 0.0 and -0.0 enter as different words.
    hash_step(l, std::bit_cast<std::uint64_t>(unit_scale));
    for (double c : origin) hash_step(l, std::bit_cast<std::uint64_t>(c));
    return static_cast<InstanceSource>(l.a) | (static_cast<InstanceSource>(l.b) << 64);
}

}  // namespace brisel::geometry
