/*
 * Samples curves in space written as STEP records and checks that their heights, planes and frames
 * come through. The sample helper runs get_curve_points_3d on one entity at nesting depth 0, and
 * one test calls get_composite_curve_points_3d directly to cut a composite curve between two
 * parameters. Several expectations differ from those of the plane sampler, such as the closing
 * point of a circle and what counts as an error.
 */
#include "geometry/curves/curve_sampling_3d.h"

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

using Points = std::vector<Point3>;

GeometryResult<Points> sample(StepFixture& f, std::uint32_t id, int detail = 2) {
    return get_curve_points_3d(processor_at(detail), f.entity(id), f.decoder(), 0);
}

void expect_near(const Point3& got, const Point3& want, double tol = 1e-9) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "axis " << k;
}

bool all_finite(const Points& pts) {
    for (const Point3& p : pts)
        for (double c : p)
            if (!std::isfinite(c)) return false;
    return true;
}

TEST(CurveSampling3D, CircleCountsAndPlane) {
    StepFixture f(
        "#1=IFCCIRCLE(#2,2.);#2=IFCAXIS2PLACEMENT3D(#3,#4,#5);#3=IFCCARTESIANPOINT((5.,0.,0.));"
        "#4=IFCDIRECTION((1.,0.,0.));#5=IFCDIRECTION((0.,1.,0.));#6=IFCCIRCLE(#2,$);#7=IFCCIRCLE($,1.);");
    // These are 6, 12, 24, 48 and 96 segments, doubling with each detail step, plus one point that
    // closes the circle.
    const std::size_t want[] = {7, 13, 25, 49, 97};
    for (int d = 0; d < 5; ++d) {
        auto pts = sample(f, 1, d);
        ASSERT_TRUE(pts) << message_of(pts);
        ASSERT_EQ(pts->size(), want[d]);
        expect_near(pts->front(), {5, 2, 0});  // centre + radius along RefDirection
        expect_near(pts->back(), pts->front());
        for (const Point3& p : *pts) EXPECT_NEAR(p[0], 5.0, 1e-12);  // in the plane x = 5
    }
    // The plane sampler takes a missing radius as 1 and a missing placement as the origin; for a
    // circle in space both are errors.
    EXPECT_EQ(message_of(sample(f, 6)), "Circle missing Radius");
    EXPECT_EQ(message_of(sample(f, 7)), "Failed to resolve conic position");
}

TEST(CurveSampling3D, DegenerateConicFramesStayFinite) {
    // Zero axis, zero RefDirection, RefDirection along or slanted to the axis, and an axis of two
    // zeros (its third component defaults to 1).
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,0.));#3=IFCDIRECTION((0.,0.,1.));"
        "#4=IFCDIRECTION((1.,0.,1.));"
        "#10=IFCCIRCLE(#11,1.);#11=IFCAXIS2PLACEMENT3D(#1,#2,$);"
        "#12=IFCCIRCLE(#13,1.);#13=IFCAXIS2PLACEMENT3D(#1,$,#2);"
        "#14=IFCCIRCLE(#15,1.);#15=IFCAXIS2PLACEMENT3D(#1,#3,#3);"
        "#16=IFCCIRCLE(#17,1.);#17=IFCAXIS2PLACEMENT3D(#1,#3,#4);"
        "#20=IFCAXIS2PLACEMENT3D(#1,#21,$);"
        "#21=IFCDIRECTION((0.,0.));#22=IFCCIRCLE(#20,1.);");
    for (std::uint32_t id : {10u, 12u, 14u, 16u, 22u}) {
        auto pts = sample(f, id);
        ASSERT_TRUE(pts) << id << ": " << message_of(pts);
        // Normalising a zero vector could yield NaN, which would fail the checks of each point
        // below, so finiteness is asserted once beforehand.
        ASSERT_TRUE(all_finite(*pts)) << id;
        // Every frame is orthonormal: all points lie on the unit circle around the origin, z = 0
        // for the frames whose axis is (or defaults to) z.
        for (const Point3& p : *pts) {
            EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-12) << id;
            EXPECT_NEAR(p[2], 0.0, 1e-12) << id;
        }
    }
    // The slanted RefDirection (1, 0, 1) is made orthogonal to the axis: the circle starts at x.
    auto slanted = sample(f, 16);
    ASSERT_TRUE(slanted);
    // Taking the part along the axis (0, 0, 1) out of (1, 0, 1) leaves (1, 0, 0).
    expect_near(slanted->front(), {1, 0, 0});
}

TEST(CurveSampling3D, TiltedEllipseKeepsItsPlane) {
    // The axis (0, -1, 1) is the normal of the plane, so -y + (z - 10) = 0 for points on it. The
    // first point is the centre plus 3 along RefDirection.
    StepFixture f(
        "#1=IFCELLIPSE(#2,3.,1.);#2=IFCAXIS2PLACEMENT3D(#3,#4,#5);#3=IFCCARTESIANPOINT((0.,0.,10.));"
        "#4=IFCDIRECTION((0.,-1.,1.));#5=IFCDIRECTION((1.,0.,0.));#6=IFCELLIPSE($,3.,1.);");
    auto pts = sample(f, 1);
    ASSERT_TRUE(pts) << message_of(pts);
    // The same count as a plane conic at detail 2, not the 25 of a circle in space.
    ASSERT_EQ(pts->size(), 36u);
    expect_near(pts->front(), {3, 0, 10});
    for (const Point3& p : *pts) EXPECT_NEAR(p[1], p[2] - 10.0, 1e-12);  // the plane y = z - 10
    auto flat = sample(f, 6);                                            // no placement: sampled flat as before
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->size(), 36u);
}

TEST(CurveSampling3D, PolylinesIndexedCurvesAndLines) {
    // Point #3 has two coordinates, and its third is read as 0. List #5 starts with two points
    // 1e-10 apart on each axis, which curves with and without segments treat differently.
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,1.));#2=IFCCARTESIANPOINT((1.,0.,2.));#3=IFCCARTESIANPOINT((1.,1.));"
        "#4=IFCPOLYLINE((#1,#2,#3));"
        "#5=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.E-10,1.E-10,1.E-10),(1.,0.,5.),(2.,0.,0.)),$);"
        "#6=IFCINDEXEDPOLYCURVE(#5,(IFCLINEINDEX((1,2,3))),$);#7=IFCINDEXEDPOLYCURVE(#5,$,$);"
        "#8=IFCINDEXEDPOLYCURVE(#5,(IFCARCINDEX((1,3,4))),$);"
        "#9=IFCLINE(#1,#10);#10=IFCVECTOR(#11,2.);#11=IFCDIRECTION((0.,0.,1.));"
        "#12=IFCPOLYLINE((#13));#13=IFCCARTESIANPOINT();#14=IFCPOLYLINE((#15));#15=IFCCARTESIANPOINT(1.);"
        "#16=IFCINDEXEDPOLYCURVE(#17,$,$);#17=IFCCARTESIANPOINTLIST3D($);");
    auto poly = sample(f, 4);
    ASSERT_TRUE(poly);
    EXPECT_EQ(*poly, (Points{{0, 0, 1}, {1, 0, 2}, {1, 1, 0}}));
    auto indexed = sample(f, 6);
    ASSERT_TRUE(indexed);
    EXPECT_EQ(*indexed, (Points{{0, 0, 0}, {1, 0, 5}}));  // 1e-10 apart collapses
    auto raw = sample(f, 7);
    ASSERT_TRUE(raw);
    // Without segments the table is taken as it stands, near duplicates included.
    EXPECT_EQ(raw->size(), 4u);
    auto arc = sample(f, 8);
    ASSERT_TRUE(arc) << message_of(arc);
    // More points than the three given ones means the arc was really subdivided.
    EXPECT_GT(arc->size(), 3u);
    for (const Point3& p : *arc) EXPECT_NEAR(p[1], 0.0, 1e-12);  // the arc's plane is y = 0
    expect_near(arc->back(), {2, 0, 0});
    auto line = sample(f, 9);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (Points{{0, 0, 1}, {0, 0, 3}}));
    // The first two messages are worded differently from those the plane sampler gives for such
    // points, so the expected texts are not interchangeable.
    EXPECT_EQ(message_of(sample(f, 12)), "CartesianPoint missing Coordinates");
    EXPECT_EQ(message_of(sample(f, 14)), "Coordinates is not a list");
    EXPECT_EQ(message_of(sample(f, 16)), "CartesianPointList missing CoordList");
}

TEST(CurveSampling3D, CompositeJoinsOnlyCoincidentEnds) {
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((1.,0.,0.));#3=IFCCARTESIANPOINT((1.,1.,0.));"
        "#4=IFCCARTESIANPOINT((5.,5.,5.));"
        "#10=IFCPOLYLINE((#1,#2));#11=IFCPOLYLINE((#2,#3));#12=IFCPOLYLINE((#4,#3));"
        "#20=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#10);#21=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#11);"
        "#22=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#12);"
        "#30=IFCCOMPOSITECURVE((#20,#21),.F.);#31=IFCCOMPOSITECURVE((#20,#22),.F.);");
    auto joined = sample(f, 30);
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, (Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    auto gap = sample(f, 31);
    ASSERT_TRUE(gap);
    EXPECT_EQ(*gap, (Points{{0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {1, 1, 0}}));  // the far start is kept
}

TEST(CurveSampling3D, CurveSegmentsAndGradientCurves) {
    // Parent curve #99 is not among the records, so these segments must be sampled from placement
    // and length alone. Segment #6 has a 3D placement and #7 a 2D one, and both kinds must work.
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((10.,0.,0.));#3=IFCDIRECTION((1.,0.,0.));"
        "#4=IFCAXIS2PLACEMENT3D(#1,$,#3);#5=IFCAXIS2PLACEMENT2D(#2,#3);"
        "#6=IFCCURVESEGMENT(.CONTINUOUS.,#4,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#99);"
        "#7=IFCCURVESEGMENT(.CONTINUOUS.,#5,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(10.),#99);"
        "#8=IFCCURVESEGMENT(.CONTINUOUS.,#5,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(0.),#99);"
        "#10=IFCCOMPOSITECURVE((#6,#7),.F.);#11=IFCCOMPOSITECURVE((#6,#8),.F.);"
        "#12=IFCPOLYLINE((#1,#2));#13=IFCGRADIENTCURVE((#6,#7),.F.,#12,$);#14=IFCGRADIENTCURVE((#6,#7),.F.,$,$);");
    auto segments = sample(f, 10);
    ASSERT_TRUE(segments) << message_of(segments);
    // Each segment gives its start, and the last one also its end: 10 along x from (10, 0, 0) is
    // (20, 0, 0).
    EXPECT_EQ(*segments, (Points{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}));
    auto zero_length_end = sample(f, 11);
    ASSERT_TRUE(zero_length_end);
    EXPECT_EQ(*zero_length_end, (Points{{0, 0, 0}, {10, 0, 0}}));
    auto with_base = sample(f, 13);
    ASSERT_TRUE(with_base);
    // With a base curve the result is the two points of polyline #12; the segments' end at (20, 0,
    // 0) does not appear. Without one, the curve's own segments are sampled.
    EXPECT_EQ(*with_base, (Points{{0, 0, 0}, {10, 0, 0}}));
    auto without_base = sample(f, 14);
    ASSERT_TRUE(without_base);
    EXPECT_EQ(*without_base, *segments);
}

TEST(CurveSampling3D, TrimmedCurvesKeepTheirHeight) {
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,3.));#2=IFCCARTESIANPOINT((4.,0.,5.));#3=IFCPOLYLINE((#1,#2));"
        "#4=IFCTRIMMEDCURVE(#3,(0.),(1.),.T.,.PARAMETER.);"
        "#5=IFCCARTESIANPOINT((0.,0.,0.));#6=IFCDIRECTION((1.,0.,0.));#7=IFCVECTOR(#6,0.5);#8=IFCLINE(#1,#7);"
        "#9=IFCTRIMMEDCURVE(#8,(2.),(5.),.T.,.PARAMETER.);#10=IFCTRIMMEDCURVE(#8,(2.),(5.),.F.,.PARAMETER.);"
        "#11=IFCCIRCLE(#12,1.);#12=IFCAXIS2PLACEMENT3D(#13,$,$);#13=IFCCARTESIANPOINT((0.,0.,7.));"
        "#14=IFCTRIMMEDCURVE(#11,(0.),(90.),.T.,.PARAMETER.);#15=IFCTRIMMEDCURVE();");
    auto poly = sample(f, 4);
    ASSERT_TRUE(poly);
    EXPECT_EQ(*poly, (Points{{0, 0, 3}, {4, 0, 5}}));
    auto line = sample(f, 9);
    ASSERT_TRUE(line);
    // From (0, 0, 3), x grows by 0.5 per unit of parameter: 2 gives 1 and 5 gives 2.5, while z
    // stays 3.
    expect_near((*line)[0], {1, 0, 3});
    expect_near((*line)[1], {2.5, 0, 3});
    auto back = sample(f, 10);
    ASSERT_TRUE(back);
    expect_near((*back)[0], {2.5, 0, 3});
    auto arc = sample(f, 14);  // plane-angle factor 1 here: 90 radians of turn
    ASSERT_TRUE(arc);
    for (const Point3& p : *arc) EXPECT_NEAR(p[2], 7.0, 1e-12);
    EXPECT_EQ(message_of(sample(f, 15)), "TrimmedCurve missing BasisCurve");
}

TEST(CurveSampling3D, CompositeBetweenParameters) {
    // Three straight pieces of length 2, along x, then y, then x again. The whole part of a
    // parameter picks the piece and the fraction a place on it.
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCCARTESIANPOINT((2.,0.,0.));#3=IFCCARTESIANPOINT((2.,2.,0.));"
        "#4=IFCCARTESIANPOINT((4.,2.,0.));"
        "#10=IFCPOLYLINE((#1,#2));#11=IFCPOLYLINE((#2,#3));#12=IFCPOLYLINE((#3,#4));"
        "#20=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#10);#21=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#11);"
        "#22=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#12);#30=IFCCOMPOSITECURVE((#20,#21,#22),.F.);");
    // An absent optional leaves that side of the curve uncut; the calls below leave out only the
    // start.
    auto between = [&](std::optional<double> s, std::optional<double> e) {
        return get_composite_curve_points_3d(processor_at(2), f.entity(30), f.decoder(), s, e);
    };
    auto middle = between(0.5, 2.5);
    ASSERT_TRUE(middle) << message_of(middle);
    // 0.5 is halfway from (0, 0) to (2, 0), and 2.5 halfway from (2, 2) to (4, 2); each joint
    // between them appears once.
    EXPECT_EQ(*middle, (Points{{1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {3, 2, 0}}));
    auto none = between(2.0, 2.0);
    ASSERT_TRUE(none);
    // An empty range is a success without points, not an error.
    EXPECT_TRUE(none->empty());
    // An end of 10 lies past the three pieces and is held at the last point, (4, 2, 0).
    auto clamped = between(std::nullopt, 10.0);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(*clamped, (Points{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {4, 2, 0}}));
}

TEST(CurveSampling3D, UnsupportedTypesGoThroughThe2DSampler) {
    StepFixture f(
        "#1=IFCSEGMENTEDREFERENCECURVE((),.F.,#2,$);#2=IFCPOLYLINE(());#3=IFCCOMPOSITECURVEONSURFACE((),.F.);");
    // Base curve #2 is present, yet the curve is refused by its type instead of being read through
    // to that base.
    EXPECT_EQ(message_of(sample(f, 1)), "Unsupported curve type: IfcSegmentedReferenceCurve");
    EXPECT_EQ(message_of(sample(f, 3)), "Unsupported curve type: IfcCompositeCurveOnSurface");
}

}  // namespace
}  // namespace brisel::geometry
