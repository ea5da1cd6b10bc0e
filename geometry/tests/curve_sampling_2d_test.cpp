/*
 * Samples plane curves written as short STEP records and compares the result with points and
 * messages worked out by hand. Each test hands its records to a StepFixture, and sample looks up
 * one entity by number and runs get_curve_points on it. Successful results are checked for count,
 * order and end points, failed ones for their message through message_of. Entity numbers need to
 * be unique only within one fixture's records.
 */
#include "geometry/curves/curve_sampling_2d.h"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::processor_at;
using testing::StepFixture;

// Radians in one degree. The trimming tests give it to StepFixture as the second argument, so a
// trim of 90. means a quarter turn.
constexpr double kDegree = std::numbers::pi / 180.0;

// The depth is the nesting level the sampler starts from, so a test can begin right at the limit
// instead of writing out fifty nested curves.
GeometryResult<Ring2> sample(StepFixture& f, std::uint32_t id, int detail = 2, std::uint32_t depth = 0) {
    return get_curve_points(processor_at(detail), f.entity(id), f.decoder(), depth);
}

// Corners of the unit square, plus direction #5, which the tests also put into lists of points or
// segments as an entry of the wrong type. Records appended to these must not reuse 1 to 5.
const char* kPoints =
    "#1=IFCCARTESIANPOINT((0.,0.));#2=IFCCARTESIANPOINT((1.,0.));#3=IFCCARTESIANPOINT((1.,1.));"
    "#4=IFCCARTESIANPOINT((0.,1.));#5=IFCDIRECTION((1.,0.));";

TEST(CurveSampling2D, FullConics) {
    StepFixture f(
        "#1=IFCCIRCLE($,2.);#2=IFCCIRCLE($,$);"
        "#3=IFCELLIPSE(#4,3.,1.);#4=IFCAXIS2PLACEMENT2D(#5,#6);#5=IFCCARTESIANPOINT((10.,5.));"
        "#6=IFCDIRECTION((0.,1.));");
    struct Case {
        std::uint32_t id;
        int detail;
        std::size_t points;
        Point2 first;
    };
    // Detail 0, 1 and 2 give 8, 16 and 36 points; detail 4 gives no more than detail 2.
    const Case cases[] = {
        {1, 2, 36, {2, 0}},
        {1, 0, 8, {2, 0}},
        {1, 4, 36, {2, 0}},
        {2, 2, 36, {1, 0}},
        // (3, 0) on the local x axis, turned a quarter and moved to the centre.
        {3, 1, 16, {10, 8}},
    };
    for (const Case& c : cases) {
        auto pts = sample(f, c.id, c.detail);
        ASSERT_TRUE(pts) << message_of(pts);
        ASSERT_EQ(pts->size(), c.points) << c.id << " detail " << c.detail;
        EXPECT_NEAR((*pts)[0].x, c.first.x, 1e-12);
        EXPECT_NEAR((*pts)[0].y, c.first.y, 1e-12);
        // A full conic is an open ring here: the last point must not repeat the first, unlike the
        // circle of the 3D sampler.
        EXPECT_NE(pts->back(), pts->front());
    }
}

TEST(CurveSampling2D, CompositeCurvesJoinSegments) {
    // Entry #5 of curve #20 is a direction, not a segment, and must be passed over without an
    // error.
    StepFixture f(std::string(kPoints) +
                  "#10=IFCPOLYLINE((#1,#2));#11=IFCPOLYLINE((#2,#3,#4));"
                  "#12=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#10);"
                  "#13=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.TRUE.,#11);"
                  "#14=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#11);"
                  "#20=IFCCOMPOSITECURVE((#12,#13,#5),.F.);"
                  "#21=IFCCOMPOSITECURVE((#14,#12),.F.);#22=IFC2DCOMPOSITECURVE((#12,#13),.F.);");
    auto joined = sample(f, 20);
    ASSERT_TRUE(joined) << message_of(joined);
    // Segment #12 ends at (1, 0) where #13 starts, so 2 + 3 points join to 4.
    EXPECT_EQ(*joined, (Ring2{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    auto reversed = sample(f, 21);
    ASSERT_TRUE(reversed);
    // Segment #14 walks #11 backwards and ends at (1, 0), while #12 starts at (0, 0). These
    // differ, so all 3 + 2 points stay.
    EXPECT_EQ(*reversed, (Ring2{{0, 1}, {1, 1}, {1, 0}, {0, 0}, {1, 0}}));
    auto legacy = sample(f, 22);  // IFC2X3's 2D composite curve
    ASSERT_TRUE(legacy) << message_of(legacy);
    EXPECT_EQ(legacy->size(), 4u);
}

TEST(CurveSampling2D, IndexedPolyCurves) {
    // Points 4 and 5 are equal, so a dropped duplicate shows in the count. In curve #4, index 9
    // lies past the five points, 0 lies below the first index, 1, and 1.5 is not whole.
    const std::string table = "#1=IFCCARTESIANPOINTLIST2D(((0.,0.),(2.,0.),(3.,1.),(4.,0.),(4.,0.)),$);";
    StepFixture f(table +
                  "#2=IFCINDEXEDPOLYCURVE(#1,$,$);"
                  "#3=IFCINDEXEDPOLYCURVE(#1,(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4))),$);"
                  "#4=IFCINDEXEDPOLYCURVE(#1,(IFCARCINDEX((2,3,9)),IFCLINEINDEX((1,9,0,1.5,2))),$);"
                  "#5=IFCINDEXEDPOLYCURVE(#1,(),$);"
                  "#6=IFCINDEXEDPOLYCURVE(#1,7,$);");
    auto all = sample(f, 2);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 5u);  // duplicates kept without segments

    auto arc = sample(f, 3);
    ASSERT_TRUE(arc) << message_of(arc);
    // P1, P2, then the half circle of centre (3, 0) from P2 over P3 to P4 (16 segments); its first
    // point coincides with P2 only up to rounding.
    ASSERT_GE(arc->size(), 2u + 16u);
    EXPECT_EQ((*arc)[0], (Point2{0, 0}));
    EXPECT_EQ((*arc)[1], (Point2{2, 0}));
    EXPECT_NEAR(arc->back().x, 4.0, 1e-12);
    // Starts at 2 because the first point is 3 away from the centre and the second was compared
    // exactly above.
    for (std::size_t i = 2; i < arc->size(); ++i) EXPECT_NEAR(std::hypot((*arc)[i].x - 3.0, (*arc)[i].y), 1.0, 1e-12);

    auto skipped = sample(f, 4);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(*skipped, (Ring2{{0, 0}, {2, 0}}));  // arc past the table dropped, bad indices ignored

    auto empty = sample(f, 5);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(message_of(sample(f, 6)), "Expected segments list");
}

TEST(CurveSampling2D, PolylinesAndLines) {
    StepFixture f(std::string(kPoints) +
                  "#10=IFCPOLYLINE((#1,#5,#2,#3,#1));"
                  "#11=IFCLINE(#1,#12);#12=IFCVECTOR(#5,2.5);");
    auto poly = sample(f, 10);
    ASSERT_TRUE(poly);
    EXPECT_EQ(*poly, (Ring2{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));  // direction skipped, closing point kept
    auto line = sample(f, 11);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (Ring2{{0, 0}, {2.5, 0}}));
}

TEST(CurveSampling2D, FailureMessagesAndDepth) {
    // The records fail in different ways: no attributes at all, a null attribute, a value of the
    // wrong type, or a reference to a record that does not exist. Curves such as #3 and #14 must
    // pass on the error of the record they refer to.
    StepFixture f(
        "#1=IFCBSPLINECURVEWITHKNOTS(3,(),.UNSPECIFIED.,.F.,.F.,(),(),.UNSPECIFIED.);"
        "#2=IFCCOMPOSITECURVE();#3=IFCCOMPOSITECURVE((#4),.F.);#4=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.);"
        "#5=IFCCOMPOSITECURVE((#6),.F.);#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,$);"
        "#7=IFCINDEXEDPOLYCURVE();#8=IFCINDEXEDPOLYCURVE($,$,$);#9=IFCINDEXEDPOLYCURVE(#10,$,$);"
        "#10=IFCCARTESIANPOINTLIST2D();#11=IFCINDEXEDPOLYCURVE(#12,$,$);#12=IFCCARTESIANPOINTLIST2D(5.);"
        "#13=IFCPOLYLINE();#14=IFCPOLYLINE((#15));#15=IFCCARTESIANPOINT();#16=IFCPOLYLINE((#17));"
        "#17=IFCCARTESIANPOINT(1.);#18=IFCPOLYLINE((#99));#19=IFCCIRCLE($,1.);");
    struct Case {
        std::uint32_t id;
        const char* message;
    };
    const Case cases[] = {
        {1, "Unsupported curve type: IfcBSplineCurveWithKnots"},
        {2, "CompositeCurve missing Segments"},
        {3, "CompositeCurveSegment missing ParentCurve"},
        {5, "Failed to resolve ParentCurve"},
        {7, "IndexedPolyCurve missing Points"},
        {8, "Failed to resolve Points list"},
        {9, "CartesianPointList2D missing CoordList"},
        {11, "Expected coordinate list"},
        {13, "Polyline missing Points"},
        {14, "CartesianPoint missing coordinates"},
        {16, "Expected coordinate list"},
        {18, "Parse error at position 0: Entity #99 not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(message_of(sample(f, c.id)), c.message) << c.id;
    // Circle #19 is valid, so only the starting depth can make it fail. A depth equal to the limit
    // still passes.
    EXPECT_EQ(message_of(sample(f, 19, 2, 51)), "Curve nesting depth 51 exceeds limit 50");
    EXPECT_EQ(message_of(sample(f, 19, 2, 50)), "ok");
}

TEST(CurveSampling2D, ReferenceCyclesAndFanOutEnd) {
    // A composite curve that is its own segment's parent.
    std::string records = "#1=IFCCOMPOSITECURVE((#2),.F.);#2=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#1);";
    // Twenty levels of composites, each listing the next level ten times: 10^20 paths.
    for (int level = 0; level < 20; ++level) {
        // Level 0 uses 100 and 101 and points to 102; level 19 uses 138 and 139 and points to 140,
        // the polyline added after the loop.
        const int curve = 100 + 2 * level, segment = curve + 1, next = curve + 2;
        records += "#" + std::to_string(curve) + "=IFCCOMPOSITECURVE((";
        for (int k = 0; k < 10; ++k) records += (k ? ",#" : "#") + std::to_string(segment);
        records += "),.F.);#" + std::to_string(segment) + "=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#" +
                   std::to_string(next) + ");";
    }
    records += "#140=IFCPOLYLINE((#141,#142));#141=IFCCARTESIANPOINT((0.,0.));#142=IFCCARTESIANPOINT((1.,0.));";
    StepFixture f(records);
    EXPECT_EQ(message_of(sample(f, 1)), "Curve nesting depth 51 exceeds limit 50");
    // Twenty levels stay below the depth limit, so a separate bound on the number of references
    // has to end this walk.
    const std::string fan = message_of(sample(f, 100));
    // rfind with position 0 returns 0 only if the message starts with this text; the rest is left
    // open.
    EXPECT_EQ(fan.rfind("Curve references exceed", 0), 0u) << fan;
}

TEST(CurveSampling2D, TrimmedCircleCounts) {
    // Radius 1, trims 0 and 90 degrees: 8 quarter segments, but the chord tolerance asks 25.
    const std::string records =
        "#1=IFCCIRCLE($,1.);#2=IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);"
        "#3=IFCCIRCLE($,1.E-4);#4=IFCTRIMMEDCURVE(#3,(0.),(90.),.T.,.PARAMETER.);"
        "#5=IFCTRIMMEDCURVE(#1,(0.),(90.),.F.,.PARAMETER.);";
    StepFixture f(records, kDegree);
    struct Case {
        std::uint32_t id;
        int detail;
        std::size_t points;
    };
    // Counts are segments plus one, since an arc keeps both ends. Curve #5 turns three quarters, 3
    // x 25 segments, hence 76. The tiny radius of #4 needs no more than the 8 quarter segments,
    // hence 9.
    const Case cases[] = {{2, 2, 26}, {2, 3, 26}, {2, 4, 26}, {2, 1, 14}, {2, 0, 7}, {4, 2, 9}, {5, 2, 76}};
    for (const Case& c : cases) {
        auto pts = sample(f, c.id, c.detail);
        ASSERT_TRUE(pts) << message_of(pts);
        EXPECT_EQ(pts->size(), c.points) << c.id << " detail " << c.detail;
    }
    // Against the sense: clockwise from 0 to -270 degrees, ending at (0, 1).
    auto cw = sample(f, 5);
    ASSERT_TRUE(cw);
    EXPECT_NEAR(cw->back().x, 0.0, 1e-12);
    EXPECT_NEAR(cw->back().y, 1.0, 1e-12);
    // A counterclockwise quarter would also end at (0, 1); the second point, below the x axis,
    // shows that the curve went clockwise.
    EXPECT_LT((*cw)[1].y, 0.0);
}

TEST(CurveSampling2D, TrimSelectsAndBases) {
    // On circle #1, centred at (10, 0) with radius 2, the point trims stand at 90 and 180 degrees
    // and the parameters at 0 and 270. The ends differ, so they show which kind was used.
    const std::string records =
        "#1=IFCCIRCLE(#2,2.);#2=IFCAXIS2PLACEMENT2D(#3,$);#3=IFCCARTESIANPOINT((10.,0.));"
        "#4=IFCCARTESIANPOINT((10.,2.));#5=IFCCARTESIANPOINT((8.,0.));"
        // cartesian trims only: used whatever the master representation says
        "#10=IFCTRIMMEDCURVE(#1,(#4),(#5),.T.,.PARAMETER.);"
        // both kinds: the parameter wins unless CARTESIAN is preferred
        "#11=IFCTRIMMEDCURVE(#1,(#4,IFCPARAMETERVALUE(0.)),(#5,IFCPARAMETERVALUE(270.)),.T.,.PARAMETER.);"
        "#12=IFCTRIMMEDCURVE(#1,(#4,IFCPARAMETERVALUE(0.)),(#5,IFCPARAMETERVALUE(270.)),.T.,.CARTESIAN.);"
        "#20=IFCELLIPSE($,3.,$);#21=IFCTRIMMEDCURVE(#20,(0.),(90.),.T.,.PARAMETER.);"
        "#30=IFCCARTESIANPOINT((0.,0.));#31=IFCCARTESIANPOINT((5.,5.));#32=IFCPOLYLINE((#30,#31));"
        "#33=IFCTRIMMEDCURVE(#32,(0.5),(0.7),.T.,.PARAMETER.);"
        "#40=IFCLINE(#30,#41);#41=IFCVECTOR(#42,0.5);#42=IFCDIRECTION((1.,0.));"
        "#43=IFCTRIMMEDCURVE(#40,(2.),(5.),.T.,.PARAMETER.);#44=IFCTRIMMEDCURVE(#40,(2.),(5.),.F.,.PARAMETER.);"
        "#50=IFCTRIMMEDCURVE();#51=IFCTRIMMEDCURVE($,$,$,.T.,.PARAMETER.);"
        "#52=IFCCIRCLE(#2,0.);#53=IFCTRIMMEDCURVE(#52,(#3),(#4),.T.,.CARTESIAN.);";
    StepFixture f(records, kDegree);
    // Checks only the first and last points, whatever the turn between them. A failed ASSERT
    // leaves just this lambda, so the later calls still run.
    auto quarter_turn_from_top = [&](std::uint32_t id, Point2 first, Point2 last) {
        auto pts = sample(f, id);
        ASSERT_TRUE(pts) << id << ": " << message_of(pts);
        EXPECT_NEAR(pts->front().x, first.x, 1e-9) << id;
        EXPECT_NEAR(pts->front().y, first.y, 1e-9) << id;
        EXPECT_NEAR(pts->back().x, last.x, 1e-9) << id;
        EXPECT_NEAR(pts->back().y, last.y, 1e-9) << id;
    };
    quarter_turn_from_top(10, {10, 2}, {8, 0});
    quarter_turn_from_top(11, {12, 0}, {10, -2});
    quarter_turn_from_top(12, {10, 2}, {8, 0});
    quarter_turn_from_top(21, {3, 0}, {0, 3});  // an ellipse without SemiAxis2 is a circle
    auto poly = sample(f, 33);
    ASSERT_TRUE(poly);
    EXPECT_EQ(*poly, (Ring2{{0, 0}, {5, 5}}));  // other bases are sampled whole
    auto line = sample(f, 43);
    ASSERT_TRUE(line);
    // Line parameters count in lengths of the vector: 2 x 0.5 = 1 and 5 x 0.5 = 2.5.
    EXPECT_EQ(*line, (Ring2{{1, 0}, {2.5, 0}}));
    auto back = sample(f, 44);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Ring2{{2.5, 0}, {1, 0}}));
    auto degenerate = sample(f, 53);  // a point trim on a zero radius gives no angle, not NaN
    ASSERT_TRUE(degenerate);
    for (const Point2& p : *degenerate) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_EQ(message_of(sample(f, 50)), "TrimmedCurve missing BasisCurve");
    EXPECT_EQ(message_of(sample(f, 51)), "Failed to resolve BasisCurve");
}

}  // namespace
}  // namespace brisel::geometry
