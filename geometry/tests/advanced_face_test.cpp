// Advanced B-reps: edge-loop sampling (arcs, polylines, composite, trimmed and B-spline edges),
// planar faces with holes, the surface dispatch with SameSense, merging, and the error texts.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/processors/advanced_face/advanced_brep.h"
#include "geometry/processors/advanced_face/edge_loops.h"
#include "geometry/processors/advanced_face/planar_face.h"
#include "geometry/processors/brep/surface_model.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

// Writes records with increasing ids, so fixtures read as the shapes they build.
class Records {
public:
    // The id is taken only once the body is complete, so an add nested in the argument gets the
    // lower id and its record is written first. Tests that name records by literal id depend on
    // this order.
    int add(const std::string& body) {
        const int id = next_++;
        text_ += "#" + std::to_string(id) + "=" + body + ";\n";
        return id;
    }
    static std::string ref(int id) { return "#" + std::to_string(id); }

    int point(double x, double y, double z = 0.0) {
        return add("IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "," + num(z) + "))");
    }
    int vertex(int point_id) { return add("IFCVERTEXPOINT(" + ref(point_id) + ")"); }
    // The asterisks are STEP's mark for derived attributes: the end vertices come from the edge
    // itself, swapped when the orientation is .F.
    int oriented(int edge, const char* orientation = ".T.") {
        return add("IFCORIENTEDEDGE(*,*," + ref(edge) + "," + orientation + ")");
    }
    int loop(const std::vector<int>& oriented_edges) { return add("IFCEDGELOOP(" + refs(oriented_edges) + ")"); }
    // A closed loop of straight edges (each edge a line, which contributes its start vertex).
    int polygon_loop(const std::vector<std::array<double, 3>>& corners) {
        // One line record serves the edges of every polygon loop, although it runs along x through
        // the origin and fits few of them. That works because the corners are taken from the
        // vertices. The first call writes extra records, so the ids of a second loop do not start
        // with the same offset.
        if (line_ == 0) {
            const int dir = add("IFCDIRECTION((1.,0.,0.))");
            const int vec = add("IFCVECTOR(" + ref(dir) + ",1.)");
            line_ = add("IFCLINE(" + ref(point(0, 0)) + "," + ref(vec) + ")");
        }
        std::vector<int> vertices;
        for (const auto& c : corners) vertices.push_back(vertex(point(c[0], c[1], c[2])));
        std::vector<int> edges;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            // The modulo closes the loop: four corners give the edges 0-1, 1-2, 2-3 and 3-0.
            const int e = add("IFCEDGECURVE(" + ref(vertices[i]) + "," + ref(vertices[(i + 1) % vertices.size()]) +
                              "," + ref(line_) + ",.T.)");
            edges.push_back(oriented(e));
        }
        return loop(edges);
    }
    int plane() {
        // Written on first use and then shared by the faces of a test. The null axes leave the
        // placement at its defaults, so the plane is z = 0 with its normal along +z, even for a
        // loop drawn at another height.
        if (plane_ == 0)
            plane_ = add("IFCPLANE(" + ref(add("IFCAXIS2PLACEMENT3D(" + ref(point(0, 0)) + ",$,$)")) + ")");
        return plane_;
    }
    // An empty same_sense leaves the attribute out of the record, whereas "$" writes it as null;
    // the reader has to cope with both.
    int face(const std::vector<int>& bounds, int surface, const std::string& same_sense = ".T.") {
        return add("IFCADVANCEDFACE(" + refs(bounds) + "," + ref(surface) +
                   (same_sense.empty() ? "" : "," + same_sense) + ")");
    }
    int outer_bound(int loop_id, const char* orientation = ".T.") {
        return add("IFCFACEOUTERBOUND(" + ref(loop_id) + "," + orientation + ")");
    }
    int bound(int loop_id, const char* orientation = ".T.") {
        return add("IFCFACEBOUND(" + ref(loop_id) + "," + orientation + ")");
    }
    static std::string refs(const std::vector<int>& ids) {
        std::string s = "(";
        for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + ref(ids[i]);
        return s + ")";
    }
    // std::to_string prints six fixed decimals, so 1.7 becomes 1.700000 and has the decimal point
    // STEP requires of a real. Coordinates finer than a millionth would be lost.
    static std::string num(double v) {
        std::string s = std::to_string(v);
        return s;
    }
    const std::string& text() const { return text_; }

private:
    // Ids start at 1, which leaves 0 free to mean "not written yet" in line_ and plane_.
    int next_ = 1;
    int line_ = 0;
    int plane_ = 0;
    std::string text_;
};

// Takes the text as it stands at construction, so add the last record before building one.
struct Built {
    StepFixture fixture;
    explicit Built(const Records& r) : fixture(r.text()) {}
    core::DecodedEntity at(int id) { return fixture.entity(static_cast<std::uint32_t>(id)); }
    core::EntityDecoder& dec() { return fixture.decoder(); }
};

// A plain cast without a range check; the tests pass 0 to 4.
DetailLevel level(int d) { return static_cast<DetailLevel>(d); }

double dist(const Vec3& a, const Vec3& b) { return length(sub(a, b)); }

// A unit circle about the origin in the XY plane and an edge on it from `from` to `to`.
struct CircleEdge {
    Records r;
    int loop = 0;
    CircleEdge(Vec3 from, Vec3 to, const char* orientation = ".T.", const char* radius = "1.") {
        const int placement = r.add("IFCAXIS2PLACEMENT3D(" + Records::ref(r.point(0, 0)) + ",$,$)");
        const int circle = r.add("IFCCIRCLE(" + Records::ref(placement) + "," + radius + ")");
        // Two vertex records are written even when from equals to. A full circle is therefore
        // recognised by equal positions, not by a shared vertex id.
        const int a = r.vertex(r.point(from[0], from[1], from[2]));
        const int b = r.vertex(r.point(to[0], to[1], to[2]));
        const int edge = r.add("IFCEDGECURVE(" + Records::ref(a) + "," + Records::ref(b) + "," + Records::ref(circle) +
                               ",.T.)");
        // The orientation is set on the oriented edge alone; the edge curve's own flag stays .T.,
        // so the two are not tested together.
        loop = r.loop({r.oriented(edge, orientation)});
    }
};

// The counts leave out the edge's end point, which belongs to the next edge of the loop. At detail
// 2 the quarter has 8 points in steps of 90 / 8 = 11.25 degrees, so the last lies at 78.75 and the
// end at 90 is missing.
TEST(EdgeLoops, CircularEdgePointCountsPerDetailLevel) {
    struct Case {
        int detail;
        std::size_t quarter;
        std::size_t full;
    };
    // The quarter's count doubles from level to level; the full circle's goes from 8 to 15 and
    // doubles from there. The quarter is not a fourth of the full circle: at detail 2 it has 8
    // points, where a fourth of 30 would be 7.5.
    const Case cases[] = {{0, 2, 8}, {1, 4, 15}, {2, 8, 30}, {3, 16, 60}, {4, 32, 120}};
    CircleEdge quarter({1, 0, 0}, {0, 1, 0});
    CircleEdge full({1, 0, 0}, {1, 0, 0});
    Built q(quarter.r), f(full.r);
    for (const auto& c : cases) {
        const auto qp = edge_loop_points(q.at(quarter.loop), q.dec(), level(c.detail));
        ASSERT_EQ(qp.size(), c.quarter) << "detail " << c.detail;
        EXPECT_EQ(qp.front(), (Vec3{1, 0, 0}));
        for (const auto& p : qp) EXPECT_NEAR(length(p), 1.0, 1e-9);
        EXPECT_EQ(edge_loop_points(f.at(full.loop), f.dec(), level(c.detail)).size(), c.full) << "detail " << c.detail;
    }
    // Counter-clockwise: the second point of the quarter lies at 11.25 degrees.
    const auto qp = edge_loop_points(q.at(quarter.loop), q.dec(), level(2));
    EXPECT_NEAR(std::atan2(qp[1][1], qp[1][0]), M_PI / 16, 1e-12);
}

// With orientation .F. the edge begins at its second vertex and runs back along the same arc. It
// must not take the long way round, which would also lead from (0, 1, 0) to (1, 0, 0).
TEST(EdgeLoops, ReversedCircularEdgeRunsClockwiseFromItsOwnStart) {
    CircleEdge e({1, 0, 0}, {0, 1, 0}, ".F.");
    Built b(e.r);
    const auto pts = edge_loop_points(b.at(e.loop), b.dec(), level(2));
    ASSERT_EQ(pts.size(), 8u);
    EXPECT_EQ(pts.front(), (Vec3{0, 1, 0}));
    EXPECT_NEAR(std::atan2(pts[1][1], pts[1][0]), M_PI / 2 - M_PI / 16, 1e-12);
    // Seven steps of 11.25 degrees down from 90 leave 11.25, where x is about 0.98. The end point
    // itself is left out here as well.
    EXPECT_GT(pts[7][0], 0.9);  // towards (1, 0, 0)
}

// The vertices lie at distance 1 from the centre, so the radius contradicts them. The edge must
// still contribute its start vertex, so that the loop keeps a corner there instead of collapsing
// to the centre or failing.
TEST(EdgeLoops, ZeroRadiusCircleGivesTheStartOnly) {
    CircleEdge e({1, 0, 0}, {0, 1, 0}, ".T.", "0.");
    Built b(e.r);
    EXPECT_EQ(edge_loop_points(b.at(e.loop), b.dec(), level(2)), (std::vector<Vec3>{{1, 0, 0}}));
}

TEST(EdgeLoops, StraightRectangleGivesItsCornersOnce) {
    Records r;
    const int loop = r.polygon_loop({{{0, 0, 0}}, {{2, 0, 0}}, {{2, 1, 0}}, {{0, 1, 0}}});
    Built b(r);
    // Four edges give one start vertex each, so the first corner is not repeated at the end to
    // close the loop.
    EXPECT_EQ(edge_loop_points(b.at(loop), b.dec(), level(2)),
              (std::vector<Vec3>{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}));
}

TEST(EdgeLoops, PolylineEdgeRunsFromTheEdgeStart) {
    Records r;
    const int p0 = r.point(0, 0), p1 = r.point(1, 0), p2 = r.point(2, 0);
    // Written from the edge's end back to its start.
    const int poly = r.add("IFCPOLYLINE(" + Records::refs({p2, p1, p0}) + ")");
    // The edge's flag is .T. although the polyline runs against it, so the direction cannot come
    // from the flag; it has to be found by comparing the polyline's ends with the edge's vertices.
    const int edge = r.add("IFCEDGECURVE(" + Records::ref(r.vertex(p0)) + "," + Records::ref(r.vertex(p2)) + "," +
                           Records::ref(poly) + ",.T.)");
    const int loop = r.loop({r.oriented(edge)});
    Built b(r);
    // Turned round, the polyline reads 0, 1, 2 along x; the last point is then dropped as the
    // start of the next edge.
    EXPECT_EQ(edge_loop_points(b.at(loop), b.dec(), level(2)), (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}));
}

TEST(EdgeLoops, CompositeEdgeSharesJointsAndReversesSegments) {
    Records r;
    const int a = r.point(0, 0), m = r.point(1, 0), c = r.point(1, 1);
    const int s1 = r.add("IFCPOLYLINE(" + Records::refs({a, m}) + ")");
    const int s2 = r.add("IFCPOLYLINE(" + Records::refs({c, m}) + ")");  // reversed by its segment
    const int seg1 = r.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," + Records::ref(s1) + ")");
    const int seg2 = r.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.," + Records::ref(s2) + ")");
    const int comp = r.add("IFCCOMPOSITECURVE(" + Records::refs({seg1, seg2}) + ",.F.)");
    const int edge = r.add("IFCEDGECURVE(" + Records::ref(r.vertex(a)) + "," + Records::ref(r.vertex(c)) + "," +
                           Records::ref(comp) + ",.T.)");
    const int loop = r.loop({r.oriented(edge)});
    Built b(r);
    // The first segment gives (0,0), (1,0) and the second, reversed, (1,0), (1,1). The shared
    // joint is kept once and the edge's end (1,1) is dropped, which leaves two points.
    EXPECT_EQ(edge_loop_points(b.at(loop), b.dec(), level(2)), (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}));
}

// A clamped cubic with four control points on the knot domain [0, 1].
struct Bspline {
    Records r;
    int curve = 0, loop = 0, trimmed = 0;
    // Without trims the edge lies directly on the spline and trimmed stays 0. The trim texts are
    // pasted in as given, so a caller decides whether they are bare numbers or typed values.
    explicit Bspline(const std::string& trim1 = "", const std::string& trim2 = "") {
        const int p0 = r.point(0, 0), p1 = r.point(1, 2), p2 = r.point(3, 2), p3 = r.point(4, 0);
        // The knot multiplicities must add up to control points + degree + 1, here 4 + 3 + 1 = 8 =
        // 4 + 4. Repeating each end knot degree + 1 times is what clamps the curve to its first
        // and last control points.
        curve = r.add("IFCBSPLINECURVEWITHKNOTS(3," + Records::refs({p0, p1, p2, p3}) +
                      ",.UNSPECIFIED.,.F.,.F.,(4,4),(0.,1.),.UNSPECIFIED.)");
        int geometry = curve;
        if (!trim1.empty()) {
            trimmed = r.add("IFCTRIMMEDCURVE(" + Records::ref(curve) + ",(" + trim1 + "),(" + trim2 +
                            "),.T.,.PARAMETER.)");
            geometry = trimmed;
        }
        // The edge keeps p0 and p3 as its vertices even when the curve is trimmed, so its ends and
        // the trim's ends then differ.
        const int edge = r.add("IFCEDGECURVE(" + Records::ref(r.vertex(p0)) + "," + Records::ref(r.vertex(p3)) + "," +
                               Records::ref(geometry) + ",.T.)");
        loop = r.loop({r.oriented(edge)});
    }
};

TEST(EdgeLoops, BsplineEdgeSamplesAndTrims) {
    {
        Bspline s;
        Built b(s.r);
        const auto pts = edge_loop_points(b.at(s.loop), b.dec(), level(2));
        ASSERT_EQ(pts.size(), 8u);
        EXPECT_EQ(pts.front(), (Vec3{0, 0, 0}));
        // An untrimmed curve runs from its first to its last control point exactly.
        const auto whole = sample_curve_points(b.at(s.curve), b.dec(), level(2));
        EXPECT_EQ(whole.front(), (Vec3{0, 0, 0}));
        // Knot spans are usually taken as half-open, and then the parameter 1 falls into none of
        // them. The last sample is thus the one an evaluation can easily get wrong, for instance
        // by returning the origin.
        EXPECT_LT(dist(whole.back(), {4, 0, 0}), 1e-12);
    }
    // The curve's x grows with the parameter, so the trimmed samples stay inside the middle.
    for (const auto& [t1, t2] : std::vector<std::pair<std::string, std::string>>{
             {"0.25", "0.75"}, {"IFCPARAMETERVALUE(0.25)", "IFCPARAMETERVALUE(0.75)"}}) {
        // A trim value may come as a bare number or wrapped in IFCPARAMETERVALUE, and both must
        // select the same range.
        Bspline s(t1, t2);
        Built b(s.r);
        const auto pts = edge_loop_points(b.at(s.loop), b.dec(), level(2));
        ASSERT_EQ(pts.size(), 8u) << t1;
        // The first point is left unchecked, since the edge still starts at vertex p0 with x = 0.
        // The bounds leave some margin: x is 0.90625 at parameter 0.25 and 3.09375 at 0.75.
        for (std::size_t i = 1; i < pts.size(); ++i) {
            EXPECT_GT(pts[i][0], 0.6) << t1;
            EXPECT_LT(pts[i][0], 3.4) << t1;
        }
    }
    {
        Bspline s("0.5", "0.5");  // an empty range keeps the whole domain
        Built b(s.r);
        const auto pts = edge_loop_points(b.at(s.loop), b.dec(), level(2));
        ASSERT_EQ(pts.size(), 8u);
        // Shows that the samples cover the whole domain: in even steps from 0 to 1 the second
        // point is at 1/8, where x is about 0.42. The trimmed runs above stay beyond 0.6.
        EXPECT_LT(pts[1][0], 0.6);
    }
}

// A trimmed curve is sampled through its basis curve, so following these references without a stop
// would recurse until the stack runs out. The sampler has to give up and return no points.
TEST(EdgeLoops, TrimmedCurvesReferringToEachOtherEnd) {
    // The references below are literal ids, so these three must be the first records written.
    Records r;
    // #1 and #2 trim each other; #3 trims itself.
    r.add("IFCTRIMMEDCURVE(#2,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.)");
    r.add("IFCTRIMMEDCURVE(#1,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.)");
    r.add("IFCTRIMMEDCURVE(#3,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.)");
    Built b(r);
    for (int id : {1, 2, 3}) EXPECT_TRUE(sample_curve_points(b.at(id), b.dec(), level(2)).empty()) << id;
}

// The curve is well formed, with 300 + 250 + 1 = 551 knots matching 251 + 49 + 251, so the degree
// is what makes the sampler decline it. The edge then falls back to its start vertex, as it does
// for a circle of radius zero.
TEST(EdgeLoops, HugeDegreeGivesTheStartOnly) {
    Records r;
    std::vector<int> control;
    for (int i = 0; i < 300; ++i) control.push_back(r.point(i, 0));
    const int curve = r.add("IFCBSPLINECURVEWITHKNOTS(250," + Records::refs(control) +
                            ",.UNSPECIFIED.,.F.,.F.,(251,49,251),(0.,0.5,1.),.UNSPECIFIED.)");
    const int edge = r.add("IFCEDGECURVE(" + Records::ref(r.vertex(control.front())) + "," +
                           Records::ref(r.vertex(control.back())) + "," + Records::ref(curve) + ",.T.)");
    const int loop = r.loop({r.oriented(edge)});
    Built b(r);
    EXPECT_EQ(edge_loop_points(b.at(loop), b.dec(), level(2)).size(), 1u);
}

// The text comes without its dots and the match is case-sensitive. Whatever is not T or TRUE in
// these lists counts as false, including the logical value for unknown and an empty text.
TEST(EdgeLoops, LogicalFlags) {
    for (const char* t : {"T", "TRUE"}) EXPECT_TRUE(enum_is_true(t)) << t;
    for (const char* t : {"F", "FALSE", "U", "UNKNOWN", "t", ""}) EXPECT_FALSE(enum_is_true(t)) << t;
}

// Corner-to-corner area of the triangles (positions as written).
double mesh_area(const FaceMesh& m) {
    // Each triangle counts as positive whatever its winding, so triangles that overlap or spill
    // over the outline make the sum too large instead of cancelling out. Indices are used
    // unchecked and must lie within the positions.
    double a = 0.0;
    auto at = [&](std::uint32_t i) { return Vec3{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]}; };
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const Vec3 p = at(m.indices[t]), q = at(m.indices[t + 1]), s = at(m.indices[t + 2]);
        a += length(cross(sub(q, p), sub(s, p))) / 2.0;
    }
    return a;
}

TEST(PlanarFaces, SquareWithAHole) {
    Records r;
    const int outer = r.polygon_loop({{{0, 0, 0}}, {{4, 0, 0}}, {{4, 4, 0}}, {{0, 4, 0}}});
    const int inner = r.polygon_loop({{{1, 1, 0}}, {{1, 3, 0}}, {{3, 3, 0}}, {{3, 1, 0}}});
    // The plain bound comes first and is demoted to a hole when the outer bound arrives.
    const int face = r.face({r.bound(inner), r.outer_bound(outer)}, r.plane());
    Built b(r);
    const auto mesh = triangulate_face_bounds(b.at(face), b.dec(), level(2));
    ASSERT_TRUE(mesh) << mesh.error();
    // Eight points of three floats, four from each loop: joining the hole to the outline must not
    // add vertices.
    ASSERT_EQ(mesh->positions.size(), 24u);
    EXPECT_EQ(mesh->positions[0], 0.0f);  // outer loop first
    // Index 12 is the x of vertex 4, the first one after the outer four. The outer corners have x
    // of 0 or 4, so a 1 can only come from the hole.
    EXPECT_EQ(mesh->positions[12], 1.0f);
    EXPECT_NEAR(mesh_area(*mesh), 16.0 - 4.0, 1e-9);
    for (std::uint32_t i : mesh->indices) EXPECT_LT(i, 8u);
}

TEST(PlanarFaces, SmallLoopsAndOrientation) {
    Records r;
    const int quad = r.polygon_loop({{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}});
    // Reversing the bound turns the corner list round, so the mesh starts at the quad's last
    // corner (0, 1, 0). The indices still count upwards; the changed winding lies in the
    // positions.
    const int reversed = r.face({r.outer_bound(quad, ".F.")}, r.plane());
    const int poly_loop = r.add("IFCPOLYLOOP(" + Records::refs({r.point(0, 0), r.point(1, 0), r.point(0, 1)}) + ")");
    const int only_poly = r.face({r.outer_bound(poly_loop)}, r.plane());
    const int two = r.polygon_loop({{{0, 0, 0}}, {{1, 0, 0}}});
    const int only_two = r.face({r.outer_bound(two)}, r.plane());
    Built b(r);
    const auto m = triangulate_face_bounds(b.at(reversed), b.dec(), level(2));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(std::vector<float>(m->positions.begin(), m->positions.begin() + 3), (std::vector<float>{0, 1, 0}));
    // A loop that is not an edge loop and a loop with fewer than three points both succeed with an
    // empty mesh, so neither makes the surrounding solid fail.
    for (int f : {only_poly, only_two}) {
        const auto e = triangulate_face_bounds(b.at(f), b.dec(), level(2));
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->positions.empty() && e->indices.empty()) << f;
    }
}

TEST(PlanarFaces, ConvexPolygonsFanOthersAreEarClipped) {
    Records r;
    const int hexagon = r.polygon_loop(
        {{{2, 0, 0}}, {{1, 1.7, 0}}, {{-1, 1.7, 0}}, {{-2, 0, 0}}, {{-1, -1.7, 0}}, {{1, -1.7, 0}}});
    const int ell = r.polygon_loop({{{0, 0, 0}}, {{2, 0, 0}}, {{2, 1, 0}}, {{1, 1, 0}}, {{1, 2, 0}}, {{0, 2, 0}}});
    const int convex = r.face({r.outer_bound(hexagon)}, r.plane());
    const int concave = r.face({r.outer_bound(ell)}, r.plane());
    Built b(r);
    const auto fan = triangulate_face_bounds(b.at(convex), b.dec(), level(2));
    ASSERT_TRUE(fan);
    // The fan's order is fixed, so its indices are compared exactly; the ear-clipped face is
    // checked by count and area, which leaves the order of its ears open.
    EXPECT_EQ(fan->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
    const auto clipped = triangulate_face_bounds(b.at(concave), b.dec(), level(2));
    ASSERT_TRUE(clipped);
    // A simple polygon of n corners splits into n - 2 triangles: 6 corners give 4 triangles and 12
    // indices.
    EXPECT_EQ(clipped->indices.size(), 12u);
    EXPECT_NEAR(mesh_area(*clipped), 3.0, 1e-9);  // a fan from vertex 0 would cover 4
}

TEST(EdgeCurves, FullCurvesAndTrimsWithoutPoints) {
    Records r;
    const int placement = r.add("IFCAXIS2PLACEMENT3D(" + Records::ref(r.point(0, 0)) + ",$,$)");
    const int circle = r.add("IFCCIRCLE(" + Records::ref(placement) + ",2.)");
    const int ellipse = r.add("IFCELLIPSE(" + Records::ref(placement) + ",2.,1.)");
    // Neither trim shortens its curve here: this one gives parameters without points, and the next
    // has points but lies on an ellipse. Both are expected to give the full closed curve.
    const int by_parameter = r.add("IFCTRIMMEDCURVE(" + Records::ref(circle) +
                                   ",(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.)");
    const int ellipse_arc = r.add("IFCTRIMMEDCURVE(" + Records::ref(ellipse) + ",(" + Records::ref(r.point(2, 0)) +
                                  "),(" + Records::ref(r.point(0, 1)) + "),.T.,.CARTESIAN.)");
    const int line = r.add(
        "IFCLINE(" + Records::ref(r.point(1, 1)) + "," +
        Records::ref(r.add("IFCVECTOR(" + Records::ref(r.add("IFCDIRECTION((0.,2.,0.))")) + ",3.)")) + ")");
    Built b(r);
    // These are 6, 12, 24, 48 and 96 steps plus a closing point that repeats the first. Edge
    // loops, in contrast, leave the closing point out, so the two sets of counts are not
    // interchangeable.
    const std::size_t full_counts[] = {7, 13, 25, 49, 97};
    for (int d = 0; d <= 4; ++d) {
        for (int id : {circle, ellipse, by_parameter, ellipse_arc}) {
            const auto pts = sample_curve_points(b.at(id), b.dec(), level(d));
            ASSERT_EQ(pts.size(), full_counts[d]) << "#" << id << " detail " << d;
            EXPECT_LT(dist(pts.front(), pts.back()), 1e-12);
        }
    }
    // The direction (0, 2, 0) is normalised before the magnitude 3 is applied, so the line ends at
    // y = 1 + 3 = 4; without that it would end at 7.
    EXPECT_EQ(sample_curve_points(b.at(line), b.dec(), level(2)), (std::vector<Vec3>{{1, 1, 0}, {1, 4, 0}}));
}

TEST(AdvancedFaces, SameSenseReversesOnlyForFalseEnumerations) {
    struct Case {
        std::string same_sense;
        bool reversed;
    };
    // .U. is an enumeration that does not say true, so it reverses the face just as .F. does. A
    // null or absent attribute is no enumeration and leaves the winding alone.
    const Case cases[] = {{".T.", false}, {".F.", true}, {".U.", true}, {"$", false}, {"", false}};
    for (const auto& c : cases) {
        Records r;
        const int loop = r.polygon_loop({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}});
        const int face = r.face({r.outer_bound(loop)}, r.plane(), c.same_sense);
        Built b(r);
        const auto m = process_advanced_face(b.at(face), b.dec(), level(2));
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->indices, c.reversed ? (std::vector<std::uint32_t>{2, 1, 0}) : (std::vector<std::uint32_t>{0, 1, 2}))
            << "SameSense '" << c.same_sense << "'";
    }
}

TEST(AdvancedBreps, FacesMergeInOrderAndUnknownSurfacesAreSkipped) {
    Records r;
    const int t1 = r.polygon_loop({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}});
    const int t2 = r.polygon_loop({{{0, 0, 1}}, {{1, 0, 1}}, {{0, 1, 1}}});
    const int other = r.add("IFCRECTANGULARTRIMMEDSURFACE(" + Records::ref(r.plane()) + ",0.,0.,1.,1.,.T.,.T.)");
    const int f1 = r.face({r.outer_bound(t1)}, r.plane());
    const int skipped = r.face({r.outer_bound(t1)}, other);
    const int f2 = r.face({r.outer_bound(t2)}, r.plane());
    // The null between the faces is passed over without an error, as is the face on the
    // unsupported surface.
    const int shell = r.add("IFCCLOSEDSHELL((" + Records::ref(f1) + ",$," + Records::ref(skipped) + "," +
                            Records::ref(f2) + "))");
    // Record #999 does not exist, so this succeeds only as long as the voids are not resolved.
    const int brep = r.add("IFCADVANCEDBREPWITHVOIDS(" + Records::ref(shell) + ",(#999))");
    const int empty_shell = r.add("IFCCLOSEDSHELL(())");
    const int empty_brep = r.add("IFCADVANCEDBREP(" + Records::ref(empty_shell) + ")");
    Built b(r);
    AdvancedBrepProcessor processor;
    const core::ProcessorRegistry registry;
    const auto mesh = processor.process(b.at(brep), b.dec(), registry, level(2));
    ASSERT_TRUE(mesh) << mesh.error();
    EXPECT_EQ(mesh->vertex_count(), 6u);
    // The second face's own 0, 1, 2 are shifted by the three vertices already merged. The skipped
    // face must leave no gap in the numbering.
    EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    // Index 11 is the z of vertex 3, the first vertex of the face drawn at height 1.
    EXPECT_FLOAT_EQ(mesh->positions[11], 1.0f);
    EXPECT_TRUE(mesh->normals.empty());
    const auto none = processor.process(b.at(empty_brep), b.dec(), registry, level(2));
    // A shell without faces is a success with an empty mesh, not an error.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(AdvancedBreps, ErrorTexts) {
    Records r;
    const int good = r.polygon_loop({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}});
    const int good_face = r.face({r.outer_bound(good)}, r.plane());
    // The caller passes the list with its own parentheses, which makes it possible to put a null
    // in place of the whole list.
    const auto brep_of = [&](const std::string& face_list) {
        return r.add("IFCADVANCEDBREP(" + Records::ref(r.add("IFCCLOSEDSHELL(" + face_list + ")")) + ")");
    };
    // The literal #1 in some faces is the direction record that the first polygon loop writes, not
    // a bound; the surface error must therefore come before the bounds are read. The case with
    // good_face shows that one failing face fails the whole solid, even after a sound one.
    const std::pair<int, const char*> cases[] = {
        {r.add("IFCADVANCEDBREP()"), "AdvancedBrep missing Outer shell"},
        {r.add("IFCADVANCEDBREP($)"), "Failed to resolve Outer shell"},
        {r.add("IFCADVANCEDBREP(" + Records::ref(r.add("IFCCLOSEDSHELL()")) + ")"), "ClosedShell missing CfsFaces"},
        {brep_of("$"), "Expected face list"},
        {brep_of("(" + Records::ref(good_face) + "," + Records::ref(r.add("IFCADVANCEDFACE((#1))")) + ")"),
         "AdvancedFace missing FaceSurface"},
        {brep_of("(" + Records::ref(r.add("IFCADVANCEDFACE((#1),$,.T.)")) + ")"), "Failed to resolve FaceSurface"},
        {brep_of("(" + Records::ref(r.add("IFCADVANCEDFACE($," + Records::ref(r.plane()) + ",.T.)")) + ")"),
         "Expected bounds list"},
        {brep_of("(" + Records::ref(r.face({r.add("IFCFACEOUTERBOUND()")}, r.plane())) + ")"),
         "FaceBound missing Bound"},
        {brep_of("(" + Records::ref(r.face({r.add("IFCFACEOUTERBOUND($,.T.)")}, r.plane())) + ")"),
         "Failed to resolve loop"},
        {brep_of("(#9999)"), "Parse error at position 0: Entity #9999 not found"},
    };
    Built b(r);
    for (const auto& [id, message] : cases) {
        const auto m = process_advanced_brep(b.at(id), b.dec(), level(2));
        EXPECT_EQ(testing::message_of(m), message) << "#" << id;
    }
}

// Unlike in an advanced B-rep, a failing face is dropped here and the rest of the shell is kept.
TEST(SurfaceModels, AdvancedFacesAreMeshedAndFailingOnesDropped) {
    Records r;
    const int loop = r.polygon_loop({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}});
    const int face = r.face({r.outer_bound(loop)}, r.plane(), ".F.");
    const int broken = r.add("IFCADVANCEDFACE((#1),$,.T.)");
    const int shell = r.add("IFCOPENSHELL((" + Records::ref(broken) + "," + Records::ref(face) + "))");
    const int model = r.add("IFCSHELLBASEDSURFACEMODEL((" + Records::ref(shell) + "))");
    Built b(r);
    const auto mesh = process_shell_based_surface_model(b.at(model), b.dec(), level(2), process_advanced_face);
    ASSERT_TRUE(mesh) << mesh.error();
    // The surviving face has its indices starting at 0 although it comes second, and its .F. flag
    // still reverses them.
    EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{2, 1, 0}));
}

}  // namespace
}  // namespace brisel::geometry
