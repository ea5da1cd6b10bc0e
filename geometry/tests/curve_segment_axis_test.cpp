#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "core/registry/processor_registry.h"
#include "geometry/processors/alignment/layout_segments.h"
#include "geometry/processors/alignment/alignment_processor.h"
#include "geometry/processors/alignment/curve_segment_axis.h"
#include "geometry/processors/swept/directrix.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;
constexpr double kPi = std::numbers::pi;

// A plan of the later schema (#1): 10 along +x, a quarter circle of radius 10 to the left (given
// by its angle), then a clothoid (A = 10) of length 10 starting straight. `arc_length` replaces
// the circle's SegmentLength when given.
std::string plan(const std::string& arc_length = "IFCPARAMETERVALUE(1.5707963267948966)",
                 const std::string& clothoid_range = "IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.)") {
    return "#1=IFCCOMPOSITECURVE((#2,#3,#4),.F.);\n"
           "#2=IFCCURVESEGMENT(.CONTINUOUS.,#10,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#20);\n"
           "#3=IFCCURVESEGMENT(.CONTINUOUS.,#11,IFCLENGTHMEASURE(0.)," +
           arc_length +
           ",#21);\n"
           "#4=IFCCURVESEGMENT(.CONTINUOUS.,#12," +
           clothoid_range +
           ",#22);\n"
           "#10=IFCAXIS2PLACEMENT2D(#13,#16);\n#11=IFCAXIS2PLACEMENT2D(#14,#16);\n#12=IFCAXIS2PLACEMENT2D(#15,#17);\n"
           "#13=IFCCARTESIANPOINT((0.,0.));\n#14=IFCCARTESIANPOINT((10.,0.));\n#15=IFCCARTESIANPOINT((20.,10.));\n"
           "#16=IFCDIRECTION((1.,0.));\n#17=IFCDIRECTION((0.,1.));\n"
           "#20=IFCLINE(#13,#18);\n#18=IFCVECTOR(#16,1.);\n#21=IFCCIRCLE(#19,10.);\n#19=IFCAXIS2PLACEMENT2D(#13,$);\n"
           "#22=IFCCLOTHOID(#19,10.);\n";
}

AlignmentModel model_of(StepFixture& f, std::uint32_t id) {
    auto m = read_curve_segment_axis(f.entity(id), f.decoder());
    EXPECT_TRUE(m) << m.error();
    EXPECT_TRUE(m && *m) << "no model";
    return m && *m ? **m : AlignmentModel{};
}

double heading_of(const StationFrame& f) { return std::atan2(f.tangent[1], f.tangent[0]); }

TEST(CurveSegmentAxis, PlanOfLinesCirclesAndClothoids) {
    const double arc = 5.0 * kPi;
    const struct {
        const char* what;
        std::string records;
        double end_x, end_y;   // end of the circle
        double clothoid_turn;  // heading change over the clothoid
    } cases[] = {
        {"circle by angle", plan(), 20.0, 10.0, 0.5},
        {"circle by length", plan("IFCLENGTHMEASURE(15.707963267948966)"), 20.0, 10.0, 0.5},
        // Travelled backwards the circle turns right.
        {"circle backwards", plan("IFCLENGTHMEASURE(-15.707963267948966)"), 20.0, -10.0, 0.5},
        // A clothoid entered at -10 runs from curvature -0.1 back to straight.
        {"clothoid ending straight",
         plan(std::string("IFCPARAMETERVALUE(1.5707963267948966)"), "IFCPARAMETERVALUE(-10.),IFCLENGTHMEASURE(10.)"),
         20.0, 10.0, -0.5},
    };
    for (const auto& c : cases) {
        StepFixture f(c.records);
        const AlignmentModel m = model_of(f, 1);
        ASSERT_EQ(m.horizontal.size(), 3u) << c.what;
        EXPECT_EQ(m.horizontal[0].kind, HorizontalSegment::Line);
        EXPECT_EQ(m.horizontal[1].kind, HorizontalSegment::Arc);
        EXPECT_EQ(m.horizontal[2].kind, HorizontalSegment::Transition);
        EXPECT_NEAR(m.horizontal[2].station, 10.0 + arc, 1e-9) << c.what;
        EXPECT_NEAR(m.horizontal_length(), 20.0 + arc, 1e-9) << c.what;
        const StationFrame end_of_arc = evaluate_station(m, 10.0 + arc - 1e-12);
        EXPECT_NEAR(end_of_arc.position[0], c.end_x, 1e-6) << c.what;
        EXPECT_NEAR(end_of_arc.position[1], c.end_y, 1e-6) << c.what;
        // The clothoid starts at its own placement, heading +y.
        const StationFrame end = evaluate_station(m, 20.0 + arc);
        EXPECT_NEAR(heading_of(end), kPi / 2 + c.clothoid_turn, 1e-9) << c.what;
        EXPECT_EQ(m.vertical.size(), 0u);
    }
}

TEST(CurveSegmentAxis, CubicParabolaBendsLikeTheCurve) {
    // y = b x^3 over 0..50 with b = 1 / 30000: the true end heading is atan(3 b 50^2).
    StepFixture f(
        "#1=IFCCOMPOSITECURVE((#2),.F.);\n"
        "#2=IFCCURVESEGMENT(.CONTINUOUS.,#3,IFCPARAMETERVALUE(0.),IFCPARAMETERVALUE(50.),#4);\n"
        "#3=IFCAXIS2PLACEMENT2D(#5,$);\n#5=IFCCARTESIANPOINT((0.,0.));\n"
        "#4=IFCPOLYNOMIALCURVE(#3,(0.,1.),(0.,0.,0.,3.3333333333333335E-5),$);\n");
    const AlignmentModel m = model_of(f, 1);
    ASSERT_EQ(m.horizontal.size(), 1u);
    EXPECT_EQ(m.horizontal[0].kind, HorizontalSegment::Transition);
    EXPECT_NEAR(heading_of(evaluate_station(m, 50.0)), std::atan(3.0 / 30000.0 * 2500.0), 0.01);
    const auto end = evaluate_station(m, 50.0).position;
    EXPECT_NEAR(end[1], 2500.0 * 50.0 / 30000.0, 0.05);
}

// A gradient curve (#30) over the plan: 20 at 2 %, then a crest of radius 1000 over 0.02 rad.
constexpr const char* kProfile =
    "#30=IFCGRADIENTCURVE((#31,#32),.F.,#1,$);\n"
    "#31=IFCCURVESEGMENT(.CONTINUOUS.,#33,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(20.004),#20);\n"
    "#32=IFCCURVESEGMENT(.CONTINUOUS.,#34,IFCLENGTHMEASURE(0.),IFCPARAMETERVALUE(-0.02),#35);\n"
    "#33=IFCAXIS2PLACEMENT2D(#36,#38);\n#34=IFCAXIS2PLACEMENT2D(#37,#38);\n"
    "#36=IFCCARTESIANPOINT((0.,100.));\n#37=IFCCARTESIANPOINT((20.,100.4));\n#38=IFCDIRECTION((1.,0.02));\n"
    "#35=IFCCIRCLE(#19,1000.);\n";

TEST(CurveSegmentAxis, GradientCurveAddsHeightsOverThePlan) {
    StepFixture f(plan() + kProfile);
    const AlignmentModel m = model_of(f, 30);
    ASSERT_EQ(m.horizontal.size(), 3u);
    ASSERT_EQ(m.vertical.size(), 2u);
    EXPECT_EQ(m.vertical[1].kind, VerticalSegment::Arc);
    EXPECT_EQ(m.vertical[1].convex, 1);
    EXPECT_NEAR(evaluate_station(m, 10.0).position[2], 100.2, 1e-9);
    // Over the crest the gradient falls by about f / 1000.
    const StationFrame crest = evaluate_station(m, 30.0);
    EXPECT_NEAR(crest.tangent[2] / std::hypot(crest.tangent[0], crest.tangent[1]), 0.02 - 10.0 / 1000.0, 1e-6);

    // A segmented reference curve reads through to its gradient curve.
    StepFixture g(plan() + kProfile + "#40=IFCSEGMENTEDREFERENCECURVE((),.F.,#30,$);\n");
    EXPECT_EQ(model_of(g, 40).vertical.size(), 2u);
}

TEST(CurveSegmentAxis, OnlyCurvesOfCurveSegmentsAreAxes) {
    StepFixture f(
        "#1=IFCCOMPOSITECURVE((#2),.F.);\n#2=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#3);\n"
        "#3=IFCPOLYLINE((#4,#5));\n#4=IFCCARTESIANPOINT((0.,0.));\n#5=IFCCARTESIANPOINT((1.,0.));\n"
        "#6=IFCGRADIENTCURVE((),.F.,#6,$);\n");
    EXPECT_FALSE(is_curve_segment_axis(f.entity(1), f.decoder()));
    auto none = read_curve_segment_axis(f.entity(3), f.decoder());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // A base curve naming itself ends with an error, not a loop.
    EXPECT_FALSE(read_curve_segment_axis(f.entity(6), f.decoder()));
}

TEST(CurveSegmentAxis, SampleStationsKeepBreaksAndFollowTurns) {
    StepFixture f(plan());
    const AlignmentModel m = model_of(f, 1);
    const auto s = axis_sample_stations(m, 5.0, 12.0, DetailLevel::Medium);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.front(), 5.0);
    EXPECT_EQ(s.back(), 12.0);
    EXPECT_NE(std::find(s.begin(), s.end(), 10.0), s.end());
    // 2 of arc turn 0.2 rad: about 6 pieces after the break at 10.
    EXPECT_EQ(s.size(), 2u + 6u);
    EXPECT_TRUE(axis_sample_stations(m, 8.0, 8.0, DetailLevel::Medium).empty());
}

GeometryResult<Mesh> sweep(StepFixture& f, std::uint32_t id) {
    DirectrixSweptAreaSolidProcessor p;
    core::ProcessorRegistry registry;
    return p.process(f.entity(id), f.decoder(), registry, DetailLevel::Medium);
}

TEST(CurveSegmentAxis, DirectrixParametersAreLengthsAlongCurveSegmentsOnly) {
    const std::string profile = "#50=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n#51=IFCDIRECTION((0.,0.,1.));\n";
    const struct {
        const char* what;
        std::string records;
        double min_x, max_x, tolerance;
    } cases[] = {
        // Lengths along the plan of a curve of curve segments.
        {"composite curve",
         plan() + profile +
             "#60=IFCFIXEDREFERENCESWEPTAREASOLID(#50,$,#1,IFCLENGTHMEASURE(2.),"
             "IFCLENGTHMEASURE(8.),#51);\n",
         2.0, 8.0, 1e-4},
        // On the 2 % grade the sections lean with the tangent: 0.5 x 0.02 either way.
        {"gradient curve",
         plan() + kProfile + profile +
             "#60=IFCFIXEDREFERENCESWEPTAREASOLID(#50,$,#30,IFCLENGTHMEASURE(2.),"
             "IFCLENGTHMEASURE(8.),#51);\n",
         2.0, 8.0, 0.021},
        // Segment indices along an older composite curve: 0.5 .. 1.5 of two 10 long pieces.
        {"older composite curve",
         profile + "#1=IFCCOMPOSITECURVE((#2,#3),.F.);\n"
                   "#2=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n"
                   "#3=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#5);\n"
                   "#4=IFCPOLYLINE((#6,#7));\n#5=IFCPOLYLINE((#7,#8));\n"
                   "#6=IFCCARTESIANPOINT((0.,0.,0.));\n#7=IFCCARTESIANPOINT((10.,0.,0.));\n"
                   "#8=IFCCARTESIANPOINT((20.,0.,0.));\n"
                   "#60=IFCFIXEDREFERENCESWEPTAREASOLID(#50,$,#1,0.5,1.5,#51);\n",
         5.0, 15.0, 1e-4},
    };
    for (const auto& c : cases) {
        StepFixture f(c.records);
        auto m = sweep(f, 60);
        ASSERT_TRUE(m) << c.what << ": " << m.error();
        ASSERT_FALSE(m->empty()) << c.what;
        // The profile stands across the axis, so x spans the swept stretch.
        const auto box = positions_bounds(m->positions);
        EXPECT_NEAR(box[0], c.min_x, c.tolerance) << c.what;
        EXPECT_NEAR(box[3], c.max_x, c.tolerance) << c.what;
    }
}

GeometryResult<Mesh> ribbon_of(StepFixture& f) {
    AlignmentProcessor p;
    core::ProcessorRegistry registry;
    return p.process(f.entity(100), f.decoder(), registry, DetailLevel::Medium);
}

TEST(CurveSegmentAxis, AlignmentsOfTheLaterSchemaGiveRibbons) {
    const double h = 20.0 + 5.0 * kPi;
    const std::string shape =
        "#110=IFCPRODUCTDEFINITIONSHAPE($,$,(#111,#112));\n"
        "#111=IFCSHAPEREPRESENTATION($,'FootPrint','Curve2D',(#1));\n"
        "#112=IFCSHAPEREPRESENTATION($,'Axis','Curve3D',(#30));\n";
    const struct {
        const char* what;
        std::string records;
    } cases[] = {
        {"own representation", "#100=IFCALIGNMENT('a',$,$,$,$,$,#110,$);\n" + shape},
        {"nested layouts",
         "#100=IFCALIGNMENT('a',$,$,$,$,$,$,$);\n#101=IFCRELNESTS('n',$,$,$,#100,(#102,#103));\n"
         "#102=IFCALIGNMENTHORIZONTAL('h',$,$,$,$,$,#113);\n#103=IFCALIGNMENTVERTICAL('v',$,$,$,$,$,#110);\n"
         "#113=IFCPRODUCTDEFINITIONSHAPE($,$,(#111));\n" +
             shape},
    };
    for (const auto& c : cases) {
        StepFixture f(plan() + kProfile + c.records);
        auto m = ribbon_of(f);
        ASSERT_TRUE(m) << c.what << ": " << m.error();
        // One station per unit of plan length, both sides; heights from the gradient curve.
        EXPECT_EQ(m->vertex_count(), 2 * (static_cast<std::size_t>(std::ceil(h)) + 1)) << c.what;
        EXPECT_NEAR(m->positions[2], 100.0, 1e-4) << c.what;
    }
}

TEST(CurveSegmentAxis, LayoutSegmentsGiveARibbonWithoutCurvesOrForSpirals) {
    // A line of 10 and a left arc of radius 10 over a quarter turn, on a 1 % grade; either no
    // curve at all, or one whose second stretch is a spiral (read only as a straight stand-in).
    const std::string layouts =
        "#101=IFCRELNESTS('n',$,$,$,#100,(#102,#103));\n"
        "#102=IFCALIGNMENTHORIZONTAL('h',$,$,$,$,$,$);\n#103=IFCALIGNMENTVERTICAL('v',$,$,$,$,$,$);\n"
        "#104=IFCRELNESTS('m',$,$,$,#102,(#105,#106));\n#107=IFCRELNESTS('k',$,$,$,#103,(#108));\n"
        "#105=IFCALIGNMENTSEGMENT('s1',$,$,$,$,$,$,#110);\n#106=IFCALIGNMENTSEGMENT('s2',$,$,$,$,$,$,#111);\n"
        "#108=IFCALIGNMENTSEGMENT('s3',$,$,$,$,$,$,#112);\n"
        "#110=IFCALIGNMENTHORIZONTALSEGMENT($,$,#13,0.,0.,0.,10.,$,.LINE.);\n"
        "#111=IFCALIGNMENTHORIZONTALSEGMENT($,$,#14,0.,10.,10.,15.707963267948966,$,.CIRCULARARC.);\n"
        "#112=IFCALIGNMENTVERTICALSEGMENT($,$,0.,40.,5.,0.01,0.01,$,.CONSTANTGRADIENT.);\n"
        "#13=IFCCARTESIANPOINT((0.,0.));\n#14=IFCCARTESIANPOINT((10.,0.));\n";
    const std::string spiral_curve =
        "#100=IFCALIGNMENT('a',$,$,$,$,$,#120,$);\n#120=IFCPRODUCTDEFINITIONSHAPE($,$,(#121));\n"
        "#121=IFCSHAPEREPRESENTATION($,'Axis','Curve2D',(#122));\n#122=IFCCOMPOSITECURVE((#2,#123),.F.);\n"
        "#123=IFCCURVESEGMENT(.CONTINUOUS.,#11,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(15.707963267948966),#124);\n"
        "#124=IFCSECONDORDERPOLYNOMIALSPIRAL(#19,10.,$,$);\n";
    for (const std::string& alignment : {std::string("#100=IFCALIGNMENT('a',$,$,$,$,$,$,$);\n"), spiral_curve}) {
        StepFixture f(plan() + alignment + layouts);
        auto m = ribbon_of(f);
        ASSERT_TRUE(m) << m.error();
        const double h = 10.0 + 5.0 * kPi;
        ASSERT_EQ(m->vertex_count(), 2 * (static_cast<std::size_t>(std::ceil(h)) + 1));
        const float* last = &m->positions[m->positions.size() - 6];
        EXPECT_NEAR((last[0] + last[3]) / 2, 20.0, 1e-4) << alignment;
        EXPECT_NEAR((last[1] + last[4]) / 2, 10.0, 1e-4) << alignment;
        EXPECT_NEAR(last[2], 5.0 + 0.01 * h, 1e-4) << alignment;
    }
    // A run hands the model's nests over in its decoders: those are followed, and the file's own
    // relations are not read again.
    StepFixture f(plan() + "#100=IFCALIGNMENT('a',$,$,$,$,$,$,$);\n" + layouts);
    f.decoder().set_nested_parts(std::make_shared<const core::NestedParts>());
    auto without = ribbon_of(f);
    EXPECT_TRUE(!without || without->empty());
    f.decoder().set_nested_parts(std::make_shared<const core::NestedParts>(build_nest_index(f.decoder())));
    auto with = ribbon_of(f);
    ASSERT_TRUE(with) << with.error();
    EXPECT_EQ(with->vertex_count(), 2 * (static_cast<std::size_t>(std::ceil(10.0 + 5.0 * kPi)) + 1));
}

}  // namespace
}  // namespace brisel::geometry
