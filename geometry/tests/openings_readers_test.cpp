// Readers for the openings code: body items, per-item placed meshes and boxes with extrusion
// directions (in the same frame as the meshes, also for far items), and the host road with voids.
#include <gtest/gtest.h>

#include "geometry/router/diagnostics.h"
#include "geometry/router/router.h"
#include "geometry/voids/readers/openings.h"
#include "geometry/voids/with_voids.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using core::IfcType;
using testing::StepFixture;

// Every opening here shares the extrusion #12: a unit square centred on (0.5, 0.5), extruded by 2.
// Its position #7 has x as the axis and z as the reference direction, so the local z extrusion
// runs along world x. The openings differ in representation: #15 has a plain body, #16 has none,
// #24 has an axis curve plus an unlabelled body, #27 labels the solid as Tessellation, and #33
// wraps it in a boolean.
constexpr const char* kOpenings =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
    "#5=IFCDIRECTION((0.,0.,1.));\n#6=IFCDIRECTION((1.,0.,0.));\n#7=IFCAXIS2PLACEMENT3D(#1,#6,#5);\n"
    "#9=IFCCARTESIANPOINT((0.5,0.5));\n#10=IFCAXIS2PLACEMENT2D(#9,$);\n#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,#10,1.,1.);"
    "\n"
    "#12=IFCEXTRUDEDAREASOLID(#11,#7,#5,2.);\n#13=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#12));\n"
    "#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n#15=IFCOPENINGELEMENT('o',$,$,$,$,#3,#14,$,$);\n"
    "#16=IFCOPENINGELEMENT('n',$,$,$,$,#3,$,$,$);\n"
    "#20=IFCPOLYLINE((#1,#9));\n#21=IFCSHAPEREPRESENTATION($,'Axis','Curve2D',(#20));\n"
    "#22=IFCSHAPEREPRESENTATION($,$,$,(#12));\n#23=IFCPRODUCTDEFINITIONSHAPE($,$,(#21,#22));\n"
    "#24=IFCOPENINGELEMENT('u',$,$,$,$,#3,#23,$,$);\n"
    "#25=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#12));\n#26=IFCPRODUCTDEFINITIONSHAPE($,$,(#25));\n"
    "#27=IFCOPENINGELEMENT('t',$,$,$,$,#3,#26,$,$);\n"
    "#34=IFCEXTRUDEDAREASOLID(#11,#7,#5,1.);\n#30=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#12,#34);\n#31="
    "IFCSHAPEREPRESENTATION($,'Body','Clipping',(#30));\n"
    "#32=IFCPRODUCTDEFINITIONSHAPE($,$,(#31));\n#33=IFCOPENINGELEMENT('c',$,$,$,$,#3,#32,$,$);\n";

TEST(OpeningItemBoxes, ExtrusionDirectionThroughPositionAndBooleans) {
    StepFixture f(kOpenings);
    GeometryRouter r;
    auto boxes = opening_item_boxes(r, f.entity(15), f.decoder());
    ASSERT_TRUE(boxes) << boxes.error();
    ASSERT_EQ(boxes->size(), 1u);
    ASSERT_TRUE((*boxes)[0].direction);
    // The record's direction is (0, 0, 1) in the solid's own frame. It has to pass through
    // position #7 to come out as (1, 0, 0); returning the raw value would fail here.
    EXPECT_NEAR((*(*boxes)[0].direction)[0], 1.0, 1e-12);
    EXPECT_NEAR((*boxes)[0].max[0], 2.0, 1e-6);  // extruded 2 along x

    // Booleans are walked to their first operand for the direction.
    auto clipped = opening_item_boxes(r, f.entity(33), f.decoder());
    ASSERT_TRUE(clipped);
    ASSERT_EQ(clipped->size(), 1u);
    ASSERT_TRUE((*clipped)[0].direction);
    EXPECT_NEAR((*(*clipped)[0].direction)[0], 1.0, 1e-12);
    EXPECT_FALSE(find_body_items(f.entity(27), f.decoder()));   // Tessellation is not a body label here
    EXPECT_TRUE(probe_host_box(r, f.entity(15), f.decoder()));  // one rectangle extrusion
}

TEST(OpeningItemMeshes, RepresentationChoice) {
    StepFixture f(kOpenings);
    GeometryRouter r;
    // A missing representation is not an error. Both readers succeed with an empty list, so
    // callers must tell "no items" apart from a failed read.
    auto none = opening_item_meshes(r, f.entity(16), f.decoder());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto boxes = opening_item_boxes(r, f.entity(16), f.decoder());
    ASSERT_TRUE(boxes);
    EXPECT_TRUE(boxes->empty());
    auto unlabelled = opening_item_meshes(r, f.entity(24), f.decoder());
    ASSERT_TRUE(unlabelled);
    EXPECT_EQ(unlabelled->size(), 1u);  // Axis skipped, the unlabelled body used
}

TEST(OpeningItemBoxes, FarItemsShareTheFrameOfTheirMeshes) {
    const std::string records =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#4=IFCCARTESIANPOINT((10.,20.,0.));\n#5=IFCDIRECTION((0.,0.,1.));\n"
        "#6=IFCDIRECTION((0.,1.,0.));\n#7=IFCAXIS2PLACEMENT3D(#4,#5,#6);\n#8=IFCLOCALPLACEMENT($,#7);\n"
        "#40=IFCCARTESIANPOINTLIST3D(((2.0E5,-5.0E5,3.)));\n#41=IFCTRIANGULATEDFACESET(#40,$,$,((1,1,1)),$);\n"
        "#42=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#41));\n#43=IFCPRODUCTDEFINITIONSHAPE($,$,(#42));\n"
        "#44=IFCOPENINGELEMENT('f',$,$,$,$,#8,#43,$,$);\n";
    StepFixture f(records);
    GeometryRouter r;
    r.set_origin_offset({500000, 200000, 0});
    // Worked through for the first corner: the placement turns (x, y) into (-y + 10, x + 20), so p
    // lands on (500010, 200020, 3), and removing the offset leaves (10, 20, 3). The third corner
    // lies one further along local y, which the rotation turns into -x. That puts it at x = 9 and
    // gives the smallest x checked below.
    const Vec3 p{2.0e5, -5.0e5, 3};
    // This processor supplies the mesh for item #41. The record itself lists a single point used
    // three times, which has no extent to compare, whereas the supplied triangle spans one unit on
    // each axis.
    r.register_processor(
        std::make_unique<testing::FixedMeshProcessor>(std::vector<IfcType>{IfcType::IfcTriangulatedFaceSet},
                                                      testing::triangle(p, add(p, {1, 0, 0}), add(p, {0, 1, 1}))));
    // The representation is labelled Tessellation, which find_body_items declines for opening 27,
    // but these two readers accept it and return one item each.
    auto meshes = opening_item_meshes(r, f.entity(44), f.decoder());
    auto boxes = opening_item_boxes(r, f.entity(44), f.decoder());
    ASSERT_TRUE(meshes && boxes);
    ASSERT_EQ(meshes->size(), 1u);
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_TRUE((*meshes)[0].origin_shift_applied);
    const testing::Box mb = testing::bounds_of((*meshes)[0]);
    // Boxes and meshes must agree after both placement and shift. A box left in unshifted
    // coordinates would be off by 500000 in x and 200000 in y.
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR((*boxes)[0].min[a], mb.min[a], 1e-6) << a;
        EXPECT_NEAR((*boxes)[0].max[a], mb.max[a], 1e-6) << a;
    }
    // Placed at (10 + 5e5, 20 + 2e5, 3) in world terms.
    EXPECT_NEAR(mb.min[0], 10 - 1, 1e-6);
    EXPECT_NEAR(mb.min[1], 20, 1e-6);
}

TEST(RouterDiagnostics, CountersRecordsAndTakers) {
    GeometryRouter r;
    record_rect_fast_counters(r, {1, 2, 3, 4, 5, 6, 7, 8});
    // Recording adds to the counters field by field, so two equal records double each value.
    // Taking them returns the sums and resets them, which is why the second take yields a default
    // value.
    record_rect_fast_counters(r, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(take_rect_fast_counters(r), (RectFastCounters{2, 4, 6, 8, 10, 12, 14, 16}));
    EXPECT_EQ(take_rect_fast_counters(r), RectFastCounters{});
    EXPECT_TRUE(flush_thread_diagnostics(r).empty());

    record_host_diagnostic(r, 9, 100, 80, 2, {0, 0, 0, 1, 1, 1});
    // The label is set between two records for host 9 to show what a repeat record does: triangle
    // counts, cutter count and bounds are replaced by the later values (50, 40, 3 and a largest x
    // of 2), while the failure label already stored is kept. The entry is updated in place and not
    // rebuilt.
    r.diagnostics().host_diagnostics[9].first_failure_label = "EmptyOperand";
    record_host_diagnostic(r, 9, 50, 40, 3, {0, 0, 0, 2, 2, 2});
    const HostDiagnostics hosts = take_host_diagnostics(r);
    ASSERT_EQ(hosts.size(), 1u);
    const HostDiagnostic& h = hosts.at(9);
    EXPECT_EQ(h.host_triangles, 50u);
    EXPECT_EQ(h.result_triangles, 40u);
    EXPECT_EQ(h.cutter_count, 3u);
    EXPECT_EQ((*h.bounds)[3], 2.0f);
    EXPECT_EQ(h.first_failure_label, "EmptyOperand");
    EXPECT_TRUE(take_host_diagnostics(r).empty());

    flag_element(r, 4);
    EXPECT_TRUE(is_element_flagged(r, 4));
    EXPECT_FALSE(is_element_flagged(r, 5));
}

TEST(ProcessElementWithVoids, HostsOutsideTheTableAreNotMeshed) {
    StepFixture f{std::string(testing::kWallRecords)};
    // Ownership passes to the router on registration. The raw pointer is kept to read the call
    // count, so it may be used no longer than the router lives.
    auto* counting = new testing::FixedMeshProcessor({IfcType::IfcExtrudedAreaSolid},
                                                     testing::triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    GeometryRouter r;
    r.register_processor(std::unique_ptr<GeometryProcessor>(counting));
    // With an empty table, element 15 is not a host: the call succeeds with no meshes, and the
    // zero call count shows that the solid was not even built.
    auto none = process_element_with_voids(r, f.entity(15), f.decoder(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(counting->calls, 0);
    // The table maps a host id to its opening ids. Once 15 is a key, the same element yields one
    // mesh from a single processor call.
    auto hosted = process_element_with_voids(r, f.entity(15), f.decoder(), {{15, {99}}});
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->size(), 1u);
    EXPECT_EQ(counting->calls, 1);
}

}  // namespace
}  // namespace brisel::geometry
