/*
 * Checks IfcType, which stands either for a known type with an index, a name and perhaps a parent,
 * or for an unknown one identified by a checksum of its upper-cased name. Names are turned into
 * types by from_str, in any letter case, and back by name and upper_name. The tests go through the
 * whole table of known types for round trips and parent chains, and pick out cases for unknown
 * names, equality and hashing.
 */
#include "core/types/ifc_type.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_set>

using namespace brisel::core;

namespace {
// Changes ASCII letters only and ignores the locale, which gives the test a conversion independent
// of the one in from_str.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}
}  // namespace

TEST(IfcType, RecognisesNamesInAnyCase) {
    for (const char* n : {"IFCWALL", "IfcWall", "ifcwall", "iFcWaLl"}) {
        const IfcType t = IfcType::from_str(n);
        EXPECT_EQ(t, IfcType::IfcWall) << n;
        EXPECT_EQ(t.index(), 49u) << n;
        EXPECT_EQ(t.name(), "IfcWall");
    }
    EXPECT_EQ(IfcType::from_str("IFCWALLSTANDARDCASE").index(), 50u);
    EXPECT_EQ(IfcType::from_str("IFCWALLSTANDARDCASE").parent(), IfcType::IfcWall);
    // Unicode upper-casing: dotless i upper-cases to I, so this is a known name.
    EXPECT_EQ(IfcType::from_str("\xC4\xB1"
                                "fcwall"),
              IfcType::IfcWall);
}

TEST(IfcType, EveryKnownNameRoundTrips) {
    std::unordered_set<std::string_view> seen;
    for (std::uint32_t k = 0; k < kKnownIfcTypeCount; ++k) {
        const IfcType t = IfcType::from_index(k);
        ASSERT_TRUE(t.is_known());
        const std::string_view camel = t.name();
        // insert reports false for a name seen before, so this proves the names distinct. The set
        // stores views, which relies on name() pointing to storage that outlives t.
        EXPECT_TRUE(seen.insert(camel).second) << camel;
        EXPECT_EQ(t.upper_name(), ascii_upper(camel));
        EXPECT_GE(camel.size(), 6u);
        EXPECT_LE(camel.size(), 46u);
        // The upper-case, mixed-case and lower-case spellings must all lead back to the same
        // index, so no two known names can collide in the lookup.
        EXPECT_EQ(IfcType::from_str(t.upper_name()).index(), k) << camel;
        EXPECT_EQ(IfcType::from_str(camel).index(), k) << camel;
        EXPECT_EQ(IfcType::from_str(ascii_lower(camel)).index(), k) << camel;
        // A known type has no checksum of its own and reports 0.
        EXPECT_EQ(t.checksum(), 0u);
    }
    EXPECT_EQ(IfcType::from_index(0).name(), "IfcBoxedHalfSpace");
    EXPECT_EQ(IfcType::from_index(875).name(), "IfcZone");
    EXPECT_EQ(IfcType::IfcFan.name(), "IfcFan");
    EXPECT_EQ(IfcType::IfcCartesianTransformationOperator3DnonUniform.upper_name(),
              "IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM");
}

TEST(IfcType, UnknownCarriesCrcOfUpperCasedName) {
    // Expected values: python3 -c 'import zlib; print(zlib.crc32(b"..."))'
    struct Case {
        const char* name;
        std::uint32_t crc;
    };
    // Spellings that differ only in case share a checksum because the name is upper-cased first.
    // The empty name is unknown as well and has checksum 0, the same value that known types
    // report.
    const Case cases[] = {
        {"FOO", 450111403u},
        {"foo", 450111403u},
        {"", 0u},
        {"UNKNOWN", 2455984605u},  // not a known kind, whatever its case
        {"unknown", 2455984605u},
        {"stra\xC3\x9F"
         "e",
         2163207719u},  // sharp s expands to SS before the checksum
    };
    for (const auto& c : cases) {
        const IfcType t = IfcType::from_str(c.name);
        EXPECT_TRUE(t.is_unknown()) << c.name;
        EXPECT_EQ(t.checksum(), c.crc) << c.name;
    }
    // Blanks are not trimmed, and older names are not mapped here.
    for (const char* n : {"IFCWALL ", "IFCBEAMSTANDARDCASE", "IFCDOORSTYLE"}) {
        const IfcType t = IfcType::from_str(n);
        EXPECT_TRUE(t.is_unknown()) << n;
        // These names are already in upper case, so their checksum can be taken directly. For the
        // first one it includes the trailing blank.
        EXPECT_EQ(t.checksum(), crc32_of(n)) << n;
        // The original spelling cannot be recovered from an unknown type: both name forms and the
        // stream output give a fixed word.
        EXPECT_EQ(t.name(), "Unknown");
        EXPECT_EQ(t.upper_name(), "UNKNOWN");
        EXPECT_FALSE(t.parent().has_value());
        std::ostringstream os;
        os << t;
        EXPECT_EQ(os.str(), "Unknown");
    }
}

TEST(IfcType, UnknownEqualityAndHashFollowTheChecksum) {
    const IfcType a = IfcType::from_str("IfcFooBar"), b = IfcType::from_str("IFCFOOBAR");
    const IfcType c = IfcType::from_str("IFCFOOBAZ");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<IfcType>{}(a), std::hash<IfcType>{}(b));
    // Two unknown types with the same checksum are the same type, and a type counts as a subtype
    // of itself.
    EXPECT_TRUE(a.is_subtype_of(b));
    EXPECT_FALSE(a.is_subtype_of(c));
    // Both sides report checksum 0, so equality has to look at the kind and not at the checksum
    // alone.
    EXPECT_NE(IfcType::from_str("IFCWALL"), IfcType::unknown(0));
    std::unordered_set<IfcType> set{a, b, c, IfcType::IfcWall};
    // a and b are equal and fill one place, so with c and IfcWall the set has three members.
    EXPECT_EQ(set.size(), 3u);
}

TEST(IfcType, ParentsAndSubtypes) {
    EXPECT_FALSE(IfcType::IfcRoot.parent().has_value());
    EXPECT_EQ(IfcType::IfcBuilding.parent(), IfcType::IfcFacility);
    EXPECT_EQ(IfcType::IfcWall.parent(), IfcType::IfcBuiltElement);
    EXPECT_EQ(IfcType::IfcAlignment.parent(), IfcType::IfcLinearPositioningElement);
    EXPECT_EQ(IfcType::IfcCostValue.parent(), IfcType::IfcAppliedValue);

    struct Case {
        IfcType t, a;
        bool expect;
    };
    // The relation covers the type itself and its ancestors at any distance, but does not hold in
    // the other direction. An unknown type has no place in the tree, so it is neither below a
    // known type nor above one.
    const Case cases[] = {
        {IfcType::IfcWallStandardCase, IfcType::IfcProduct, true},
        {IfcType::IfcWall, IfcType::IfcWall, true},
        {IfcType::IfcProduct, IfcType::IfcWall, false},
        {IfcType::IfcSpaceHeater, IfcType::IfcRoot, true},
        {IfcType::IfcExtrudedAreaSolid, IfcType::IfcRepresentationItem, true},
        {IfcType::IfcExtrudedAreaSolid, IfcType::IfcProduct, false},
        {IfcType::from_str("IFCFOO"), IfcType::IfcRoot, false},
        {IfcType::IfcWall, IfcType::from_str("IFCFOO"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_subtype_of(c.t, c.a), c.expect) << c.t << " " << c.a;

    // The table's shape: 61 roots, and the longest chain (from IfcSpaceHeater) has 8 steps.
    int roots = 0, longest = 0;
    for (std::uint32_t k = 0; k < kKnownIfcTypeCount; ++k) {
        int steps = 0;
        // Climbs from parent to parent until a type has none and counts the steps. The loop ends
        // only because the table has no cycle.
        for (auto p = IfcType::from_index(k).parent(); p; p = p->parent()) ++steps;
        // A type with no parent takes zero steps and counts as a root.
        if (steps == 0) ++roots;
        longest = std::max(longest, steps);
    }
    EXPECT_EQ(roots, 61);
    EXPECT_EQ(longest, 8);
}
