// B-spline surfaces: grid sizes per detail level, surface points, weights, knot expansion, the
// basis against the textbook recursion, and the reader errors.
#include "geometry/processors/advanced_face/bspline_surface.h"
#include "geometry/processors/advanced_face/bspline_surface_item.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

// Points #1.. of a rows x cols control grid, and the grid as a STEP list of rows.
struct Grid {
    std::string records;
    std::string rows;
};

Grid make_grid(int rows, int cols, const std::function<Vec3(int, int)>& at) {
    Grid g;
    int id = 1;
    g.rows = "(";
    for (int i = 0; i < rows; ++i) {
        g.rows += (i ? ",(" : "(");
        for (int j = 0; j < cols; ++j, ++id) {
            const Vec3 p = at(i, j);
            g.records += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + std::to_string(p[0]) + "," +
                         std::to_string(p[1]) + "," + std::to_string(p[2]) + "));\n";
            g.rows += (j ? ",#" : "#") + std::to_string(id);
        }
        g.rows += ")";
    }
    g.rows += ")";
    return g;
}

Vec3 flat(int i, int j) { return {double(i), double(j), 0.0}; }
Vec3 saddle(int i, int j) { return {double(i), double(j), double(i * j)}; }  // S(u, v) = (u, v, uv)

// The surface record #9000 (plain, or rational with `weights` as its last attribute).
std::string surface(const std::string& degrees, const std::string& rows, const std::string& knots,
                    const std::string& weights = "") {
    const std::string type = weights.empty() ? "IFCBSPLINESURFACEWITHKNOTS" : "IFCRATIONALBSPLINESURFACEWITHKNOTS";
    return "#9000=" + type + "(" + degrees + "," + rows + ",.UNSPECIFIED.,.F.,.F.,.F.," + knots + ",.UNSPECIFIED." +
           (weights.empty() ? "" : "," + weights) + ");";
}

const char* kBezierKnots4 = "(4,4),(4,4),(0.,1.),(0.,1.)";
const char* kBezierKnots2 = "(2,2),(2,2),(0.,1.),(0.,1.)";

GeometryResult<FaceMesh> tessellate(StepFixture& fx, DetailLevel level, bool with_weights = false) {
    const auto s = fx.entity(9000);
    const auto w = with_weights ? read_surface_weights(s) : std::nullopt;
    return tessellate_bspline_surface(s, fx.decoder(), w, level);
}

Vec3 vertex(const FaceMesh& m, std::size_t k) {
    return {m.positions[3 * k], m.positions[3 * k + 1], m.positions[3 * k + 2]};
}

TEST(BsplineSurface, GridSizesFollowControlCountsAndDetailLevel) {
    struct Case {
        const char* name;
        int rows, cols;
        const char* degrees;
        const char* knots;
        int level;
        std::size_t vertices, triangles;
    };
    const Case cases[] = {
        {"bicubic 4x4", 4, 4, "3,3", kBezierKnots4, 2, 169, 288},
        {"bicubic 4x4 lowest", 4, 4, "3,3", kBezierKnots4, 0, 16, 18},
        {"bicubic 4x4 highest", 4, 4, "3,3", kBezierKnots4, 4, 2401, 4608},
        {"bilinear 2x2 raised to minimum", 2, 2, "1,1", kBezierKnots2, 2, 63, 96},
        {"bilinear 2x2 lowest", 2, 2, "1,1", kBezierKnots2, 0, 9, 8},
        {"U knots one short", 4, 4, "3,3", "(3,4),(4,4),(0.,1.),(0.,1.)", 2, 0, 0},
        {"dropped knot leaves V short", 2, 2, "1,1", "(2,2),(2,0),(0.,1.),(0.,1.)", 2, 0, 0},
        // Far beyond any real surface: refused rather than evaluated at quadratic cost.
        {"degree above the limit", 66, 2, "65,1", "(66,66),(2,2),(0.,1.),(0.,1.)", 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid g = make_grid(c.rows, c.cols, flat);
        StepFixture fx(g.records + surface(c.degrees, g.rows, c.knots));
        const auto mesh = tessellate(fx, static_cast<DetailLevel>(c.level));
        ASSERT_TRUE(mesh) << mesh.error();
        EXPECT_EQ(mesh->positions.size(), 3 * c.vertices);
        EXPECT_EQ(mesh->indices.size(), 3 * c.triangles);
        for (auto idx : mesh->indices) ASSERT_LT(idx, c.vertices);
    }
}

TEST(BsplineSurface, PointsLieOnTheSurfaceAndStopJustInsideTheEnd) {
    // Linear control net: the bicubic patch is S(u, v) = (3u, 3v, 0).
    const Grid g = make_grid(4, 4, flat);
    StepFixture fx(g.records + surface("3,3", g.rows, kBezierKnots4));
    const auto mesh = tessellate(fx, DetailLevel::Medium);
    ASSERT_TRUE(mesh);
    for (std::size_t i = 0; i <= 12; ++i)
        for (std::size_t j = 0; j <= 12; ++j) {
            const Vec3 p = vertex(*mesh, i * 13 + j);
            const double u = i == 12 ? 1 - 1e-6 : i / 12.0, v = j == 12 ? 1 - 1e-6 : j / 12.0;
            EXPECT_NEAR(p[0], 3 * u, 1e-6);
            EXPECT_NEAR(p[1], 3 * v, 1e-6);
            EXPECT_EQ(p[2], 0.0);
        }
    const Vec3 last = vertex(*mesh, 168);
    EXPECT_LT(last[0], 3.0);
    EXPECT_LT(last[1], 3.0);
    // Triangles face along dS/dv x dS/du, here -z.
    const Vec3 a = vertex(*mesh, mesh->indices[0]), b = vertex(*mesh, mesh->indices[1]),
               c = vertex(*mesh, mesh->indices[2]);
    const double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    EXPECT_LT(nz, 0.0);

    // Rows run along U, points of a row along V: the saddle (u, v, uv) tells them apart.
    const Grid s = make_grid(2, 2, saddle);
    StepFixture fs(s.records + surface("1,1", s.rows, kBezierKnots2));
    const auto sm = tessellate(fs, DetailLevel::Medium);
    ASSERT_TRUE(sm);
    for (std::size_t k = 0; k < sm->positions.size() / 3; ++k) {
        const Vec3 p = vertex(*sm, k);
        EXPECT_NEAR(p[2], p[0] * p[1], 1e-6);
    }
    EXPECT_NEAR(vertex(*sm, 8)[0], 1.0 / 8.0, 1e-6);  // vertex (1, 1) = 1 x 7 + 1: v advances first
    EXPECT_NEAR(vertex(*sm, 8)[1], 1.0 / 6.0, 1e-6);
}

TEST(BsplineSurface, MissingDegreesDefaultToCubicByLinear) {
    // A 4x2 net that only fits p = 3, q = 1; x = 3u halfway along U.
    const Grid g = make_grid(4, 2, flat);
    StepFixture fx(g.records + surface("$,$", g.rows, "(4,4),(2,2),(0.,1.),(0.,1.)"));
    const auto mesh = tessellate(fx, DetailLevel::Medium);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->positions.size(), 3u * 13 * 7);  // nu = 12, nv = 6
    EXPECT_NEAR(vertex(*mesh, 6 * 7)[0], 1.5, 1e-6);
}

TEST(BsplineSurface, WeightsPullTheSurfaceAndMalformedWeightsFallBackToPlain) {
    const Grid g = make_grid(2, 2, saddle);
    const std::size_t centre = 4 * 7 + 3;  // u = v = 0.5 with nu = 8, nv = 6
    {
        StepFixture fx(g.records + surface("1,1", g.rows, kBezierKnots2, "((1.,1.),(1.,3.))"));
        const auto mesh = tessellate(fx, DetailLevel::Medium, true);
        ASSERT_TRUE(mesh);
        // (P00 + P01 + P10 + 3 P11) / 6
        const Vec3 p = vertex(*mesh, centre);
        EXPECT_NEAR(p[0], 2.0 / 3.0, 1e-6);
        EXPECT_NEAR(p[1], 2.0 / 3.0, 1e-6);
        EXPECT_NEAR(p[2], 0.5, 1e-6);
    }
    StepFixture plain(g.records + surface("1,1", g.rows, kBezierKnots2));
    const auto reference = tessellate(plain, DetailLevel::Medium);
    ASSERT_TRUE(reference);
    const char* fallbacks[] = {"$", "((1.,1.),(.T.))", "((1.,1.),(1.))", "(1.,1.)"};
    for (const char* w : fallbacks) {
        SCOPED_TRACE(w);
        StepFixture fx(g.records + surface("1,1", g.rows, kBezierKnots2, w));
        const auto mesh = tessellate(fx, DetailLevel::Medium, true);
        ASSERT_TRUE(mesh);
        ASSERT_EQ(mesh->positions.size(), reference->positions.size());
        for (std::size_t k = 0; k < mesh->positions.size(); ++k)
            EXPECT_NEAR(mesh->positions[k], reference->positions[k], 1e-6);
    }
}

TEST(BsplineSurface, ItemMeshUsesWeightsOnlyForTheRationalType) {
    const Grid g = make_grid(2, 2, saddle);
    StepFixture fx(g.records + surface("1,1", g.rows, kBezierKnots2, "((1.,1.),(1.,3.))"));
    const auto item = fx.entity(9000);
    const auto mesh = process_bspline_surface_item(item, fx.decoder(), DetailLevel::Medium);
    ASSERT_TRUE(mesh) << mesh.error();
    EXPECT_EQ(mesh->vertex_count(), 63u);
    EXPECT_EQ(mesh->triangle_count(), 96u);
    EXPECT_TRUE(mesh->normals.empty());
    EXPECT_EQ(mesh->origin, (Vec3{0, 0, 0}));
    EXPECT_FALSE(mesh->transform);
    EXPECT_NEAR(mesh->positions[3 * (4 * 7 + 3) + 2], 0.5, 1e-6);  // pulled from 0.25 towards P11
}

TEST(BsplineSurface, ReaderErrorsNameTheBadAttribute) {
    struct Case {
        const char* records;
        const char* message;
    };
    const Case cases[] = {
        {"#9000=IFCBSPLINESURFACEWITHKNOTS(1,1);", "BSplineSurface missing ControlPointsList"},
        {"#9000=IFCBSPLINESURFACEWITHKNOTS(1,1,$,.U.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.U.);",
         "Expected control point list"},
        {"#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#9000=IFCBSPLINESURFACEWITHKNOTS(1,1,(#1,#1),.U.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.U.);",
         "Expected control point row"},
        {"#1=IFCCARTESIANPOINT($);\n"
         "#9000=IFCBSPLINESURFACEWITHKNOTS(1,1,((#1)),.U.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.U.);",
         "CartesianPoint missing coordinates"},
        {"#1=IFCCARTESIANPOINT((0.,0.,0.));\n#9000=IFCBSPLINESURFACEWITHKNOTS(1,1,((#1)),.U.,.F.,.F.,.F.);",
         "BSplineSurface missing UMultiplicities"},
        {"#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#9000=IFCBSPLINESURFACEWITHKNOTS(1,1,((#1)),.U.,.F.,.F.,.F.,(2,2),$,(0.,1.),(0.,1.),.U.);",
         "Expected V multiplicities list"},
        {"#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#9000=IFCBSPLINESURFACEWITHKNOTS(1,1,((#1)),.U.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.));",
         "BSplineSurface missing VKnots"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        StepFixture fx(c.records);
        const auto mesh = tessellate(fx, DetailLevel::Medium);
        ASSERT_FALSE(mesh);
        EXPECT_EQ(mesh.error().to_string(), c.message);
    }
    // A control point that does not decode passes the decoder's error through.
    StepFixture fx("#9000=IFCBSPLINESURFACEWITHKNOTS(1,1,((#7)),.U.,.F.,.F.,.F.,(2,2),(2,2),(0.,1.),(0.,1.),.U.);");
    const auto mesh = tessellate(fx, DetailLevel::Medium);
    ASSERT_FALSE(mesh);
    EXPECT_NE(mesh.error().core_error(), nullptr);
}

TEST(BsplineKnots, ExpansionClampsMultiplicitiesAndRefusesHugeVectors) {
    EXPECT_EQ(expand_knots(std::vector<double>{0, 1, 2, 3}, std::vector<std::int64_t>{2, 0, -2, 1}),
              (std::vector<double>{0, 0, 3}));
    EXPECT_EQ(expand_knots(std::vector<double>{0, 1, 2}, std::vector<std::int64_t>{1, 1}),
              (std::vector<double>{0, 1}));  // the shorter list wins
    EXPECT_EQ(expand_knots(std::vector<double>{5}, std::vector<std::int64_t>{5000}).size(), 1024u);
    const std::vector<double> knots(65, 1.0);
    const std::vector<std::int64_t> full(64, 1024);
    EXPECT_EQ(expand_knots(knots, full).size(), 65536u);
    const std::vector<std::int64_t> over(65, 1024);
    EXPECT_TRUE(expand_knots(knots, over).empty());
}

// The textbook Cox-de Boor recursion, as the reference the bottom-up evaluation must equal.
double recursive_basis(std::size_t i, std::uint64_t p, double u, const std::vector<double>& t) {
    if (i + p + 1 >= t.size()) return 0.0;
    if (p == 0) return (t[i] <= u && u < t[i + 1]) ? 1.0 : 0.0;
    double l = 0.0, r = 0.0;
    if (!(std::fabs(t[i + p] - t[i]) < 1e-10)) l = (u - t[i]) / (t[i + p] - t[i]) * recursive_basis(i, p - 1, u, t);
    if (!(std::fabs(t[i + p + 1] - t[i + 1]) < 1e-10))
        r = (t[i + p + 1] - u) / (t[i + p + 1] - t[i + 1]) * recursive_basis(i + 1, p - 1, u, t);
    return l + r;
}

TEST(BsplineBasis, BottomUpEqualsTheRecursionBitForBit) {
    const std::vector<std::vector<double>> knot_vectors = {
        {0, 0, 0, 0, 1, 1, 1, 1},                // cubic Bezier
        {0, 0, 0, 0.3, 0.5, 0.5, 0.9, 1, 1, 1},  // repeated interior knot
        {0, 1, 2, 3, 4, 5, 6, 7, 8},             // uniform
        {0, 2, 1, 1, 3, 0.5, 4},                 // out of order, as a broken file may give
    };
    for (const auto& t : knot_vectors)
        for (std::uint64_t p = 0; p <= 5; ++p)
            for (std::size_t i = 0; i < t.size() + 1; ++i)
                for (double u = -0.5; u <= 8.5; u += 0.0625) {
                    const double expected = recursive_basis(i, p, u, t);
                    const double got = bspline_basis(i, p, u, t);
                    ASSERT_EQ(got, expected) << "p=" << p << " i=" << i << " u=" << u;
                }
    EXPECT_EQ(bspline_basis(0, ~std::uint64_t{0}, 0.5, std::vector<double>{0, 1}), 0.0);
}

TEST(BsplineBasis, CurvePointSumsUnweightedTerms) {
    const std::vector<Vec3> pts = {Vec3{0, 0, 0}, Vec3{1, 2, 0}, Vec3{2, 0, 0}};
    const std::vector<double> knots = {0, 0, 0, 1, 1, 1};
    const Vec3 mid = bspline_curve_point(0.5, 2, pts, knots);
    EXPECT_NEAR(mid[0], 1.0, 1e-12);
    EXPECT_NEAR(mid[1], 1.0, 1e-12);
    // At the closing knot every basis is 0 (half-open spans): the origin, not the end point.
    EXPECT_EQ(bspline_curve_point(1.0, 2, pts, knots), (Vec3{0, 0, 0}));
    EXPECT_EQ(bspline_curve_point(0.5, 2, {}, knots), (Vec3{0, 0, 0}));
}

TEST(BsplineBasis, EndPointClosesTheDomainOnItsLastNonEmptySpan) {
    const std::vector<Vec3> pts = {Vec3{0, 0, 0}, Vec3{1, 2, 0}, Vec3{2, 0, 0}};
    // Clamped: the last control point, where the half-open spans give the origin.
    EXPECT_EQ(bspline_curve_end_point(3, 2, pts, std::vector<double>{0, 0, 0, 1, 1, 1}), (Vec3{2, 0, 0}));
    // A knot repeated past the clamp leaves an empty span at the end: the one below it closes.
    EXPECT_EQ(bspline_curve_end_point(4, 1, pts, std::vector<double>{0, 0, 1, 2, 2, 2}), (Vec3{2, 0, 0}));
    // An index past the knots gives the origin instead of reading out of range.
    EXPECT_EQ(bspline_curve_end_point(9, 2, pts, std::vector<double>{0, 0, 0, 1, 1, 1}), (Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace brisel::geometry
