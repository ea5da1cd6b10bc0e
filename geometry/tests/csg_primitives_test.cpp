// Blocks, spheres and CSG solids, including how a CSG solid's boolean failures are kept and how
// a cycle through CSG solids and booleans ends.
#include <cmath>

#include <gtest/gtest.h>

#include "geometry/processors/brep/csg_primitives.h"
#include "geometry/processors/brep/csg_solid.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::StepFixture;

// Two checks work together here. The loop compares each triangle's winding with the normals stored
// in the mesh, and the signed volume ties that winding to the outside of the box, since a box
// turned inside out with matching normals would pass the first check and give -24.
TEST(Block, TwoByThreeByFourBox) {
    StepFixture f("#1=IFCBLOCK($,2.,3.,4.);");
    auto m = process_block(f.entity(1), f.decoder());
    ASSERT_TRUE(m) << m.error();
    // Four vertices for each of the six faces: corners are not shared between faces, so each face
    // can keep its own flat normal.
    EXPECT_EQ(m->vertex_count(), 24u);
    EXPECT_EQ(m->triangle_count(), 12u);
    EXPECT_EQ(positions_bounds(m->positions), (std::array<float, 6>{0, 0, 0, 2, 3, 4}));
    double volume = 0;
    for (std::size_t t = 0; t < m->triangle_count(); ++t) {
        Vec3 c[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = m->indices[3 * t + static_cast<std::size_t>(k)];
            c[k] = {m->positions[3 * i], m->positions[3 * i + 1], m->positions[3 * i + 2]};
        }
        const Vec3 n = cross(sub(c[1], c[0]), sub(c[2], c[0]));
        const std::size_t v = m->indices[3 * t];
        const Vec3 vn = {m->normals[3 * v], m->normals[3 * v + 1], m->normals[3 * v + 2]};
        // The cross product n has twice the triangle's area as its length, so the dot product
        // equals length(n) when the stored normal has unit length and points the same way. Only
        // the first corner's normal is read.
        EXPECT_NEAR(dot(n, vn), length(n), 1e-9) << "triangle " << t;  // geometric normal = vertex normal
        // Signed volume of the tetrahedron from the origin to the triangle. The three faces
        // through the origin add 0; the other three add 8 each, for example x = 2 with area 12
        // gives 2 * 12 / 3, which makes 24.
        volume += dot(c[0], cross(c[1], c[2])) / 6.0;
    }
    EXPECT_NEAR(volume, 24.0, 1e-9);
}

TEST(Block, PlacementAndErrors) {
    // #2 and #3 share the point (10, 0, 0), but only #2 is a 3D placement. #77 is never defined,
    // so using it forces a lookup error. #18 mixes a real, a typed measure and an integer to show
    // that all three are read as lengths.
    StepFixture f(
        "#1=IFCCARTESIANPOINT((10.,0.,0.));#2=IFCAXIS2PLACEMENT3D(#1,$,$);#3=IFCAXIS2PLACEMENT2D(#1,$);\n"
        "#10=IFCBLOCK(#2,1.,1.,1.);#11=IFCBLOCK(#3,1.,1.,1.);#12=IFCBLOCK($,2.,-1.,4.);"
        "#13=IFCBLOCK($,2.,-1.);#14=IFCBLOCK($,$,1.,1.);#15=IFCBLOCK($,1.,1.,0.);#16=IFCBLOCK(#77,1.,1.,1.);"
        "#17=IFCBLOCK(#77,-1.,1.,1.);#18=IFCBLOCK($,1.5,IFCPOSITIVELENGTHMEASURE(-0.25),7);");
    auto placed = process_block(f.entity(10), f.decoder());
    ASSERT_TRUE(placed);
    EXPECT_EQ(positions_bounds(placed->positions), (std::array<float, 6>{10, 0, 0, 11, 1, 1}));
    // A 2D placement is neither applied nor reported: the block stays at the origin instead of
    // starting at x = 10.
    auto ignored = process_block(f.entity(11), f.decoder());
    ASSERT_TRUE(ignored);
    EXPECT_EQ(positions_bounds(ignored->positions), (std::array<float, 6>{0, 0, 0, 1, 1, 1}));
    struct Case {
        std::uint32_t id;
        const char* message;
    };
    // Several entities are wrong in two ways, to pin the order of the checks. #13 has a negative
    // YLength and no ZLength, and the missing one is reported; #17 has a negative XLength and a
    // dangling placement, and the length is reported.
    const Case cases[] = {
        {12, "IfcBlock requires finite positive lengths, got (2, -1, 4)"},
        {13, "IfcBlock missing ZLength"},  // presence before values
        {14, "IfcBlock missing XLength"},
        {15, "IfcBlock requires finite positive lengths, got (1, 1, 0)"},
        {16, "Parse error at position 0: Entity #77 not found"},
        {17, "IfcBlock requires finite positive lengths, got (-1, 1, 1)"},  // lengths before placement
        {18, "IfcBlock requires finite positive lengths, got (1.5, -0.25, 7)"},
    };
    for (const Case& c : cases) EXPECT_EQ(message_of(process_block(f.entity(c.id), f.decoder())), c.message) << c.id;
}

TEST(Sphere, RingsFollowTheDetailLevel) {
    StepFixture f("#1=IFCSPHERE($,1.);#2=IFCSPHERE($,0.);#3=IFCSPHERE($);#4=IFCSPHERE($,-2.5);");
    struct Case {
        DetailLevel level;
        std::size_t vertices, triangles;
    };
    // The counts fit a grid of (stacks + 1) * (segments + 1) vertices, with one triangle per
    // segment in the two pole rows and two elsewhere. Medium: 16 stacks and 24 segments give 17 *
    // 25 vertices and 2 * 24 * 15 = 720 triangles.
    const Case cases[] = {
        {DetailLevel::Medium, 17 * 25, 720},
        {DetailLevel::Lowest, 5 * 7, 36},
        {DetailLevel::Highest, 65 * 97, 2 * 96 * 63},
    };
    for (const Case& c : cases) {
        auto m = process_sphere(f.entity(1), f.decoder(), c.level);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->vertex_count(), c.vertices);
        EXPECT_EQ(m->triangle_count(), c.triangles);
        // Every triangle winds outward: its normal points away from the centre.
        for (std::size_t t = 0; t < m->triangle_count(); ++t) {
            Vec3 p[3];
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = m->indices[3 * t + static_cast<std::size_t>(k)];
                p[k] = {m->positions[3 * i], m->positions[3 * i + 1], m->positions[3 * i + 2]};
            }
            // The sum of the corners is three times the centroid, which is enough as only the sign
            // matters, and the sphere is centred on the origin. The strict comparison also rejects
            // triangles without area, such as collapsed ones at the poles.
            ASSERT_GT(dot(cross(sub(p[1], p[0]), sub(p[2], p[0])), add(add(p[0], p[1]), p[2])), 0.0) << t;
        }
    }
    EXPECT_EQ(message_of(process_sphere(f.entity(2), f.decoder(), DetailLevel::Medium)),
              "IfcSphere requires finite positive radius, got 0");
    EXPECT_EQ(message_of(process_sphere(f.entity(3), f.decoder(), DetailLevel::Medium)), "IfcSphere missing Radius");
    EXPECT_EQ(message_of(process_sphere(f.entity(4), f.decoder(), DetailLevel::Medium)),
              "IfcSphere requires finite positive radius, got -2.5");
}

TEST(CsgSolid, RootDispatchAndErrors) {
    StepFixture f(
        "#1=IFCBLOCK($,1.,2.,3.);#2=IFCSPHERE($,1.);#3=IFCRIGHTCIRCULARCYLINDER($,1.,1.);\n"
        "#10=IFCCSGSOLID(#1);#11=IFCCSGSOLID(#2);#12=IFCCSGSOLID(#3);#13=IFCCSGSOLID($);#14=IFCCSGSOLID();"
        "#15=IFCCSGSOLID(#10);#16=IFCCSGSOLID(#99);");
    const CsgSolidProcessor p;
    std::vector<csg::CsgFailure> failures;
    // All runs append to the same failures list, so the check at the end covers every case above
    // it.
    const auto run = [&](std::uint32_t id) {
        return p.process_recording(f.entity(id), f.decoder(), DetailLevel::Lowest, failures);
    };
    auto block = run(10);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->triangle_count(), 12u);
    auto sphere = run(11);
    ASSERT_TRUE(sphere);
    EXPECT_EQ(sphere->triangle_count(), 36u);  // the call's detail level reaches the sphere
    EXPECT_EQ(message_of(run(12)), "Unsupported IfcCsgSolid TreeRootExpression: IfcRightCircularCylinder");
    // An explicit $ and an absent attribute get different messages: #13 is unresolved, #14 below
    // is missing.
    EXPECT_EQ(message_of(run(13)), "IfcCsgSolid TreeRootExpression unresolved");
    EXPECT_EQ(message_of(run(14)), "IfcCsgSolid missing TreeRootExpression");
    EXPECT_EQ(message_of(run(15)),
              "IfcCsgSolid TreeRootExpression must be IfcBooleanResult or IfcCsgPrimitive3D, not another IfcCsgSolid "
              "(spec violation)");
    EXPECT_EQ(message_of(run(16)), "Parse error at position 0: Entity #99 not found");
    // Errors in the root expression come back through the result alone; the list is for failures
    // of the boolean evaluation.
    EXPECT_TRUE(failures.empty());
}

TEST(CsgSolid, BooleanTreesAreEvaluatedWithoutFailures) {
    // The block spans 0 to 2 on each axis and the sphere is centred on its corner at the origin,
    // so they overlap in one octant. #4 takes the boolean #3 as its first operand, which makes #11
    // a nested tree.
    StepFixture f(
        "#1=IFCBLOCK($,2.,2.,2.);#2=IFCSPHERE($,1.);\n"
        "#3=IFCBOOLEANRESULT(.DIFFERENCE.,#1,#2);#4=IFCBOOLEANRESULT(.UNION.,#3,#2);\n"
        "#10=IFCCSGSOLID(#3);#11=IFCCSGSOLID(#4);");
    const CsgSolidProcessor p;
    std::vector<csg::CsgFailure> failures;
    auto diff = p.process_recording(f.entity(10), f.decoder(), DetailLevel::Lowest, failures);
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_GT(diff->triangle_count(), 12u);  // the block with the sphere's octant taken out
    EXPECT_TRUE(failures.empty());

    auto uni = p.process_recording(f.entity(11), f.decoder(), DetailLevel::Lowest, failures);
    ASSERT_TRUE(uni);
    EXPECT_GT(uni->triangle_count(), 12u);  // the block with the sphere's octant put back
    EXPECT_TRUE(failures.empty());
}

// Following #3 leads to #2 and back to #3. The depth has to be carried through the CSG solid: if
// each solid started again from zero, the limit would never be reached and the recursion would not
// end.
TEST(CsgSolid, CycleThroughBooleansEndsAtTheNestingLimit) {
    // The boolean's first operand is the CSG solid that holds it.
    StepFixture f("#1=IFCBLOCK($,1.,1.,1.);#2=IFCBOOLEANRESULT(.DIFFERENCE.,#3,#1);#3=IFCCSGSOLID(#2);");
    CsgSolidProcessor p;
    auto m = p.process(f.entity(3), f.decoder(), core::ProcessorRegistry(), DetailLevel::Medium);
    EXPECT_EQ(message_of(m), "Boolean nesting depth 11 exceeds limit 10");
}

}  // namespace
}  // namespace brisel::geometry
