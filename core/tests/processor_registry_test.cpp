/*
 * Checks which profile types ProcessorRegistry assigns to a category and which it leaves without
 * one. A table tests chosen types through the free function profile_category, then a walk over all
 * known types uses the member of the same name.
 */
#include "core/registry/processor_registry.h"

#include <gtest/gtest.h>

using namespace brisel::core;

TEST(ProcessorRegistry, ProfileCategories) {
    const ProcessorRegistry r;
    using P = ProfileCategory;
    struct Case {
        IfcType t;
        std::optional<P> expect;
    };
    const Case cases[] = {
        {IfcType::IfcRectangleProfileDef, P::Parametric},
        {IfcType::IfcZShapeProfileDef, P::Parametric},
        {IfcType::IfcAsymmetricIShapeProfileDef, P::Parametric},
        {IfcType::IfcCircleHollowProfileDef, P::Parametric},
        {IfcType::IfcArbitraryClosedProfileDef, P::Arbitrary},
        {IfcType::IfcArbitraryProfileDefWithVoids, P::Arbitrary},
        {IfcType::IfcCompositeProfileDef, P::Composite},
        {IfcType::IfcEllipseProfileDef, std::nullopt},
        {IfcType::IfcTrapeziumProfileDef, std::nullopt},
        {IfcType::IfcDerivedProfileDef, std::nullopt},
        {IfcType::IfcMirroredProfileDef, std::nullopt},
        {IfcType::IfcArbitraryOpenProfileDef, std::nullopt},
        {IfcType::IfcExtrudedAreaSolid, std::nullopt},
        {IfcType::from_str("IFCRECTANGLEPROFILEDEFX"), std::nullopt},
        {IfcType::unknown(0), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(profile_category(r, c.t), c.expect) << c.t;

    int rows = 0;
    // A second registry, built separately, must agree on every type, so the categories cannot
    // depend on the instance.
    const ProcessorRegistry other;
    for (std::uint32_t k = 0; k < kKnownIfcTypeCount; ++k) {
        const IfcType t = IfcType::from_index(k);
        rows += r.profile_category(t).has_value();
        EXPECT_EQ(r.profile_category(t), other.profile_category(t));
    }
    // The table above names only seven types with a category, so this total also catches a row
    // added or lost among the others.
    EXPECT_EQ(rows, 15);
}
