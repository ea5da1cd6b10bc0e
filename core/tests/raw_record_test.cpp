#include "core/raw_record.h"

#include <gtest/gtest.h>

#include <string>

#include "core/decoder/entity_decoder.h"

namespace brisel::core::raw_record {
namespace {

using Ids = std::vector<std::uint32_t>;

TEST(RawRecord, SplitAttributes) {
    const auto t = split_attributes("#5=IFCWALL('a,b''(',$,(#1,#2),IFCLABEL('x'), #9 ,*)");
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0], "'a,b''('");
    EXPECT_EQ(t[2], "(#1,#2)");
    EXPECT_EQ(t[3], "IFCLABEL('x')");
    EXPECT_EQ(t[4], "#9");
    EXPECT_TRUE(split_attributes("#5=IFCWALL").empty());
    EXPECT_EQ(parse_ref_token(" #12 "), 12u);
    EXPECT_EQ(parse_ref_token("#"), std::nullopt);
    EXPECT_EQ(parse_ref_token("#99999999999"), std::nullopt);
    EXPECT_EQ(parse_ref_token("12"), std::nullopt);
    EXPECT_EQ(parse_ref_list(" (#1, $ ,#3,'#4') "), (Ids{1, 3}));
    EXPECT_TRUE(parse_ref_list("$").empty());
}

// The relation and type-product readers take "#+5" for no reference; the quick metadata reader
// takes it for #5. Everything else reads the same either way.
TEST(RawRecord, PlusSignOnlyWhereAllowed) {
    struct Case {
        const char* token;
        std::optional<std::uint32_t> plain, plus_allowed;
    } cases[] = {
        {"#+7", std::nullopt, 7u},
        {"#+", std::nullopt, std::nullopt},
        {"#-7", std::nullopt, std::nullopt},
        {"\t#7\n", 7u, 7u},
        {"#4294967295", 4294967295u, 4294967295u},
        {"#4294967296", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_ref_token(c.token), c.plain) << c.token;
        EXPECT_EQ(parse_ref_token(c.token, RefSign::PlusAllowed), c.plus_allowed) << c.token;
    }
    EXPECT_EQ(parse_ref_list("(#1,#+2)"), (Ids{1}));
    EXPECT_EQ(parse_ref_list("(#1,#+2)", RefSign::PlusAllowed), (Ids{1, 2}));
}

// A record read plainly gives what the tokenizer gives; any spelling the plain reader does not
// know is left to the decoder (read_plain_record false), never read differently.
TEST(RawRecord, PlainRecordAgreesWithTheDecoder) {
    struct Case {
        const char* record;
        bool plain;
    } cases[] = {
        {"#5=IFCSTYLEDITEM(#7,(#8,#9),'it''s');", true},
        {"#5=IFCPRESENTATIONSTYLEASSIGNMENT((#8));", true},
        {"#5=IFCX($,*,.T.,(),#4294967295);", true},
        {"#5=IFCX();", true},
        {"#5=IFCX(#7) \r\n;", true},
        {"#5=IFCX(#7, #8);", false},                      // a space between attributes
        {"#5=IFCX(1.5);", false},                         // a number
        {"#5=IFCX(IFCLABEL('a'));", false},               // a typed value
        {"#5=IFCX((#1,(#2)));", false},                   // a nested list
        {"#5=IFCX(#4294967296);", false},                 // beyond 32 bits
        {"#5=IFCX(#1,#2,#3,#4,#5,#6,#7,#8,#9);", false},  // more attributes than kept
        {"#5=IFCX(#7)/* c */;", false},
        {"#5=IFCX('open);", false},
        {"#5 =IFCX(#7);", false},
    };
    for (const Case& c : cases) {
        PlainRecord plain;
        const bool read = read_plain_record(c.record, plain);
        EXPECT_EQ(read, c.plain) << c.record;
        if (!read) continue;
        const std::string file = std::string("DATA;\n") + c.record + "\n";
        EntityDecoder dec(file);
        auto e = dec.decode_by_id(5);
        ASSERT_TRUE(e) << c.record;
        ASSERT_EQ(plain.attribute_count, e->attribute_count()) << c.record;
        for (std::size_t i = 0; i < plain.attribute_count; ++i) {
            EXPECT_EQ(plain.ref_at(i), e->ref_at(i)) << c.record << " attribute " << i;
            if (plain.is_list_at(i)) {
                const auto span = plain.list_at(i);
                EXPECT_EQ(Ids(span.begin(), span.end()), e->attr_ref_ids(i).value_or(Ids{})) << c.record;
            }
        }
    }
}

}  // namespace
}  // namespace brisel::core::raw_record
