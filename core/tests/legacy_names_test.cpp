/*
 * Covers how older IFC names resolve to current types and how a name alone decides whether an
 * element bears geometry. IfcType::from_name goes through the legacy_alias rows,
 * has_geometry_by_name applies the geometry rule to any spelling, and GeometryNameCache remembers
 * its answers within a fixed size. Since each alias row carries its own geometry flag, one test
 * holds those flags to compute_geometry_bearing for the target type. The last test also asks one
 * cache from several threads.
 */
#include "core/types/legacy_names.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace brisel::core;

TEST(LegacyNames, FromNameMapsOlderNamesInAnyCase) {
    struct Case {
        const char* name;
        IfcType expect;
    };
    const Case cases[] = {
        {"IfcBeamStandardCase", IfcType::IfcBeam},
        {"ifcbeamstandardcase", IfcType::IfcBeam},
        {"IFCBEAMSTANDARDCASE", IfcType::IfcBeam},
        {"IfcDoorStyle", IfcType::IfcDoorType},
        {"IFCWALLSTANDARDCASE", IfcType::IfcWallStandardCase},  // a current type, no row
        {"IfcWall", IfcType::IfcWall},
        {"ifcproxy", IfcType::IfcBuildingElementProxy},
        {"IFCPRESENTATIONSTYLEASSIGNMENT", IfcType::IfcPresentationStyle},
    };
    for (const auto& c : cases) EXPECT_EQ(IfcType::from_name(c.name), c.expect) << c.name;

    EXPECT_FALSE(legacy_alias("ifcproxy").has_value());  // callers upper-case first
    EXPECT_FALSE(legacy_alias("IFCWALLSTANDARDCASE").has_value());
    // Blanks are not trimmed: the nine characters match neither a type nor a row. The unknown type
    // still keeps an identity, the CRC-32 of the text as given.
    const IfcType trailing = IfcType::from_name("IFCPROXY ");
    EXPECT_TRUE(trailing.is_unknown());
    EXPECT_EQ(trailing.checksum(), crc32_of("IFCPROXY "));
}

TEST(LegacyNames, GeometryBearingRule) {
    struct Case {
        const char* name;
        bool expect;
    };
    // Older names answer as their target does: IFCDOORSTYLE maps to a door type and so gives
    // false, as IFCWALLTYPE does. An invented name such as IfcReinforcedConcreteThing still gives
    // true, while the shorter IFCREINFORC and the empty name give false.
    const Case cases[] = {
        {"IFCWALL", true},
        {"IfcWall", true},
        {"IFCWALLSTANDARDCASE", true},
        {"IFCSPACE", true},
        {"IFCSITE", true},
        {"IFCSPATIALZONE", true},
        {"IFCOPENINGELEMENT", true},
        {"IFCANNOTATION", true},
        {"IFCGRID", true},
        {"IFCALIGNMENT", true},
        {"IFCBUILDINGSTOREY", false},
        {"IFCBUILDING", false},
        {"IFCPROJECT", false},
        {"IFCWALLTYPE", false},
        {"IFCEXTRUDEDAREASOLID", false},
        {"IFCRELAGGREGATES", false},
        {"IFCPROXY", true},
        {"IFCBEAMSTANDARDCASE", true},
        {"IFCDOORSTYLE", false},
        {"IFCPRESENTATIONSTYLEASSIGNMENT", false},
        {"IFCREINFORCINGSTRAND", true},
        {"IfcReinforcedConcreteThing", true},
        {"IFCREINFORC", false},
        {"IFCSOMETHINGELSE", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_geometry_by_name(c.name), c.expect) << c.name;
}

TEST(LegacyNames, TableFlagsFollowTheRuleOfTheirTargets) {
    const char* names[] = {"IFCPROXY",
                           "IFCDOORSTYLE",
                           "IFCWINDOWSTYLE",
                           "IFCVOIDSTRATUM",
                           "IFCSOLIDSTRATUM",
                           "IFCWATERSTRATUM",
                           "IFCBUILDINGELEMENT",
                           "IFCBUILDINGELEMENTTYPE",
                           "IFCBEAMSTANDARDCASE",
                           "IFCCOLUMNSTANDARDCASE",
                           "IFCDOORSTANDARDCASE",
                           "IFCMEMBERSTANDARDCASE",
                           "IFCOPENINGSTANDARDCASE",
                           "IFCPLATESTANDARDCASE",
                           "IFCSLABSTANDARDCASE",
                           "IFCSLABELEMENTEDCASE",
                           "IFCWALLELEMENTEDCASE",
                           "IFCWINDOWSTANDARDCASE",
                           "IFCEQUIPMENTELEMENT",
                           "IFCELECTRICALDISTRIBUTIONPOINT",
                           "IFCPRESENTATIONSTYLEASSIGNMENT"};
    for (const char* n : names) {
        auto row = legacy_alias(n);
        ASSERT_TRUE(row.has_value()) << n;
        // from_str looks among current types without the alias rows, so it must not know the name.
        // Otherwise the row would compete with a real type.
        EXPECT_TRUE(IfcType::from_str(n).is_unknown()) << n << " shadows a current type";
        // The flag is stored in the row rather than derived on lookup, so changing a row's target
        // means checking its flag too.
        EXPECT_EQ(row->geometry_bearing, compute_geometry_bearing(row->type.upper_name())) << n;
    }
    // Of the known types under IfcProduct, all but the 17 spatial containers bear geometry.
    int products = 0, bearing = 0;
    for (std::uint32_t k = 0; k < kKnownIfcTypeCount; ++k) {
        const IfcType t = IfcType::from_index(k);
        // Types outside IfcProduct must all give false, and they stay out of both counts.
        if (!t.is_subtype_of(IfcType::IfcProduct)) {
            EXPECT_FALSE(compute_geometry_bearing(t.upper_name())) << t;
            continue;
        }
        ++products;
        bearing += compute_geometry_bearing(t.upper_name());
    }
    // These totals are tied to the type table: 214 products less the 17 containers leaves 197. A
    // change to the known types or to the rule shows up here.
    EXPECT_EQ(products, 214);
    EXPECT_EQ(bearing, 197);
}

TEST(LegacyNames, CacheSharesOneEntryPerNameAndStaysBounded) {
    // The small limit lets a hundred names overrun it. The three spellings of IfcWall that follow
    // must share one entry.
    GeometryNameCache cache(8);
    EXPECT_TRUE(cache.lookup_or_compute("IfcWall"));
    EXPECT_TRUE(cache.lookup_or_compute("IFCWALL"));
    EXPECT_TRUE(cache.lookup_or_compute("ifcwall"));
    EXPECT_EQ(cache.size(), 1u);

    // A crafted file with endless distinct names: answers stay right, the cache stops growing.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(cache.lookup_or_compute("IFCREINFORCINGX" + std::to_string(i)), true);
    EXPECT_FALSE(cache.lookup_or_compute("IFCBUILDING"));
    // The wall entry and seven more names reach the limit of 8. The remaining names and
    // IFCBUILDING still get right answers, but the size does not rise.
    EXPECT_EQ(cache.size(), 8u);
    // Ending in IFCWALL is not enough to count as a wall, however long the name is.
    EXPECT_TRUE(cache.lookup_or_compute(std::string(100000, 'A') + "IFCWALL") == false);
    EXPECT_EQ(cache.size(), 8u);

    // Concurrent askers agree.
    GeometryNameCache shared(kGeometryNameCacheEntries);
    std::vector<std::thread> threads;
    // One slot per thread, so the counts need no lock. The vector must not be resized while the
    // threads run.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Alternating the spelling makes all four threads ask for the same entry under two
                // names; a wrong answer adds 1.
                wrong[t] += shared.lookup_or_compute(i % 2 ? "IfcSlab" : "IFCSLAB") != true;
                wrong[t] += shared.lookup_or_compute("IFCPROJECT") != false;
            }
        });
    // Joining comes before the counts are read, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // IFCSLAB in both spellings is one entry and IFCPROJECT the other, so a false answer is cached
    // as well as a true one.
    EXPECT_EQ(shared.size(), 2u);
}
