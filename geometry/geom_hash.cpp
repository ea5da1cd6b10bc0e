/*
 * Snaps triangle corners to an integer grid, sorts them, chains their nine coordinates through
 * mix64 and adds the result to a running sum in the hasher. Addition commutes, so meshes can be
 * fed in any order before finish folds the sum with the triangle count. Scale and offset must not
 * change between calls on one hasher, or equal triangles would land on different keys.
 */
#include "geometry/geom_hash.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/util/float_cast.h"
#include "geometry/key_hash.h"

namespace brisel::geometry {

namespace {

__extension__ typedef unsigned __int128 u128;

__extension__ typedef __int128 i128;

}  // namespace

std::optional<std::uint64_t> GeometryHasher::finish() const {
    if (count == 0) return std::nullopt;
    return mix64(mix64((count * kGoldenGamma) ^ sum));
}

void geometry_hash(GeometryHasher& h, std::span<const float> positions, std::span<const std::uint32_t> indices,
                   const Vec3& origin) {
    if (indices.size() < 3) return;
    const std::size_t vc = positions.size() / 3;
    auto key_of = [&](std::uint32_t v) {
        GridKey k;
        for (std::size_t a = 0; a < 3; ++a) {
            // Widening to double before adding the origin keeps small coordinates that a large
            // origin would swallow in float.
            const double p = (static_cast<double>(positions[static_cast<std::size_t>(v) * 3 + a]) + origin[a]) +
                             h.offset[a];
            // With a grid step of 0.5 the scale is 2, so p = 1.3 becomes 2.6 and rounds to key 3.
            k[a] = core::saturating_cast<std::int64_t>(std::round(p * h.scale));
        }
        return k;
    };
    for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
        const std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        // This must precede key_of, which reads positions without a bounds check.
        if (a >= vc || b >= vc || c >= vc) continue;
        std::array<GridKey, 3> k{key_of(a), key_of(b), key_of(c)};
        std::sort(k.begin(), k.end());  // lexicographic x, y, z as signed integers
        const GridKey& A = k[0];
        const GridKey& B = k[1];
        const GridKey& C = k[2];
        // Differences widened to 128 bits, products kept modulo 2^128.
        u128 d1[3], d2[3];
        for (std::size_t ax = 0; ax < 3; ++ax) {
            // Two 64-bit keys can differ by nearly 2^64, so the subtraction needs the wider type.
            d1[ax] = static_cast<u128>(static_cast<i128>(B[ax]) - static_cast<i128>(A[ax]));
            d2[ax] = static_cast<u128>(static_cast<i128>(C[ax]) - static_cast<i128>(A[ax]));
        }
        const u128 cx = d1[1] * d2[2] - d1[2] * d2[1];
        const u128 cy = d1[2] * d2[0] - d1[0] * d2[2];
        const u128 cz = d1[0] * d2[1] - d1[1] * d2[0];
        if (cx == 0 && cy == 0 && cz == 0) continue;  // degenerate on the grid

        std::uint64_t t = (static_cast<std::uint64_t>(A[0]) * kGoldenGamma) ^ 0x5bd1e995ULL;
        const std::int64_t rest[8] = {A[1], A[2], B[0], B[1], B[2], C[0], C[1], C[2]};
        for (std::int64_t v : rest) t = mix64(t) ^ (static_cast<std::uint64_t>(v) * kGoldenGamma);
        // Duplicate triangles each add their term, where xor would cancel a pair.
        h.sum += mix64(mix64(t));
        ++h.count;
    }
}

}  // namespace brisel::geometry
