#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "geometry/processors/alignment/sectioned_solid.h"
#include "geometry/router/router.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/solid_check.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

GeometryResult<Mesh> solid_of(StepFixture& f, int detail = 2, std::uint32_t id = 1) {
    ProfileProcessor profiles;
    return process_sectioned_solid_horizontal(profiles, f.entity(id), f.decoder(), static_cast<DetailLevel>(detail));
}

// #1 is the solid; the directrix #2 is a straight polyline along +x. `profiles` and `positions`
// fill the two lists; shared records follow.
std::string straight(const std::string& profiles, const std::string& positions, const std::string& fixed = ".T.") {
    return "#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(" + profiles + "),(" + positions + ")," + fixed +
           ");\n"
           "#2=IFCPOLYLINE((#3,#4));\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n#4=IFCCARTESIANPOINT((100.,0.,0.));\n"
           "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
           "#11=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,0.5,$,$);\n"
           "#12=IFCCIRCLEPROFILEDEF(.AREA.,$,$,1.);\n"
           "#20=IFCDISTANCEEXPRESSION(0.,$,$,$,$);\n#21=IFCDISTANCEEXPRESSION(10.,$,$,$,$);\n"
           "#22=IFCDISTANCEEXPRESSION(5.,$,$,$,$);\n";
}

TEST(SectionedSolid, WallSegmentsPerDetailLevelOnAStraightAxis) {
    // Two 2 x 1 rectangles 10 apart: one wall segment at levels 0 to 2, two at 3, four at 4.
    const struct {
        int detail;
        std::size_t segments;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 4}};
    for (const auto& c : cases) {
        StepFixture f(straight("#10,#10", "#20,#21"));
        auto m = solid_of(f, c.detail);
        ASSERT_TRUE(m) << m.error();
        // Two caps of two triangles, four quads per segment.
        EXPECT_EQ(m->triangle_count(), 4 + 8 * c.segments) << "detail " << c.detail;
        const SolidCheck check = check_solid(*m);
        EXPECT_TRUE(check.closed) << "detail " << c.detail << ": " << check.open_edges << " open edges";
        EXPECT_NEAR(check.signed_volume, 20.0, 1e-4) << "detail " << c.detail;
    }
}

TEST(SectionedSolid, ClosedOutwardSolidsKeepTheirHoles) {
    const struct {
        const char* what;
        std::string records;
        double volume;
    } cases[] = {
        // A 4 x 2 hollow rectangle with 0.5 walls: (8 - 3) x 10.
        {"hollow", straight("#11,#11", "#20,#21"), 50.0},
        {"descending positions", straight("#10,#10", "#21,#20"), 20.0},
        {"free axis", straight("#10,#10", "#20,#21", ".F."), 20.0},
        // On a 3D polyline rising 10 over 100 the sections stay upright, so the body is a prism
        // sheared along the grade: base area x plan length.
        {"on a grade",
         "#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,#10),(#20,#21));\n#2=IFCPOLYLINE((#3,#4));\n"
         "#3=IFCCARTESIANPOINT((0.,0.,0.));\n#4=IFCCARTESIANPOINT((100.,0.,10.));\n"
         "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n#20=IFCDISTANCEEXPRESSION(0.,$,$,$,$);\n"
         "#21=IFCDISTANCEEXPRESSION(10.,$,$,$,$);",
         20.0},
    };
    for (const auto& c : cases) {
        StepFixture f(c.records);
        auto m = solid_of(f, 2);
        ASSERT_TRUE(m) << c.what << ": " << m.error();
        const SolidCheck check = check_solid(*m);
        EXPECT_TRUE(check.closed) << c.what << ": " << check.open_edges << " open edges";
        EXPECT_GT(check.signed_volume, 0.0) << c.what;
        EXPECT_NEAR(check.signed_volume, c.volume, 1e-3) << c.what;
    }
}

TEST(SectionedSolid, TurningAxisGetsInterpolatedSectionsAndStaysClosed) {
    // A quarter circle of radius 20 (turn pi/2) after a straight of 10, counter-clockwise.
    const std::string records =
        "#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,#11),(#20,#21),.T.);\n"
        "#2=IFCALIGNMENTCURVE(#3,$,$);\n#3=IFCALIGNMENT2DHORIZONTAL(0.,(#4,#5));\n"
        "#4=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#6);\n#5=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#7);\n"
        "#6=IFCLINESEGMENT2D(#8,0.,10.);\n#7=IFCCIRCULARARCSEGMENT2D(#9,0.,31.41592653589793,20.,.T.);\n"
        "#8=IFCCARTESIANPOINT((0.,0.));\n#9=IFCCARTESIANPOINT((10.,0.));\n"
        "#10=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,0.5,$,$);\n"
        "#11=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,0.5,$,$);\n"
        "#20=IFCDISTANCEEXPRESSION(10.,$,$,$,$);\n#21=IFCDISTANCEEXPRESSION(41.41592653589793,$,$,$,$);";
    StepFixture f(records);
    auto m = solid_of(f, 2);
    ASSERT_TRUE(m) << m.error();
    const SolidCheck check = check_solid(*m);
    EXPECT_TRUE(check.closed) << check.open_edges;
    // pi/2 / 0.0349 -> 46 segments; the swept area times the centre line length (Pappus).
    EXPECT_NEAR(check.signed_volume, 5.0 * 31.41592653589793, 0.2);
    // Walls: (4 outer + 4 hole) quads of 2 triangles per segment.
    const std::size_t walls = m->triangle_count() - 2 * 8;  // two caps of 8 triangles each
    EXPECT_EQ(walls, 46u * 16u);
}

TEST(SectionedSolid, ProfilesThatChangeShapeSplitTheSolid) {
    // Rectangle then circle, 10 apart, detail 4 (four segments): the rectangle is copied at 2.5,
    // the circle at 5 and 7.5; each part is closed on its own.
    StepFixture f(straight("#10,#12", "#20,#21"));
    auto m = solid_of(f, 4);
    ASSERT_TRUE(m) << m.error();
    const SolidCheck check = check_solid(*m);
    EXPECT_TRUE(check.closed) << check.open_edges;
    const double circle_area = check.signed_volume - 2.0 * 2.5;
    EXPECT_GT(circle_area, 5.0 * 3.0);  // a polygon inside the unit circle, times 5
    EXPECT_LT(circle_area, 5.0 * 3.1416);
}

TEST(SectionedSolid, TheRouterMeshesIt) {
    StepFixture f(straight("#10,#10", "#20,#21"));
    GeometryRouter router;
    auto m = process_item(router, f.entity(1), f.decoder());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->triangle_count(), 12u);
}

TEST(SectionedSolid, AttributeAndStationFailures) {
    const struct {
        std::string records;
        const char* message;
    } cases[] = {
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL($,(),());", "IfcSectionedSolidHorizontal missing Directrix"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2);", "IfcSectionedSolidHorizontal missing CrossSections"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,$,());", "CrossSections must be a list"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,());", "IfcSectionedSolidHorizontal missing CrossSectionPositions"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(),$);", "CrossSectionPositions must be a list"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10),(#20,#21));",
         "IfcSectionedSolidHorizontal: CrossSections (1) and CrossSectionPositions (2) must have equal length"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10),(#20));",
         "IfcSectionedSolidHorizontal needs at least 2 cross-sections to loft"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,5),(#20,#21));", "CrossSection must be an entity reference"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,#10),(#20,5));", "CrossSectionPosition must be an entity reference"},
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,#10),(#20,#30));", "IfcDistanceExpression.DistanceAlong is required"},
        // A two-point profile is dropped, leaving one station.
        {"#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,#31),(#20,#21));",
         "IfcSectionedSolidHorizontal: <2 valid stations after filtering degenerate cross-sections \xe2\x80\x94 "
         "nothing to loft"},
    };
    const std::string shared =
        "\n#2=IFCPOLYLINE((#3,#4));\n#3=IFCCARTESIANPOINT((0.,0.));\n#4=IFCCARTESIANPOINT((9.,0.));\n"
        "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
        "#20=IFCDISTANCEEXPRESSION(0.,$,$,$,$);\n#21=IFCDISTANCEEXPRESSION(10.,$,$,$,$);\n"
        "#30=IFCDISTANCEEXPRESSION($,$,$,$,$);\n"
        "#31=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#32);\n#32=IFCPOLYLINE((#3,#4));";
    for (const auto& c : cases) {
        StepFixture f(c.records + shared);
        EXPECT_EQ(testing::message_of(solid_of(f)), c.message) << c.records;
    }
}

TEST(SectionedSolid, SectionFramesOffsetsAndStations) {
    // A straight plan along +x on a 5 % grade.
    AlignmentModel grade;
    grade.horizontal.push_back({HorizontalSegment::Line, 0, 0.0, 0.0, 0.0, 100.0, 0.0, 0.0, 0.0, 0.0});
    grade.vertical.push_back({VerticalSegment::Gradient, 0, 0.0, 100.0, 0.0, 0.05, 0.0});

    DistanceValues at;
    at.along = 10.0;
    const StationFrame upright = section_frame(at, &grade, true);
    EXPECT_DOUBLE_EQ(upright.up[2], 1.0);
    const StationFrame leaning = section_frame(at, &grade, false);
    EXPECT_NEAR(std::acos(leaning.up[2]), std::atan(0.05), 1e-12);
    EXPECT_LT(leaning.up[0], 0.0);  // leans back against travel

    at.lateral = 2.0;
    at.vertical = 1.0;
    const StationFrame moved = section_frame(at, &grade, true);
    EXPECT_NEAR(moved.position[0], 10.0, 1e-12);
    EXPECT_NEAR(moved.position[1], -2.0, 1e-12);  // right of travel along +x is -y
    EXPECT_NEAR(moved.position[2], 0.5 + 1.0, 1e-12);

    EXPECT_NEAR(horizontal_station(10.0, false, &grade), 10.0 / std::sqrt(1.0 + 0.0025), 1e-6);
    EXPECT_EQ(horizontal_station(10.0, true, &grade), 10.0);
    EXPECT_EQ(horizontal_station(10.0, false, nullptr), 10.0);

    // Without an axis, sections stand along +y at y = DistanceAlong.
    const StationFrame plain = section_frame(DistanceValues{7.0, 0.0, 0.0, 0.0, true}, nullptr, true);
    EXPECT_EQ(plain.position[1], 7.0);
    EXPECT_EQ(plain.tangent[1], 1.0);
}

TEST(SectionedSolid, LinearPlacementPositionsAlongAGradientCurve) {
    // Positions of the later schema: a linear placement holding a point by distance expression.
    const std::string records =
        "#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,#10),(#40,#41));\n"
        "#2=IFCCOMPOSITECURVE((#5),.F.);\n"
        "#5=IFCCURVESEGMENT(.CONTINUOUS.,#6,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(50.),#7);\n"
        "#6=IFCAXIS2PLACEMENT2D(#8,$);\n#7=IFCLINE(#8,#9);\n#8=IFCCARTESIANPOINT((0.,0.));\n"
        "#9=IFCVECTOR(#3,1.);\n#3=IFCDIRECTION((1.,0.));\n"
        "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
        "#30=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(5.),$,$,$,#2);\n"
        "#31=IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(15.),$,$,$,#2);\n"
        "#40=IFCAXIS2PLACEMENTLINEAR(#30,$,$);\n#41=IFCAXIS2PLACEMENTLINEAR(#31,$,$);";
    StepFixture f(records);
    auto m = solid_of(f);
    ASSERT_TRUE(m) << m.error();
    const auto box = positions_bounds(m->positions);
    EXPECT_NEAR(box[0], 5.0, 1e-5);
    EXPECT_NEAR(box[3], 15.0, 1e-5);
    EXPECT_NEAR(check_solid(*m).signed_volume, 20.0, 1e-3);
}

}  // namespace
}  // namespace brisel::geometry
