// The element road: representation choice by label, the single-mesh and part-wise forms, their
// errors, placement of the result, and the item dispatch's far-coordinate shift.
#include <gtest/gtest.h>

#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::IfcType;
using testing::expect_box;
using testing::message_of;
using testing::StepFixture;

// Builds a representation directly from attribute values, with no STEP text behind it. The
// identifier sits at index 1 and the type at index 2, so swapping them would turn the label tests
// around. Items is an empty list, so no label result here can come from geometry.
DecodedEntity shape_rep(AttributeValue identifier, AttributeValue type) {
    return DecodedEntity(1, IfcType::IfcShapeRepresentation,
                         {AttributeValue::null(), std::move(identifier), std::move(type), AttributeValue::list({})});
}

// A type with visible text wins over the identifier, and acceptance is then judged on that one
// label alone.
TEST(RepresentationLabel, TypeFirstThenIdentifierAndExactAcceptance) {
    using V = AttributeValue;
    struct Case {
        V identifier, type;
        std::optional<std::string> label;
        bool accepted;
    };
    // A type of one space counts as blank, so the identifier "Body" is used. Text that is not
    // blank is kept as written: " Body" keeps its leading space and is then refused, as is "body",
    // because acceptance compares exactly and by case.
    const Case cases[] = {
        {V::string("Body"), V::null(), "Body", true},
        {V::string("Body"), V::string(" "), "Body", true},
        {V::string("Body"), V::string("SweptSolid"), "SweptSolid", true},
        {V::null(), V::string(" Body"), " Body", false},
        {V::null(), V::string("body"), "body", false},
        {V::string("Axis"), V::string("Curve2D"), "Curve2D", false},
        {V::null(), V::string("MappedRepresentation"), "MappedRepresentation", true},
        {V::null(), V::null(), std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto label = representation_label(shape_rep(c.identifier, c.type));
        EXPECT_EQ(label, c.label);
        // The last row has neither identifier nor type and yields no label, so its accepted column
        // is not read.
        if (label) {
            EXPECT_EQ(is_accepted_representation(*label), c.accepted) << *label;
        }
    }
    // One direct body is enough for true. An unlabelled representation does not count as one:
    // beside a mapped representation it still leaves the result false.
    EXPECT_TRUE(has_non_mapped_representation({shape_rep(V::null(), V::string("Body"))}));
    EXPECT_FALSE(has_non_mapped_representation(
        {shape_rep(V::null(), V::string("MappedRepresentation")), shape_rep(V::null(), V::null())}));
}

TEST(ProcessElement, RectangularWallIsTwelveTrianglesAtItsPlacement) {
    StepFixture f(testing::kWallRecords);
    GeometryRouter r;
    auto m = process_element(r, f.entity(15), f.decoder());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->triangle_count(), 12u);
    // Local x runs along world +y, local y along world -x.
    expect_box(*m, {9.8, 20, 3}, {10, 24, 6});
    ASSERT_TRUE(m->transform);
    ASSERT_TRUE(m->local_bounds);
    // Index 3 holds the extent along local x. The 4.0 is the same length that appears in world
    // space as y from 20 to 24, so these bounds are taken before placement.
    EXPECT_NEAR((*m->local_bounds)[3], 4.0, 1e-6);

    // The same records read as millimetres must scale the placement as well as the shape: y = 24
    // becomes 0.024. The box is then only 0.0002 wide in x, hence the tighter tolerance of 1e-8.
    GeometryRouter mm = GeometryRouter::with_unit_scale(0.001);
    auto small = process_element(mm, f.entity(15), f.decoder());
    ASSERT_TRUE(small);
    expect_box(*small, {0.0098, 0.02, 0.003}, {0.01, 0.024, 0.006}, 1e-8);
}

TEST(ProcessElement, RepresentationCasesAndErrors) {
    StepFixture f(std::string(testing::kWallRecords) +
                  "#20=IFCPOLYLINE((#1,#4));\n#21=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#12,#20));\n"
                  "#22=IFCPRODUCTDEFINITIONSHAPE($,$,(#21));\n#23=IFCWALL('h',$,$,$,$,#8,#22,$,$);\n"
                  "#24=IFCWALL('i',$,$,$,$,#8,$,$,$);\n#25=IFCSHAPEREPRESENTATION($,'Axis','Curve3D',(#20));\n"
                  "#26=IFCSHAPEREPRESENTATION($,'FootPrint','Curve2D',(#20));\n"
                  "#27=IFCPRODUCTDEFINITIONSHAPE($,$,(#25,#26));\n#28=IFCWALL('j',$,$,$,$,#8,#27,$,$);\n"
                  "#29=IFCWALL('k',$,$,$,$,#8,#13,$,$);\n#30=IFCWALL('l',$,$,$,$,#8);\n"
                  "#31=IFCSHAPEREPRESENTATION($,'Body','SweptSolid');\n#32=IFCPRODUCTDEFINITIONSHAPE($,$,(#31));\n"
                  "#33=IFCWALL('m',$,$,$,$,#8,#32,$,$);\n#34=IFCWALL('n',$,$,$,$,#8,'x',$,$);\n");
    GeometryRouter r;
    // Wall #23 lists a good solid, #12, and a bare polyline, #20. The single-mesh form fails as a
    // whole on the polyline instead of returning the solid alone.
    EXPECT_EQ(message_of(process_element(r, f.entity(23), f.decoder())),
              "Unsupported representation type: IfcPolyline");
    // The part-wise form leaves the polyline out and still succeeds, with one part that carries
    // the id of its source item.
    auto parts = process_element_parts(r, f.entity(23), f.decoder(), true);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].item_id, 12u);
    expect_box((*parts)[0].mesh, {9.8, 20, 3}, {10, 24, 6});

    // A null representation is a valid element without geometry: an empty mesh and no transform,
    // or an empty part list, but not an error.
    auto none = process_element(r, f.entity(24), f.decoder());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->positions.empty());
    EXPECT_FALSE(none->transform);
    auto no_parts = process_element_parts(r, f.entity(24), f.decoder(), true);
    ASSERT_TRUE(no_parts);
    EXPECT_TRUE(no_parts->empty());

    // Wall #28 has only curve representations, so there is nothing to mesh, yet the placement is
    // still recorded. That transform separates this case from the null representation above.
    auto axis_only = process_element(r, f.entity(28), f.decoder());
    ASSERT_TRUE(axis_only);
    EXPECT_TRUE(axis_only->positions.empty());
    EXPECT_TRUE(axis_only->transform);

    // Wall #29 refers to the shape representation directly, without the product definition shape
    // that should wrap it.
    EXPECT_EQ(message_of(process_element(r, f.entity(29), f.decoder())),
              "Expected IfcProductDefinitionShape, got IfcShapeRepresentation");
    // Wall #30 ends after its placement. An attribute that is absent is an error, unlike one that
    // is present and null as in #24.
    EXPECT_EQ(message_of(process_element(r, f.entity(30), f.decoder())), "Element #30 has no representation attribute");
    EXPECT_EQ(message_of(process_element(r, f.entity(33), f.decoder())), "IfcShapeRepresentation missing Items");
    // The string 'x' is neither null nor a reference, so the part-wise form reports an error here
    // instead of an empty list.
    EXPECT_EQ(message_of(process_element_parts(r, f.entity(34), f.decoder(), true)),
              "Failed to resolve representation");
}

TEST(ProcessElement, BodyPreferredOverMappedRepresentation) {
    StepFixture f(std::string(testing::kWallRecords) +
                  "#40=IFCREPRESENTATIONMAP(#2,#13);\n#41=IFCCARTESIANPOINT((100.,0.,0.));\n"
                  "#42=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#41,$,$);\n#43=IFCMAPPEDITEM(#40,#42);\n"
                  "#44=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#43));\n"
                  "#45=IFCPRODUCTDEFINITIONSHAPE($,$,(#44,#13));\n#46=IFCWALL('o',$,$,$,$,#8,#45,$,$);\n"
                  "#47=IFCPRODUCTDEFINITIONSHAPE($,$,(#44));\n#48=IFCWALL('p',$,$,$,$,#8,#47,$,$);\n");
    GeometryRouter r;
    auto body = process_element(r, f.entity(46), f.decoder());
    ASSERT_TRUE(body);
    // Wall #46 lists the mapped representation first and the direct body second. Twelve triangles
    // show that only the body was used; meshing both would double the solid.
    EXPECT_EQ(body->triangle_count(), 12u);
    expect_box(*body, {9.8, 20, 3}, {10, 24, 6});
    // With no direct body the mapped one is used. Its operator moves 100 along local x, which is
    // world y, so 20 to 24 becomes 120 to 124.
    auto mapped = process_element(r, f.entity(48), f.decoder());
    ASSERT_TRUE(mapped);
    expect_box(*mapped, {9.8, 120, 3}, {10, 124, 6});
    // A single mapped item: the element mesh carries its instance, placed at the element.
    ASSERT_TRUE(mapped->instance);
    // The source is the representation map #40, not the mapped item #43.
    EXPECT_EQ(mapped->instance->source, InstanceSource{40});
    EXPECT_EQ(mapped->instance->placement, mapped->transform);
}

TEST(ProcessItem, FarRawCoordinatesAreShiftedBeforeUnits) {
    struct Case {
        double scale;
        Vec3 first;
        Vec3 offset;
        bool shifted;
        Vec3 expected;  // metres
    };
    // The offset is in metres while the raw points are in file units. In the second row 2.5e6 m is
    // 2.5e9 mm, so x becomes 0, and z = 3e4 mm becomes 30 m. A near point stays put even with an
    // offset set, and a zero offset shifts nothing even for far points.
    const Case cases[] = {
        {1.0, {2.5e6, 1.2e6, 30}, {2.5e6, 1.2e6, 0}, true, {0, 0, 30}},
        {0.001, {2.5e9, 1.2e9, 3e4}, {2.5e6, 1.2e6, 0}, true, {0, 0, 30}},
        {1.0, {500, 200, 30}, {2.5e6, 1.2e6, 0}, false, {500, 200, 30}},
        {1.0, {2.5e6, 1.2e6, 30}, {0, 0, 0}, false, {2.5e6, 1.2e6, 30}},
    };
    for (const Case& c : cases) {
        char rec[256];
        std::snprintf(rec, sizeof rec,
                      "#1=IFCCARTESIANPOINTLIST3D(((%.1f,%.1f,%.1f)));\n#2=IFCTRIANGULATEDFACESET(#1,$,$,((1,1,1)),$);",
                      c.first[0], c.first[1], c.first[2]);
        StepFixture f(rec);
        GeometryRouter r = GeometryRouter::with_unit_scale(c.scale);
        r.set_origin_offset(c.offset);
        // The fixed triangle is in file units and starts at the same point as the record, so the
        // change seen in its first vertex comes from the dispatch.
        r.register_processor(std::make_unique<testing::FixedMeshProcessor>(
            std::vector<IfcType>{IfcType::IfcTriangulatedFaceSet},
            testing::triangle(c.first, add(c.first, {1, 0, 0}), add(c.first, {0, 1, 0}))));
        auto m = process_item(r, f.entity(2), f.decoder());
        ASSERT_TRUE(m);
        SCOPED_TRACE(c.first[0]);
        EXPECT_EQ(m->origin_shift_applied, c.shifted);
        const Vec3 v = testing::vertex(*m, 0);
        // The tolerance is 1e-3 up to a magnitude of 1e4 and grows from there. At 2.5e6 it is
        // 0.25, the spacing of 32-bit floats of that size.
        for (std::size_t a = 0; a < 3; ++a)
            EXPECT_NEAR(v[a], c.expected[a], 1e-3 * std::max(1.0, std::fabs(c.expected[a]) * 1e-4));
    }
}

}  // namespace
}  // namespace brisel::geometry
