// IFC boolean results: half-space clips with their caps and guards, polygonal half-spaces and
// their fallback, operators, nesting and chains (depth, cycles, hostile lengths, a chain that
// stops part way), operands meshed by the router, and the failure records reaching the element.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "geometry/csg/budget.h"
#include "geometry/csg/drivers.h"
#include "geometry/processors/boolean/operands.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/processors/boolean/half_space.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/solid_check.h"
#include "geometry/tests/barrel_roof_fixture.h"
#include "geometry/tests/cube_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using csg::BooleanDiagnosticReason;
using Reason = BooleanDiagnosticReason::Kind;
using testing::message_of;
using testing::StepFixture;

// #8: a wall box [0, 8] x [0, 1] x [0, 4]. #24 / #34: the two halves of a gable roof, z = 2 + x/2
// and z = 6 - x/2, written with the normal up and AgreementFlag F (material above); #25 / #35 the
// same planes with the normal down and AgreementFlag T.
constexpr const char* kWall =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,1.));#4=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
    "#5=IFCCARTESIANPOINT((4.,0.5));#6=IFCAXIS2PLACEMENT2D(#5,$);\n"
    "#7=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,8.,1.);#8=IFCEXTRUDEDAREASOLID(#7,#4,#2,4.);\n"
    "#20=IFCCARTESIANPOINT((0.,0.,2.));#21=IFCDIRECTION((-1.,0.,2.));#22=IFCAXIS2PLACEMENT3D(#20,#21,$);\n"
    "#23=IFCPLANE(#22);#24=IFCHALFSPACESOLID(#23,.F.);\n"
    "#26=IFCDIRECTION((1.,0.,-2.));#27=IFCAXIS2PLACEMENT3D(#20,#26,$);#28=IFCPLANE(#27);#25=IFCHALFSPACESOLID(#28,.T.);"
    "\n"
    "#30=IFCCARTESIANPOINT((8.,0.,2.));#31=IFCDIRECTION((1.,0.,2.));#32=IFCAXIS2PLACEMENT3D(#30,#31,$);\n"
    "#33=IFCPLANE(#32);#34=IFCHALFSPACESOLID(#33,.F.);\n"
    "#36=IFCDIRECTION((-1.,0.,-2.));#37=IFCAXIS2PLACEMENT3D(#30,#36,$);#38=IFCPLANE(#37);#35=IFCHALFSPACESOLID(#38,.T.)"
    ";\n";

std::string with(const std::string& more) { return std::string(kWall) + more; }

struct Outcome {
    GeometryResult<Mesh> mesh;
    std::vector<csg::CsgFailure> failures;
};

Outcome evaluate(StepFixture& f, std::uint32_t id, DetailLevel detail = DetailLevel::Medium) {
    const BooleanResultProcessor p;
    Outcome r{Mesh{}, {}};
    r.mesh = p.process_recording(f.entity(id), f.decoder(), detail, r.failures);
    return r;
}

std::size_t count(const std::vector<csg::CsgFailure>& fs, Reason k) {
    std::size_t n = 0;
    for (const auto& f : fs) n += f.reason.kind == k;
    return n;
}

// Kernel results keep their exact cut only to single precision (positions are f32).
constexpr double kKernelVolume = 1e-6;

void expect_closed_volume(const Mesh& m, double volume, const std::string& what, double relative = 1e-9) {
    const SolidCheck s = check_solid(m);
    EXPECT_TRUE(s.closed) << what << ": " << s.open_edges << " open edges";
    EXPECT_NEAR(s.signed_volume, volume, relative * volume) << what;
}

TEST(BooleanHalfSpace, WallClippedByTwoSlopedRoofHalvesIsClosedWithTheGableVolume) {
    StepFixture f(
        with("#40=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#24);\n"
             "#41=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#40,#34);\n"
             "#42=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#25);\n"
             "#43=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#42,#35);"));
    // 8 x 2 below the eaves plus the gable triangle, 8 wide and 2 high, times the thickness 1.
    for (std::uint32_t id : {41u, 43u}) {
        Outcome r = evaluate(f, id);
        ASSERT_TRUE(r.mesh) << r.mesh.error();
        expect_closed_volume(*r.mesh, 24.0, "#" + std::to_string(id));
        EXPECT_TRUE(r.failures.empty()) << id;
        const auto b = positions_bounds(r.mesh->positions);
        EXPECT_EQ(b[5], 4.0f);
    }
    Outcome one = evaluate(f, 40);
    ASSERT_TRUE(one.mesh);
    expect_closed_volume(*one.mesh, 28.0, "one roof half");
}

TEST(BooleanHalfSpace, HalfSpaceThatKeepsOrEmptiesTheHost) {
    StepFixture f(
        with("#50=IFCCARTESIANPOINT((0.,0.,10.));#51=IFCAXIS2PLACEMENT3D(#50,$,$);#52=IFCPLANE(#51);\n"
             "#53=IFCHALFSPACESOLID(#52,.F.);#54=IFCHALFSPACESOLID(#52,.T.);\n"
             "#55=IFCCARTESIANPOINT((0.,0.,4.));#56=IFCAXIS2PLACEMENT3D(#55,$,$);#57=IFCPLANE(#56);#58="
             "IFCHALFSPACESOLID(#57,.T.);\n"
             "#60=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#53);#61=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#54);\n"
             "#62=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#58);"));
    Outcome whole = evaluate(f, 60);  // material above z = 10
    ASSERT_TRUE(whole.mesh);
    expect_closed_volume(*whole.mesh, 32.0, "whole");
    EXPECT_TRUE(whole.failures.empty());

    Outcome emptied = evaluate(f, 61);  // material below z = 10 holds the whole wall
    ASSERT_TRUE(emptied.mesh);
    EXPECT_TRUE(emptied.mesh->positions.empty());
    EXPECT_TRUE(emptied.failures.empty());

    // Material below the wall's own top face: the cut would leave only that face. The plane sits
    // on the host, so the host is kept and the dropped cut is recorded.
    Outcome on_face = evaluate(f, 62);
    ASSERT_TRUE(on_face.mesh);
    expect_closed_volume(*on_face.mesh, 32.0, "plane on the top face");
    ASSERT_EQ(on_face.failures.size(), 1u);
    EXPECT_EQ(on_face.failures[0].reason.kind, Reason::DifferenceEmptiedHost);
}

TEST(BooleanHalfSpace, ReadingTheBaseSurface) {
    StepFixture f(
        with("#70=IFCHALFSPACESOLID(#23,.F.);#71=IFCHALFSPACESOLID(#23,.T.);#72=IFCHALFSPACESOLID(#23,$);\n"
             "#73=IFCHALFSPACESOLID(#23,.f.);#74=IFCHALFSPACESOLID(#75,.T.);#75=IFCCURVEBOUNDEDPLANE($,$,$);\n"
             "#76=IFCHALFSPACESOLID();#77=IFCHALFSPACESOLID($,.T.);#78=IFCPLANE($);#79=IFCHALFSPACESOLID(#78,.T.);\n"
             "#80=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#74);\n"
             "#81=IFCDIRECTION((1.E200,1.E200,1.E200));#82=IFCAXIS2PLACEMENT3D(#1,#81,$);#83=IFCPLANE(#82);\n"
             "#84=IFCHALFSPACESOLID(#83,.T.);"));
    const struct {
        std::uint32_t id;
        bool agreement;
    } flags[] = {{70, false}, {71, true}, {72, true}, {73, true}};
    for (const auto& c : flags) {
        auto hs = read_half_space_solid(f.entity(c.id), f.decoder());
        ASSERT_TRUE(hs) << c.id;
        EXPECT_EQ(hs->agreement, c.agreement) << c.id;
        EXPECT_NEAR(hs->normal[0], -1.0 / std::sqrt(5.0), 1e-15);
        EXPECT_NEAR(hs->normal[2], 2.0 / std::sqrt(5.0), 1e-15);
        EXPECT_EQ(hs->point, (Vec3{0, 0, 2}));
    }
    const struct {
        std::uint32_t id;
        const char* message;
    } errors[] = {
        {74, "Expected IfcPlane for HalfSpaceSolid, got IfcCurveBoundedPlane"},
        {76, "HalfSpaceSolid missing BaseSurface"},
        {77, "Failed to resolve BaseSurface"},
        {79, "Failed to resolve Plane position"},
        {84, "IfcPlane Position has no usable axis"},
    };
    for (const auto& c : errors) EXPECT_EQ(message_of(read_half_space_solid(f.entity(c.id), f.decoder())), c.message);
    EXPECT_EQ(message_of(evaluate(f, 80).mesh), "Expected IfcPlane for HalfSpaceSolid, got IfcCurveBoundedPlane");
}

TEST(BooleanHalfSpace, BoxedHalfSpaceCutsLikeItsHalfSpace) {
    StepFixture f(with("#90=IFCBOXEDHALFSPACE(#23,.F.,$);#91=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#90);"));
    Outcome r = evaluate(f, 91);
    ASSERT_TRUE(r.mesh);
    expect_closed_volume(*r.mesh, 28.0, "boxed");
}

// Polygonal half-spaces over the roof planes, their boundaries covering the wall's footprint, so
// the prism cut and the plane clip agree.
constexpr const char* kPolygonal =
    "#100=IFCCARTESIANPOINT((-1.,-1.));#101=IFCCARTESIANPOINT((9.,-1.));#102=IFCCARTESIANPOINT((9.,2.));\n"
    "#103=IFCCARTESIANPOINT((-1.,2.));#104=IFCPOLYLINE((#100,#101,#102,#103,#100));\n"
    "#105=IFCPOLYGONALBOUNDEDHALFSPACE(#23,.F.,#4,#104);#106=IFCPOLYGONALBOUNDEDHALFSPACE(#33,.F.,#4,#104);\n"
    "#107=IFCTRIMMEDCURVE($,(),(),.T.,.CARTESIAN.);#108=IFCPOLYGONALBOUNDEDHALFSPACE(#23,.F.,#4,#107);\n"
    "#110=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#105);#111=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#110,#106);\n"
    "#112=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#108);\n";

TEST(BooleanPolygonalHalfSpace, PrismCutOrPlaneFallbackGivesTheClippedWall) {
    StepFixture f(with(kPolygonal));
    Outcome one = evaluate(f, 110);
    ASSERT_TRUE(one.mesh) << one.mesh.error();
    expect_closed_volume(*one.mesh, 28.0, "one polygonal half-space", kKernelVolume);
    // Cut by the prism or, where it holds all the plane takes, by the plane: never the fallback.
    EXPECT_EQ(count(one.failures, Reason::PolygonalBoundedHalfSpaceFallback), 0u);
    EXPECT_EQ(count(one.failures, Reason::KernelError), 0u);

    Outcome both = evaluate(f, 111);  // two polygonal levels: one joint cut, or level by level
    ASSERT_TRUE(both.mesh) << both.mesh.error();
    expect_closed_volume(*both.mesh, 24.0, "two polygonal half-spaces", kKernelVolume);
    EXPECT_EQ(count(both.failures, Reason::PolygonalBoundedHalfSpaceFallback), 0u);
    EXPECT_EQ(count(both.failures, Reason::KernelError), 0u);

    // A boundary that is not a polyline: always the plane clip.
    Outcome trimmed = evaluate(f, 112);
    ASSERT_TRUE(trimmed.mesh);
    expect_closed_volume(*trimmed.mesh, 28.0, "boundary not a polyline", kKernelVolume);
    EXPECT_EQ(count(trimmed.failures, Reason::PolygonalBoundedHalfSpaceFallback), 1u);
    EXPECT_EQ(count(trimmed.failures, Reason::KernelError), 0u);
}

TEST(BooleanPolygonalHalfSpace, PlaneNeverStandsInForANotch) {
    // Material above z = 3 over x in [2, 6] and half the thickness: a notch of 4 x 0.5 x 1 in the
    // wall's top. The unbounded plane would take the whole top metre instead.
    StepFixture f(with(
        "#170=IFCCARTESIANPOINT((0.,0.,3.));#171=IFCAXIS2PLACEMENT3D(#170,$,$);#172=IFCPLANE(#171);\n"
        "#173=IFCCARTESIANPOINT((2.,-1.));#174=IFCCARTESIANPOINT((6.,-1.));#175=IFCCARTESIANPOINT((6.,0.5));\n"
        "#176=IFCCARTESIANPOINT((2.,0.5));#177=IFCPOLYLINE((#173,#174,#175,#176,#173));\n"
        "#178=IFCPOLYGONALBOUNDEDHALFSPACE(#172,.F.,#4,#177);#179=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#178);"));
    Outcome r = evaluate(f, 179);
    ASSERT_TRUE(r.mesh) << r.mesh.error();
    expect_closed_volume(*r.mesh, 30.0, "notch", kKernelVolume);
    EXPECT_TRUE(r.failures.empty());
}

// #9: the wall 5 high. #124 / #125: the roof halves bounded to their halves of the wall (x up to
// 4, x from 4). What the first plane takes beyond x = 4 (up to 6, under the wall's top) lies in
// the second prism, so the planes cut the same solid. #126 bounds the second half to x from 6:
// between 4 and 6 the first plane's cut is then left standing, and only the prisms cut right.
// #135: material above z = 4, the top of the wall #8 (nothing taken) and a metre under the top
// of #9.
constexpr const char* kRidge =
    "#9=IFCEXTRUDEDAREASOLID(#7,#4,#2,5.);\n"
    "#120=IFCCARTESIANPOINT((4.,-1.));#121=IFCCARTESIANPOINT((4.,2.));#122=IFCCARTESIANPOINT((9.,-1.));\n"
    "#123=IFCCARTESIANPOINT((9.,2.));#127=IFCCARTESIANPOINT((6.,-1.));#128=IFCCARTESIANPOINT((6.,2.));\n"
    "#129=IFCPOLYLINE((#100,#120,#121,#103,#100));#130=IFCPOLYLINE((#120,#122,#123,#121,#120));\n"
    "#131=IFCPOLYLINE((#127,#122,#123,#128,#127));\n"
    "#124=IFCPOLYGONALBOUNDEDHALFSPACE(#23,.F.,#4,#129);#125=IFCPOLYGONALBOUNDEDHALFSPACE(#33,.F.,#4,#130);\n"
    "#126=IFCPOLYGONALBOUNDEDHALFSPACE(#33,.F.,#4,#131);\n"
    "#140=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#9,#124);#141=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#140,#125);\n"
    "#142=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#9,#124);#143=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#142,#126);\n"
    "#132=IFCCARTESIANPOINT((0.,0.,4.));#133=IFCAXIS2PLACEMENT3D(#132,$,$);#134=IFCPLANE(#133);\n"
    "#135=IFCPOLYGONALBOUNDEDHALFSPACE(#134,.F.,#4,#104);\n"
    "#144=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#135);#145=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#9,#135);\n";

TEST(BooleanPolygonalHalfSpace, PlanesCutWhereThePrismsHoldWhatThePlanesTake) {
    StepFixture f(with(std::string(kPolygonal) + kRidge));
    struct Case {
        std::uint32_t id;
        std::uint64_t plane_cuts;
        double volume;
    };
    // Host 40; the gap case loses 8 over x in [0, 4] and 5 over [6, 8].
    const Case cases[] = {{110, 1, 28.0}, {111, 2, 24.0}, {141, 2, 24.0},
                          {143, 0, 27.0}, {144, 1, 32.0}, {145, 1, 32.0}};
    for (const Case& c : cases) {
        const std::string what = "#" + std::to_string(c.id);
        const std::uint64_t before = boolean_stats_snapshot().plane_cut;
        Outcome r = evaluate(f, c.id);
        ASSERT_TRUE(r.mesh) << what << ": " << r.mesh.error();
        EXPECT_EQ(boolean_stats_snapshot().plane_cut - before, c.plane_cuts) << what;
        EXPECT_TRUE(r.failures.empty()) << what;
        // Planes crossing inside the host meet at corners rounded to f32.
        expect_closed_volume(*r.mesh, c.volume, what, c.plane_cuts ? 1e-7 : kKernelVolume);
        // The prism road, asked for, cuts the same solid.
        BooleanResultContext prism_road;
        prism_road.plane_road = false;
        const std::uint64_t unasked = boolean_stats_snapshot().plane_cut;
        auto k = evaluate_boolean_result(prism_road, f.entity(c.id), f.decoder(), 0, DetailLevel::Medium);
        ASSERT_TRUE(k) << what;
        EXPECT_EQ(boolean_stats_snapshot().plane_cut, unasked) << what;
        expect_closed_volume(*k, c.volume, what + " by the prisms", kKernelVolume);
        const auto a = positions_bounds(r.mesh->positions), b = positions_bounds(k->positions);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]) << what << " bound " << i;
    }
}

// Polygonal half-spaces that each take a box of the wall #8. #204 / #209: notches 3 x 0.2 x 4
// into either face (material beyond y = 0.8 and short of y = 0.2, x in [2, 5]), with the
// Position's Z along -Y and +Y as exported walls write them; #210 cuts with both. #215: material
// above z = 3 over x in [2, 6] and y in [-1, 0.5], its polygon with a point on a side. #217:
// the same over the whole thickness, a slot through the wall. Declined: #218 the tilted roof
// plane #23 over a rectangle, #221 an L-shaped polygon, #224 a Position turned about Z, #226 a
// rectangle off the wall, #227 the notch after a roof cut (no box host). #240 to #257 cut the
// wall by one each, in that order.
constexpr const char* kBoxes =
    "#200=IFCCARTESIANPOINT((2.,0.8,0.));#201=IFCDIRECTION((0.,-1.,0.));#202=IFCDIRECTION((1.,0.,0.));\n"
    "#203=IFCAXIS2PLACEMENT3D(#200,#201,#202);#230=IFCPLANE(#203);\n"
    "#231=IFCCARTESIANPOINT((0.,0.));#232=IFCCARTESIANPOINT((0.,4.));#233=IFCCARTESIANPOINT((3.,4.));\n"
    "#234=IFCCARTESIANPOINT((3.,0.));#235=IFCPOLYLINE((#231,#232,#233,#234,#231));\n"
    "#204=IFCPOLYGONALBOUNDEDHALFSPACE(#230,.T.,#203,#235);\n"
    "#205=IFCCARTESIANPOINT((2.,0.2,0.));#206=IFCDIRECTION((0.,1.,0.));#207=IFCDIRECTION((-1.,0.,0.));\n"
    "#208=IFCAXIS2PLACEMENT3D(#205,#206,#207);#236=IFCPLANE(#208);\n"
    "#237=IFCCARTESIANPOINT((-3.,4.));#238=IFCCARTESIANPOINT((-3.,0.));#239=IFCPOLYLINE((#231,#232,#237,#238,#231));\n"
    "#209=IFCPOLYGONALBOUNDEDHALFSPACE(#236,.T.,#208,#239);\n"
    "#240=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#204);#241=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#209);\n"
    "#210=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#240,#209);\n"
    "#211=IFCCARTESIANPOINT((0.,0.,3.));#212=IFCAXIS2PLACEMENT3D(#211,$,$);#213=IFCPLANE(#212);\n"
    "#242=IFCCARTESIANPOINT((2.,-1.));#243=IFCCARTESIANPOINT((4.,-1.));#244=IFCCARTESIANPOINT((6.,-1.));\n"
    "#245=IFCCARTESIANPOINT((6.,0.5));#246=IFCCARTESIANPOINT((2.,0.5));\n"
    "#214=IFCPOLYLINE((#242,#243,#244,#245,#246,#242));#215=IFCPOLYGONALBOUNDEDHALFSPACE(#213,.F.,#4,#214);\n"
    "#247=IFCCARTESIANPOINT((6.,2.));#248=IFCCARTESIANPOINT((2.,2.));#216=IFCPOLYLINE((#242,#244,#247,#248,#242));\n"
    "#217=IFCPOLYGONALBOUNDEDHALFSPACE(#213,.F.,#4,#216);\n"
    "#250=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#215);#251=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#217);\n"
    "#218=IFCPOLYGONALBOUNDEDHALFSPACE(#23,.F.,#4,#216);#252=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#218);\n"
    "#219=IFCCARTESIANPOINT((4.,0.5));#220=IFCCARTESIANPOINT((4.,2.));\n"
    "#253=IFCPOLYLINE((#242,#244,#245,#219,#220,#248,#242));#221=IFCPOLYGONALBOUNDEDHALFSPACE(#213,.F.,#4,#253);\n"
    "#254=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#221);\n"
    "#222=IFCDIRECTION((1.,1.,0.));#223=IFCAXIS2PLACEMENT3D(#211,$,#222);\n"
    "#224=IFCPOLYGONALBOUNDEDHALFSPACE(#213,.F.,#223,#216);#255=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#224);\n"
    "#225=IFCCARTESIANPOINT((12.,0.,3.));#256=IFCAXIS2PLACEMENT3D(#225,$,$);\n"
    "#226=IFCPOLYGONALBOUNDEDHALFSPACE(#213,.F.,#256,#216);#257=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#226);\n"
    "#258=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#8,#24);#227=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#258,#215);\n";

// Where the box road takes a cut, the kernel (asked for) cuts the same solid: both closed (so no
// T-junction), the same bounds, the volume to 1e-9; where it declines, the kernel cuts alone.
TEST(BooleanPolygonalHalfSpace, BoxRoadCutsTheKernelsSolidWhereEachCutterTakesABox) {
    StepFixture f(with(kBoxes));
    struct Case {
        std::uint32_t id;
        std::uint64_t box_cuts;
        double volume;
    };
    // The wall holds 32; a notch takes 2.4, the top notch 2, the slot 4.
    const Case cases[] = {{240, 1, 29.6}, {241, 1, 29.6}, {210, 2, 27.2}, {250, 1, 30.0}, {251, 1, 28.0},
                          {252, 0, 0.0},  {254, 0, 29.0}, {255, 0, 0.0},  {257, 0, 32.0}, {227, 0, 0.0}};
    for (const Case& c : cases) {
        const std::string what = "#" + std::to_string(c.id);
        const std::uint64_t before = boolean_stats_snapshot().box_cut;
        Outcome r = evaluate(f, c.id);
        ASSERT_TRUE(r.mesh) << what << ": " << r.mesh.error();
        EXPECT_EQ(boolean_stats_snapshot().box_cut - before, c.box_cuts) << what;
        if (c.box_cuts == 0) {
            if (c.volume > 0.0) expect_closed_volume(*r.mesh, c.volume, what, kKernelVolume);
            continue;
        }
        EXPECT_TRUE(r.failures.empty()) << what;
        // Both roads put the faces at y = 0.2 and 0.8 on the 2^-16 grid.
        expect_closed_volume(*r.mesh, c.volume, what, 1e-5);
        BooleanResultContext kernel_road;
        kernel_road.box_road = false;
        csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
        auto k = evaluate_boolean_result(kernel_road, f.entity(c.id), f.decoder(), 0, DetailLevel::Medium);
        ASSERT_TRUE(k) << what;
        EXPECT_EQ(boolean_stats_snapshot().box_cut - before, c.box_cuts) << what << ": the kernel was not asked";
        expect_closed_volume(*k, check_solid(*r.mesh).signed_volume, what + " by the kernel");
        const auto a = positions_bounds(r.mesh->positions), b = positions_bounds(k->positions);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]) << what << " bound " << i;
    }
}

// A wall under a barrel roof, clipped by one polygonal half-space per facet: beyond its strip a
// facet's plane runs above the vault, where the prisms of the other facets take the wall, so the
// planes clip it. The prism road, asked for, cuts the same solid: both closed (so no T-junction),
// the same bounds, the same volume; and that is the area under the vault times the thickness.
// With 12 facets whose polygons lie in their planes the prism road runs out of the element's
// budget part way and falls back to planes; the plane road still cuts the vault. Under a valley
// the planes would cut the wall below the other facets: the prisms cut it.
TEST(BooleanPolygonalHalfSpace, ChainUnderABarrelRoofIsCutByThePlanes) {
    using testing::FacetStyle;
    struct Case {
        FacetStyle style;
        int facets;
        bool prisms_within_budget;
        bool valley = false;
    };
    const Case cases[] = {{FacetStyle::StripInPlan, 8, true},      {FacetStyle::StripInPlan, 6, true},
                          {FacetStyle::StripInPlan, 12, true},     {FacetStyle::PolygonInPlane, 8, true},
                          {FacetStyle::PolygonInPlane, 12, false}, {FacetStyle::StripInPlan, 6, true, true}};
    for (const Case& c : cases) {
        const auto wall = testing::barrel_roof_wall(1000, c.facets, c.style, 8.0, c.valley);
        const std::string what = std::to_string(c.facets) + " facets, style " + std::to_string(int(c.style));
        StepFixture f(wall.records);
        const std::uint64_t before = boolean_stats_snapshot().plane_cut;
        Outcome r = evaluate(f, wall.top);
        ASSERT_TRUE(r.mesh) << what << ": " << r.mesh.error();
        EXPECT_EQ(boolean_stats_snapshot().plane_cut - before, c.valley ? 0u : static_cast<std::uint64_t>(c.facets))
            << what;
        EXPECT_TRUE(r.failures.empty()) << what;
        if (c.valley) {
            expect_closed_volume(*r.mesh, wall.volume, what, kKernelVolume);
            continue;
        }
        // Corners where the planes cross the wall's faces round to f32 (with 8 facets in plan the
        // vault's corners lie on binary fractions); elsewhere the kernel also moves the prisms'
        // corners onto its grid.
        const bool exact = c.facets == 8 && c.style == FacetStyle::StripInPlan;
        expect_closed_volume(*r.mesh, wall.volume, what, exact ? 1e-8 : 1e-7);
        BooleanResultContext prism_road;
        prism_road.plane_road = false;
        csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
        auto k = evaluate_boolean_result(prism_road, f.entity(wall.top), f.decoder(), 0, DetailLevel::Medium);
        ASSERT_TRUE(k) << what;
        const auto failures = prism_road.failures.take_all();
        // The spent budget is not left to the tests after this one.
        csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
        if (!c.prisms_within_budget) {
            EXPECT_GE(count(failures, Reason::OperandTooLarge), 1u) << what;
            continue;
        }
        EXPECT_TRUE(failures.empty()) << what;
        expect_closed_volume(*k, check_solid(*r.mesh).signed_volume, what + " by the prisms",
                             exact ? 1e-8 : kKernelVolume);
        const auto a = positions_bounds(r.mesh->positions), b = positions_bounds(k->positions);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]) << what << " bound " << i;
    }
}

TEST(BooleanOperators, OperatorTextsAndEmptyOperands) {
    StepFixture f(
        with("#120=IFCBOOLEANRESULT($,#8,#24);#121=IFCBOOLEANRESULT(.union.,#8,#24);\n"
             "#122=IFCRIGHTCIRCULARCYLINDER(#4,1.,1.);#123=IFCBOOLEANRESULT(.DIFFERENCE.,#122,#24);\n"
             "#124=IFCBOOLEANRESULT(.DIFFERENCE.,#125);"
             "#125=IFCBOOLEANRESULT(.DIFFERENCE.,#123);#126=IFCBOOLEANRESULT(.INTERSECTION.,#8,#122);"));
    Outcome null_op = evaluate(f, 120);  // a null operator is a difference
    ASSERT_TRUE(null_op.mesh);
    expect_closed_volume(*null_op.mesh, 28.0, "null operator");

    Outcome lower = evaluate(f, 121);  // operators are compared as written: "union" is unknown
    ASSERT_TRUE(lower.mesh);
    expect_closed_volume(*lower.mesh, 32.0, "unknown operator keeps the first operand");
    ASSERT_EQ(lower.failures.size(), 1u);
    EXPECT_EQ(lower.failures[0].reason.kind, Reason::UnknownBooleanOperator);
    EXPECT_EQ(lower.failures[0].reason.text, "union");
    EXPECT_EQ(lower.failures[0].op_kind, csg::CsgOpKind::Other);

    // A cylinder has no reader here nor in the router: the host is empty, which is recorded, and
    // the levels above it (missing second operands included) keep the empty mesh.
    Outcome empty = evaluate(f, 124);
    ASSERT_TRUE(empty.mesh) << empty.mesh.error();
    EXPECT_TRUE(empty.mesh->positions.empty());
    EXPECT_EQ(count(empty.failures, Reason::EmptyOperand), 1u);

    Outcome inter = evaluate(f, 126);  // intersection with an operand that meshes empty
    ASSERT_TRUE(inter.mesh);
    EXPECT_TRUE(inter.mesh->positions.empty());
    EXPECT_EQ(count(inter.failures, Reason::EmptyOperand), 1u);
}

TEST(BooleanOperands, TypesWithoutAReaderHereGoToTheRoutersProcessor) {
    StepFixture f(
        with("#130=IFCEXTRUDEDAREASOLIDTAPERED(#7,#4,#2,4.,#7);#131=IFCBOOLEANRESULT(.DIFFERENCE.,#130,#24);\n"
             "#132=IFCSPHERE(#4,1.);#133=IFCCARTESIANPOINT((0.,0.,0.));#134=IFCAXIS2PLACEMENT3D(#133,$,$);\n"
             "#135=IFCPLANE(#134);#136=IFCHALFSPACESOLID(#135,.T.);#137=IFCBOOLEANRESULT(.DIFFERENCE.,#132,#136);"));
    GeometryRouter router;
    const GeometryProcessor* p = router.processor_for(core::IfcType::IfcBooleanResult);
    ASSERT_NE(p, nullptr);
    auto tapered = p->process(f.entity(131), f.decoder(), router.registry(), DetailLevel::Medium);
    ASSERT_TRUE(tapered) << tapered.error();
    expect_closed_volume(*tapered, 28.0, "tapered extrusion meshed by the router");
    EXPECT_EQ(message_of(evaluate(f, 131).mesh), "ok");  // alone it meshes empty, with a record
    EXPECT_EQ(count(evaluate(f, 131).failures, Reason::EmptyOperand), 1u);

    auto hemisphere = p->process(f.entity(137), f.decoder(), router.registry(), DetailLevel::Medium);
    ASSERT_TRUE(hemisphere) << hemisphere.error();
    const SolidCheck s = check_solid(*hemisphere);
    EXPECT_TRUE(s.closed) << s.open_edges;
    EXPECT_GT(s.signed_volume, 0.0);
    const auto b = positions_bounds(hemisphere->positions);
    EXPECT_GE(b[2], -1e-6f);  // the upper half of the sphere
    EXPECT_NEAR(b[5], 1.0f, 1e-6f);
}

// A chain of `levels` results over the wall, each cutting by the roof half-space #24 (all after
// the first leave the wall as it is), ids from 1000 up; the top is 1000 + levels - 1.
std::string chain(std::size_t levels, std::uint32_t innermost_first = 8) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) {
        const std::string first = i == 0 ? std::to_string(innermost_first) : std::to_string(1000 + i - 1);
        s += "#" + std::to_string(1000 + i) + "=IFCBOOLEANRESULT(.DIFFERENCE.,#" + first + ",#24);\n";
    }
    return s;
}

TEST(BooleanNesting, ChainsOfFirstOperandsHaveNoDepthLimitButSecondOperandsDo) {
    // Second operands nested 11 and 12 deep: depths 0..10 evaluate, 11 fails the whole tree.
    std::string nested;
    for (int i = 0; i < 12; ++i)
        nested += "#" + std::to_string(200 + i) + "=IFCBOOLEANRESULT(.UNION.,#8,#" +
                  std::to_string(i == 11 ? 8 : 201 + i) + ");\n";
    StepFixture f(with(nested + chain(30)));
    EXPECT_TRUE(evaluate(f, 201).mesh);
    EXPECT_EQ(message_of(evaluate(f, 200).mesh), "Boolean nesting depth 11 exceeds limit 10");

    Outcome deep = evaluate(f, 1029);  // a 30-level chain
    ASSERT_TRUE(deep.mesh) << deep.mesh.error();
    expect_closed_volume(*deep.mesh, 28.0, "30-level chain");
    EXPECT_TRUE(deep.failures.empty());
}

TEST(BooleanNesting, CyclesEndWithTheNestingText) {
    StepFixture f(
        with("#300=IFCBOOLEANRESULT(.DIFFERENCE.,#301,#24);#301=IFCBOOLEANRESULT(.DIFFERENCE.,#300,#24);\n"
             "#302=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#303);#303=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#302);\n"
             "#304=IFCBOOLEANRESULT(.DIFFERENCE.,#304,#24);\n" +
             std::string(kPolygonal) +
             "#305=IFCBOOLEANRESULT(.DIFFERENCE.,#306,#105);#306=IFCBOOLEANRESULT(.DIFFERENCE.,#305,#106);"));
    for (std::uint32_t id : {300u, 302u, 304u, 305u})
        EXPECT_EQ(message_of(evaluate(f, id).mesh), "Boolean nesting depth 11 exceeds limit 10") << id;
}

TEST(BooleanNesting, HostileChainLengthIsRefused) {
    StepFixture f(with(chain(200000)));
    EXPECT_EQ(message_of(evaluate(f, 1000 + 199999).mesh), "Boolean chain longer than 100000 levels");
}

TEST(BooleanNesting, LongChainsAsSecondOperandsOfLongChainsAreBounded) {
    // Chain B: 1000 levels over an operand that meshes empty. Chain A: 300 levels over the wall,
    // each cutting by B. Walking B at every level of A would be 300000 levels.
    std::string s = "#122=IFCRIGHTCIRCULARCYLINDER(#4,1.,1.);\n";
    for (int i = 0; i < 1000; ++i)
        s += "#" + std::to_string(2000 + i) + "=IFCBOOLEANRESULT(.DIFFERENCE.,#" +
             (i == 0 ? std::string("122") : std::to_string(2000 + i - 1)) + ",#24);\n";
    for (int i = 0; i < 300; ++i)
        s += "#" + std::to_string(5000 + i) + "=IFCBOOLEANRESULT(.DIFFERENCE.,#" +
             (i == 0 ? std::string("8") : std::to_string(5000 + i - 1)) + ",#2999);\n";
    StepFixture f(with(s));
    Outcome r = evaluate(f, 5299);
    ASSERT_TRUE(r.mesh) << r.mesh.error();
    expect_closed_volume(*r.mesh, 32.0, "the wall, nothing cut");
    ASSERT_FALSE(r.failures.empty());
    EXPECT_EQ(r.failures.back().reason.kind, Reason::KernelError);
    EXPECT_NE(r.failures.back().reason.text.find("Boolean item of more than 200000 levels"), std::string::npos)
        << r.failures.back().reason.text;
}

TEST(BooleanNesting, ChainThatCannotBeCompletedKeepsWhatWasCut) {
    StepFixture f(
        with("#400=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#24);#401=IFCBOOLEANRESULT(.DIFFERENCE.,#400,#499);\n"
             "#402=IFCBOOLEANRESULT(.DIFFERENCE.,#401,#34);#403=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#499);"));
    Outcome r = evaluate(f, 402);
    ASSERT_TRUE(r.mesh) << r.mesh.error();
    expect_closed_volume(*r.mesh, 28.0, "cut up to the broken level");
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].reason.kind, Reason::KernelError);
    EXPECT_EQ(r.failures[0].reason.text.rfind("boolean chain stopped at #401: ", 0), 0u) << r.failures[0].reason.text;
    // A single result with a broken operand is an error, as any item's.
    EXPECT_EQ(message_of(evaluate(f, 403).mesh), "Parse error at position 0: Entity #499 not found");
}

TEST(BooleanSolids, WallWithFortyThroughHolesHasTheAnalyticVolume) {
    // A wall 41 x 1 x 3 and a chain of 40 blocks 0.5 wide, each through the wall's thickness.
    std::string s =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,1.));#4=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
        "#10=IFCBLOCK(#4,41.,1.,3.);\n";
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t p = 100 + 3 * static_cast<std::uint32_t>(i);
        s += "#" + std::to_string(p) + "=IFCCARTESIANPOINT((" + std::to_string(0.75 + i) + ",-0.5,1.));";
        s += "#" + std::to_string(p + 1) + "=IFCAXIS2PLACEMENT3D(#" + std::to_string(p) + ",$,$);";
        s += "#" + std::to_string(p + 2) + "=IFCBLOCK(#" + std::to_string(p + 1) + ",0.5,2.,1.);\n";
        s += "#" + std::to_string(500 + i) + "=IFCBOOLEANRESULT(.DIFFERENCE.,#" +
             (i == 0 ? std::string("10") : std::to_string(500 + i - 1)) + ",#" + std::to_string(p + 2) + ");\n";
    }
    StepFixture f(s);
    Outcome r = evaluate(f, 539);
    ASSERT_TRUE(r.mesh) << r.mesh.error();
    EXPECT_TRUE(r.failures.empty());
    expect_closed_volume(*r.mesh, 41.0 * 3.0 - 40 * 0.5, "forty holes");
}

TEST(BooleanSolids, SpentElementBudgetStopsTheChainWithWhatWasCut) {
    StepFixture f(
        with("#160=IFCBLOCK(#4,1.,2.,1.);#161=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#24);\n"
             "#162=IFCBOOLEANRESULT(.DIFFERENCE.,#161,#160);#163=IFCBOOLEANRESULT(.DIFFERENCE.,#162,#34);"));
    csg::CsgBudget& budget = csg::csg_budget();
    const csg::CsgBudget saved = budget;
    budget.element_limit = 10;
    budget.element_work = 10;
    Outcome r = evaluate(f, 163);
    budget = saved;
    ASSERT_TRUE(r.mesh) << r.mesh.error();
    expect_closed_volume(*r.mesh, 28.0, "the first roof half only");
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].reason.kind, Reason::OperandTooLarge);
    EXPECT_EQ(r.failures[0].reason.cutter_triangles, 12u);
}

TEST(BooleanDiagnostics, FailuresReachTheElementAndDoNotPileUpInTheRouter) {
    StepFixture f(
        with("#140=IFCBOOLEANRESULT(.union.,#8,#24);\n"
             "#141=IFCSHAPEREPRESENTATION($,'Body','Clipping',(#140));#142=IFCPRODUCTDEFINITIONSHAPE($,$,(#141));\n"
             "#143=IFCWALL('w',$,$,$,$,$,#142,$,$);#144=IFCWALL('v',$,$,$,$,$,#142,$,$);"));
    GeometryRouter router;
    for (std::uint32_t wall : {143u, 144u}) {
        auto m = process_element(router, f.entity(wall), f.decoder());
        ASSERT_TRUE(m) << m.error();
        auto diagnostics = flush_thread_diagnostics(router);
        ASSERT_EQ(diagnostics.size(), 1u) << wall;
        ASSERT_EQ(diagnostics.count(wall), 1u) << wall;
        ASSERT_EQ(diagnostics[wall].size(), 1u) << wall;
        EXPECT_EQ(diagnostics[wall][0].reason.kind, Reason::UnknownBooleanOperator);
    }
}

TEST(BooleanFastCut, SmallCuttersAreSkippedAtLowDetail) {
    const std::vector<float> host = {0, 0, 0, 10, 1, 1};
    EXPECT_TRUE(cutter_is_small(host, std::vector<float>{0, 0, 0, 0.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(cutter_is_small(host, std::vector<float>{0, 0, 0, 1.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(cutter_is_small(host, std::vector<float>{}));  // no cutter extent at all
    EXPECT_FALSE(cutter_is_small(std::vector<float>{1, 1, 1}, std::vector<float>{0, 0, 0, 0.1f, 0.1f, 0.1f}));

    // A block 5% of the wall's length: skipped at low detail, subtracted (or its failure
    // recorded) from medium detail on.
    StepFixture f(
        with("#150=IFCCARTESIANPOINT((1.,0.2,1.));#151=IFCAXIS2PLACEMENT3D(#150,$,$);\n"
             "#152=IFCBLOCK(#151,0.4,0.4,0.4);#153=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#152);"));
    Outcome low = evaluate(f, 153, DetailLevel::Low);
    ASSERT_TRUE(low.mesh);
    expect_closed_volume(*low.mesh, 32.0, "small cutter skipped");
    EXPECT_TRUE(low.failures.empty());
    Outcome medium = evaluate(f, 153, DetailLevel::Medium);
    ASSERT_TRUE(medium.mesh);
    expect_closed_volume(*medium.mesh, 32.0 - 0.064, "small cutter subtracted", kKernelVolume);
    EXPECT_TRUE(medium.failures.empty());
}

}  // namespace
}  // namespace brisel::geometry
