/*
 * Checks number_list_end, which measures a list of plain numbers, and the lean decode of
 * EntityDecoder, which leaves long number lists of face sets unread. The decode test builds one
 * file with a record per situation, decodes each record leanly and fully, and compares the two
 * attribute by attribute. It then asks the lean decoder for the complete entity, which must equal
 * the full one. A malformed record is checked last, for its error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/decoder/entity_decoder.h"

using namespace brisel::core;

namespace {

// A CoordIndex of `n` triples, long enough for a lean decode from some 1500 on.
std::string triples(std::size_t n) {
    // With n = 2 this gives ((1,2,3),(4,5,6)), the same text as the first row of the NumberListEnd
    // table.
    std::string s = "(";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ',';
        s += "(" + std::to_string(3 * i + 1) + "," + std::to_string(3 * i + 2) + "," + std::to_string(3 * i + 3) + ")";
    }
    return s + ")";
}

std::string file_of(const std::string& records) {
    return "ISO-10303-21;\nHEADER;\nFILE_NAME('x');\nENDSEC;\nDATA;\n" + records + "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::size_t list_end(std::string_view text) { return number_list_end(text, 0); }

}  // namespace

TEST(NumberListEnd, TakesWhatTheTokenizerReadsAsNumbersOnly) {
    struct Case {
        const char* text;
        // Offset just past the closing parenthesis, or 0 when the text is not a complete list of
        // numbers. The first row is 17 characters long and ends at 17; the second ends at 29,
        // before the x.
        std::size_t end;
    };
    const Case cases[] = {
        {"((1,2,3),(4,5,6))", 17},
        {"( ( 1 , -2 ) ,\n(+3.5E-2,4.) )x", 29},
        {"(())", 4},
        {"()", 2},
        {"((1,2,3),)", 0},
        {"((1,,3))", 0},
        {"((1,2,3)", 0},
        {"((#1,2))", 0},
        {"((1.E999))", 0},
        {"((1.5E+))", 0},
        {"((.5))", 0},
        {"((1,'a'))", 0},
        {"((1/*c*/,2))", 0},
        {"((IFCINTEGER(1)))", 0},
        {"((1.2.3))", 0},
        {"((1$))", 0},
        {"((12345678901234567890))", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(list_end(c.text), c.end) << c.text;
}

TEST(LeanDecode, LeavesOutLongNumberListsOfFaceSetsOnly) {
    const std::string index = triples(3000);
    std::string normals = "(";
    for (int i = 0; i < 2000; ++i) normals += i ? ",(0.,0.6,-8.E-01)" : "(0.,0.6,-8.E-01)";
    normals += ")";
    // In #5 the list is reopened by hand to place a comment inside it, so substr(1) drops the
    // opening parenthesis that index already has. The quoted parentheses in #7 must not disturb
    // the attribute count.
    const std::string records =
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)),$);\n"
        "#2=IFCTRIANGULATEDFACESET(#1,$,.F.," +
        index +
        ",$);\n"
        "#3=IFCTRIANGULATEDFACESET(#1,((0.,0.,1.)),.T.,((1,2,3)),$);\n"
        "#4=IFCPOLYGONALFACESET(#1,.T.,(#9)," +
        index +
        ");\n"
        "#5=IFCTRIANGULATEDFACESET(#1,$,.F.,(/*c*/" +
        index.substr(1) +
        ",$);\n"
        "#6=IFCCARTESIANPOINTLIST2D(" +
        index +
        ",$);\n"
        "#7=IFCTRIANGULATEDFACESET(#1,$,'a(',\"b)\"," +
        index +
        ",$);\n"
        "#8=IFCTRIANGULATEDFACESET(#1,$,.F.," +
        index +
        ",$,);\n"
        "#9=IFCTRIANGULATEDIRREGULARNETWORK(#1," +
        normals + ",.F.," + index + ",$,(1,2));\n";
    const std::string file = file_of(records);
    struct Case {
        std::uint32_t id;
        // Bit i stands for attribute i, counted from 0. In #9 the normals are attribute 1 and the
        // index is attribute 3, which gives 2 | 8 = 10.
        std::uint32_t omitted;
    };
    // #3 is short, #5 holds a comment, #6 is not a face set, #8 does not parse.
    for (const Case c : {Case{2, 1u << 3}, Case{3, 0}, Case{4, 1u << 3}, Case{5, 0}, Case{6, 0}, Case{7, 1u << 4},
                         Case{9, 1u << 1 | 1u << 3}}) {
        // Separate decoders keep the reference result independent of anything the lean decode
        // leaves behind in lean_dec.
        EntityDecoder lean_dec(file);
        EntityDecoder full_dec(file);
        auto lean = lean_dec.decode_lean_by_id(c.id);
        auto full = full_dec.decode_by_id(c.id);
        ASSERT_TRUE(lean && full) << c.id;
        EXPECT_EQ(lean->omitted, c.omitted) << c.id;
        EXPECT_EQ(lean->ifc_type, full->ifc_type);
        // An omitted list still holds its place, so attribute positions mean the same in both
        // entities and the loop below can index either one.
        ASSERT_EQ(lean->attribute_count(), full->attribute_count()) << c.id;
        for (std::size_t i = 0; i < full->attribute_count(); ++i) {
            // An omitted attribute reads as an empty list, not as null, so only omits() tells it
            // apart from a list that is empty in the file.
            if (lean->omits(i)) EXPECT_TRUE(lean->get(i)->as_list() && lean->get(i)->as_list()->empty());
            else EXPECT_EQ(*lean->get(i), *full->get(i)) << c.id << " attribute " << i;
        }
        auto whole = lean_dec.decode_full(*lean);
        ASSERT_TRUE(whole);
        EXPECT_EQ(*whole->attributes, *full->attributes) << c.id;
        // A lean entity is never what a later ordinary decode hands out.
        auto again = lean_dec.decode_by_id(c.id);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->omitted, 0u);
        EXPECT_EQ(*again->attributes, *full->attributes) << c.id;
    }
    // A record that does not parse fails as an ordinary decode fails, with its message.
    EntityDecoder a(file), b(file);
    auto lean = a.decode_lean_by_id(8);
    auto full = b.decode_by_id(8);
    ASSERT_FALSE(lean);
    ASSERT_FALSE(full);
    EXPECT_EQ(lean.error().to_string(), full.error().to_string());
}
