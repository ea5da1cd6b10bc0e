/*
 * Checks how attribute tokens become owned values and how those values are read back. Several
 * tests send a whole record through the parser and the token conversion into a DecodedEntity and
 * then query it by attribute index; the numeric and optional-text tests build their values by hand
 * or pass plain text. The last one checks that copied entities share one attribute list.
 */
#include "core/decoder/attribute_value.h"

#include <gtest/gtest.h>

#include "core/decoder/decoded_entity.h"
#include "core/parser/tokenizer.h"

using namespace brisel::core;

namespace {

// Takes the same path for each record: parse, convert token by token, then build the entity.
// Tokens borrow from `record`, so the conversion has to finish while the caller's text is alive; a
// temporary string as argument lasts long enough.
DecodedEntity decode_record(std::string_view record) {
    auto parsed = parse_entity(record);
    EXPECT_TRUE(parsed) << record;
    DecodedEntity::Attributes values;
    for (const Token& t : parsed->attributes) values.push_back(AttributeValue::from_token(t));
    return DecodedEntity(parsed->id, parsed->type, std::move(values));
}

using AV = AttributeValue;

}  // namespace

TEST(AttributeValue, ConvertsEveryTokenKind) {
    const DecodedEntity e = decode_record("#5=IFCWALL('a',$,*,.T.,(#1,#2),IFCLENGTHMEASURE(2.5),-3,1.5E2);");
    EXPECT_EQ(e.id, 5u);
    EXPECT_EQ(e.ifc_type, IfcType::IfcWall);
    // A typed value has no kind of its own here: it becomes a list of its type name followed by
    // its argument, which is why index 5 reads as the number 2.5 below.
    const DecodedEntity::Attributes expected = {
        AV::string("a"),
        AV::null(),
        AV::derived(),
        AV::enumeration("T"),
        AV::list({AV::entity_ref(1), AV::entity_ref(2)}),
        AV::list({AV::string("IFCLENGTHMEASURE"), AV::real(2.5)}),
        AV::integer(-3),
        AV::real(150.0),
    };
    EXPECT_EQ(*e.attributes, expected);
    // Indexes 0 to 4 hold the string, null, derived, enumeration and reference-list values, none
    // of which reads as a number.
    for (std::size_t i = 0; i <= 4; ++i) EXPECT_FALSE(e.as_float(i)) << i;
    EXPECT_EQ(e.as_float(5), 2.5);
    EXPECT_EQ(e.as_float(6), -3.0);
    EXPECT_EQ(e.as_float(7), 150.0);
    // The record has eight attributes, so index 8 is the first one past the end: no number and a
    // null pointer.
    EXPECT_FALSE(e.as_float(8));
    EXPECT_EQ(e.get(8), nullptr);
}

// The token keeps quotes and escapes as written, so these cases show what the conversion does:
// doubled single quotes collapse, so four become two, and \X\E9 becomes the two UTF-8 bytes of
// U+00E9. In a text delimited by double quotes, doubled double quotes stay doubled.
TEST(AttributeValue, StringConversion) {
    struct Case {
        const char* attr;
        const char* text;
    } cases[] = {
        {"'it''s'", "it's"},
        {"'a''''b'", "a''b"},
        {"'Caf\\X\\E9'", "Caf\xC3\xA9"},
        {"'\xE9t\xE9'", "\xEF\xBF\xBDt\xEF\xBF\xBD"},  // a lone Latin-1 byte is not UTF-8
        {"\"ab\"\"c\"", "ab\"\"c"},
        {"'a\\\\b'", "a\\b"},
    };
    for (const auto& c : cases) {
        const DecodedEntity e = decode_record(std::string("#1=X(") + c.attr + ");");
        ASSERT_NE(e.get(0)->as_string(), nullptr) << c.attr;
        EXPECT_EQ(*e.get(0)->as_string(), c.text) << c.attr;
    }
    // Typed value names keep their spelling and are not escape-decoded.
    const DecodedEntity t = decode_record("#1=X(IfcLabel('x'));");
    EXPECT_EQ(*t.get(0)->as_list()->at(0).as_string(), "IfcLabel");
}

// A list reads as a number only when a string comes first and a number second; items after those
// are ignored, and a nested typed value is not followed. 9007199254740993 is 2^53 + 1, which a
// double cannot hold, so it rounds to 2^53.
TEST(AttributeValue, NumericReading) {
    struct Case {
        AV value;
        std::optional<double> number;
    } cases[] = {
        {AV::real(2.5), 2.5},
        {AV::integer(7), 7.0},
        {AV::integer(9007199254740993), 9007199254740992.0},
        {AV::list({AV::string("IFCINTEGER"), AV::integer(7)}), 7.0},
        {AV::list({AV::string("IFCLABEL"), AV::string("x")}), std::nullopt},
        {AV::list({AV::real(2.0), AV::real(3.0)}), std::nullopt},
        {AV::list({AV::string("x"), AV::real(2.0), AV::real(9.0)}), 2.0},
        {AV::list({AV::string("X"), AV::list({AV::string("Y"), AV::real(1.0)})}), std::nullopt},
        {AV::list({AV::string("X")}), std::nullopt},
        {AV::string("1.0"), std::nullopt},
        {AV::enumeration("T"), std::nullopt},
        {AV::entity_ref(3), std::nullopt},
        {AV::null(), std::nullopt},
        {AV::derived(), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(attribute_as_f64(cases[i].value), cases[i].number) << i;
}

TEST(AttributeValue, ReferenceIds) {
    // Index 0 shows that a non-reference item is skipped. Indexes 1 to 5 have no ids to give: an
    // empty list, a list with only $, a nested list, a bare reference and a position past the end.
    const DecodedEntity e = decode_record("#1=X((#1,$,#2),(),($),((#1,#2)),#4);");
    EXPECT_EQ(e.attr_ref_ids(0), (std::vector<std::uint32_t>{1, 2}));
    for (std::size_t i : {1, 2, 3, 4, 5}) EXPECT_FALSE(e.attr_ref_ids(i)) << i;
    EXPECT_EQ(e.ref_at(4), 4u);
    EXPECT_FALSE(e.ref_at(0));
}

TEST(AttributeValue, OptionalTexts) {
    const AV text = AV::string("Wall"), empty = AV::string(""), en = AV::enumeration("X");
    EXPECT_EQ(value_as_string(&text), "Wall");
    EXPECT_FALSE(value_as_string(&empty));
    EXPECT_FALSE(value_as_string(&en));
    EXPECT_FALSE(value_as_string(nullptr));

    EXPECT_FALSE(raw_text_or_null(std::nullopt));
    // The last entry is U+3000, the ideographic space, so trimming covers Unicode white space and
    // not just ASCII. A lone $ counts as no text even with spaces around it.
    for (const char* none : {"", "  \t\n", " $ ", "$", "\xE3\x80\x80"}) EXPECT_FALSE(raw_text_or_null(none)) << none;
    EXPECT_EQ(raw_text_or_null("  a b\t"), "a b");
    EXPECT_EQ(raw_text_or_null("\xC2\xA0x\xE2\x80\xA8"), "x");  // no-break space, line separator
    EXPECT_EQ(raw_text_or_null("$$"), "$$");
}

TEST(DecodedEntity, CopiesShareTheAttributeList) {
    const DecodedEntity a = decode_record("#1=X('a');");
    const DecodedEntity b = a;
    EXPECT_EQ(a.attributes.get(), b.attributes.get());
    EXPECT_EQ(a.attributes.use_count(), 2);
}
