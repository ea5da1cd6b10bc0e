/*
 * Checks the lightweight metadata helpers, which work on the raw text of a STEP record. A record
 * is cut into attribute tokens first, and the name and elevation helpers then read those tokens by
 * position or by form, while the reference helpers take a single token or list. The tree tests
 * skip parsing: they fill a map of entries by hand and let build_spatial_tree link them by id from
 * a root.
 */
#include "processing/processor/quick_metadata.h"

#include <gtest/gtest.h>

namespace brisel::processing::quick_metadata {
namespace {

using Tokens = std::vector<std::string_view>;

TEST(QuickMetadata, SplitAttributes) {
    // Commas inside quotes or nested parentheses do not split. A doubled quote keeps the string
    // open, so the comma after it's, belongs to the last token.
    EXPECT_EQ(split_attributes("#1=IFCX('a,b',(#1,#2),$ , 'it''s,');"), (Tokens{"'a,b'", "(#1,#2)", "$", "'it''s,'"}));
    // An empty list gives one empty token, while a record with no usable parentheses gives no
    // tokens, so the two cases can be told apart.
    EXPECT_EQ(split_attributes("#1=IFCX();"), (Tokens{""}));
    EXPECT_EQ(split_attributes("#1=IFCX(1,,2);"), (Tokens{"1", "", "2"}));
    EXPECT_TRUE(split_attributes("#1=IFCX;").empty());
    EXPECT_TRUE(split_attributes("#1=IFCX)(;").empty());
}

TEST(QuickMetadata, References) {
    EXPECT_EQ(parse_ref_token(" #42 "), 42u);
    EXPECT_EQ(parse_ref_token("#+7"), 7u);
    // 4294967296 is 2^32, one more than a 32-bit id can hold; the value below it must still parse.
    for (const char* bad : {"#", "#-1", "# 1", "#4294967296", "42", "#1a", ""})
        EXPECT_FALSE(parse_ref_token(bad)) << bad;
    EXPECT_EQ(parse_ref_token("#4294967295"), 4294967295u);
    // List items that are not references are passed over and do not fail the list.
    EXPECT_EQ(parse_ref_list("(#1, $, *, IFCLABEL('x'), #3)"), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(parse_ref_list("#5"), (std::vector<std::uint32_t>{5}));
    EXPECT_TRUE(parse_ref_list("  ").empty());
}

TEST(QuickMetadata, NamesAndFallbacks) {
    struct Case {
        Tokens tokens;
        std::string expected;
    } cases[] = {
        {{"'g'", "$", "'Ground floor'"}, "Ground floor"},
        {{"'g'", "$", "'Joe''s room'"}, "Joe's room"},
        {{"'g'", "$", "'Caf\\X2\\00E9\\X0\\'"}, "Caf\xC3\xA9"},
        {{"'g'", "$", "$"}, "IFCSPACE #7"},
        {{"'g'", "$", "'   '"}, "IFCSPACE #7"},
        {{"'g'", "$"}, "IFCSPACE #7"},
    };
    for (const Case& c : cases) EXPECT_EQ(quick_string_attr(c.tokens, "IFCSPACE #7"), c.expected);
}

TEST(QuickMetadata, StoreyElevation) {
    Tokens full = split_attributes("#1=IFCBUILDINGSTOREY('g',$,'L1',$,$,$,$,$,.ELEMENT.,3.5);");
    EXPECT_EQ(quick_storey_elevation(full), 3.5);
    Tokens unset = split_attributes("#1=IFCBUILDINGSTOREY('g',$,'L1',$,$,#12,$,$,.ELEMENT.,$,12000.,-2.);");
    // With the token at index 9 unset, the last number in the record wins: -2., not 12000.
    EXPECT_EQ(quick_storey_elevation(unset), -2.0);
    Tokens none = split_attributes("#1=IFCBUILDINGSTOREY('g',$,'L1',$,$,$,$,$,.ELEMENT.,$);");
    EXPECT_FALSE(quick_storey_elevation(none));
    EXPECT_EQ(quick_storey_elevation(Tokens{"x", ".5"}), 0.5);
}

SpatialEntry entry(std::uint32_t id, std::vector<std::uint32_t> children, std::vector<std::uint32_t> elements = {}) {
    return SpatialEntry{std::nullopt,
                        "IFCBUILDINGSTOREY",
                        "S" + std::to_string(id),
                        std::move(children),
                        std::move(elements),
                        std::nullopt,
                        id};
}

TEST(SpatialTree, LoopsCutMissingEntriesFail) {
    // Entries 1 and 2 name each other as children, and of the elements 10 and 11 only 10 has
    // metadata.
    std::unordered_map<std::uint32_t, SpatialEntry> entries{{1, entry(1, {2})}, {2, entry(2, {1}, {10, 11})}};
    EntityMetadata wall{std::nullopt, std::nullopt, "IFCWALL", "Wall", "element", std::nullopt, 10, false};
    auto tree = build_spatial_tree(1, entries, {{10, wall}});
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->children.size(), 1u);
    const SpatialNode& b = tree->children[0];
    EXPECT_TRUE(b.children.empty());  // A is not repeated below B
    // The flag follows the listed child ids, so it stays true although the only child was cut.
    EXPECT_TRUE(b.has_children);
    EXPECT_EQ(b.element_count, 2u);
    ASSERT_EQ(b.elements.size(), 2u);
    EXPECT_EQ(b.elements[0], wall);
    EXPECT_EQ(b.elements[1].name, "IfcProduct #11");
    EXPECT_EQ(b.elements[1].ifc_type, "IfcProduct");
    EXPECT_EQ(tree->kind, "spatial");

    // A spatial id without an entry fails the whole build, unlike an element without metadata,
    // which gets a placeholder.
    entries.at(2).child_ids.push_back(99);
    auto broken = build_spatial_tree(1, entries, {});
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("Quick spatial node #99 not found"), std::string::npos);
}

TEST(SpatialTree, SharedEntriesNestedDeepAreCapped) {
    // Each level lists the next twice: the tree would double per level.
    std::unordered_map<std::uint32_t, SpatialEntry> entries;
    for (std::uint32_t i = 0; i < 40; ++i) entries.emplace(i, entry(i, {i + 1, i + 1}));
    entries.emplace(40, entry(40, {}));
    // Entry 40 would appear 2^40 times, about 1.1e12, and there is no loop to cut, so the build
    // has to return an error.
    EXPECT_FALSE(build_spatial_tree(0, entries, {}));
}

}  // namespace
}  // namespace brisel::processing::quick_metadata
