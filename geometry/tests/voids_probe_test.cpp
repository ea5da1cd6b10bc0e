// The rectangular opening probe: exact boxes of rectangle extrusions read from the file, in the
// frame of the router's meshes, and no box for anything else.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/router/element.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/tests/step_fixture.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/readers/openings.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

// Shared records: origin, axes, a plain placement; every case adds its own solid as #50.
constexpr const char* kBase =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCDIRECTION((0.,0.,1.));\n#3=IFCDIRECTION((1.,0.,0.));\n"
    "#4=IFCAXIS2PLACEMENT3D(#1,$,$);\n#5=IFCCARTESIANPOINT((1.,2.));\n#6=IFCAXIS2PLACEMENT2D(#5,$);\n"
    "#7=IFCDIRECTION((0.,0.));\n#8=IFCAXIS2PLACEMENT2D(#5,#7);\n#9=IFCDIRECTION((0.,0.,0.));\n";

// The records are appended to kBase, so a case may refer to #1 to #9 and numbers its own from #40
// up, with the item under test at #50. Each call builds its own fixture and router, so no unit
// scale carries over from one case to the next. An empty result means the probe took the item for
// something other than a box.
std::optional<OrientedBox> probe(const std::string& records, double unit_scale = 1.0, std::uint32_t item = 50) {
    StepFixture f(std::string(kBase) + records);
    GeometryRouter r;
    // The scale has to be set before the probe runs, because the expected sizes are scaled ones:
    // 1000 x 2000 x 200 at 0.001 is 1 x 2 x 0.2, which gives half extents of 0.5, 1.0 and 0.1.
    r.set_unit_scale(unit_scale);
    return probe_rect_opening(r, f.entity(item), Transform::identity(), f.decoder());
}

TEST(RectProbe, HalfExtentsAndRejections) {
    struct Case {
        const char* name;
        std::string records;
        double scale;
        // Ordered as profile x, profile y, extrusion depth. An empty value means the probe must
        // give no box.
        std::optional<Vec3> half;
    };
    // The polyline rows fix what still counts as a rectangle. Repeating #41 at the end only closes
    // the outline, while (0, 0.5) as a fifth point is refused although it lies on the closing edge
    // and leaves the shape unchanged. The leaning side (0.00872653549837, 1) is 1.00003807512
    // long, so its half extent is 0.50001903756 and not half the height, 0.5. The 2 % row has a
    // third side of 1.02 against a first of 1. In the last row #50 leads through #61 and #60 back
    // to #50, so the probe must also end.
    const std::vector<Case> cases = {
        {"millimetre rectangle",
         "#40=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,1000.,2000.);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,200.);\n", 0.001,
         Vec3{0.5, 1.0, 0.1}},
        {"zero XDim", "#40=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,0.,2.);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,2.);\n", 1,
         std::nullopt},
        {"zero depth", "#40=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,1.,2.);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,0.);\n", 1,
         std::nullopt},
        {"hollow rectangle",
         "#40=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,#6,1.,2.,0.1,$,$);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,2.);\n", 1,
         std::nullopt},
        {"zero direction", "#40=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,1.,2.);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#9,2.);\n",
         1, std::nullopt},
        {"no position", "#40=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,2.);\n#50=IFCEXTRUDEDAREASOLID(#40,$,#2,3.);\n", 1,
         Vec3{0.5, 1, 1.5}},
        {"closed polyline of five points",
         "#41=IFCCARTESIANPOINT((0.,0.));\n#42=IFCCARTESIANPOINT((2.,0.));\n#43=IFCCARTESIANPOINT((2.,1.));\n"
         "#44=IFCCARTESIANPOINT((0.,1.));\n#45=IFCPOLYLINE((#41,#42,#43,#44,#41));\n"
         "#40=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#45);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,1.);\n",
         1, Vec3{1, 0.5, 0.5}},
        {"five distinct points",
         "#41=IFCCARTESIANPOINT((0.,0.));\n#42=IFCCARTESIANPOINT((2.,0.));\n#43=IFCCARTESIANPOINT((2.,1.));\n"
         "#44=IFCCARTESIANPOINT((0.,1.));\n#46=IFCCARTESIANPOINT((0.,0.5));\n#45=IFCPOLYLINE((#41,#42,#43,#44,#46));\n"
         "#40=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#45);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,1.);\n",
         1, std::nullopt},
        {"45 degree parallelogram",
         "#41=IFCCARTESIANPOINT((0.,0.));\n#42=IFCCARTESIANPOINT((1.,0.));\n#43=IFCCARTESIANPOINT((2.,1.));\n"
         "#44=IFCCARTESIANPOINT((1.,1.));\n#45=IFCPOLYLINE((#41,#42,#43,#44));\n"
         "#40=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#45);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,1.);\n",
         1, std::nullopt},
        {"89.5 degree corner",
         "#41=IFCCARTESIANPOINT((0.,0.));\n#42=IFCCARTESIANPOINT((1.,0.));\n#43=IFCCARTESIANPOINT((1.00872653549837,1.)"
         ");\n"
         "#44=IFCCARTESIANPOINT((0.00872653549837,1.));\n#45=IFCPOLYLINE((#41,#42,#43,#44));\n"
         "#40=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#45);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,1.);\n",
         1, Vec3{0.5, 0.50001903756, 0.5}},
        {"third side 2 % longer",
         "#41=IFCCARTESIANPOINT((0.,0.));\n#42=IFCCARTESIANPOINT((1.,0.));\n#43=IFCCARTESIANPOINT((1.,1.));\n"
         "#44=IFCCARTESIANPOINT((-0.02,1.));\n#45=IFCPOLYLINE((#41,#42,#43,#44));\n"
         "#40=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#45);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,1.);\n",
         1, std::nullopt},
        {"self-referencing mapped item",
         "#60=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#50));\n#61=IFCREPRESENTATIONMAP(#4,#60);\n"
         "#50=IFCMAPPEDITEM(#61,$);\n",
         1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto box = probe(c.records, c.scale);
        // Presence is asserted first because the loop below dereferences both optionals; a
        // mismatch ends the test at that case.
        ASSERT_EQ(box.has_value(), c.half.has_value()) << c.name;
        if (!box) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(box->half_extents[k], (*c.half)[k], 1e-9) << c.name;
    }
    // A zero RefDirection keeps the profile's x axis; the box sits on the profile centre.
    const auto kept = probe(
        "#40=IFCRECTANGLEPROFILEDEF(.AREA.,$,#8,1.,2.);\n#50=IFCEXTRUDEDAREASOLID(#40,#4,#2,2.);\n");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->axes[0], (Vec3{1, 0, 0}));
    // Exact comparison works here because the inputs and their halves have exact binary values.
    // The z of 1 is half the depth of 2, since the extrusion starts at z = 0.
    EXPECT_EQ(kept->centre, (Vec3{1, 2, 1}));
}

// The probe's box lies where the router puts the mapped geometry, MappingOrigin included.
TEST(RectProbe, MappedItemBoxMatchesTheMeshedItem) {
    // The mapping origin is shifted and turned and the target is shifted along another axis. A
    // turn and a shift do not commute, so leaving one out or swapping their order moves the box
    // away from the mesh.
    const std::string records =
        std::string(kBase) +
        "#40=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,1.,2.);\n#41=IFCEXTRUDEDAREASOLID(#40,#4,#2,2.);\n"
        "#60=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#41));\n"
        "#70=IFCCARTESIANPOINT((10.,0.,0.));\n#71=IFCDIRECTION((0.,1.,0.));\n"
        "#72=IFCAXIS2PLACEMENT3D(#70,#2,#71);\n#61=IFCREPRESENTATIONMAP(#72,#60);\n"
        "#73=IFCCARTESIANPOINT((0.,5.,0.));\n#74=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#73,$,$);\n"
        "#50=IFCMAPPEDITEM(#61,#74);\n";
    StepFixture f(records);
    GeometryRouter r;
    const auto box = probe_rect_opening(r, f.entity(50), Transform::identity(), f.decoder());
    ASSERT_TRUE(box);
    auto mesh = process_mapped_representation(r, f.entity(50), f.decoder());
    ASSERT_TRUE(mesh) << mesh.error().to_string();
    const voids::Bounds b = voids::mesh_bounds(*mesh);
    // A box is symmetric, so the middle of its mesh bounds is its centre whatever its turn. Mesh
    // positions are relative to mesh->origin, which is added back before comparing. The tolerance
    // is wider than in the other test because the positions are f32.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(box->centre[k], (b.min[k] + b.max[k]) / 2 + mesh->origin[k], 1e-5) << k;
    // Turned by 90 degrees about z: the profile's x runs along y.
    EXPECT_NEAR(std::fabs(box->axes[0][1]), 1.0, 1e-12);
}

}  // namespace
}  // namespace brisel::geometry
