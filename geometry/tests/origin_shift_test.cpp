// The model origin shift: median of sampled placements, the far thresholds, and the fall-back to
// the file's point bounds (in metres, whatever the model unit).
#include <gtest/gtest.h>

#include "geometry/router/mod.h"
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
    StepFixture f(std::string(kBody) +
                  "#1=IFCCARTESIANPOINT((50000.,60000.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
                  "#4=IFCCARTESIANPOINT((50020.,60010.,3.));\n#5=IFCAXIS2PLACEMENT3D(#4,$,$);\n#6=IFCLOCALPLACEMENT($,#5);\n"
                  "#10=IFCWALL('a',$,$,$,$,#3,#96,$,$);\n#11=IFCWALL('b',$,$,$,$,#6,#96,$,$);\n"
                  "#12=IFCWALL('c',$,$,$,$,#6,$,$,$);\n#13=IFCWALL('d',$,$,$,$,#6,#96,$,$);\n");
    GeometryRouter r;
    const auto elements = records_of(f.decoder(), {10, 11, 12, 13});
    EXPECT_EQ(sample_placement_translations(elements, r, f.decoder()).size(), 3u);  // #12 has no representation
    EXPECT_EQ(compute_model_origin(r, elements, f.decoder(), ""), (Vec3{50020, 60010, 3}));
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
