// The router's fixed processor table, its setters and the boolean-budget gate.
#include <thread>

#include <gtest/gtest.h>

#include "geometry/router/diagnostics.h"
#include "geometry/router/router.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using core::IfcType;

// The two numbers in the name fit together through the pairs below: 18 processors, five of which
// serve two types each, make 18 + 5 = 23 entries.
TEST(GeometryRouterTable, TwentyThreeTypesOnEighteenProcessors) {
    GeometryRouter r;
    EXPECT_EQ(r.processor_entry_count(), 23u);
    EXPECT_EQ(r.detail(), DetailLevel::Medium);
    EXPECT_EQ(r.unit_scale(), 1.0);
    // Processors for two types are one object.
    const std::pair<IfcType, IfcType> pairs[] = {
        {IfcType::IfcTriangulatedFaceSet, IfcType::IfcTriangulatedIrregularNetwork},
        {IfcType::IfcBooleanResult, IfcType::IfcBooleanClippingResult},
        {IfcType::IfcSurfaceCurveSweptAreaSolid, IfcType::IfcFixedReferenceSweptAreaSolid},
        {IfcType::IfcAdvancedBrep, IfcType::IfcAdvancedBrepWithVoids},
        {IfcType::IfcBSplineSurfaceWithKnots, IfcType::IfcRationalBSplineSurfaceWithKnots}};
    for (const auto& [a, b] : pairs) {
        // Two absent processors would compare equal as null pointers, so presence has to be
        // established before the comparison means anything.
        ASSERT_NE(r.processor_for(a), nullptr) << a;
        EXPECT_EQ(r.processor_for(a), r.processor_for(b)) << a;
    }
    for (IfcType t : {IfcType::IfcExtrudedAreaSolid, IfcType::IfcAlignment, IfcType::IfcCsgSolid, IfcType::IfcSphere})
        EXPECT_NE(r.processor_for(t), nullptr) << t;
    // A known type without a processor and a name that is no type at all both give null, so
    // callers need only one check.
    EXPECT_EQ(r.processor_for(IfcType::IfcPolyline), nullptr);
    EXPECT_EQ(r.processor_for(IfcType::from_str("IFCNOTATYPE")), nullptr);
    EXPECT_NE(r.processor_for(IfcType::IfcTriangulatedFaceSet), r.processor_for(IfcType::IfcPolygonalFaceSet));
}

TEST(GeometryRouterTable, SetDetailEmptiesOnlyOnChange) {
    GeometryRouter r;
    // An empty mesh is enough, since only the presence of the entry is tested. Medium is already
    // the router's level, so setting it again keeps the entry, while High drops it.
    r.keep_map_mesh(7, std::make_shared<const Mesh>());
    r.set_detail(DetailLevel::Medium);
    EXPECT_NE(r.find_map_mesh(7), nullptr);
    r.set_detail(DetailLevel::High);
    EXPECT_EQ(r.find_map_mesh(7), nullptr);
    EXPECT_EQ(r.detail(), DetailLevel::High);
}

TEST(GeometryRouterTable, BudgetOfAFreshThreadIsNotExhausted) {
    // Starts as true so that the test passes only if the thread ran and wrote false. A new thread
    // has its own fresh thread-local state, whatever earlier tests did on this one, and join makes
    // the write visible before it is read.
    bool exhausted = true;
    std::thread([&] { exhausted = csg_budget_exhausted(); }).join();
    EXPECT_FALSE(exhausted);
}

TEST(GeometryRouterTable, UnmeshableItemsAreCountedPerReason) {
    testing::StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCPOLYLINE((#1,#1));\n#3=IFCSECTIONEDSOLIDHORIZONTAL(#9,(),());\n#4="
        "IFCSECTIONEDSOLIDHORIZONTAL(#8,(),());");
    GeometryRouter r;
    // Failures are counted by message, not by entity. #3 and #4 fail with the same text and make 2
    // together; #2 reaches 2 because it is processed here and once more below.
    for (std::uint32_t id : {2u, 3u, 4u}) EXPECT_FALSE(process_item(r, f.entity(id), f.decoder()));
    EXPECT_EQ(testing::message_of(process_item(r, f.entity(2), f.decoder())),
              "Unsupported representation type: IfcPolyline");
    const auto counts = take_item_failures(r);
    EXPECT_EQ(counts.at("Unsupported representation type: IfcPolyline"), 2u);
    EXPECT_EQ(counts.at("IfcSectionedSolidHorizontal needs at least 2 cross-sections to loft"), 2u);
    // Taking the counts also empties them in the router, so a second call finds nothing and no
    // failure is reported twice.
    EXPECT_TRUE(take_item_failures(r).empty());
}

}  // namespace
}  // namespace brisel::geometry
