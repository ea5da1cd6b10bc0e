/*
 * Pins down how equal meshes are recognised. The fingerprint is a 128-bit value worked out from
 * positions and indices alone, and an empty mesh or one with an instance record has none.
 * Interning finds a candidate by a key made from sampled values, then shares the stored mesh only
 * if the geometry really matches, so a key collision never merges two shapes.
 */
#include "geometry/fingerprint.h"

#include <cmath>

#include <gtest/gtest.h>

#include "geometry/tests/cube_fixture.h"

using namespace brisel::geometry;
using namespace brisel::geometry::testing;

TEST(MeshFingerprint, HighBitSetAndSensitiveToEveryValue) {
    EXPECT_FALSE(mesh_fingerprint(Mesh{}));
    Mesh with_record = outward_cube();
    with_record.instance = MappedInstance{};
    EXPECT_FALSE(mesh_fingerprint(with_record));

    const auto f = mesh_fingerprint(outward_cube());
    ASSERT_TRUE(f);
    EXPECT_TRUE((*f >> 127) & 1);
    Mesh other_normals = outward_cube();
    other_normals.normals.assign(24, 1.0f);
    other_normals.origin = {9, 9, 9};
    EXPECT_EQ(mesh_fingerprint(other_normals), f);  // only positions and indices count
    Mesh moved = outward_cube();
    moved.positions[23] = 1.5f;
    EXPECT_NE(mesh_fingerprint(moved), f);
    Mesh rewired = outward_cube();
    // Swapping two corners of the last triangle keeps the same set of values, so this shows that
    // order counts.
    std::swap(rewired.indices[34], rewired.indices[35]);
    EXPECT_NE(mesh_fingerprint(rewired), f);

    // Hand-computed for one position value and no indices.
    Mesh one;
    one.positions = {1.0f};
    constexpr std::uint64_t K = 0xf1357aea2e62a9c5ULL;
    std::uint64_t a = (1 * K + 0) * K, b = (((0 + 0x9e3779b97f4a7c15ULL) * K + 1) * K + 0) * K;
    a = (a + 0x3f800000u) * K;
    b = (b + 0x3f800000u) * K;
    // The top bit is set after the rotation and lands in the high half, which is why bit 127 is
    // set.
    const InstanceSource want = (InstanceSource(std::rotl(a, 26) | (1ULL << 63)) << 64) | std::rotl(b, 26);
    EXPECT_TRUE(mesh_fingerprint(one) == want);
}

TEST(InternMesh, SharesEqualMeshesAndKeepsCollisionsApart) {
    MeshInternCache cache;
    const auto first = intern_mesh(cache, outward_cube());
    Mesh same = outward_cube();
    same.normals.assign(24, 0.0f);
    const auto second = intern_mesh(cache, std::move(same));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(second->normals.empty());  // the stored mesh is what the caller gets

    // 300 values: step 2, so value 5 is not sampled and both share a key.
    Mesh big;
    big.positions.assign(300, 1.0f);
    Mesh big_other = big;
    big_other.positions[5] = 2.0f;
    EXPECT_EQ(mesh_intern_key(big), mesh_intern_key(big_other));
    const auto p = intern_mesh(cache, std::move(big));
    const auto q = intern_mesh(cache, std::move(big_other));
    EXPECT_NE(p.get(), q.get());
    EXPECT_EQ(q->positions[5], 2.0f);
    // Three different meshes went in, yet the size is 2: the colliding one adds nothing to it.
    EXPECT_EQ(cache.size(), 2u);
    // The sampled tail values do count.
    Mesh tail;
    tail.positions.assign(300, 1.0f);
    // With step 2 the even places are sampled, so 298 counts where 5 did not.
    tail.positions[298] = 3.0f;
    EXPECT_NE(mesh_intern_key(tail), mesh_intern_key(*p));

    Mesh with_nan;
    with_nan.positions = {std::nanf(""), 0, 0};
    const auto n1 = intern_mesh(cache, Mesh(with_nan));
    const auto n2 = intern_mesh(cache, Mesh(with_nan));
    EXPECT_NE(n1.get(), n2.get());  // NaN never matches
}
