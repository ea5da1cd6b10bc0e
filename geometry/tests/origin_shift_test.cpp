// The model origin shift: median of sampled placements, the far thresholds, and the fall-back to
// the file's point bounds (in metres, whatever the model unit).
#include <gtest/gtest.h>

#include "geometry/router/router.h"
#include "geometry/router/origin_shift.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

TEST(MedianTranslation, PerAxisUpperMedianAndStrictThreshold) {
    struct Case {
        std::vector<Vec3> points;
        Vec3 expected;
    };
    const Case cases[] = {
        {{{50000, 60000, 0}, {50010, 60005, 0}, {50020, 60010, 3}}, {50010, 60005, 0}},
        {{{1, 5, 0}, {2, 6, 0}, {30000, 7, 0}, {40000, 8, 0}}, {30000, 7, 0}},
        {{{10000, 10000, 10000}}, {0, 0, 0}},
        {{}, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(median_translation(c.points), c.expected);
}

std::vector<ElementRecord> records_of(core::EntityDecoder& dec, std::initializer_list<std::uint32_t> ids) {
    std::vector<ElementRecord> out;
    for (std::uint32_t id : ids) {
        const auto span = dec.span_of(id);
        out.push_back({id, span->start, span->end});
    }
    return out;
}

constexpr const char* kBody =
    "#90=IFCCARTESIANPOINT((0.,0.,0.));\n#91=IFCAXIS2PLACEMENT3D(#90,$,$);\n#92=IFCDIRECTION((0.,0.,1.));\n"
    "#93=IFCCIRCLEPROFILEDEF(.AREA.,$,$,1.);\n#94=IFCEXTRUDEDAREASOLID(#93,#91,#92,1.);\n"
    "#95=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#94));\n#96=IFCPRODUCTDEFINITIONSHAPE($,$,(#95));\n";

TEST(ComputeModelOrigin, MedianOfFarPlacements) {
    StepFixture f(
        std::string(kBody) +
        "#1=IFCCARTESIANPOINT((50000.,60000.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
        "#4=IFCCARTESIANPOINT((50020.,60010.,3.));\n#5=IFCAXIS2PLACEMENT3D(#4,$,$);\n#6=IFCLOCALPLACEMENT($,#5);\n"
        "#10=IFCWALL('a',$,$,$,$,#3,#96,$,$);\n#11=IFCWALL('b',$,$,$,$,#6,#96,$,$);\n"
        "#12=IFCWALL('c',$,$,$,$,#6,$,$,$);\n#13=IFCWALL('d',$,$,$,$,#6,#96,$,$);\n");
    GeometryRouter r;
    const auto elements = records_of(f.decoder(), {10, 11, 12, 13});
    EXPECT_EQ(sample_placement_translations(elements, r, f.decoder()).size(), 3u);  // #12 has no representation
    EXPECT_EQ(compute_model_origin(r, elements, f.decoder(), ""), (Vec3{50020, 60010, 3}));
}

// Elements placed at the origin whose geometry is stored in map coordinates: the sample is the
// item's first stored vertex through the placement, so the shift still follows the geometry.
TEST(ComputeModelOrigin, OriginPlacementsSampleTheirStoredVertices) {
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
        "#20=IFCCARTESIANPOINT((2.5E6,1.2E6,0.));\n#21=IFCCARTESIANPOINT((2.5E6,1.2E6,1.));\n"
        "#22=IFCCARTESIANPOINT((2.5E6,1.20001E6,0.));\n#23=IFCPOLYLOOP((#20,#21,#22));\n"
        "#24=IFCFACEOUTERBOUND(#23,.T.);\n#25=IFCFACE((#24));\n#26=IFCCLOSEDSHELL((#25));\n#27=IFCFACETEDBREP(#26);\n"
        "#28=IFCSHAPEREPRESENTATION($,'Body','Brep',(#27));\n#29=IFCPRODUCTDEFINITIONSHAPE($,$,(#28));\n"
        "#30=IFCCARTESIANPOINTLIST3D(((7.0E5,5.2E6,12.)));\n#31=IFCTRIANGULATEDFACESET(#30,$,$,((1,1,1)),$);\n"
        "#32=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#31));\n#33=IFCPRODUCTDEFINITIONSHAPE($,$,(#32));\n"
        // Near the origin, no stored vertex and only a Surface3D body: no sample at all.
        "#40=IFCCARTESIANPOINT((1.,2.,3.));\n#43=IFCPOLYLINE((#40,#1));\n#41=IFCSHAPEREPRESENTATION($,'Body','"
        "Surface3D',(#43));\n"
        "#42=IFCPRODUCTDEFINITIONSHAPE($,$,(#41));\n"
        "#10=IFCWALL('a',$,$,$,$,#3,#29,$,$);\n#11=IFCWALL('b',$,$,$,$,#3,#33,$,$);\n"
        "#12=IFCWALL('c',$,$,$,$,#3,#42,$,$);\n");
    GeometryRouter r;
    const auto elements = records_of(f.decoder(), {10, 11, 12});
    const auto s = sample_placement_translations(elements, r, f.decoder());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (Vec3{2.5e6, 1.2e6, 0}));
    EXPECT_EQ(s[1], (Vec3{7.0e5, 5.2e6, 12}));
    EXPECT_EQ(compute_model_origin(r, elements, f.decoder(), ""), (Vec3{2.5e6, 5.2e6, 12}));
}

// Geometry moved out by its mapping: the sample is the map's first stored vertex (or the map's
// own origin when it stores none) through MappingOrigin and MappingTarget, also through a map
// nested in a map; maps that map each other end without a sample of their own.
TEST(ComputeModelOrigin, MappedItemsAreSampledThroughTheirMapping) {
    StepFixture f(
        std::string(kBody) +
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
        // A face set stored near the map's origin, the map placed 10 up, mapped far out.
        "#20=IFCCARTESIANPOINTLIST3D(((1.,2.,3.)));\n#21=IFCTRIANGULATEDFACESET(#20,$,$,((1,1,1)),$);\n"
        "#22=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#21));\n#23=IFCCARTESIANPOINT((0.,0.,10.));\n"
        "#24=IFCAXIS2PLACEMENT3D(#23,$,$);\n#25=IFCREPRESENTATIONMAP(#24,#22);\n"
        "#26=IFCCARTESIANPOINT((2.4E7,6.9E6,130.));\n#27=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#26,$,$);\n"
        "#28=IFCMAPPEDITEM(#25,#27);\n#29=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#28));\n"
        "#30=IFCPRODUCTDEFINITIONSHAPE($,$,(#29));\n"
        // An extrusion (no stored vertex) in a map, reached through a second map.
        "#40=IFCREPRESENTATIONMAP(#2,#95);\n#41=IFCMAPPEDITEM(#40,$);\n"
        "#42=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#41));\n#43=IFCREPRESENTATIONMAP(#2,#42);\n"
        "#44=IFCCARTESIANPOINT((5.E5,4.E6,0.));\n#45=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#44,$,$);\n"
        "#46=IFCMAPPEDITEM(#43,#45);\n#47=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#46));\n"
        "#48=IFCPRODUCTDEFINITIONSHAPE($,$,(#47));\n"
        // Two maps mapping each other.
        "#60=IFCREPRESENTATIONMAP(#2,#63);\n#61=IFCMAPPEDITEM(#60,$);\n"
        "#62=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#61));\n#63=IFCSHAPEREPRESENTATION($,'Body','"
        "MappedRepresentation',(#65));\n"
        "#64=IFCREPRESENTATIONMAP(#2,#62);\n#65=IFCMAPPEDITEM(#64,$);\n#66=IFCPRODUCTDEFINITIONSHAPE($,$,(#62));\n"
        "#10=IFCWALL('a',$,$,$,$,#3,#30,$,$);\n#11=IFCWALL('b',$,$,$,$,#3,#48,$,$);\n"
        "#12=IFCWALL('c',$,$,$,$,#3,#66,$,$);\n");
    GeometryRouter r;
    const auto elements = records_of(f.decoder(), {10, 11, 12});
    const auto s = sample_placement_translations(elements, r, f.decoder());
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], (Vec3{2.4e7 + 1, 6.9e6 + 2, 143}));
    EXPECT_EQ(s[1], (Vec3{5e5, 4e6, 0}));
    EXPECT_EQ(s[2], (Vec3{0, 0, 0}));
}

TEST(ComputeModelOrigin, PointBoundsAreScaledToMetresBeforeTheThreshold) {
    struct Case {
        double scale;
        const char* points;
        Vec3 expected;
    };
    const Case cases[] = {
        {1.0, "#1=IFCCARTESIANPOINT((20000.,0.,0.));\n#2=IFCCARTESIANPOINT((20010.,0.,0.));\n", {20005, 0, 0}},
        {0.001, "#1=IFCCARTESIANPOINT((2.0E7,0.,0.));\n#2=IFCCARTESIANPOINT((2.001E7,0.,0.));\n", {20005, 0, 0}},
        // 5000 m drawn in millimetres: far in units, near in metres.
        {0.001, "#1=IFCCARTESIANPOINT((5.0E6,0.,0.));\n#2=IFCCARTESIANPOINT((5.01E6,0.,0.));\n", {0, 0, 0}},
        {1.0, "#1=IFCCARTESIANPOINT((5000.,0.,0.));\n", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        StepFixture f(c.points);
        const std::string bytes = std::string("DATA;\n") + c.points + "ENDSEC;\n";
        GeometryRouter r = GeometryRouter::with_unit_scale(c.scale);
        const Vec3 o = compute_model_origin(r, {}, f.decoder(), bytes);
        for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(o[a], c.expected[a], 1e-6) << c.points;
    }
}

}  // namespace
}  // namespace brisel::geometry
