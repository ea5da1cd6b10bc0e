/*
 * Writes small STEP texts by hand, decodes them through a StepFixture, turns one record into an
 * AlignmentModel and compares points along it with values worked out by hand. Horizontal segments
 * give x, y and heading, vertical ones height and gradient, and evaluate_station joins the two
 * into a frame with position, tangent, right and up. Successful cases go through build, while
 * error_of turns an outcome into text so that failures can be compared as messages. Stations in
 * the model count from 0 at the start of the axis, whatever start distance the record states.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "geometry/processors/alignment/alignment_model.h"
#include "geometry/tests/step_fixture.h"
#include "geometry/tests/trace_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

constexpr double kPi = 3.141592653589793;

// An IfcAlignmentCurve (#1) whose horizontal layout (#2) holds one segment (#10) over `curve`
// (#11, starting at #12 = (0,0)), and whose vertical profile is `vertical` (records #30.., listed
// in `vertical_refs`), when given.
std::string one_segment_axis(const std::string& curve, const std::string& vertical_refs = "",
                             const std::string& vertical = "") {
    // The references may point forward, since records are found by id and not by their order in
    // the text. Without vertical_refs the profile is null and the vertical text is left out even
    // if given.
    std::string s = "#1=IFCALIGNMENTCURVE(#2," + std::string(vertical_refs.empty() ? "$" : "#3") + ",$);\n";
    s += "#2=IFCALIGNMENT2DHORIZONTAL(0.,(#10));\n";
    s += "#10=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#11);\n";
    s += "#11=" + curve + ";\n";
    s += "#12=IFCCARTESIANPOINT((0.,0.));\n";
    if (!vertical_refs.empty()) s += "#3=IFCALIGNMENT2DVERTICAL((" + vertical_refs + "));\n" + vertical;
    return s;
}

// There are three outcomes: an error, a success without a model, and a model. Only an error marks
// the test as failed here, and both of the first two return an empty model. Callers therefore
// check the segment count or use at(0), which throws, before relying on a segment.
AlignmentModel build(StepFixture& f, std::uint32_t id = 1) {
    auto r = evaluate_alignment_curve(f.entity(id), f.decoder());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    if (!r || !*r) return {};
    return **r;
}

// A success is told apart as "model" or "none", so that an unexpected success shows up as a
// readable mismatch with the awaited message.
std::string error_of(const std::string& records, std::uint32_t id = 1) {
    StepFixture f(records);
    auto r = evaluate_alignment_curve(f.entity(id), f.decoder());
    if (r) return *r ? "model" : "none";
    return r.error().to_string();
}

TEST(AlignmentTransitionShape, TextsMapToCodesAndFunctions) {
    struct Case {
        const char* text;
        TransitionShape shape;
    } cases[] = {
        {"CLOTHOIDCURVE", TransitionShape::Clothoid},
        {"BLOSSCURVE", TransitionShape::Bloss},
        {"COSINECURVE", TransitionShape::Cosine},
        {"SINECURVE", TransitionShape::Sine},
        {"CUBICPARABOLA", TransitionShape::CubicParabola},
        {"BIQUADRATICPARABOLA", TransitionShape::BiquadraticParabola},
        {"clothoidcurve", TransitionShape::Clothoid},
        {"HELMERTCURVE", TransitionShape::Clothoid},
        {"", TransitionShape::Clothoid},
        {"SINECURVEX", TransitionShape::Clothoid},
    };
    // Case does not matter, but the whole text must match: an extra letter, an unknown name and an
    // empty text all fall back to the clothoid.
    for (const auto& c : cases) EXPECT_EQ(parse_transition_shape(c.text), c.shape) << c.text;

    // Every shape turns from 0 to 1/2 of the curvature change's heading over the length.
    for (std::uint8_t code = 0; code <= 5; ++code) {
        EXPECT_NEAR(transition_heading_function(code, 0.0), 0.0, 1e-15) << int(code);
        EXPECT_NEAR(transition_heading_function(code, 1.0), 0.5, 1e-15) << int(code);
    }
    // The ends are alike for every code, so the midpoint tells them apart. Code 1 follows u^3 -
    // u^4/2, which at u = 0.5 is 0.125 - 0.03125.
    EXPECT_DOUBLE_EQ(transition_heading_function(1, 0.5), 0.125 - 0.03125);
    // Here the function is u/2 - sin(pi u)/(2 pi), and the sine is 1 at u = 0.5.
    EXPECT_DOUBLE_EQ(transition_heading_function(2, 0.5), 0.25 - 1.0 / (2 * kPi));
    // Here it is u^2/2 - (1 - cos(2 pi u))/(4 pi^2), and the bracket is 2 at u = 0.5.
    EXPECT_DOUBLE_EQ(transition_heading_function(3, 0.5), 0.125 - 2.0 / (4 * kPi * kPi));
}

TEST(AlignmentHorizontal, ClothoidFromStraightEndsAtQuarterRadian) {
    // Straight (no start radius) into radius 100 counter-clockwise over 50: heading gains L/(2R).
    StepFixture f(one_segment_axis("IFCTRANSITIONCURVESEGMENT2D(#12,0.3,50.,$,100.,.F.,.T.,.CLOTHOIDCURVE.)"));
    const auto m = build(f);
    ASSERT_EQ(m.horizontal.size(), 1u);
    const auto end = evaluate_horizontal_segment(m.horizontal[0], 50.0);
    // The gain is 50 / (2 * 100) = 0.25 radians. The start flag is .F., but without a start radius
    // there is no curvature for it to give a sign to.
    EXPECT_NEAR(end.heading, 0.3 + 0.25, 1e-12);
    // The point lies left of the start chord (turning counter-clockwise), close to 50 along.
    const double along = end.x * std::cos(0.3) + end.y * std::sin(0.3);
    // Both values are the end point turned back by the start direction; no shift is needed because
    // the segment starts at the origin.
    const double left = -end.x * std::sin(0.3) + end.y * std::cos(0.3);
    // The expected values are the leading terms of the clothoid's series, and the tolerance of
    // 0.05 covers the terms left out. The heading, in contrast, has a closed form and is held to
    // 1e-12.
    EXPECT_NEAR(along, 50.0 - 50.0 * 0.0625 / 10.0, 0.05);  // L - L^5/(40 (RL)^2) ~ 49.69
    EXPECT_NEAR(left, 50.0 * 50.0 / (6.0 * 100.0), 0.05);   // L^2/(6R) ~ 4.17

    const auto frame = evaluate_station(m, 50.0);
    EXPECT_NEAR(std::atan2(frame.tangent[1], frame.tangent[0]), 0.55, 1e-12);
    // The right vector is the tangent turned clockwise by 90 degrees: (cos h, sin h) becomes (sin
    // h, -cos h).
    EXPECT_NEAR(frame.right[0], std::sin(0.55), 1e-12);
    EXPECT_NEAR(frame.right[1], -std::cos(0.55), 1e-12);
}

TEST(AlignmentHorizontal, TransitionShapesThatShareAFunctionGiveTheSamePoints) {
    auto point = [](const char* shape) {
        StepFixture f(
            one_segment_axis(std::string("IFCTRANSITIONCURVESEGMENT2D(#12,0.,80.,200.,50.,.T.,.F.,.") + shape + ".)"));
        const auto m = build(f);
        // An inner station is used because at the full length every shape has turned by the same
        // heading.
        return evaluate_horizontal_segment(m.horizontal.at(0), 61.0);
    };
    const auto bloss = point("BLOSSCURVE");
    const auto biquad = point("BIQUADRATICPARABOLA");
    // Compared exactly, not within a tolerance: two names that share a function must run the same
    // arithmetic.
    EXPECT_EQ(bloss.x, biquad.x);
    EXPECT_EQ(bloss.y, biquad.y);
    EXPECT_EQ(bloss.heading, biquad.heading);
    const auto clothoid = point("CLOTHOIDCURVE");
    const auto unknown = point("HELMERTCURVE");
    EXPECT_EQ(clothoid.x, unknown.x);
    EXPECT_EQ(clothoid.y, unknown.y);
    // Guards against the shape being ignored altogether, in which case the equalities above would
    // hold as well.
    EXPECT_NE(clothoid.x, bloss.x);
    // Start curvature +1/200 (counter-clockwise), end -1/50 (clockwise): at the end the heading is
    // 80/200 + (-1/50 - 1/200) * 80 / 2.
    StepFixture f(one_segment_axis("IFCTRANSITIONCURVESEGMENT2D(#12,0.,80.,200.,50.,.T.,.F.,.CLOTHOIDCURVE.)"));
    // The heading ends at 0.4 - 1.0 = -0.6, so the curve first turns left and then ends up turned
    // right. Had the flags been ignored, both curvatures would have the same sign.
    EXPECT_NEAR(evaluate_horizontal_segment(build(f).horizontal.at(0), 80.0).heading, 0.4 - 1.0, 1e-12);
}

TEST(AlignmentHorizontal, ArcsTurnByTheirSenseAndStayOnTheCircle) {
    struct Case {
        const char* ccw;
        double turn;  // +1 counter-clockwise, -1 clockwise
    } cases[] = {{".T.", 1.0}, {".F.", -1.0}, {"$", -1.0}};
    for (const auto& c : cases) {
        StepFixture f(one_segment_axis(std::string("IFCCIRCULARARCSEGMENT2D(#12,0.5,30.,20.,") + c.ccw + ")"));
        const auto seg = build(f).horizontal.at(0);
        // The centre lies one radius to the side of the start, to the left when turning
        // counter-clockwise. For the heading 0.5 the left direction is (-sin 0.5, cos 0.5), and
        // turn flips it for a clockwise arc.
        const double cx = -c.turn * 20.0 * std::sin(0.5);
        const double cy = c.turn * 20.0 * std::cos(0.5);
        for (double s : {0.0, 7.5, 30.0}) {
            const auto p = evaluate_horizontal_segment(seg, s);
            // Over the full 30 units at radius 20 the heading changes by 1.5 radians.
            EXPECT_NEAR(p.heading, 0.5 + c.turn * s / 20.0, 1e-12) << c.ccw << " s=" << s;
            EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), 20.0, 1e-9) << c.ccw << " s=" << s;
        }
        // The distance to the centre would also hold for a start elsewhere on the circle, so the
        // start is checked separately.
        EXPECT_NEAR(evaluate_horizontal_segment(seg, 0.0).x, 0.0, 1e-12);
    }
}

// Curvature is the inverse of the radius, and here a missing radius means straight, thus 0. On a
// circular arc a missing radius is an error instead, as the failure cases below show.
TEST(AlignmentHorizontal, TransitionWithoutRadiiIsStraight) {
    StepFixture f(one_segment_axis("IFCTRANSITIONCURVESEGMENT2D(#12,1.,10.,$,$,$,$,$)"));
    const auto seg = build(f).horizontal.at(0);
    EXPECT_EQ(seg.start_curvature, 0.0);
    EXPECT_EQ(seg.end_curvature, 0.0);
    const auto p = evaluate_horizontal_segment(seg, 10.0);
    EXPECT_NEAR(p.x, 10.0 * std::cos(1.0), 1e-12);
    EXPECT_NEAR(p.y, 10.0 * std::sin(1.0), 1e-12);
    // With zero curvature nothing may be added to the heading, so it is compared exactly.
    EXPECT_EQ(p.heading, 1.0);
}

TEST(AlignmentHorizontal, DirectionsFollowThePlaneAngleUnit) {
    // The second argument is the size of the file's angle unit in radians. The direction 90 then
    // becomes pi/2 and the line runs along +y; read as plain radians it would end elsewhere.
    StepFixture f(one_segment_axis("IFCLINESEGMENT2D(#12,90.,10.)"), kPi / 180.0);
    const auto frame = evaluate_station(build(f), 10.0);
    EXPECT_NEAR(frame.position[0], 0.0, 1e-12);
    EXPECT_NEAR(frame.position[1], 10.0, 1e-12);
    EXPECT_NEAR(std::atan2(frame.tangent[1], frame.tangent[0]), kPi / 2, 1e-12);
}

// Two lines along +x (0..10 and 10..25) with their own stored starts; the second starts off the
// first's end on purpose: each segment is placed by its own start point.
constexpr const char* kTwoLines =
    "#1=IFCALIGNMENTCURVE(#2,$,$);\n"
    "#2=IFCALIGNMENT2DHORIZONTAL(100.,(#10,#20));\n"
    "#10=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#11);\n"
    "#11=IFCLINESEGMENT2D(#12,0.,10.);\n"
    "#12=IFCCARTESIANPOINT((1.,2.));\n"
    "#20=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#21);\n"
    "#21=IFCLINESEGMENT2D(#22,1.5707963267948966,15.);\n"
    "#22=IFCCARTESIANPOINT((11.,5.));\n";

TEST(AlignmentStation, LooksUpSegmentsAndExtendsBeyondTheEnds) {
    StepFixture f(kTwoLines);
    const auto m = build(f);
    ASSERT_EQ(m.horizontal.size(), 2u);
    EXPECT_EQ(m.horizontal[1].station, 10.0);  // counted from 0, not from StartDistAlong
    // The total is the sum of the segment lengths, 10 + 15, and does not depend on where the
    // segments lie.
    EXPECT_EQ(m.horizontal_length(), 25.0);
    struct Case {
        double station, x, y;
    } cases[] = {
        {-5.0, 1.0, 2.0},                                           // before the start: the first start point
        {4.0, 5.0, 2.0},   {10.0, 11.0, 2.0},                       // the boundary belongs to the first segment
        {12.0, 11.0, 7.0}, {25.0, 11.0, 20.0}, {35.0, 11.0, 30.0},  // past the end: along the end heading
    };
    // The first line ends at (11, 2) and the second starts at (11, 5), so station 10 shows which
    // of them owns the boundary. Station 12 is 2 units into the second, giving (11, 7). Before the
    // start the point is held: going on backwards from station -5 would give x = -4 instead of 1.
    for (const auto& c : cases) {
        const auto fr = evaluate_station(m, c.station);
        EXPECT_NEAR(fr.position[0], c.x, 1e-9) << c.station;
        EXPECT_NEAR(fr.position[1], c.y, 1e-9) << c.station;
        // Without a vertical profile the height is 0 and up stays vertical.
        EXPECT_EQ(fr.position[2], 0.0);
        EXPECT_EQ(fr.up, (std::array<double, 3>{0, 0, 1}));
    }
}

TEST(AlignmentStation, EmptyLayoutEvaluatesToTheOrigin) {
    StepFixture f("#1=IFCALIGNMENTCURVE(#2,$,$);\n#2=IFCALIGNMENT2DHORIZONTAL($,());\n");
    const auto m = build(f);
    EXPECT_TRUE(m.horizontal.empty());
    EXPECT_EQ(m.horizontal_length(), 0.0);
    // With no segment to place it, a station gives the default frame along +x however large it is;
    // the empty list is not an error.
    const auto fr = evaluate_station(m, 42.0);
    EXPECT_EQ(fr.position, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(fr.tangent, (std::array<double, 3>{1, 0, 0}));
}

TEST(AlignmentVertical, GradientsParabolasAndArcs) {
    // Horizontal starts at 100; vertical stations are relative to that.
    const std::string vertical =
        "#30=IFCALIGNMENT2DVERSEGLINE($,$,$,100.,50.,10.,-0.02);\n"
        "#31=IFCALIGNMENT2DVERSEGCIRCULARARC($,$,$,150.,100.,9.,0.02,1000.,.T.);\n"
        "#32=IFCALIGNMENT2DVERSEGPARABOLICARC($,$,$,250.,100.,9.,-0.08,500.,.F.);\n"
        "#33=IFCALIGNMENT2DVERSEGLINE($,$,$,350.,30.,4.8,0.01);\n";
    std::string axis = one_segment_axis("IFCLINESEGMENT2D(#12,0.,400.)", "#30,#31,#32,#33", vertical);
    // The 13 is the length of the searched text and has to change with it. If the text were not
    // found, replace would throw instead of leaving the start at 0 unnoticed.
    axis.replace(axis.find("HORIZONTAL(0."), 13, "HORIZONTAL(100.");
    StepFixture f(axis);
    const auto m = build(f);
    ASSERT_EQ(m.vertical.size(), 4u);
    // The record says 150 and the horizontal starts at 100, so the segment begins at station 50.
    EXPECT_EQ(m.vertical[1].station, 50.0);
    EXPECT_EQ(m.vertical[1].convex, 1);
    EXPECT_EQ(m.vertical[2].convex, 0);
    struct Case {
        double station, z, g;
    } cases[] = {
        {25.0, 10.0 - 0.5, -0.02},
        {50.0 + 30.0, 9.0 + 0.6 - 900.0 / 2000.0, 0.02 - 30.0 / 1000.0},    // crest arc
        {150.0 + 40.0, 9.0 - 3.2 + 1600.0 / 1000.0, -0.08 + 40.0 / 500.0},  // sag parabola
        {250.0 + 30.0, 5.1, 0.01},
        {250.0 + 30.0 + 20.0, 5.3, 0.01},  // 20 past the end of a 0.01 gradient ending at 5.1
    };
    // The arc's height uses s^2/(2R), the same form as the parabola: 30 units in, 9 + 0.6 - 0.45 =
    // 9.15. A true circle would differ by about 1e-4, far more than the tolerance. The convex flag
    // sets the sign, so the crest loses height and the sag gains it: 40 units in, 9 - 3.2 + 1.6 =
    // 7.4 with a gradient of exactly 0.
    for (const auto& c : cases) {
        const auto fr = evaluate_station(m, c.station);
        EXPECT_NEAR(fr.position[2], c.z, 1e-9) << c.station;
        // The heading is 0, so the tangent is (1, 0, g) scaled to unit length.
        const double norm = std::sqrt(1 + c.g * c.g);
        EXPECT_NEAR(fr.tangent[2], c.g / norm, 1e-12) << c.station;
        EXPECT_NEAR(fr.tangent[0], 1.0 / norm, 1e-12) << c.station;
    }
}

TEST(AlignmentVertical, UnsupportedSegmentIsReportedAndReadAsAGradient) {
    const std::string vertical = "#30=IFCALIGNMENT2DVERSEGCLOTHOID($,$,$,0.,50.,3.,0.1,7.);\n";
    StepFixture f(one_segment_axis("IFCLINESEGMENT2D(#12,0.,50.)", "#30", vertical));
    ::testing::internal::CaptureStderr();
    // This build has to come before the EventLog exists, both to show that nothing is printed and
    // to keep it out of the two lines expected below.
    EXPECT_EQ(build(f).vertical.size(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing written while no one traces
    const testing::EventLog log;
    for (int round = 0; round < 2; ++round) {  // reported every time the axis is built
        const auto m = build(f);
        ASSERT_EQ(m.vertical.size(), 1u);
        // Read as a gradient, the segment gives 3 + 0.1 * 10 = 4; its last attribute is ignored.
        EXPECT_NEAR(evaluate_station(m, 10.0).position[2], 4.0, 1e-12);
    }
    const std::string line =
        "ferrune_geometry::alignment: alignment: vertical segment of an unsupported type read as a straight "
        "gradient segment=30 type=Unknown";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
}

TEST(AlignmentPolyline, PointsBecomeLinesAndGradients) {
    StepFixture f(
        "#1=IFCPOLYLINE((#2,#3,#4,#5));\n"
        "#2=IFCCARTESIANPOINT((0.,0.,1.));\n#3=IFCCARTESIANPOINT((3.,4.,2.));\n"
        "#4=IFCCARTESIANPOINT((3.,4.,7.));\n#5=IFCCARTESIANPOINT((3.,10.));\n");
    const auto m = build(f);
    ASSERT_EQ(m.horizontal.size(), 2u);  // the vertical-only pair is skipped
    // The first pair runs from (0,0) to (3,4), which is 5 long. The skipped pair adds no length,
    // so the next segment also begins at 5.
    EXPECT_EQ(m.horizontal[1].station, 5.0);
    EXPECT_EQ(m.vertical[1].station, 5.0);
    // The height jumps from 2 to 7 at station 5. Carrying on from the previous segment's end would
    // lose that jump.
    EXPECT_EQ(m.vertical[1].start_height, 7.0);                    // the kept pair's own start
    EXPECT_NEAR(m.vertical[1].start_gradient, -7.0 / 6.0, 1e-15);  // a 2D point has height 0
    // Station 8 is 3 units into the last segment, half of its 6, so the height has fallen by half
    // of 7.
    const auto fr = evaluate_station(m, 8.0);
    EXPECT_NEAR(fr.position[0], 3.0, 1e-12);
    EXPECT_NEAR(fr.position[1], 7.0, 1e-12);
    EXPECT_NEAR(fr.position[2], 7.0 - 3.5, 1e-12);
    EXPECT_NEAR(evaluate_station(m, 2.5).position[2], 1.5, 1e-12);
}

TEST(AlignmentAxis, FailuresNameWhatIsWrong) {
    struct Case {
        std::string records;
        const char* message;
    } cases[] = {
        {"#1=IFCPOLYLINE((#2,#3));\n#2=IFCCARTESIANPOINT((1.,1.,0.));\n#3=IFCCARTESIANPOINT((1.,1.,5.));",
         "IfcPolyline directrix degenerated to zero horizontal length"},
        {"#1=IFCPOLYLINE((#2));\n#2=IFCCARTESIANPOINT((1.,1.));", "IfcPolyline directrix needs \xe2\x89\xa5 2 points"},
        {"#1=IFCPOLYLINE(#2);\n#2=IFCCARTESIANPOINT((1.,1.));", "IfcPolyline Points is not a list"},
        {"#1=IFCPOLYLINE((#2,3.));\n#2=IFCCARTESIANPOINT((1.,1.));", "Polyline point is not an entity ref"},
        {"#1=IFCALIGNMENTCURVE($,$,$);", "IfcAlignmentCurve missing Horizontal"},
        {"#1=IFCALIGNMENTCURVE(#2,$,$);\n#2=IFCCARTESIANPOINT((1.,1.));",
         "AlignmentCurve.Horizontal #2 is not IfcAlignment2DHorizontal"},
        {"#1=IFCALIGNMENTCURVE(#2,$,$);\n#2=IFCALIGNMENT2DHORIZONTAL(0.);",
         "IfcAlignment2DHorizontal missing Segments"},
        {"#1=IFCALIGNMENTCURVE(#2,$,$);\n#2=IFCALIGNMENT2DHORIZONTAL(0.,#3);", "Horizontal Segments must be a list"},
        {one_segment_axis("IFCLINESEGMENT2D(#12,0.,-1.)"), "CurveSegment #11 has negative/non-finite SegmentLength -1"},
        {one_segment_axis("IFCLINESEGMENT2D(#12,$,1.)"), "CurveSegment #11 missing StartDirection"},
        {one_segment_axis("IFCLINESEGMENT2D($,0.,1.)"), "CurveSegment #11 missing StartPoint"},
        {one_segment_axis("IFCCIRCULARARCSEGMENT2D(#12,0.,5.,0.,.T.)"),
         "CircularArcSegment2D #11 has non-positive radius 0"},
        {one_segment_axis("IFCCIRCULARARCSEGMENT2D(#12,0.,5.,$,.T.)"), "CircularArcSegment2D #11 missing Radius"},
        {one_segment_axis("IFCLINE(#12,0.,5.)"), "Unsupported horizontal curve geometry at #11: IfcLine"},
        {one_segment_axis("IFCLINESEGMENT2D(#12,0.,5.)", "#30", "#30=IFCALIGNMENT2DVERSEGLINE($,$,$,0.,-2.,0.,0.);\n"),
         "VerticalSegment #30 has negative/non-finite HorizontalLength -2"},
        {one_segment_axis("IFCLINESEGMENT2D(#12,0.,5.)", "#30",
                          "#30=IFCALIGNMENT2DVERSEGPARABOLICARC($,$,$,0.,5.,0.,0.,$,.T.);\n"),
         "ParabolicVerSeg #30 missing ParabolaConstant"},
        {one_segment_axis("IFCLINESEGMENT2D(#12,0.,5.)", "#30", "#30=IFCALIGNMENT2DVERSEGLINE($,$,$,0.,5.,$,0.);\n"),
         "VerticalSegment #30 missing StartHeight"},
        {"#1=IFCCARTESIANPOINT((1.,1.));", "none"},
    };
    // Value errors name the record that holds the value: the curve #11, not its segment #10, and
    // #30 for the profile. The last case is a record of neither axis kind, which is a success
    // without a model and not an error.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.records), c.message) << c.records;

    // A dangling reference is the decoder's own error, not an axis message.
    StepFixture f("#1=IFCALIGNMENTCURVE(#9,$,$);");
    auto r = evaluate_alignment_curve(f.entity(1), f.decoder());
    ASSERT_FALSE(r.has_value());
    // A non-null core_error shows that the decoder's error is passed on as it is, so a caller can
    // tell a broken file from an axis that does not make sense.
    EXPECT_NE(r.error().core_error(), nullptr);
}

}  // namespace
}  // namespace brisel::geometry
