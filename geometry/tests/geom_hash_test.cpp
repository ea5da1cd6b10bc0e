#include "geometry/geom_hash.h"

#include <algorithm>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "geometry/tests/cube_fixture.h"
#include "geometry/key_hash.h"

using namespace brisel::geometry;
using namespace brisel::geometry::testing;

namespace {

std::optional<std::uint64_t> hash_of(const Mesh& m, double step = 0.001, Vec3 offset = {0, 0, 0}) {
    GeometryHasher h(step, offset);
    geometry_hash(h, m.positions, m.indices, m.origin);
    return h.finish();
}

}  // namespace

TEST(Mix64, SplitMixFinaliserValues) {
    EXPECT_EQ(mix64(0), 0u);
    // SplitMix64's first output for seed 0 is mix64(golden ratio constant).
    EXPECT_EQ(mix64(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
}

TEST(GeometryHash, IndependentOfOrderWindingAndOriginSplit) {
    const Mesh cube = outward_cube();
    const auto base = hash_of(cube);
    ASSERT_TRUE(base);

    Mesh reordered = cube;  // triangles in reverse order, each wound the other way
    std::reverse(reordered.indices.begin(), reordered.indices.end());
    std::mt19937 rng(3);
    std::vector<std::array<std::uint32_t, 3>> tris;
    for (std::size_t i = 0; i < cube.indices.size(); i += 3)
        tris.push_back({cube.indices[i + 1], cube.indices[i], cube.indices[i + 2]});
    std::shuffle(tris.begin(), tris.end(), rng);
    Mesh shuffled = cube;
    shuffled.indices.clear();
    for (const auto& t : tris) shuffled.indices.insert(shuffled.indices.end(), t.begin(), t.end());
    EXPECT_EQ(hash_of(reordered), base);
    EXPECT_EQ(hash_of(shuffled), base);

    // The same points split over two meshes with different origins.
    Mesh a = cube, b = cube;
    a.indices.resize(18);
    b.indices.erase(b.indices.begin(), b.indices.begin() + 18);
    b.origin = {100, -50, 2};
    for (std::size_t i = 0; i < b.positions.size(); ++i) b.positions[i] -= static_cast<float>(b.origin[i % 3]);
    GeometryHasher h(0.001, {0, 0, 0});
    geometry_hash(h, a.positions, a.indices, a.origin);
    geometry_hash(h, b.positions, b.indices, b.origin);
    EXPECT_EQ(h.finish(), base);

    // A moved cube hashes differently; one triangle twice counts twice.
    EXPECT_NE(hash_of(outward_cube(1)), base);
    Mesh doubled = cube;
    doubled.indices.insert(doubled.indices.end(), {0, 2, 1});
    EXPECT_NE(hash_of(doubled), base);
}

TEST(GeometryHash, DegenerateRoundingAndSkippedTriangles) {
    // Collinear on the grid (the bump of 1e-4 is below half a step of 0.001).
    Mesh flat;
    flat.positions = {0, 0, 0, 1, 0, 0, 2, 0.0001f, 0};
    flat.indices = {0, 1, 2, 0, 1, 7, 0};  // plus an out-of-range and an incomplete triangle
    EXPECT_FALSE(hash_of(flat));

    Mesh tri;
    tri.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    tri.indices = {0, 1, 2};
    Mesh nudged = tri;
    nudged.positions[3] = 1.0004f;
    EXPECT_EQ(hash_of(nudged), hash_of(tri));
    // A half step rounds away from zero: 0.5 and 1.5 quanta land on 1 and 2.
    Mesh half = tri, one = tri;
    half.positions[4] = 0.5f;
    one.positions[4] = 1.0f;
    EXPECT_EQ(hash_of(half, 1.0), hash_of(one, 1.0));
    // NaN quantises to 0 on its axis.
    Mesh nan = tri, zero = tri;
    nan.positions[2] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(hash_of(nan), hash_of(zero));
    // The offset moves every point before quantising.
    Mesh shifted = tri;
    for (std::size_t i = 0; i < 9; i += 3) shifted.positions[i] += 2.0f;
    EXPECT_EQ(hash_of(shifted, 0.001, {-2, 0, 0}), hash_of(tri));
}
