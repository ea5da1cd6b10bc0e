// Mapped items: the transformation operator, the single-mesh road through the map-mesh cache,
// part-wise expansion with its depth and cycle rules, the instancing plan, and the map's
// MappingOrigin agreeing on every road.
#include <gtest/gtest.h>

#include "geometry/router/element.h"
#include "geometry/router/mapped.h"
#include "geometry/router/mod.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using core::IfcType;
using testing::expect_box;
using testing::message_of;
using testing::StepFixture;

Vec3 column(const Transform& t, int c) { return {t(0, c), t(1, c), t(2, c)}; }

TEST(TransformationOperator, AxesScalesAndDefaults) {
    struct Case {
        std::string op;
        Vec3 x, y, z, origin;
    };
    const std::string dirs =
        "#1=IFCDIRECTION((1.,0.,0.));\n#2=IFCDIRECTION((0.,-1.,0.));\n#3=IFCDIRECTION((0.,1.,0.));\n"
        "#4=IFCCARTESIANPOINT((1000.,0.,0.));\n";
    const Case cases[] = {
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,$,$,$)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,$,2.,$)", {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D(#1,$,$,$,#1)", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}},
        // Axis2 is not read.
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D($,#2,#4,$,$)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1000, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,$,2.,$,$,$)", {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,$,2.,$,0.5,$)", {2, 0, 0}, {0, 0.5, 0}, {0, 0, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        StepFixture f(dirs + "#9=" + c.op + ";");
        auto t = read_transformation_operator(f.entity(9), f.decoder());
        ASSERT_TRUE(t) << c.op;
        EXPECT_EQ(column(*t, 0), c.x) << c.op;
        EXPECT_EQ(column(*t, 1), c.y) << c.op;
        EXPECT_EQ(column(*t, 2), c.z) << c.op;
        EXPECT_EQ(column(*t, 3), c.origin) << c.op;
    }
    StepFixture f(dirs + "#9=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#4,$,$);\n#10=IFCMAPPEDITEM(#11,#9);\n");
    auto target = mapping_target_transform(GeometryRouter::with_unit_scale(0.001), f.entity(10).get(1), f.decoder());
    ASSERT_TRUE(target && *target);
    EXPECT_EQ(column(**target, 3), (Vec3{1, 0, 0}));
}

constexpr const char* kMaps =
    "#40=IFCREPRESENTATIONMAP(#2,#13);\n#41=IFCCARTESIANPOINT((100.,0.,0.));\n"
    "#42=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#41,$,$);\n#43=IFCMAPPEDITEM(#40,#42);\n#44=IFCMAPPEDITEM(#40,$);\n"
    "#45=IFCMAPPEDITEM(#40,#42);\n#46=IFCMAPPEDITEM(#40,#42);\n#47=IFCMAPPEDITEM('x',$);\n#48=IFCMAPPEDITEM();\n"
    "#50=IFCCARTESIANPOINT((1.,0.,0.));\n#51=IFCAXIS2PLACEMENT3D(#50,$,$);\n#52=IFCREPRESENTATIONMAP(#51,#13);\n"
    "#53=IFCMAPPEDITEM(#52,#42);\n#54=IFCREPRESENTATIONMAP(#2);\n#55=IFCMAPPEDITEM(#54,$);\n";

TEST(MappedRepresentation, CachedSourceMovedByTarget) {
    StepFixture f(std::string(testing::kWallRecords) + kMaps);
    GeometryRouter r;
    auto moved = process_mapped_representation(r, f.entity(43), f.decoder());
    ASSERT_TRUE(moved) << moved.error();
    expect_box(*moved, {100, 0, 0}, {104, 0.2, 3});
    ASSERT_TRUE(moved->instance);
    EXPECT_EQ(moved->instance->source, InstanceSource{40});
    ASSERT_TRUE(moved->instance->mapping);
    EXPECT_EQ(r.map_mesh_cache.count(40), 1u);
    auto plain = process_mapped_representation(r, f.entity(44), f.decoder());
    ASSERT_TRUE(plain);
    expect_box(*plain, {0, 0, 0}, {4, 0.2, 3});
    EXPECT_FALSE(plain->instance->mapping);

    EXPECT_EQ(message_of(process_mapped_representation(r, f.entity(47), f.decoder())), "Failed to resolve MappingSource");
    EXPECT_EQ(message_of(process_mapped_representation(r, f.entity(48), f.decoder())), "MappedItem missing MappingSource");
    EXPECT_EQ(message_of(process_mapped_representation(r, f.entity(55), f.decoder())),
              "RepresentationMap missing MappedRepresentation");
}

TEST(MappedRepresentation, MappingOriginAgreesOnEveryRoad) {
    StepFixture f(std::string(testing::kWallRecords) + kMaps);
    GeometryRouter r;
    r.set_shared_map_mesh_cache(GeometryRouter::new_shared_map_mesh_cache());
    auto single = process_mapped_representation(r, f.entity(53), f.decoder());
    ASSERT_TRUE(single);
    expect_box(*single, {101, 0, 0}, {105, 0.2, 3});

    std::vector<ElementPart> parts;
    InProgressSet in_progress;
    ASSERT_TRUE(process_mapped_item(r, f.entity(53), f.decoder(), parts, 0, in_progress, false));
    ASSERT_EQ(parts.size(), 1u);
    expect_box(parts[0].mesh, {101, 0, 0}, {105, 0.2, 3});

    // The instance source is the map in its own placed frame; the mapping is the target only.
    auto source = process_representation_map(r, f.entity(52), f.decoder(), {});
    ASSERT_TRUE(source);
    ASSERT_EQ(source->size(), 1u);
    expect_box((*source)[0].mesh, {1, 0, 0}, {5, 0.2, 3});
    Mesh rebuilt = (*source)[0].mesh;
    transform_mesh(rebuilt, Transform::from_row_major(*single->instance->mapping));
    expect_box(rebuilt, {101, 0, 0}, {105, 0.2, 3});
}

// Mapped items #1001.. each mapping a map whose representation holds the next; the last holds #12.
std::string nested_maps(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        const std::string inner = i == n ? "#12" : "#" + std::to_string(1000 + i + 1);
        s += "#" + std::to_string(1000 + i) + "=IFCMAPPEDITEM(#" + std::to_string(2000 + i) + ",$);\n";
        s += "#" + std::to_string(2000 + i) + "=IFCREPRESENTATIONMAP(#2,#" + std::to_string(3000 + i) + ");\n";
        s += "#" + std::to_string(3000 + i) + "=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + inner + "));\n";
    }
    return s;
}

TEST(MappedItemExpansion, NestingLimitAndCyclesDropBranchesSilently) {
    for (int n : {31, 32}) {
        StepFixture f(std::string(testing::kWallRecords) + nested_maps(n));
        GeometryRouter r;
        std::vector<ElementPart> parts;
        InProgressSet in_progress;
        ASSERT_TRUE(process_mapped_item(r, f.entity(1001), f.decoder(), parts, 0, in_progress, false)) << n;
        EXPECT_EQ(parts.size(), n == 31 ? 1u : 0u) << n;
    }
    StepFixture f(std::string(testing::kWallRecords) +
                  "#60=IFCREPRESENTATIONMAP(#2,#61);\n#61=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#12,#62));\n"
                  "#62=IFCMAPPEDITEM(#60,$);\n#63=IFCMAPPEDITEM(#60,$);\n");
    GeometryRouter r;
    std::vector<ElementPart> parts;
    InProgressSet in_progress;
    ASSERT_TRUE(process_mapped_item(r, f.entity(63), f.decoder(), parts, 0, in_progress, false));
    EXPECT_EQ(parts.size(), 2u);
    for (const ElementPart& p : parts) EXPECT_EQ(p.item_id, 12u);
    auto deep = process_mapped_item(r, f.entity(63), f.decoder(), parts, 32, in_progress, false);
    EXPECT_EQ(message_of(deep), "MappedItem nesting exceeded maximum depth of 32 at #63");
}

TEST(MappedItemExpansion, InstancingPlanMakesReferencePartsForOtherOccurrences) {
    StepFixture f(std::string(testing::kWallRecords) + kMaps +
                  "#70=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#43,#45,#46));\n"
                  "#71=IFCPRODUCTDEFINITIONSHAPE($,$,(#70));\n#72=IFCFURNITURE('f',$,$,$,$,#8,#71,$,$);\n");
    auto usage = std::make_shared<MapUsageTable>();
    (*usage)[40] = MapUsage{3, 45};
    GeometryRouter r;
    r.set_shared_map_mesh_cache(GeometryRouter::new_shared_map_mesh_cache());
    r.set_map_usage(usage);
    auto parts = process_element_parts(r, f.entity(72), f.decoder(), true);
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Mesh& m = (*parts)[i].mesh;
        EXPECT_EQ((*parts)[i].item_id, 12u);
        ASSERT_TRUE(m.instance) << i;
        EXPECT_EQ(m.instance->source, InstanceSource{40});
        EXPECT_EQ(m.instance->placement, m.transform) << i;
        EXPECT_EQ(m.positions.empty(), i != 1) << i;
    }
    EXPECT_TRUE(r.shared_map_mesh_cache->contains(40));

    // Without the plan, each occurrence gets its own geometry.
    auto plain = process_element_parts(r, f.entity(72), f.decoder(), false);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 3u);
    for (const ElementPart& p : *plain) EXPECT_EQ(p.mesh.triangle_count(), 12u);
}

}  // namespace
}  // namespace brisel::geometry
