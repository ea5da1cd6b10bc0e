// Object placements: local chains with their depth limit and cache, cycles, grid and linear
// placements, and one real wall checked against an independent composition of its chain.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/util/mapped_file.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

Vec3 translation(const Transform& t) { return {t(0, 3), t(1, 3), t(2, 3)}; }

void expect_vec(const Vec3& a, const Vec3& b, double tol = 1e-12) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << "axis " << k;
}

// Placements #1001..#1040, each one unit along x of its parent: #1001 is the leaf, #1040 the root.
std::string chain_records(int n) {
    std::string s = "#1=IFCCARTESIANPOINT((1.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n";
    // Since each link adds (1, 0, 0), the x of a resolved placement equals the number of
    // placements that were applied. With n = 40, #1001 points to #1002 and so on up to #1040,
    // which has no parent.
    for (int i = 1; i <= n; ++i) {
        const std::string parent = i == n ? "$" : "#" + std::to_string(1000 + i + 1);
        s += "#" + std::to_string(1000 + i) + "=IFCLOCALPLACEMENT(" + parent + ",#2);\n";
    }
    return s;
}

TEST(PlacementChain, DepthLimitAppliesThirtyThreeLevelsAndTruncatedResultsAreNotCached) {
    StepFixture f(chain_records(40));
    auto leaf = resolve_placement_chain(f.entity(1001), f.decoder(), 0);
    ASSERT_TRUE(leaf) << leaf.error();
    EXPECT_EQ(translation(*leaf)[0], 33.0);  // depths 0..32
    // Every placement on that chain saw a cut-off parent: none of them may answer from the cache
    // with its truncated value.
    EXPECT_FALSE(f.decoder().cached_placement(1001));
    EXPECT_FALSE(f.decoder().cached_placement(1020));
    // From #1020 up to #1040 there are 21 placements, inside the limit, so this result is complete
    // and may be cached. Had the truncated value from the first call been stored, x would be 13
    // here.
    auto mid = resolve_placement_chain(f.entity(1020), f.decoder(), 0);
    ASSERT_TRUE(mid);
    EXPECT_EQ(translation(*mid)[0], 21.0);
    EXPECT_TRUE(f.decoder().cached_placement(1020));
    // Beyond the limit: identity without looking at the cache.
    auto deep = resolve_placement_chain(f.entity(1020), f.decoder(), 33);
    ASSERT_TRUE(deep);
    // The cache holds x = 21 for this id by now, so an identity proves that the depth is checked
    // before the lookup.
    EXPECT_EQ(*deep, Transform::identity());
}

TEST(PlacementChain, CyclesAreErrors) {
    StepFixture f(
        "#1=IFCCARTESIANPOINT((1.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
        "#3=IFCLOCALPLACEMENT(#4,#2);\n#4=IFCLOCALPLACEMENT(#3,#2);\n#5=IFCLOCALPLACEMENT(#5,#2);\n"
        "#6=IFCLOCALPLACEMENT(#3,#2);");
    // Three ways into a cycle: #3 and #4 name each other, #5 names itself, and #6 lies outside the
    // loop but leads into it.
    for (std::uint32_t id : {3u, 5u, 6u}) {
        auto t = resolve_placement_chain(f.entity(id), f.decoder(), 0);
        ASSERT_FALSE(t) << id;
        // Only the start of the message is matched, which leaves open at which placement the cycle
        // is noticed.
        EXPECT_NE(t.error().to_string().find("Placement cycle detected at #"), std::string::npos) << t.error();
        // A failed chain must leave nothing behind, or a later call would get a transform where
        // this one got an error.
        EXPECT_FALSE(f.decoder().cached_placement(id));
    }
}

TEST(PlacementChain, ElementCases) {
    StepFixture f(
        "#1=IFCCARTESIANPOINT((1000.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
        "#4=IFCWALL('a',$,$,$,$,#3,$,$,$);\n#5=IFCWALL('b',$,$,$,$,$,$,$,$);\n#6=IFCWALL('c',$,$,$,$);\n"
        "#7=IFCCARTESIANPOINT((5.,5.));\n#8=IFCAXIS2PLACEMENT2D(#7,$);\n#9=IFCLOCALPLACEMENT(#3,#8);\n"
        "#10=IFCWALL('d',$,$,$,$,#9,$,$,$);\n#11=IFCLOCALPLACEMENT($,#99);\n#12=IFCWALL('e',$,$,$,$,#11,$,$,$);");
    // Scaling by 0.001 turns the 1000 file units of #3 into 1. It applies to the translation only,
    // so the rotation entry checked below stays exactly 1.
    GeometryRouter mm = GeometryRouter::with_unit_scale(0.001);
    auto t = element_world_transform(mm, f.entity(4), f.decoder());
    ASSERT_TRUE(t);
    expect_vec(translation(*t), {1, 0, 0});
    EXPECT_EQ((*t)(0, 0), 1.0);
    // Two ways of having no placement: #5 writes $ in that position, and the attribute list of #6
    // ends before it. Both mean identity, not an error.
    for (std::uint32_t id : {5u, 6u}) {
        auto i = resolve_object_placement(f.entity(id), f.decoder());
        ASSERT_TRUE(i);
        EXPECT_EQ(*i, Transform::identity());
    }
    // The 2D relative placement of #9 adds nothing: its (5, 5) is absent and just the parent's
    // 1000 remains. That value is in file units, because no router takes part in this call.
    auto two_d = resolve_object_placement(f.entity(10), f.decoder());
    ASSERT_TRUE(two_d);
    expect_vec(translation(*two_d), {1000, 0, 0});
    // A dangling reference differs from an absent one: it is reported as an error and does not
    // become an identity.
    auto missing = resolve_object_placement(f.entity(12), f.decoder());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("Entity #99 not found"), std::string::npos);
}

// Axis #4 runs along +x and axis #7 along +y, crossing at the origin. Intersection #8 shifts that
// crossing by the offsets (1, 2, 3), while #12 names the same axis twice and so has no crossing.
constexpr const char* kGrid =
    "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.));\n#3=IFCPOLYLINE((#1,#2));\n"
    "#4=IFCGRIDAXIS('A',#3,.T.);\n#5=IFCCARTESIANPOINT((0.,10.));\n#6=IFCPOLYLINE((#1,#5));\n"
    "#7=IFCGRIDAXIS('1',#6,.T.);\n#8=IFCVIRTUALGRIDINTERSECTION((#4,#7),(1.,2.,3.));\n"
    "#9=IFCGRIDPLACEMENT($,#8,$);\n#10=IFCDIRECTION((0.,2.,0.));\n#11=IFCGRIDPLACEMENT($,#8,#10);\n"
    "#12=IFCVIRTUALGRIDINTERSECTION((#4,#4),(1.,2.,3.));\n#13=IFCGRIDPLACEMENT($,#12,#10);\n"
    "#14=IFCDIRECTION((0.,1.E-10,0.));\n#15=IFCGRIDPLACEMENT($,#8,#14);\n";

TEST(GridPlacement, OffsetsDirectionsAndParallelAxes) {
    StepFixture f(kGrid);
    auto plain = resolve_placement_chain(f.entity(9), f.decoder(), 0);
    ASSERT_TRUE(plain);
    // Each offset goes to the left of its own axis: 1 to the left of +x is y = 1, and 2 to the
    // left of +y is x = -2. The third offset is the height. Reading the offsets as plain x and y
    // would give (1, 2, 3).
    expect_vec(translation(*plain), {-2, 1, 3});
    EXPECT_EQ((*plain)(0, 0), 1.0);
    auto turned = resolve_placement_chain(f.entity(11), f.decoder(), 0);
    ASSERT_TRUE(turned);
    // The reference direction (0, 2, 0) is normalised, so column 0 is (0, 1, 0).
    expect_vec({(*turned)(0, 0), (*turned)(1, 0), (*turned)(2, 0)}, {0, 1, 0});
    auto parallel = resolve_placement_chain(f.entity(13), f.decoder(), 0);
    ASSERT_TRUE(parallel);
    // Parallel axes give the identity as a whole: neither the offsets nor the reference direction
    // of #13 are applied.
    EXPECT_EQ(*parallel, Transform::identity());
    auto tiny = resolve_placement_chain(f.entity(15), f.decoder(), 0);
    ASSERT_TRUE(tiny);
    // A reference of length 1e-10 counts as no direction here and x stays the world x, unlike
    // placement_matrix, which normalises vectors that short.
    EXPECT_EQ((*tiny)(0, 0), 1.0);
}

TEST(LinearPlacement, DistanceAlongCurveWithOffsets) {
    const std::string curve =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.,0.));\n#3=IFCPOLYLINE((#1,#2));\n"
        "#20=IFCCARTESIANPOINT((0.,0.,5.));\n#21=IFCPOLYLINE((#1,#20));\n"
        "#30=IFCCARTESIANPOINT((7.,8.,9.));\n#31=IFCAXIS2PLACEMENT3D(#30,$,$);\n";
    struct Case {
        std::string expr;
        std::string cartesian;
        Vec3 expected;
    };
    // The values are distance along, lateral, vertical and longitudinal offset, then the curve. On
    // the 10 long line #3 a distance of 15 stops at x = 10 and one of -1 at x = 0, with offsets
    // still added. Without a distance the CartesianPosition is used if there is one, and the
    // origin if not.
    const Case cases[] = {
        {"IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(4.),IFCLENGTHMEASURE(1.),$,$,#3)", "$", {4, 1, 0}},
        {"IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(15.),$,$,$,#3)", "$", {10, 0, 0}},
        {"IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(-1.),$,IFCLENGTHMEASURE(2.),$,#3)", "$", {0, 0, 2}},
        // A vertical curve uses the world axes: lateral 1 is +y.
        {"IFCPOINTBYDISTANCEEXPRESSION(IFCLENGTHMEASURE(2.),IFCLENGTHMEASURE(1.),$,$,#21)", "$", {0, 1, 2}},
        {"IFCPOINTBYDISTANCEEXPRESSION($,$,$,$,#3)", "#31", {7, 8, 9}},
        {"IFCPOINTBYDISTANCEEXPRESSION($,$,$,$,#3)", "$", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        StepFixture f(curve + "#10=" + c.expr +
                      ";\n#11=IFCAXIS2PLACEMENTLINEAR(#10,$,$);\n#12=IFCLINEARPLACEMENT($,#11," + c.cartesian + ");");
        auto t = resolve_placement_chain(f.entity(12), f.decoder(), 0);
        ASSERT_TRUE(t) << c.expr;
        // expect_vec reports failures at its own lines, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.expr);
        expect_vec(translation(*t), c.expected);
    }
}

// Along a gradient curve the distance is a station on the plan and the point carries the
// profile's height: a line along +x from (1000, 2000) under a 2 % grade starting at height 50.
TEST(LinearPlacement, GradientCurveGivesHeightAndAxisKeepsItUpright) {
    // The plan #1 is a 100 long line and #9 lays the height profile #10 over it. Curve #14 has the
    // same profile but no plan beneath it, which makes it the unreadable one.
    const std::string records =
        "#1=IFCCOMPOSITECURVE((#2),.F.);\n"
        "#2=IFCCURVESEGMENT(.CONTINUOUS.,#3,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(100.),#6);\n"
        "#3=IFCAXIS2PLACEMENT2D(#4,#5);\n#4=IFCCARTESIANPOINT((1000.,2000.));\n#5=IFCDIRECTION((1.,0.));\n"
        "#6=IFCLINE(#7,#8);\n#7=IFCCARTESIANPOINT((0.,0.));\n#8=IFCVECTOR(#5,1.);\n"
        "#9=IFCGRADIENTCURVE((#10),.F.,#1,$);\n"
        "#10=IFCCURVESEGMENT(.CONTINUOUS.,#11,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(200.),#6);\n"
        "#11=IFCAXIS2PLACEMENT2D(#12,#13);\n#12=IFCCARTESIANPOINT((0.,50.));\n#13=IFCDIRECTION((1.,0.02));\n"
        "#14=IFCGRADIENTCURVE((#10),.F.,$,$);\n"
        "#30=IFCCARTESIANPOINT((7.,8.,9.));\n#31=IFCAXIS2PLACEMENT3D(#30,$,$);\n#32=IFCDIRECTION((0.,0.,1.));\n";
    // Length of the grade vector (1, 0.02), about 1.0002. Dividing by it makes the leaning z,
    // (-0.02, 0, 1), a unit vector.
    const double n = std::sqrt(1.0 + 0.02 * 0.02);
    struct Case {
        const char* what;
        std::string expr;
        const char* axis;
        const char* cartesian;
        Vec3 origin;
        Vec3 z;
    };
    // At station 40 the plan gives x = 1000 + 40 and the profile 50 + 0.02 * 40 = 50.8. The 40 is
    // measured on the plan: taken along the slope it would give x of about 1039.992, well outside
    // the tolerance of 1e-6. A lateral offset of 2 adds to y, to the left of the heading.
    const Case cases[] = {
        // Without Axis the frame follows the grade: z leans back by the gradient.
        {"lateral, curve frame",
         "IFCLENGTHMEASURE(40.),IFCLENGTHMEASURE(2.),$,$,#9",
         "$",
         "$",
         {1040, 2002, 50.8},
         {-0.02 / n, 0, 1 / n}},
        {"vertical Axis", "IFCLENGTHMEASURE(40.),IFCLENGTHMEASURE(2.),$,$,#9", "#32", "$", {1040, 2002, 50.8}, {0, 0, 1}},
        // The vertical offset is the curve's own: it leans with the grade even under a vertical Axis.
        {"vertical offset",
         "IFCLENGTHMEASURE(40.),$,IFCLENGTHMEASURE(1.),$,#9",
         "#32",
         "$",
         {1040 - 0.02 / n, 2000, 50.8 + 1 / n},
         {0, 0, 1}},
        // An axis that cannot be read leaves the placement to its CartesianPosition.
        {"unreadable curve", "IFCLENGTHMEASURE(40.),$,$,$,#14", "$", "#31", {7, 8, 9}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepFixture f(records + "#40=IFCPOINTBYDISTANCEEXPRESSION(" + c.expr + ");\n#41=IFCAXIS2PLACEMENTLINEAR(#40," +
                      c.axis + ",$);\n#42=IFCLINEARPLACEMENT($,#41," + c.cartesian + ");");
        auto t = resolve_placement_chain(f.entity(42), f.decoder(), 0);
        ASSERT_TRUE(t);
        expect_vec(translation(*t), c.origin, 1e-6);
        expect_vec({(*t)(0, 2), (*t)(1, 2), (*t)(2, 2)}, c.z, 1e-9);
        // x stays on the plan's heading and the frame stays right-handed.
        EXPECT_GT((*t)(0, 0), 0.99);
        expect_vec(cross({(*t)(0, 2), (*t)(1, 2), (*t)(2, 2)}, {(*t)(0, 0), (*t)(1, 0), (*t)(2, 0)}),
                   {(*t)(0, 1), (*t)(1, 1), (*t)(2, 1)}, 1e-9);
    }
}

// --- a real wall against an independent composition of its chain ---

Vec3 coords(core::EntityDecoder& dec, std::uint32_t id, std::size_t n) {
    Vec3 v{0, 0, 0};
    auto e = dec.decode_by_id(id);
    const auto* list = e->get(0)->as_list();
    // Coordinates beyond the end of the list stay 0, so a point with two coordinates lies at z =
    // 0.
    for (std::size_t i = 0; i < n && i < list->size(); ++i) v[i] = *core::attribute_as_f64((*list)[i]);
    return v;
}

// Gram-Schmidt frame of one axis placement, translation in metres.
std::array<std::array<double, 4>, 3> frame(core::EntityDecoder& dec, std::uint32_t id, double s) {
    // Written without placement_matrix on purpose of comparison: sharing that code would let one
    // mistake pass on both sides. Rows are x, y, z of the world; columns are the three axes and
    // the origin. Only the origin is multiplied by s, as axes carry no unit.
    auto e = dec.decode_by_id(id);
    Vec3 loc = coords(dec, *e->ref_at(0), 3);
    Vec3 z{0, 0, 1}, x{1, 0, 0};
    if (auto a = e->ref_at(1)) z = coords(dec, *a, 3);
    if (auto r = e->ref_at(2)) x = coords(dec, *r, 3);
    z = scale(z, 1 / length(z));
    // Takes away the part of x that lies along z. This holds only for a unit z, so z has to be
    // normalised first: z (0, 0, 1) and x (1, 0, 1) leave (1, 0, 0).
    x = sub(x, scale(z, dot(x, z)));
    x = scale(x, 1 / length(x));
    const Vec3 y = cross(z, x);
    std::array<std::array<double, 4>, 3> m{};
    for (std::size_t r = 0; r < 3; ++r) m[r] = {x[r], y[r], z[r], loc[r] * s};
    return m;
}

std::array<std::array<double, 4>, 3> compose(const std::array<std::array<double, 4>, 3>& a,
                                             const std::array<std::array<double, 4>, 3>& b) {
    std::array<std::array<double, 4>, 3> m{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            // The fourth row, 0 0 0 1, is not stored. Its 1 is what adds a's own translation, in
            // column 3 alone.
            double v = c == 3 ? a[r][3] : 0.0;
            for (std::size_t k = 0; k < 3; ++k) v += a[r][k] * b[k][c];
            m[r][c] = v;
        }
    }
    return m;
}

TEST(PlacementSamples, WallMatchesIndependentChainComposition) {
    const std::string path = std::string(BRISEL_IFC_SAMPLES_DIR) + "/AC11-FZK-Haus.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples folder absent";
    auto file = core::MappedFile::open(path);
    ASSERT_TRUE(file);
    // The decoder reads bytes that belong to the mapping, so file has to stay in scope as long as
    // dec is used.
    core::EntityDecoder dec(file->bytes());
    const double s = dec.length_unit_scale();
    const std::uint32_t wall_id = 945;
    auto wall = dec.decode_by_id(wall_id);
    ASSERT_TRUE(wall);
    // The id is fixed, so this check shows that it still names the expected wall before anything
    // is compared.
    ASSERT_EQ(wall->ifc_type, core::IfcType::IfcWallStandardCase);

    std::array<std::array<double, 4>, 3> expected{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    std::vector<std::uint32_t> chain;
    // Attribute 5 of the wall is its placement and attribute 0 of a placement is its parent. The
    // list therefore runs from leaf to root and ends where no parent is referenced.
    for (auto p = wall->ref_at(5); p; p = dec.decode_by_id(*p)->ref_at(0)) chain.push_back(*p);
    ASSERT_GE(chain.size(), 3u);
    // Walks from root to leaf, because a parent's transform must stand on the left: root * middle
    // * leaf. The other order would turn the parent's offset by the child's rotation.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        expected = compose(expected, frame(dec, *dec.decode_by_id(*it)->ref_at(1), s));

    auto t = element_world_transform(GeometryRouter::with_unit_scale(s), *wall, dec);
    ASSERT_TRUE(t);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR((*t)(r, c), expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)], 1e-9);
    }
}

// Every element of this rail model hangs on a linear placement along a gradient curve whose
// file also carries the computed result (CartesianPosition): composed with the element's own
// local placement, our resolution must land within 5 cm of it, heights included.
TEST(PlacementSamples, LinearPlacementsAlongAGradientCurveMatchTheirCartesianPositions) {
    const std::string path = std::string(BRISEL_IFC_SAMPLES_DIR) + "/UT_LP_1_GeometryGym.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples folder absent";
    auto file = core::MappedFile::open(path);
    ASSERT_TRUE(file);
    core::EntityDecoder dec(file->bytes());
    const double s = dec.length_unit_scale();
    std::size_t checked = 0;
    double worst = 0.0;
    // Tries each id from 1 to 4999; ids that do not decode are skipped along with other types.
    for (std::uint32_t id = 1; id < 5000; ++id) {
        auto e = dec.decode_by_id(id);
        if (!e || e->ifc_type != core::IfcType::IfcElementAssembly) continue;
        // The independent composition: each linear placement stands for its CartesianPosition.
        std::array<std::array<double, 4>, 3> expected{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        std::vector<std::uint32_t> chain;
        bool linear = false;
        for (auto p = e->ref_at(5); p; p = dec.decode_by_id(*p)->ref_at(0)) chain.push_back(*p);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto p = dec.decode_by_id(*it);
            const bool is_linear = p->ifc_type == core::IfcType::IfcLinearPlacement;
            linear = linear || is_linear;
            // Attribute 2 of a linear placement is its CartesianPosition, while attribute 1 of a
            // local placement is its relative placement.
            expected = compose(expected, frame(dec, *p->ref_at(is_linear ? 2 : 1), s));
        }
        // Assemblies with no linear placement in their chain would not exercise the curve code, so
        // they are left out of the count.
        if (!linear) continue;
        auto t = element_world_transform(GeometryRouter::with_unit_scale(s), *e, dec);
        ASSERT_TRUE(t) << "#" << id;
        // The origin and the ends of the unit axes, so a tilted frame counts too.
        for (int c = -1; c < 3; ++c) {
            double d2 = 0.0;
            for (int r = 0; r < 3; ++r) {
                const auto ur = static_cast<std::size_t>(r);
                // For c = -1 this is the origin; for 0 to 2 it is the origin plus that axis
                // column, the point one unit along the axis. The distance d2 therefore also grows
                // with a wrong rotation.
                const double want = expected[ur][3] + (c < 0 ? 0.0 : expected[ur][static_cast<std::size_t>(c)]);
                const double got = (*t)(r, 3) + (c < 0 ? 0.0 : (*t)(r, c));
                d2 += (want - got) * (want - got);
            }
            // fmax passes over a NaN, so worst stays a number, but the expectation on the next
            // line still fails for one.
            worst = std::fmax(worst, std::sqrt(d2));
            EXPECT_LT(std::sqrt(d2), 0.05)
                << "#" << id << (c < 0 ? " origin" : " axis end ") << (c < 0 ? "" : std::to_string(c));
        }
        ++checked;
    }
    // Guards against a scan that finds nothing and so passes without comparing a single element.
    EXPECT_EQ(checked, 84u);
    std::printf("worst deviation %.4f m\n", worst);
}

}  // namespace
}  // namespace brisel::geometry
