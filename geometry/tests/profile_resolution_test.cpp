/*
 * Checks how profile definitions written as short STEP text become 2D rings, and which message
 * each unresolvable one gives. Each test puts its records into a StepFixture, picks an entity by
 * id and passes it with the fixture's decoder to process_profile. The result is either a profile
 * with an outer ring, holes and members, or an error that message_of turns into text. Rings are
 * compared point by point, so the start corner and turning direction matter as well as the shape.
 */
#include "geometry/profiles/profile_resolution.h"

#include <string>

#include <gtest/gtest.h>

#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::processor_at;
using testing::StepFixture;

// A 2 by 4 rectangle: corners (-1, -2), (1, -2), (1, 2), (-1, 2).
const char* kRectangle = "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,4.);\n";

// Shoelace sum: positive for a counter-clockwise ring, negative for a clockwise one, zero for an
// empty one. The modulo joins the last point back to the first, so the ring need not repeat its
// start. For kRectangle the four terms are 4 each, giving 16 / 2 = 8.
double signed_area(const Ring2& r) {
    double a = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) a += r[i].x * r[(i + 1) % r.size()].y - r[(i + 1) % r.size()].x * r[i].y;
    return a / 2.0;
}

TEST(ProfileResolution, NestingDepthLimit) {
    // Profile #k+1 derives from #k; the outermost of n wrappers reaches the rectangle at depth n.
    auto stack = [](int wrappers) {
        std::string text = kRectangle;
        // Wrapper k gets id k + 1 and points at id k, so the outermost has id wrappers + 1. With
        // 16 wrappers that is #17 at depth 0, and the rectangle is reached at depth 16, the last
        // one allowed.
        for (int k = 1; k <= wrappers; ++k)
            text += "#" + std::to_string(k + 1) + "=IFCDERIVEDPROFILEDEF(.AREA.,$,#" + std::to_string(k) + ",$,$);\n";
        return text;
    };
    StepFixture ok(stack(16));
    EXPECT_EQ(message_of(process_profile(processor_at(2), ok.entity(17), ok.decoder())), "ok");
    // One more wrapper puts the rectangle at depth 17. The message names #1, where the limit was
    // passed, and not #18, which was asked for.
    StepFixture deep(stack(17));
    EXPECT_EQ(message_of(process_profile(processor_at(2), deep.entity(18), deep.decoder())),
              "Profile nesting depth 17 exceeds limit 16 at #1");
}

TEST(ProfileResolution, MirroredRectangleKeepsItsSense) {
    StepFixture f(std::string(kRectangle) + "#2=IFCMIRROREDPROFILEDEF(.AREA.,$,#1,$,$);\n");
    auto p = process_profile(processor_at(2), f.entity(2), f.decoder());
    ASSERT_TRUE(p) << message_of(p);
    // Mirroring negates x, giving (1, -2), (-1, -2), (-1, 2), (1, 2), which runs clockwise.
    // Reading that backwards restores the counter-clockwise order and makes the former last
    // corner, (1, 2), the first.
    EXPECT_EQ(p->outer, (Ring2{{1, 2}, {-1, 2}, {-1, -2}, {1, -2}}));
    EXPECT_GT(signed_area(p->outer), 0.0);
}

TEST(ProfileResolution, DerivedProfileOperators) {
    struct Case {
        const char* name;
        std::string records;  // #2 is the derived profile over the rectangle #1
        Ring2 outer;
    };
    const Ring2 rect = {{-1, -2}, {1, -2}, {1, 2}, {-1, 2}};
    // Points are scaled before they are moved: with scale 2 and origin (10, 0), corner (-1, -2)
    // goes to (-2, -4) and then to (8, -4). An unset Scale counts as 1, so Scale2 = 0.5 alone
    // halves only y. The y mirror gives (-1, 2), (1, 2), (1, -2), (-1, -2), and reversing that
    // lands on the original corner list.
    const Case cases[] = {
        {"null operator", "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,$,$);", rect},
        {"three attributes", "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1);", rect},
        {"zero Axis1 is the default",
         "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#3,$);#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#4,$,$,$);"
         "#4=IFCDIRECTION((0.,0.));",
         rect},
        {"mirror in y reverses the rings",
         "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#3,$);#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#4,#5,$,$);"
         "#4=IFCDIRECTION((1.,0.));#5=IFCDIRECTION((0.,-1.));",
         {{-1, -2}, {1, -2}, {1, 2}, {-1, 2}}},
        {"origin and uniform scale",
         "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#3,$);#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#4,2.);"
         "#4=IFCCARTESIANPOINT((10.,0.));",
         {{8, -4}, {12, -4}, {12, 4}, {8, 4}}},
        {"non-uniform without Scale2 scales y by Scale",
         "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#3,$);"
         "#3=IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM($,$,$,3.,$);",
         {{-3, -6}, {3, -6}, {3, 6}, {-3, 6}}},
        {"non-uniform with Scale2",
         "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#3,$);"
         "#3=IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM($,$,$,$,0.5);",
         {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}},
    };
    for (const Case& c : cases) {
        StepFixture f(std::string(kRectangle) + c.records);
        auto p = process_profile(processor_at(2), f.entity(2), f.decoder());
        ASSERT_TRUE(p) << c.name << ": " << message_of(p);
        EXPECT_EQ(p->outer, c.outer) << c.name;
    }
    // A mirrored rectangle (counter-clockwise after the mirror) keeps turning the same way.
    StepFixture f(std::string(kRectangle) +
                  "#2=IFCDERIVEDPROFILEDEF(.AREA.,$,#1,#3,$);#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#4,#5,$,$);"
                  "#4=IFCDIRECTION((1.,0.));#5=IFCDIRECTION((0.,-1.));");
    auto p = process_profile(processor_at(2), f.entity(2), f.decoder());
    ASSERT_TRUE(p);
    EXPECT_GT(signed_area(p->outer), 0.0);
}

TEST(ProfileResolution, CompositeMembersStaySeparateOutlines) {
    StepFixture f(std::string(kRectangle) +
                  "#2=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,#3,4.,4.,1.,$,$);"
                  "#3=IFCAXIS2PLACEMENT2D(#4,$);#4=IFCCARTESIANPOINT((10.,0.));"
                  "#5=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#1,#2),$);");
    auto p = process_profile(processor_at(2), f.entity(5), f.decoder());
    ASSERT_TRUE(p) << message_of(p);
    // The first sub-profile, #1, fills the composite's own outer ring, and the next one goes into
    // members. Two sub-profiles therefore give one member, not two.
    EXPECT_EQ(p->outer, (Ring2{{-1, -2}, {1, -2}, {1, 2}, {-1, 2}}));
    EXPECT_TRUE(p->holes.empty());
    ASSERT_EQ(p->members.size(), 1u);
    EXPECT_EQ(p->members[0].outer.size(), 4u);
    // The hollow square is 4 wide and centred on x = 10, so its first corner lies at 10 - 2 = 8.
    EXPECT_DOUBLE_EQ(p->members[0].outer[0].x, 8.0);
    EXPECT_EQ(p->members[0].holes.size(), 1u);  // the hollow member keeps its own hole
}

TEST(ProfileResolution, ArbitraryProfiles) {
    const std::string square =
        "#1=IFCCARTESIANPOINT((0.,0.));#2=IFCCARTESIANPOINT((4.,0.));#3=IFCCARTESIANPOINT((4.,4.));"
        "#4=IFCCARTESIANPOINT((0.,4.));#5=IFCPOLYLINE((#1,#2,#3,#4,#1));"
        "#6=IFCCARTESIANPOINT((1.,1.));#7=IFCCARTESIANPOINT((2.,1.));#8=IFCCARTESIANPOINT((2.,2.));"
        "#9=IFCPOLYLINE((#6,#7,#8,#6));";
    // All four profiles share the outer square #5. #10 has one void, #11 an empty list and #12 no
    // void attribute. #13 is a closed profile that carries a void list anyway, which shows that
    // the type, not the presence of the attribute, decides whether voids are read.
    StepFixture f(square +
                  "#10=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#5,(#9));"
                  "#11=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#5,());"
                  "#12=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#5);"
                  "#13=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#5,(#9));");
    auto with_void = process_profile(processor_at(2), f.entity(10), f.decoder());
    ASSERT_TRUE(with_void) << message_of(with_void);
    EXPECT_EQ(with_void->outer.size(), 5u);  // the closing point of the file's polyline stays
    ASSERT_EQ(with_void->holes.size(), 1u);
    EXPECT_EQ(with_void->holes[0].size(), 4u);
    for (std::uint32_t id : {11u, 12u, 13u}) {
        auto p = process_profile(processor_at(2), f.entity(id), f.decoder());
        ASSERT_TRUE(p) << id;
        EXPECT_TRUE(p->holes.empty()) << id;  // closed profiles never read voids
    }
}

TEST(ProfileResolution, FailureMessages) {
    struct Case {
        const char* records;  // #1 is resolved
        const char* message;
    };
    // An attribute that is left out and one given as $ produce different messages, as the two
    // OuterCurve cases show. The open profile is refused by its type before its curve is looked
    // up, since its records hold no #2. A list without entity references, such as ($,2), counts as
    // having no sub-profiles, while $ in place of the list is a parse error.
    const Case cases[] = {
        {"#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,2.,1.);", "Unsupported profile type: IfcEllipseProfileDef"},
        {"#1=IFCARBITRARYOPENPROFILEDEF(.CURVE.,$,#2);", "Unsupported profile type: IfcArbitraryOpenProfileDef"},
        {"#1=IFCDERIVEDPROFILEDEF(.AREA.,$);", "Derived profile missing ParentProfile"},
        {"#1=IFCMIRROREDPROFILEDEF(.AREA.,$,$,$,$);", "Derived profile ParentProfile not found"},
        {"#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$);", "Arbitrary profile missing OuterCurve"},
        {"#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,$);", "Failed to resolve OuterCurve"},
        {"#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$);", "Composite profile missing Profiles"},
        {"#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,($,2),$);", "Composite profile has no sub-profiles"},
        {"#1=IFCCOMPOSITEPROFILEDEF(.AREA.,$,$,$);", "Parse error at position 0: Expected list"},
        {"#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#2,#3,$);#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);"
         "#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D($,$,#4,$);#4=IFCCARTESIANPOINT($);",
         "Missing operator origin coordinates"},
        {"#1=IFCDERIVEDPROFILEDEF(.AREA.,$,#2,#3,$);#2=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);"
         "#3=IFCCARTESIANTRANSFORMATIONOPERATOR2D(#4,$,$,$);#4=IFCDIRECTION(1.);",
         "Missing operator axis ratios"},
        {"#1=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#99);", "Parse error at position 0: Entity #99 not found"},
    };
    for (const Case& c : cases) {
        StepFixture f(c.records);
        EXPECT_EQ(message_of(process_profile(processor_at(2), f.entity(1), f.decoder())), c.message) << c.records;
    }
}

}  // namespace
}  // namespace brisel::geometry
