/*
 * Checks how the project record is found by plain text search, and how the file's length and angle
 * scales are then worked out from the units it refers to. resolve_unit_scales can be handed the
 * project id or left to find it.
 */
#include "processing/unit_scales.h"

#include <gtest/gtest.h>

namespace brisel::processing {
namespace {

TEST(FindProjectId, TextSearch) {
    // Spaces may stand between "=" and the keyword but not between the keyword and its bracket,
    // and the case must match. What comes before "#" does not matter, so "x#5=" still gives 5.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"DATA;\n#1=IFCWALL($);\n#42=IFCPROJECT('g',$,$,$,$,$,$,$,$);\n", 42},
        {"#7 =  IFCPROJECT($);", 7},
        {"#8=IFCPROJECTEDCRS('x');", std::nullopt},
        {"#9=ifcproject($);", std::nullopt},
        {"#10=IFCPROJECT ($);", std::nullopt},
        // Not preceded by "#<digits> =": skipped, and the search goes on after it.
        {"'see IFCPROJECT(' #11=IFCPROJECT($);", 11},
        {"=IFCPROJECT($);", std::nullopt},
        {"IFCPROJECT(", std::nullopt},
        {"#=IFCPROJECT($); x#5=IFCPROJECT($);", 5},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(find_project_id(text), want) << text;
}

// The argument has to define record #3, which the unit assignment lists. Records #5 to #7 serve
// only the foot case, where #6 states 0.3048 of the metre in #7.
std::string units_file(std::string_view length_unit) {
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
           "#1=IFCPROJECT('g',$,'P',$,$,$,$,$,#2);\n"
           "#2=IFCUNITASSIGNMENT((#3,#4));\n" +
           std::string(length_unit) +
           "\n#4=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
           "#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
           "#6=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#7);\n"
           "#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(ResolveUnitScales, Cases) {
    struct Case {
        std::string text;
        // When this is empty, the project is searched for in the text. The expected project stays
        // empty if there is none, and both scales are then 1. A project without units is still
        // reported, with the same scales.
        std::optional<std::uint32_t> given;
        std::optional<std::uint32_t> project;
        double length, angle;
    };
    const Case cases[] = {
        {units_file("#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);"), std::nullopt, 1, 0.001, 1.0},
        {units_file("#3=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'FOOT',#6);"), 1, 1, 0.3048, 1.0},
        {"DATA;\n#1=IFCWALL($);\n", std::nullopt, std::nullopt, 1.0, 1.0},
        {"DATA;\n#1=IFCPROJECT('g',$,'P',$,$,$,$,$,$);\n", std::nullopt, 1, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        core::EntityDecoder decoder(c.text);
        const UnitScales u = resolve_unit_scales(c.text, c.given, decoder);
        EXPECT_EQ(u.project_id, c.project);
        EXPECT_DOUBLE_EQ(u.length_unit_scale, c.length);
        EXPECT_DOUBLE_EQ(u.plane_angle_to_radians, c.angle);
    }
}

}  // namespace
}  // namespace brisel::processing
