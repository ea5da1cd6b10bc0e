/*
 * Pins the text-level conversion of STEP records between IFC schemas, mostly through tables of
 * exact input and output. The helpers come first: schema name normalisation, GlobalId generation,
 * and attribute splitting and truncation. The last table runs whole records through the
 * conversion, where renamed types, shortened attribute lists and generated ids appear together.
 * The functions are called without shared state, so the tests do not depend on order.
 */
#include <gtest/gtest.h>

#include <string>

#include "export/step/schema_convert.h"

using namespace brisel::exporter;

TEST(SchemaConvert, NormalizesSchemaNames) {
    // Case is ignored and suffixes are dropped. Names that match no known family, the empty one
    // included, fall back to IFC4, and so does IFC4X1, while IFC4X3 with any suffix listed here
    // stays IFC4X3.
    const std::pair<const char*, const char*> cases[] = {{"IFC2X3", "IFC2X3"},
                                                         {"IFC2X3_TC1", "IFC2X3"},
                                                         {"ifc4x3_add2", "IFC4X3"},
                                                         {"IFC4X3_RC4", "IFC4X3"},
                                                         {"IFC4", "IFC4"},
                                                         {"IFC4X1", "IFC4"},
                                                         {"IFC2X2_FINAL", "IFC4"},
                                                         {"", "IFC4"},
                                                         {"IFCX", "IFC5"},
                                                         {"ifc5", "IFC5"},
                                                         {"IFC", "IFC4"}};
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_schema_name(in), want) << in;
}

// Read as base-64 digits (0-9, A-Z, a-z, _, $), these 22 characters equal the id plus 16 * 64^4.
// For 4294967295 the last four digits are all 63, and the rest is 255 + 16 = 271 = 4 * 64 + 15,
// written 4F.
TEST(SchemaConvert, NewGlobalIdDependsOnIdOnly) {
    EXPECT_EQ(new_global_id(0), "00000000000000000G0000");
    EXPECT_EQ(new_global_id(1), "00000000000000000G0001");
    EXPECT_EQ(new_global_id(63), "00000000000000000G000$");
    EXPECT_EQ(new_global_id(64), "00000000000000000G0010");
    EXPECT_EQ(new_global_id(4294967295u), "00000000000000004F$$$$");
}

TEST(SchemaConvert, SplitAndTruncateRespectStringsAndNesting) {
    // Commas inside strings and parentheses do not split, and a doubled apostrophe does not end a
    // string. The trailing comma yields a fifth, empty attribute.
    const auto parts = split_step_attributes("'a,b',(1,2),'it''s,x',$,");
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0], "'a,b'");
    EXPECT_EQ(parts[1], "(1,2)");
    EXPECT_EQ(parts[2], "'it''s,x'");
    EXPECT_EQ(parts[4], "");
    // Empty text counts as one empty attribute, not as none.
    EXPECT_EQ(split_step_attributes("").size(), 1u);
    EXPECT_EQ(truncate_attributes("  ", 2), "  ");
    // Fewer attributes than the limit leave the text as it is; nothing is padded.
    EXPECT_EQ(truncate_attributes("a,b", 5), "a,b");
    EXPECT_EQ(truncate_attributes("'x,y',(1,2),c", 2), "'x,y',(1,2)");
}

TEST(SchemaConvert, RecordConversionTable) {
    struct Case {
        const char *record, *from, *to, *want;
        std::uint32_t id;
    };
    // Conversion to another schema also normalises spacing and case, as the third row shows. A
    // wall loses its ninth attribute on the way to IFC2X3, but a pile keeps all ten. IFCALIGNMENT
    // is merely renamed to a proxy, whereas IFCALIGNMENTHORIZONTAL is replaced by a new one that
    // holds the old type name and a GlobalId made from id 12, digit C. Records without a proper
    // attribute list come back unchanged.
    const Case cases[] = {
        // Same normalised schema: byte for byte, malformed records included.
        {"#5= IfcWall ('a',$) ;", "IFC4", "ifc4", "#5= IfcWall ('a',$) ;", 5},
        {"#5 garbage", "IFC2X3_TC1", "IFC2X3", "#5 garbage", 5},
        {"#5= IfcWall ('a',$) ;", "IFC4", "IFC4X3", "#5=IFCWALL('a',$);", 5},
        {"#1=IFCDISTRIBUTIONBOARD($);", "IFC4X3", "IFC2X3", "#1=IFCELECTRICDISTRIBUTIONPOINT($);", 1},
        {"#1=IFCCAISSONFOUNDATION(1,2,3,4,5,6,7,8,9,10);", "IFC4X3", "IFC2X3", "#1=IFCFOOTING(1,2,3,4,5,6,7,8,9);", 1},
        {"#1=IFCDEEPFOUNDATION(1);", "IFC4X3", "IFC2X3", "#1=IFCFOOTING(1);", 1},
        {"#1=IFCDEEPFOUNDATION(1);", "IFC4X3", "IFC4", "#1=IFCDEEPFOUNDATION(1);", 1},
        {"#1=IFCBEARING(1);", "IFC4X3", "IFC4", "#1=IFCBEARING(1);", 1},
        {"#1=IFCALIGNMENT('g',$);", "IFC4X3", "IFC4", "#1=IFCPROXY('g',$);", 1},
        {"#12=IFCALIGNMENTHORIZONTAL('g',$,$);", "IFC4X3", "IFC4",
         "#12=IFCPROXY('00000000000000000G000C',$,'IFCALIGNMENTHORIZONTAL',$,$,$,$,.NOTDEFINED.,$);", 12},
        {"#12=IfcAlignmentSegment('g',$);", "IFC4X3", "IFC5", "#12=IFCALIGNMENTSEGMENT('g',$);", 12},
        {"#2=IFCWALL(1,2,3,4,5,6,7,8,9);", "IFC4", "IFC2X3", "#2=IFCWALL(1,2,3,4,5,6,7,8);", 2},
        {"#2=IFCWALL('a,b',(1,2),3,4,5,6,7,8,9);", "IFC4", "IFC2X3", "#2=IFCWALL('a,b',(1,2),3,4,5,6,7,8);", 2},
        {"#2=IFCPILE(1,2,3,4,5,6,7,8,9,10);", "IFC4", "IFC2X3", "#2=IFCPILE(1,2,3,4,5,6,7,8,9,10);", 2},
        {"#2=IFCGASTERMINALTYPE(1,2,3,4,5,6,7,8,9,10);", "IFC2X3", "IFC4", "#2=IFCBURNERTYPE(1,2,3,4,5,6,7,8,9,10);",
         2},
        {"#2=IFCWALL(1,2,3,4,5,6,7,8,9);", "IFC2X3", "IFC4", "#2=IFCWALL(1,2,3,4,5,6,7,8,9);", 2},
        {"#3=IFCX;", "IFC4", "IFC2X3", "#3=IFCX;", 3},
        {"#3=IFCX)(;", "IFC4", "IFC2X3", "#3=IFCX)(;", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert_entity_schema(c.record, c.from, c.to, c.id), c.want)
            << c.record << " " << c.from << "->" << c.to;
}
