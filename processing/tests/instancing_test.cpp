/*
 * Checks how occurrences of shared mapped geometry reach the output. If a kept mesh already
 * carries the source, each occurrence becomes a light record that refers to that mesh. Otherwise
 * the source mesh is taken from the shared cache, moved into place and added to the kept meshes,
 * and occurrences whose source is in neither place are dropped with one warning.
 */
#include "processing/processor/instancing.h"

#include <gtest/gtest.h>

#include "processing/tests/recording_subscriber.h"

namespace brisel::processing {
namespace {

// Row-major, so the offsets end the first three rows, at places 3, 7 and 11.
geometry::RowMajorMatrix translation(double x, double y, double z) {
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

InstanceOccurrence occurrence(std::uint32_t element, geometry::InstanceSource key, double x) {
    InstanceOccurrence o;
    o.express_id = element;
    o.instance_key = key;
    o.transform = translation(x, 0, 0);
    o.ifc_type = "IfcFurnishingElement";
    o.color = {0.1f, 0.2f, 0.3f, 1.0f};
    return o;
}

geometry::Mesh triangle() {
    geometry::Mesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    return m;
}

TEST(Instancing, NoOccurrencesLeavesKeptMeshes) {
    std::vector<MeshData> kept(2);
    EXPECT_TRUE(apply_instancing({}, kept, nullptr, {0, 0, 0}).empty());
    EXPECT_EQ(kept.size(), 2u);
}

TEST(Instancing, BakesFromTheSharedCacheInIdOrderAndWarnsOnOrphans) {
    auto cache = geometry::GeometryRouter::new_shared_map_mesh_cache();
    cache->insert(7, std::make_shared<const geometry::Mesh>(triangle()));
    testing_support::RecordingSubscriber::Scope rec;
    std::vector<MeshData> kept(1);
    kept[0].express_id = 100;
    // Element 30 is given before 20 to show that the output is sorted by id. Key 9 is not in the
    // cache, so element 40 is the orphan.
    const auto records = apply_instancing({occurrence(30, 7, 5.0), occurrence(20, 7, 2.0), occurrence(40, 9, 1.0)},
                                          kept, cache.get(), {1.0, 0, 0});
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1].express_id, 20u);
    EXPECT_EQ(kept[2].express_id, 30u);
    EXPECT_FLOAT_EQ(kept[1].positions[0], 1.0f);  // 0 + 2 - origin 1
    EXPECT_EQ(kept[1].color, (Color{0.1f, 0.2f, 0.3f, 1.0f}));
    const auto warns = rec->events_with("instancing: orphan mapped source missing from registry; occurrences dropped");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(warns[0].fields.at("source_id")), 9u);
    EXPECT_EQ(std::get<std::uint64_t>(warns[0].fields.at("occurrences")), 1u);
}

TEST(Instancing, KeptSourceGivesRelativeRecords) {
    std::vector<MeshData> kept(1);
    kept[0].express_id = 100;
    kept[0].positions = {0, 0, 0};
    kept[0].instance = geometry::MappedInstance{};
    kept[0].instance->source = 7;
    kept[0].instance->placement = translation(1, 0, 0);
    // The cache is null because the kept mesh with source 7 is enough. Its express id, 100, is
    // what the records name as their source.
    const auto records = apply_instancing({occurrence(30, 7, 5.0), occurrence(20, 7, 2.0)}, kept, nullptr, {0, 0, 0});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].express_id, 20u);
    EXPECT_EQ(records[1].express_id, 30u);
    EXPECT_EQ(records[0].source_express_id, 100u);
    // Nothing was baked: the occurrences live in the records only.
    EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace brisel::processing
