// Material layer slicing: the thin-layer merge, the refusal codes, slicing along the layer
// interfaces, and the plane clip it is built on.
#include <gtest/gtest.h>

#include "geometry/csg/clip_plane.h"
#include "geometry/router/element.h"
#include "geometry/router/layers.h"
#include "geometry/router/router.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"
#include "geometry/tests/trace_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

// Layers are pairs of thickness and material id. The merged thickness is the sum and the id is
// that of the thicker layer, so the total thickness of the wall is kept.
TEST(MergeThinLayers, ThinLayersJoinTheirThickerNeighbour) {
    struct Case {
        Layers in;
        double scale;
        Layers out;
    };
    // In the first case 0.001 lies between 0.1 and 0.2 and joins the latter, giving 0.201 with id
    // 3; the second is its mirror image. A thin layer at either end has one neighbour to join. The
    // scale is applied to the results too: 100 and 1 at 0.001 become 0.1 and 0.001, and merge to
    // 0.101.
    const Case cases[] = {
        {{{0.1, 1}, {0.001, 2}, {0.2, 3}}, 1.0, {{0.1, 1}, {0.201, 3}}},
        {{{0.2, 1}, {0.001, 2}, {0.1, 3}}, 1.0, {{0.201, 1}, {0.1, 3}}},
        {{{0.0015, 1}, {0.1, 2}}, 1.0, {{0.1015, 2}}},
        {{{100, 1}, {1, 2}}, 0.001, {{0.101, 1}}},
        {{{0.1, 1}, {0.2, 2}}, 1.0, {{0.1, 1}, {0.2, 2}}},
    };
    for (const Case& c : cases) {
        const Layers got = merge_thin_layers(c.in, c.scale);
        ASSERT_EQ(got.size(), c.out.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Thicknesses are sums of decimal fractions that doubles cannot hold exactly, so they
            // get a tolerance; the ids must match exactly.
            EXPECT_NEAR(got[i].first, c.out[i].first, 1e-12);
            EXPECT_EQ(got[i].second, c.out[i].second);
        }
    }
}

TEST(ClipMeshByPlane, KeepsTheFrontSideAndSplitsStraddlingTriangles) {
    Mesh m = testing::triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
    csg::CsgContext ctx;
    // The plane x = 1 cuts the long edge x + y = 2 at (1,1). In front remains the triangle (1,0),
    // (2,0), (1,1), and flipping the normal below keeps the other side, the quad (0,0), (1,0),
    // (1,1), (0,2).
    const Mesh front = csg::clip_mesh_by_plane(ctx, m, {1, 0, 0}, {1, 0, 0});
    ASSERT_EQ(front.triangle_count(), 1u);
    testing::expect_box(front, {1, 0, 0}, {2, 1, 0});
    const Mesh back = csg::clip_mesh_by_plane(ctx, m, {1, 0, 0}, {-1, 0, 0});
    EXPECT_EQ(back.triangle_count(), 2u);  // a quad
    // Planes that miss the triangle: wholly behind gives an empty mesh, wholly in front gives the
    // one triangle unsplit.
    EXPECT_EQ(csg::clip_mesh_by_plane(ctx, m, {5, 0, 0}, {1, 0, 0}).triangle_count(), 0u);
    EXPECT_EQ(csg::clip_mesh_by_plane(ctx, m, {-5, 0, 0}, {1, 0, 0}).triangle_count(), 1u);
    // Vertices made on the cut need normals as well, here the +z of the flat triangle.
    for (std::size_t v = 0; v < back.vertex_count(); ++v) EXPECT_EQ(back.normals[3 * v + 2], 1.0f);
}

// A wall 4 m long, 0.4 m thick along its placement's y, 3 m high, with one extruded body.
std::string layered_wall(const std::string& position) {
    // The profile is centred at (2,0.2), so the solid spans x from 0 to 4 and y from 0 to 0.4. The
    // argument becomes the solid's own position: $ for none, #2 for one at the origin, #21 for one
    // raised by 0.001 in z.
    return "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
           "#5=IFCDIRECTION((0.,0.,1.));\n#9=IFCCARTESIANPOINT((2.,0.2));\n#10=IFCAXIS2PLACEMENT2D(#9,$);\n"
           "#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,#10,4.,0.4);\n#12=IFCEXTRUDEDAREASOLID(#11," +
           position +
           ",#5,3.);\n"
           "#13=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#12));\n#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n"
           "#15=IFCWALL('g',$,$,$,$,#3,#14,$,$);\n#20=IFCCARTESIANPOINT((0.,0.,0.001));\n#21=IFCAXIS2PLACEMENT3D(#20,$,"
           "$);\n";
}

// The table is keyed by element id, and 15 is the wall of layered_wall.
GeometryRouter router_with(MaterialLayerUsage usage) {
    auto table = std::make_shared<MaterialLayerTable>();
    (*table)[15] = std::move(usage);
    GeometryRouter r;
    r.set_material_layers(table);
    return r;
}

// The thicknesses add up to 0.4, the full depth of the wall, and the ids 101 to 103 return as the
// item ids of the sliced parts.
MaterialLayerUsage three_layers(double sense) { return {{{0.1, 101}, {0.2, 102}, {0.1, 103}}, sense, 0.0, 1}; }

TEST(SliceMaterialLayers, SlicesAlongLayerInterfaces) {
    // An absent position and one at the origin both count as unshifted, so both must be sliced.
    for (const std::string position : {"$", "#2"}) {
        StepFixture f(layered_wall(position));
        GeometryRouter r = router_with(three_layers(1.0));
        // Nothing is written while no one traces; the outcome is an event.
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(process_element_parts(r, f.entity(15), f.decoder(), true));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // The log has to exist before the run it records; the run above was made without one to
        // show that stderr stays empty.
        const testing::EventLog log;
        auto parts = process_element_parts(r, f.entity(15), f.decoder(), true);
        ASSERT_TRUE(parts) << parts.error();
        ASSERT_EQ(parts->size(), 3u);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ferrune_geometry::router::layers: material layers: sliced "
                                                        "into layer sub-meshes element=15 parts=3"});
        // Running sums of the thicknesses 0.1, 0.2 and 0.1, measured from y = 0.
        const double bounds[4] = {0, 0.1, 0.3, 0.4};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ((*parts)[i].item_id, 101 + i);
            const testing::Box b = testing::bounds_of((*parts)[i].mesh);
            EXPECT_NEAR(b.min[1], bounds[i], 1e-6);
            EXPECT_NEAR(b.max[1], bounds[i + 1], 1e-6);
        }
        ASSERT_FALSE(r.diagnostics().skip_reasons.empty());
        // The router has processed the wall twice by now, so the last entry is the one read.
        EXPECT_EQ(r.diagnostics().skip_reasons.back(), (std::pair<std::uint32_t, std::string_view>{15, "ok:sliced"}));
    }
}

TEST(SliceMaterialLayers, RefusalsRecordTheirCodeAndKeepTheSolid) {
    struct Case {
        std::string position;
        MaterialLayerUsage usage;
        std::string_view code;
        std::string line;
    };
    // With sense -1 the layers run toward negative y, away from the solid at 0 to 0.4, so the cuts
    // leave a single piece. The 0.0015 layer merges into the 0.4 one before any cutting. An empty
    // line means that the refusal records its code without sending an event.
    const Case cases[] = {
        {"#2", three_layers(-1.0), "skip:cut-produced-<2",
         "ferrune_geometry::router::layers: material layers: fewer than 2 sub-meshes, the single solid kept "
         "element=15 parts=1"},
        {"#2", {{{0.4, 101}}, 1.0, 0.0, 1}, "skip:fewer-than-2-layers", ""},
        {"#2", {{{0.0015, 101}, {0.4, 102}}, 1.0, 0.0, 1}, "skip:thin-layers-collapsed-to-1", ""},
        {"#21", three_layers(1.0), "skip:not-single-unshifted-item", ""},
    };
    for (const Case& c : cases) {
        StepFixture f(layered_wall(c.position));
        GeometryRouter r = router_with(c.usage);
        const testing::EventLog log;
        auto parts = process_element_parts(r, f.entity(15), f.decoder(), true);
        const std::vector<std::string> events = log.lines();
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->size(), 1u) << c.code;
        // The kept solid has its own id, 12, and not the id of a material.
        EXPECT_EQ((*parts)[0].item_id, 12u);
        ASSERT_EQ(r.diagnostics().skip_reasons.size(), 1u) << c.code;
        EXPECT_EQ(r.diagnostics().skip_reasons[0].second, c.code);
        EXPECT_EQ(events, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    // A boolean whose first operand is itself must end, not recurse.
    StepFixture loop(layered_wall("#2") + "#30=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#30,#12);\n");
    EXPECT_FALSE(is_unshifted_solid(loop.entity(30), loop.decoder()));

    StepFixture f(layered_wall("#2"));
    GeometryRouter no_table;
    // Without a table there is no layer usage to refuse, so no code is recorded, unlike the
    // refusals above.
    ASSERT_TRUE(process_element_parts(no_table, f.entity(15), f.decoder(), true));
    EXPECT_TRUE(no_table.diagnostics().skip_reasons.empty());
}

}  // namespace
}  // namespace brisel::geometry
