// Hostile records that once reached a mesh with NaN or infinite coordinates or bad indices, or
// crashed or hung a processor. Each row is the smallest record set that showed the fault; an
// item may fail, but any mesh it gives must be drawable.

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "geometry/router/router.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

// One row: records are the text of a small model and what labels its failures. With must_fail left
// false, either outcome passes, a failed item or a drawable mesh.
struct HostileCase {
    const char* what;
    std::string records;  // the item is #1
    bool must_fail = false;
};

// Processes the item afresh at three detail levels, because the level can change the tessellation
// and so which vertices and indices appear. The scale stays 1.0, so coordinates are not brought
// back into range by scaling.
void expect_drawable_or_failed(const HostileCase& c) {
    StepFixture f(c.records);
    for (int level : {0, 2, 4}) {
        GeometryRouter router = GeometryRouter::with_scale_and_detail(1.0, static_cast<DetailLevel>(level));
        auto m = process_item(router, f.entity(1), f.decoder());
        if (c.must_fail) {
            EXPECT_FALSE(m) << c.what;
        }
        // A failed item holds no mesh, so the loop must move on before anything dereferences m.
        if (!m) continue;
        EXPECT_TRUE(has_finite_positions(*m)) << c.what << " at detail " << level;
        EXPECT_EQ(m->indices.size() % 3, 0u) << c.what;
        // An index equal to the vertex count is already out of range. ASSERT_LT leaves this
        // function at the first bad index, which skips the remaining levels of this row but not
        // the other rows.
        for (std::uint32_t i : m->indices) ASSERT_LT(i, m->vertex_count()) << c.what;
    }
}

// The large values, such as 1.E39, are finite as doubles but exceed the single precision limit of
// about 3.4e38, so a test for finite doubles alone would let them through. The third row does not
// set must_fail, so it also accepts a mesh that is drawable.
TEST(HostileItems, CoordinatesBeyondSinglePrecisionFailTheItem) {
    const HostileCase cases[] = {
        {"swept disk along a polyline with a point past the f32 range",
         "#1=IFCSWEPTDISKSOLID(#2,0.5,$,$,$);\n#2=IFCPOLYLINE((#3,#4));\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#4=IFCCARTESIANPOINT((0.,1.E39,1.));",
         true},
        {"swept disk along an indexed curve with a point past the f32 range",
         "#1=IFCSWEPTDISKSOLID(#2,0.5,$,$,$);\n#2=IFCINDEXEDPOLYCURVE(#3,(IFCLINEINDEX((1,2))),.F.);\n"
         "#3=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(0.,1.E300,1.)),$);",
         true},
        {"advanced face whose edge loop has a vertex past the f32 range",
         "#1=IFCADVANCEDBREP(#2);\n#2=IFCCLOSEDSHELL((#3));\n#3=IFCADVANCEDFACE((#4),#5,.T.);\n"
         "#4=IFCFACEOUTERBOUND(#6,.T.);\n#5=IFCPLANE(#7);\n#6=IFCEDGELOOP((#8,#9,#10));\n"
         "#7=IFCAXIS2PLACEMENT3D(#11,$,$);\n#8=IFCORIENTEDEDGE(*,*,#20,.T.);\n#9=IFCORIENTEDEDGE(*,*,#21,.T.);\n"
         "#10=IFCORIENTEDEDGE(*,*,#22,.T.);\n#11=IFCCARTESIANPOINT((0.,0.,0.));\n#12=IFCCARTESIANPOINT((1.,0.,0.));\n"
         "#13=IFCCARTESIANPOINT((0.,1.E51,0.));\n#14=IFCVERTEXPOINT(#11);\n#15=IFCVERTEXPOINT(#12);\n"
         "#16=IFCVERTEXPOINT(#13);\n#20=IFCEDGECURVE(#14,#15,#30,.T.);\n#21=IFCEDGECURVE(#15,#16,#31,.T.);\n"
         "#22=IFCEDGECURVE(#16,#14,#32,.T.);\n#30=IFCPOLYLINE((#11,#12));\n#31=IFCPOLYLINE((#12,#13));\n"
         "#32=IFCPOLYLINE((#13,#11));"},
    };
    for (const auto& c : cases) expect_drawable_or_failed(c);
}

// The layout segment stores radii: the end radius 1.E-6 is a curvature of 1e6, held over a length
// of 1.E7. The start radius 0 stands for a straight start.
TEST(HostileItems, TransitionsWoundThroughThousandsOfTurnsFailTheItem) {
    // Heading swing 1e7 x 1e6 radians: integrating it took seconds per item and drew noise.
    const HostileCase cases[] = {
        {"clothoid layout segment with an absurd end curvature",
         "#1=IFCALIGNMENT('g',$,$,$,$,$,$,.NOTDEFINED.);\n#2=IFCRELNESTS('n',$,$,$,#1,(#3));\n"
         "#3=IFCALIGNMENTHORIZONTAL('h',$,$,$,$,$,$);\n#4=IFCRELNESTS('n',$,$,$,#3,(#5));\n"
         "#5=IFCALIGNMENTSEGMENT('s',$,$,$,$,$,$,#6);\n"
         "#6=IFCALIGNMENTHORIZONTALSEGMENT($,$,#7,0.,0.,1.E-6,1.E7,$,.CLOTHOID.);\n#7=IFCCARTESIANPOINT((0.,0.));",
         true},
    };
    for (const auto& c : cases) expect_drawable_or_failed(c);
}

TEST(HostileItems, StartHeadingsOfManyTurnsActLikeTheirRemainder) {
    // A direction of 1e30 radians plus whole turns meshes like the same direction near zero
    // (evaluating it unreduced took seconds per item).
    const auto ribbon = [](const std::string& heading) {
        // Both calls build the same alignment and differ in the heading text alone, so a
        // difference between the meshes comes from how the heading is handled.
        StepFixture f(
            "#1=IFCALIGNMENT('g',$,$,$,$,$,$,#2,$);\n#2=IFCALIGNMENTCURVE(#3,$,$);\n"
            "#3=IFCALIGNMENT2DHORIZONTAL(0.,(#4));\n#4=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#5);\n"
            "#5=IFCTRANSITIONCURVESEGMENT2D(#6," +
            heading +
            ",3000.,$,1000.,.T.,.T.,.CLOTHOIDCURVE.);\n"
            "#6=IFCCARTESIANPOINT((0.,0.));");
        GeometryRouter router;
        return process_item(router, f.entity(1), f.decoder());
    };
    const double big = 1.0e30;
    char text[64];
    // The remainder is taken by the double nearest to two pi, not by two pi itself. Over some
    // 1.6e29 turns the two differ by far more than a radian, so the meshes match only if the
    // router reduces by that same double. Eighteen significant digits carry the result through the
    // text without loss.
    std::snprintf(text, sizeof text, "%.17E", std::remainder(big, 2.0 * 3.14159265358979323846));
    auto far = ribbon("1.E30");
    auto near = ribbon(text);
    ASSERT_TRUE(far) << far.error();
    ASSERT_TRUE(near) << near.error();
    // The loop below indexes both arrays by the size of the first, so the sizes must agree before
    // it starts.
    ASSERT_EQ(far->positions.size(), near->positions.size());
    for (std::size_t i = 0; i < far->positions.size(); ++i) ASSERT_NEAR(far->positions[i], near->positions[i], 1e-2);
}

TEST(HostileItems, NonFiniteMeshesAreNamedInTheError) {
    StepFixture f(
        "#1=IFCSWEPTDISKSOLID(#2,0.5,$,$,$);\n#2=IFCPOLYLINE((#3,#4));\n#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
        "#4=IFCCARTESIANPOINT((0.,1.E39,1.));");
    GeometryRouter router;
    auto m = process_item(router, f.entity(1), f.decoder());
    ASSERT_FALSE(m);
    // The whole message is compared, so rewording it, or changing how the type name and item
    // number are written, breaks this test.
    EXPECT_EQ(m.error().to_string(), "IfcSweptDiskSolid #1: a vertex coordinate is not a finite number");
}

}  // namespace
}  // namespace brisel::geometry
