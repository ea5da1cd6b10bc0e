#pragma once
// The two-lane 64-bit hash state that content deduplication keys are built from: a byte-string
// absorber and the combination of a content hash with the settings a mesh depends on.

#include <bit>
#include <cstdint>
#include <string_view>

#include "geometry/key_hash.h"
#include "geometry/mesh.h"
#include "geometry/transform.h"

namespace brisel::geometry {

struct HashLanes {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool operator==(const HashLanes&) const = default;
};

// Absorbs one 64-bit word into both lanes (inline: content keys absorb every record they read).
inline void hash_step(HashLanes& l, std::uint64_t w) {
    l.a = mix64((l.a + w) * kGoldenGamma);
    l.b = mix64(std::rotl(l.b, 23) ^ (w * 0xc2b2ae3d27d4eb4fULL + 0x165667b1ULL));
}

// The length, then each little-endian 8-byte group, then the zero-padded remainder.
HashLanes hash_bytes(HashLanes lanes, std::string_view bytes);

// Content hash extended by detail level, unit scale and origin offset; lane A in the low half.
InstanceSource combine_dedup_key(HashLanes content, std::uint8_t detail, double unit_scale, const Vec3& origin_offset);

}  // namespace brisel::geometry
