/*
 * Feeds short STEP records through the profile reader and checks the rings, error texts and placed
 * positions it gives back. A table row holds the record text; resolve wraps it in a StepFixture,
 * takes entity #1 as the profile and returns a Profile2D or an error, which message_of turns into
 * text. Expected corners are given about the middle of the section, so the tables also pin the
 * centring step. Rows share no state, because resolve builds a fresh fixture and decoder on each
 * call.
 */
#include "geometry/profiles/parametric_profile.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "geometry/profiles/profile_resolution.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::processor_at;
using testing::StepFixture;

// Entity #1 must be the profile itself; further records in the text are reached only through
// references from it. Detail 2 gives 36 points to a full circle and 6 segments to a quarter arc,
// which the point counts below rely on.
GeometryResult<Profile2D> resolve(const std::string& records, int detail = 2) {
    StepFixture f(records);
    return process_profile(processor_at(detail), f.entity(1), f.decoder());
}

TEST(ParametricProfile, ShapesFromEntities) {
    struct Case {
        const char* records;
        std::size_t outer, holes;
        Point2 first;
    };
    // The 0.7 radius on the 2 by 1 rectangle is cut to 0.5, half the short side, so the first
    // point is (1 - 0.5, -0.5). Four arcs of 7 points make 28, and the two points shared on the
    // short sides are dropped, leaving 26. A zero or negative radius falls back to the plain 4
    // corners. For the 80 by 100 L-shape the corner (0, 0) moves to (-40, -50).
    const Case cases[] = {
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);", 4, 0, {-1, -0.5}},
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,IFCPOSITIVELENGTHMEASURE(2.),1);", 4, 0, {-1, -0.5}},
        {"#1=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.,0.7);", 26, 0, {0.5, -0.5}},
        {"#1=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.,0.);", 4, 0, {-1, -0.5}},
        {"#1=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.,-3.);", 4, 0, {-1, -0.5}},
        {"#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,0.5,$,$);", 4, 1, {-2, -1}},
        {"#1=IFCCIRCLEPROFILEDEF(.AREA.,$,$,2.);", 36, 0, {2, 0}},
        {"#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,2.,0.5);", 36, 1, {2, 0}},
        {"#1=IFCLSHAPEPROFILEDEF(.AREA.,$,$,100.,80.,10.,$,$,$);", 6, 0, {-40, -50}},
        {"#1=IFCCSHAPEPROFILEDEF(.AREA.,$,$,200.,80.,5.,20.,$);", 12, 0, {-40, -100}},
        {"#1=IFCZSHAPEPROFILEDEF(.AREA.,$,$,200.,60.,10.,15.,$,$);", 8, 0, {5, -100}},
        {"#1=IFCTSHAPEPROFILEDEF(.AREA.,$,$,200.,100.,10.,20.,$,$,$,$,$);", 8, 0, {-5, -100}},
    };
    for (const Case& c : cases) {
        auto p = resolve(c.records);
        ASSERT_TRUE(p) << c.records << ": " << message_of(p);
        EXPECT_EQ(p->outer.size(), c.outer) << c.records;
        EXPECT_EQ(p->holes.size(), c.holes) << c.records;
        // Comparing the first point fixes both the centring and the vertex at which the ring
        // starts, which a point count alone would miss.
        EXPECT_NEAR(p->outer[0].x, c.first.x, 1e-9) << c.records;
        EXPECT_NEAR(p->outer[0].y, c.first.y, 1e-9) << c.records;
    }
}

// Detail 0 gives 8 points, and the hole radius is 2 - 0.5 = 1.5.
TEST(ParametricProfile, HollowCircleHoleRunsClockwise) {
    auto p = resolve("#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,2.,0.5);", 0);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->holes.size(), 1u);
    const Ring2& h = p->holes[0];
    ASSERT_EQ(h.size(), 8u);
    double area = 0.0;
    // This is the shoelace sum, twice the signed area. It is not halved because only the sign
    // matters: below zero means clockwise, opposite to the outer ring.
    for (std::size_t i = 0; i < h.size(); ++i) area += h[i].x * h[(i + 1) % 8].y - h[(i + 1) % 8].x * h[i].y;
    EXPECT_LT(area, 0.0);
    // Reversing the counter-clockwise circle puts its last point, index 7 of 8, in front. The hole
    // therefore starts at 315 degrees, x about 1.061, and not at (1.5, 0).
    EXPECT_NEAR(h[0].x, 1.5 * std::cos(2 * M_PI * 7 / 8), 1e-12);
}

TEST(ParametricProfile, FailureMessages) {
    struct Case {
        const char* records;
        const char* message;
    };
    // Limits are strict: a wall of 0.5 against half dimensions of 0.5, or of 1 against radius 1,
    // is already refused. A value of the wrong kind, such as the string given as RoundingRadius,
    // is reported as missing. The absent TopFlangeThickness takes the bottom one, hence 5 + 5 = 10
    // in the message, and a depth equal to that sum fails too.
    const Case cases[] = {
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.);", "Rectangle missing YDim"},
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,$,1.);", "Rectangle missing XDim"},
        {"#1=IFCROUNDEDRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.,'r');", "RoundedRectangle missing RoundingRadius"},
        {"#1=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,1.,0.5,$,$);",
         "RectangleHollow WallThickness 0.5 exceeds half dimensions (0.5, 0.5)"},
        {"#1=IFCCIRCLEPROFILEDEF(.AREA.,$,$,$);", "Circle missing Radius"},
        {"#1=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,1.);", "CircleHollow WallThickness 1 exceeds Radius 1"},
        {"#1=IFCISHAPEPROFILEDEF(.AREA.,$,$,100.,200.,10.,$,$);", "I-Shape missing FlangeThickness"},
        {"#1=IFCASYMMETRICISHAPEPROFILEDEF(.AREA.,$,$,100.,10.,1.,5.,$,$,$);", "AsymmetricI missing TopFlangeWidth"},
        {"#1=IFCASYMMETRICISHAPEPROFILEDEF(.AREA.,$,$,100.,10.,1.,5.,$,80.,$);",
         "AsymmetricI: OverallDepth 10 must exceed BottomFlangeThickness + TopFlangeThickness (5 + 5 = 10)"},
        {"#1=IFCLSHAPEPROFILEDEF(.AREA.,$,$,100.,80.,$,$,$,$);", "L-Shape missing Thickness"},
        {"#1=IFCUSHAPEPROFILEDEF(.AREA.,$,$,0.,80.,10.,10.,$,$,$);", "U-Shape Depth must be a positive length, got 0"},
        {"#1=IFCTSHAPEPROFILEDEF(.AREA.,$,$,200.,100.,-1.5,20.,$,$,$,$,$);",
         "T-Shape WebThickness must be a positive length, got -1.5"},
        {"#1=IFCCSHAPEPROFILEDEF(.AREA.,$,$,200.,80.);", "C-Shape missing WallThickness"},
        {"#1=IFCZSHAPEPROFILEDEF(.AREA.,$,$,200.,60.,10.);", "Z-Shape missing FlangeThickness"},
        // Every absent attribute is named before any positivity check runs.
        {"#1=IFCUSHAPEPROFILEDEF(.AREA.,$,$,0.,80.,10.,$,$,$,$);", "U-Shape missing FlangeThickness"},
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#2,2.,1.);#2=IFCAXIS2PLACEMENT2D(#3,$);#3=IFCCARTESIANPOINT($);",
         "Missing point coordinates"},
        {"#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#2,2.,1.);#2=IFCAXIS2PLACEMENT2D($,#3);#3=IFCDIRECTION($);",
         "Missing direction ratios"},
    };
    for (const Case& c : cases) EXPECT_EQ(message_of(resolve(c.records)), c.message) << c.records;

    // The ellipse goes straight to process_parametric_profile, bypassing process_profile, so the
    // message checked is the one this function gives for a type it does not handle.
    StepFixture f("#1=IFCELLIPSEPROFILEDEF(.AREA.,$,$,2.,1.);");
    EXPECT_EQ(message_of(process_parametric_profile(processor_at(2), f.entity(1), f.decoder())),
              "Unsupported parametric profile: IfcEllipseProfileDef");
}

TEST(ParametricProfile, PositionTurnsAndMoves) {
    struct Case {
        const char* placement;
        Point2 first;  // of the 2 by 1 rectangle, (-1, -0.5) before placement
    };
    // In the first row the quarter turn takes (-1, -0.5) to (0.5, -1), and the move by 10 then
    // gives (10.5, -1); moving first would give another point. A zero direction means no turn but
    // keeps the move, a placement without a location changes nothing, and a 3D placement on a
    // profile is ignored, otherwise x would be 9.
    const Case cases[] = {
        {"#2=IFCAXIS2PLACEMENT2D(#3,#4);#3=IFCCARTESIANPOINT((10.,0.));#4=IFCDIRECTION((0.,1.));", {10.5, -1}},
        {"#2=IFCAXIS2PLACEMENT2D(#3,#4);#3=IFCCARTESIANPOINT((10.,0.));#4=IFCDIRECTION((0.,0.));", {9, -0.5}},
        {"#2=IFCAXIS2PLACEMENT2D($,$);", {-1, -0.5}},
        {"#2=IFCAXIS2PLACEMENT3D(#3,$,$);#3=IFCCARTESIANPOINT((10.,0.,0.));", {-1, -0.5}},
    };
    for (const Case& c : cases) {
        auto p = resolve(std::string("#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,#2,2.,1.);") + c.placement);
        ASSERT_TRUE(p) << c.placement << ": " << message_of(p);
        EXPECT_NEAR(p->outer[0].x, c.first.x, 1e-12) << c.placement;
        EXPECT_NEAR(p->outer[0].y, c.first.y, 1e-12) << c.placement;
    }
}

}  // namespace
}  // namespace brisel::geometry
