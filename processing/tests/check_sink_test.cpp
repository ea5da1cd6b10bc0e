/*
 * Feeds hand-made meshes to a CheckingSink and compares its counters and digest with values worked
 * out here. One test spoils a sound triangle in one way per case and reads the four fault
 * counters. The other sends two batches and rebuilds the digest with a separate byte-wise hash.
 * Both start from the same triangle, so its data has to stay free of faults.
 */
#include "processing/processor/check_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace brisel::processing {
namespace {

// The cases below write to fixed places in these arrays, up to normals[8], so three vertices with
// three floats each and one normal per vertex must stay.
MeshData triangle(std::uint32_t id, const char* type) {
    MeshData m;
    m.express_id = id;
    m.ifc_type = type;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    m.color = {0.5f, 0.25f, 1.0f, 1.0f};
    m.origin = {10.0, 20.0, 30.0};
    return m;
}

// FNV-1a over the bytes one at a time, in the order the sink takes them.
struct ByteDigest {
    // The running hash carries over between calls, so the same bytes split over several add calls
    // give the same digest.
    std::uint64_t h = 0xcbf29ce484222325ull;
    void add(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    }
};

// Each fault is counted once per mesh that has it, whatever else the mesh holds.
TEST(CheckingSink, CountsFaultsPerMesh) {
    using F = std::numeric_limits<float>;
    // The lambdas in the table convert to this plain function pointer, so they must stay without
    // captures.
    struct Case {
        const char* what;
        void (*spoil)(MeshData&);
        std::uint64_t non_finite, bad_index, normal_mismatch, empty;
    };
    // Several rows sit on a boundary. With three vertices, 3 is the first index out of range; a
    // fourth index of 0 is valid by itself but leaves a count not divisible by three; six normal
    // floats stand against nine position floats.
    const Case cases[] = {
        {"sound", [](MeshData&) {}, 0, 0, 0, 0},
        {"NaN position", [](MeshData& m) { m.positions[7] = F::quiet_NaN(); }, 1, 0, 0, 0},
        {"infinite normal", [](MeshData& m) { m.normals[8] = -F::infinity(); }, 1, 0, 0, 0},
        {"infinite origin", [](MeshData& m) { m.origin[1] = HUGE_VAL; }, 1, 0, 0, 0},
        {"largest float is finite", [](MeshData& m) { m.positions[0] = F::max(); }, 0, 0, 0, 0},
        {"index past the vertices", [](MeshData& m) { m.indices[1] = 3; }, 0, 1, 0, 0},
        {"part of a triangle", [](MeshData& m) { m.indices.push_back(0); }, 0, 1, 0, 0},
        {"normals short", [](MeshData& m) { m.normals.resize(6); }, 0, 0, 1, 0},
        {"empty",
         [](MeshData& m) {
             // All three arrays are cleared together, so that no index is left without its vertex
             // and no normal without its position, and the row tests emptiness alone.
             m.positions.clear();
             m.normals.clear();
             m.indices.clear();
         },
         0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        MeshData m = triangle(7, "IfcWall");
        c.spoil(m);
        // A new sink for each case, because its totals run on over the batches it takes.
        CheckingSink sink;
        sink.accept_batch(std::span<const MeshData>(&m, 1), 1, 1);
        EXPECT_EQ(sink.non_finite_meshes(), c.non_finite) << c.what;
        EXPECT_EQ(sink.bad_index_meshes(), c.bad_index) << c.what;
        EXPECT_EQ(sink.normal_count_mismatches(), c.normal_mismatch) << c.what;
        EXPECT_EQ(sink.empty_meshes(), c.empty) << c.what;
    }
}

// The digest is FNV-1a over every batch's head and every mesh's fields in order, and the meshes
// are counted by type however the types alternate.
TEST(CheckingSink, DigestAndTypeCountsOverBatches) {
    // IfcWall comes twice in a row, then again in the next batch after an IfcSlab, and must still
    // add up to 3.
    const std::vector<MeshData> first = {triangle(1, "IfcWall"), triangle(2, "IfcWall"), triangle(3, "IfcSlab")};
    const std::vector<MeshData> second = {triangle(4, "IfcWall"), triangle(5, "IfcDoor")};
    CheckingSink sink;
    sink.accept_batch(first, 3, 5);
    sink.accept_batch(second, 5, 5);

    ByteDigest want;
    auto add_batch = [&](const std::vector<MeshData>& batch, std::uint64_t processed) {
        // Three 64-bit words are hashed ahead of the meshes: 3, 3, 5 for the first batch and 2, 5,
        // 5 for the second.
        const std::uint64_t head[3] = {batch.size(), processed, 5};
        want.add(head, sizeof head);
        for (const MeshData& m : batch) {
            want.add(&m.express_id, sizeof m.express_id);
            want.add(m.ifc_type.data(), m.ifc_type.size());
            want.add(m.positions.data(), m.positions.size() * sizeof(float));
            want.add(m.normals.data(), m.normals.size() * sizeof(float));
            want.add(m.indices.data(), m.indices.size() * sizeof(std::uint32_t));
            want.add(&m.color, sizeof m.color);
            want.add(m.origin.data(), sizeof m.origin);
        }
    };
    add_batch(first, 3);
    add_batch(second, 5);
    EXPECT_EQ(sink.digest(), want.h);
    EXPECT_EQ(sink.batches(), 2u);
    EXPECT_EQ(sink.meshes(), 5u);
    const std::map<std::string, std::uint64_t> types = {{"IfcDoor", 1}, {"IfcSlab", 1}, {"IfcWall", 3}};
    EXPECT_EQ(sink.meshes_by_type(), types);
}

}  // namespace
}  // namespace brisel::processing
