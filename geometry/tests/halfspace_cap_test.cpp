// Capping a half-space cut and the prism of a polygonal bounded half-space: closed results with
// the expected volume, the switch, the boundaries that give no cap, and the prism's errors.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/csg/clip_plane.h"
#include "geometry/csg/halfspace_cap.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/processors/boolean/half_space.h"
#include "geometry/processors/boolean/polygonal_prism.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/solid_check.h"
#include "geometry/tests/cube_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::StepFixture;

Mesh clipped(const Mesh& m, const Vec3& point, const Vec3& unit_normal) {
    return csg::clip_mesh_by_plane(csg::CsgContext{}, m, point, unit_normal);
}

// Sum of the areas of triangles from index `first_triangle` on.
double area_from(const Mesh& m, std::size_t first_triangle) {
    double a = 0.0;
    for (std::size_t t = first_triangle; t < m.triangle_count(); ++t) {
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = m.indices[3 * t + static_cast<std::size_t>(k)];
            p[k] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        }
        a += 0.5 * length(cross(sub(p[1], p[0]), sub(p[2], p[0])));
    }
    return a;
}

TEST(HalfSpaceCap, BoxCutThroughItsMiddleIsClosedWithTheCapFacingOut) {
    const Mesh box = testing::outward_cube();
    Mesh m = clipped(box, {0, 0, 0.5}, {0, 0, 1});
    const std::size_t before = m.triangle_count();
    const std::size_t vertices_before = m.vertex_count();
    csg::cap_half_space_cut(m, {0, 0, 0.5}, {0, 0, 1});
    ASSERT_GT(m.triangle_count(), before);
    const SolidCheck s = check_solid(m);
    EXPECT_TRUE(s.closed) << s.open_edges;
    EXPECT_NEAR(s.signed_volume, 0.5, 1e-12);
    EXPECT_NEAR(area_from(m, before), 1.0, 1e-12);
    for (std::size_t t = before; t < m.triangle_count(); ++t) {
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = m.indices[3 * t + static_cast<std::size_t>(k)];
            p[k] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        }
        EXPECT_LT(cross(sub(p[1], p[0]), sub(p[2], p[0]))[2], 0.0) << t;
    }
    for (std::size_t v = vertices_before; v < m.vertex_count(); ++v) EXPECT_EQ(m.normals[3 * v + 2], -1.0f);

    // Any length of normal gives the cap of its unit normal.
    Mesh longer = clipped(box, {0, 0, 0.5}, {0, 0, 1});
    csg::cap_half_space_cut(longer, {0, 0, 0.5}, {0, 0, 7});
    EXPECT_EQ(longer, m);
}

TEST(HalfSpaceCap, HollowSectionGetsOneCapWithItsHole) {
    // A 4 x 2 tube with walls 0.5 thick, 3 high, cut at z = 1 keeping the upper part.
    StepFixture f(
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,1.));#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
        "#4=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,0.5,$,$);#5=IFCEXTRUDEDAREASOLID(#4,#3,#2,3.);");
    ProfileProcessor profiles;
    auto tube = process_extruded_area_solid(profiles, f.entity(5), f.decoder(), DetailLevel::Medium);
    ASSERT_TRUE(tube) << tube.error();
    Mesh m = clipped(*tube, {0, 0, 1}, {0, 0, 1});
    csg::cap_half_space_cut(m, {0, 0, 1}, {0, 0, 1});
    const SolidCheck s = check_solid(m);
    EXPECT_TRUE(s.closed) << s.open_edges;
    EXPECT_NEAR(s.signed_volume, (8.0 - 3.0) * 2.0, 1e-9);
}

TEST(HalfSpaceCap, CasesThatLeaveTheMeshUnchanged) {
    // An open pyramid over the square (0,0)-(1,1): four sides give a closed in-plane boundary.
    Mesh pyramid;
    const Vec3 corner[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const Vec3 apex{0.5, 0.5, 1};
    for (int k = 0; k < 4; ++k) {
        const auto base = static_cast<std::uint32_t>(pyramid.vertex_count());
        push_vertex(pyramid, corner[k], {0, 0, 1});
        push_vertex(pyramid, corner[(k + 1) % 4], {0, 0, 1});
        push_vertex(pyramid, apex, {0, 0, 1});
        pyramid.indices.insert(pyramid.indices.end(), {base, base + 1, base + 2});
    }
    Mesh capped = pyramid;
    csg::cap_half_space_cut(capped, {0, 0, 0}, {0, 0, 1});
    ASSERT_GT(capped.triangle_count(), pyramid.triangle_count());  // the reference case caps
    EXPECT_TRUE(check_solid(capped).closed);

    Mesh open_path = pyramid;  // one side missing: the boundary path does not come back
    open_path.indices.resize(9);
    struct Case {
        const char* what;
        Mesh mesh;
        Vec3 normal;
    };
    const Case cases[] = {
        {"normal too short", pyramid, {0, 0, 1e-13}},
        {"open boundary path", open_path, {0, 0, 1}},
        {"boundary off the plane", pyramid, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Mesh m = c.mesh;
        csg::cap_half_space_cut(m, {0, 0, 0}, c.normal);
        EXPECT_EQ(m, c.mesh) << c.what;
    }
}

TEST(HalfSpaceCap, LoopsTouchingAtACornerAreCappedApart) {
    // Two unit cubes sharing only the vertical edge x = y = 1: any horizontal cut gives two
    // squares that touch at one corner, which has two cut edges coming in and two leaving.
    Mesh twins = testing::outward_cube();
    const Mesh other = testing::outward_cube(1.0f);
    const auto base = static_cast<std::uint32_t>(twins.vertex_count());
    for (std::size_t i = 0; i < other.positions.size(); ++i)
        twins.positions.push_back(other.positions[i] + (i % 3 == 1 ? 1.0f : 0.0f));
    for (std::uint32_t i : other.indices) twins.indices.push_back(base + i);
    // Kept above, below, and above a plane tilted about y (the second cube keeps 0.01 more).
    const std::pair<Vec3, double> cases[] = {{{0, 0, 1}, 1.0}, {{0, 0, -1}, 1.0}, {{0.01, 0, 1}, 1.01}};
    for (const auto& [normal, volume] : cases) {
        Mesh m = clipped(twins, {0.5, 0.5, 0.5}, scale(normal, 1.0 / length(normal)));
        csg::cap_half_space_cut(m, {0.5, 0.5, 0.5}, normal);
        const SolidCheck s = check_solid(m);
        EXPECT_TRUE(s.closed) << s.open_edges << " normal z " << normal[2];
        EXPECT_NEAR(s.signed_volume, volume, 1e-6) << normal[2];
    }
}

TEST(HalfSpaceCap, OutlineCrossingItselfWhereTheHostIsFoldedIsClosed) {
    // A prism along x over a section whose top folds back over itself, as a ledge one grid step
    // wide that an earlier cut and the 2^-16 grid turned over: along the top from (1, 1) to
    // (0.4, 1), back up to (0.6, 1 + h), then down across the first part to (0.3, 1 - h). The shell
    // is closed edge for edge (the end faces fanned, one fan triangle turned over), but a cut
    // across x meets that outline, which crosses itself: no triangulation of it meets every cut
    // edge, and the cap left a sliver open (ManifoldOutputDegenerate).
    for (const double h : {std::ldexp(1.0, -17), std::ldexp(1.0, -18)}) {
        const std::vector<std::array<double, 2>> section = {{0, 0},       {1, 0},       {1, 1}, {0.4, 1},
                                                            {0.6, 1 + h}, {0.3, 1 - h}, {0, 1}};
        const std::size_t n = section.size();
        auto at = [&](std::size_t i, double x) { return Vec3{x, section[i % n][0], section[i % n][1]}; };
        Mesh host;
        auto tri = [&](const Vec3& p, const Vec3& q, const Vec3& r) {
            const auto base = static_cast<std::uint32_t>(host.vertex_count());
            for (const Vec3& v : {p, q, r}) push_vertex(host, v, cross(sub(q, p), sub(r, p)));
            host.indices.insert(host.indices.end(), {base, base + 1, base + 2});
        };
        double area2 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            tri(at(i, 0), at(i + 1, 0), at(i + 1, 1));
            tri(at(i, 0), at(i + 1, 1), at(i, 1));
            if (i > 0 && i + 1 < n) {
                tri(at(0, 1), at(i, 1), at(i + 1, 1));
                tri(at(0, 0), at(i + 1, 0), at(i, 0));
            }
            area2 += section[i][0] * section[(i + 1) % n][1] - section[(i + 1) % n][0] * section[i][1];
        }
        ASSERT_TRUE(check_solid(host).closed);
        Mesh cut = clipped(host, {0.5, 0, 0}, {1, 0, 0});
        csg::cap_half_space_cut(cut, {0.5, 0, 0}, {1, 0, 0});
        const SolidCheck s = check_solid(cut);
        EXPECT_TRUE(s.closed) << s.open_edges << " open edges, fold " << h;
        EXPECT_NEAR(s.signed_volume, 0.25 * area2, 1e-9) << "fold " << h;
    }
}

TEST(HalfSpaceCap, WallsOfNoWidthWhereAnArcEndsUpToRoundingAreCapped) {
    // D sections in metres: an arc trimmed by points that lie on its circle only up to rounding,
    // closed by a line through the written points (one also bored by two half circles). The
    // arc's computed ends sit 1e-18 off the line's, so each solid has walls of no width there,
    // and the clip meets each such wall in three corners less than a rounding step apart, which
    // the cap's projection puts onto one point: the cap left them open (ManifoldOutputDegenerate).
    // Volumes from exact corefinement of the same prisms and half-spaces.
    struct Case {
        const char* what;
        std::string records;
        std::uint32_t root;
        double volume;
    };
    const Case cases[] = {
        {"D section, cut 0.2 degrees off its end",
         "#4=IFCCARTESIANPOINT((0.,0.00212060314232441));\n"
         "#5=IFCAXIS2PLACEMENT2D(#4,$);\n"
         "#6=IFCCIRCLE(#5,0.01024);\n"
         "#7=IFCCARTESIANPOINT((0.0100180158870289,0.));\n"
         "#8=IFCCARTESIANPOINT((-0.0100180158870289,0.));\n"
         "#9=IFCTRIMMEDCURVE(#6,(#7),(#8),.T.,.CARTESIAN.);\n"
         "#10=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#9);\n"
         "#11=IFCDIRECTION((1.,0.));\n"
         "#12=IFCCARTESIANPOINT((-0.0100180158870289,0.));\n"
         "#13=IFCVECTOR(#11,1.);\n"
         "#14=IFCLINE(#12,#13);\n"
         "#15=IFCCARTESIANPOINT((0.0100180158870289,0.));\n"
         "#16=IFCTRIMMEDCURVE(#14,(#12),(#15),.T.,.CARTESIAN.);\n"
         "#17=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#16);\n"
         "#18=IFCCOMPOSITECURVE((#10,#17),.F.);\n"
         "#19=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#18);\n"
         "#20=IFCDIRECTION((0.,0.,-1.));\n"
         "#21=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#22=IFCAXIS2PLACEMENT3D(#21,$,$);\n"
         "#23=IFCEXTRUDEDAREASOLID(#19,#22,#20,0.51449);\n"
         "#24=IFCDIRECTION((6.3958258732005073e-19,0.0034817254398865757,-0.99999393877561138));\n"
         "#25=IFCCARTESIANPOINT((0.0052599999999999999,0.0084499999999999992,-0.13315250307767473));\n"
         "#26=IFCAXIS2PLACEMENT3D(#25,#24,$);\n"
         "#27=IFCPLANE(#26);\n"
         "#28=IFCHALFSPACESOLID(#27,.F.);\n"
         "#29=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#23,#28);\n",
         29, 2.56297804035e-05},
        {"D section with a bore, cut 52 degrees off its end",
         "#4=IFCCARTESIANPOINT((0.,0.00594059411419247));\n"
         "#5=IFCAXIS2PLACEMENT2D(#4,$);\n"
         "#6=IFCCIRCLE(#5,0.02633);\n"
         "#7=IFCCARTESIANPOINT((0.0256510865573063,0.));\n"
         "#8=IFCCARTESIANPOINT((-0.0256510865573063,0.));\n"
         "#9=IFCTRIMMEDCURVE(#6,(#7),(#8),.T.,.CARTESIAN.);\n"
         "#10=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#9);\n"
         "#11=IFCDIRECTION((1.,0.));\n"
         "#12=IFCCARTESIANPOINT((-0.0256510865573063,0.));\n"
         "#13=IFCVECTOR(#11,1.);\n"
         "#14=IFCLINE(#12,#13);\n"
         "#15=IFCCARTESIANPOINT((0.0256510865573063,0.));\n"
         "#16=IFCTRIMMEDCURVE(#14,(#12),(#15),.T.,.CARTESIAN.);\n"
         "#17=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#16);\n"
         "#18=IFCCOMPOSITECURVE((#10,#17),.F.);\n"
         "#19=IFCCARTESIANPOINT((0.,0.00594059411419247));\n"
         "#20=IFCAXIS2PLACEMENT2D(#19,$);\n"
         "#21=IFCCIRCLE(#20,0.00311059411419247);\n"
         "#22=IFCCARTESIANPOINT((0.00311059411419247,0.00594059411419247));\n"
         "#23=IFCCARTESIANPOINT((-0.00311059411419247,0.00594059411419247));\n"
         "#24=IFCTRIMMEDCURVE(#21,(#22),(#23),.T.,.CARTESIAN.);\n"
         "#25=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#24);\n"
         "#26=IFCCARTESIANPOINT((0.,0.00594059411419247));\n"
         "#27=IFCAXIS2PLACEMENT2D(#26,$);\n"
         "#28=IFCCIRCLE(#27,0.00311059411419247);\n"
         "#29=IFCCARTESIANPOINT((-0.00311059411419247,0.00594059411419247));\n"
         "#30=IFCCARTESIANPOINT((0.00311059411419247,0.00594059411419247));\n"
         "#31=IFCTRIMMEDCURVE(#28,(#29),(#30),.T.,.CARTESIAN.);\n"
         "#32=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#31);\n"
         "#33=IFCCOMPOSITECURVE((#25,#32),.F.);\n"
         "#34=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#18,(#33));\n"
         "#35=IFCDIRECTION((0.,0.,1.));\n"
         "#36=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#37=IFCAXIS2PLACEMENT3D(#36,$,$);\n"
         "#38=IFCEXTRUDEDAREASOLID(#34,#37,#35,0.54007000000000005);\n"
         "#39=IFCDIRECTION((-1.4515917792921998e-16,-0.79020975969172214,0.61283646732872443));\n"
         "#40=IFCCARTESIANPOINT((0.0076600000000000001,0.043889999999999998,0.52054923448818313));\n"
         "#41=IFCAXIS2PLACEMENT3D(#40,#39,$);\n"
         "#42=IFCPLANE(#41);\n"
         "#43=IFCHALFSPACESOLID(#42,.F.);\n"
         "#44=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#38,#43);\n",
         44, 0.000610150625326},
    };
    for (const Case& c : cases) {
        StepFixture f(c.records);
        const BooleanResultProcessor p;
        std::vector<csg::CsgFailure> fs;
        auto m = p.process_recording(f.entity(c.root), f.decoder(), DetailLevel::Lowest, fs);
        ASSERT_TRUE(m) << c.what << ": " << m.error().to_string();
        EXPECT_TRUE(fs.empty()) << c.what << ": " << fs.size() << " failures, first " << fs.front().reason.name();
        const SolidCheck s = check_solid(*m);
        EXPECT_TRUE(s.closed) << c.what << ": " << s.open_edges << " open edges";
        EXPECT_NEAR(s.signed_volume, c.volume, 1e-6 * c.volume) << c.what;
    }
}

TEST(HalfSpaceCap, BoundaryEdgeThatASliverPairAlsoRunsAlongIsCapped) {
    // A host that earlier cuts and the grid left with two flat slivers along one edge of the new
    // outline, one running each way: that edge is then used twice one way and once the other,
    // and still one of its uses is open. Taken as an edge with a reverse, it was left out of the
    // outline, no loop closed, and the cut stayed open (ManifoldOutputDegenerate).
    Mesh m = clipped(testing::outward_cube(), {0, 0, 0.5}, {0, 0, 1});
    auto at = [&](std::size_t v) { return Vec3{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]}; };
    // An edge of the outline: in the plane, met by no use the other way.
    std::optional<std::pair<Vec3, Vec3>> edge;
    for (std::size_t t = 0; t + 3 <= m.indices.size() && !edge; t += 3)
        for (int k = 0; k < 3 && !edge; ++k) {
            const Vec3 a = at(m.indices[t + k]), b = at(m.indices[t + (k + 1) % 3]);
            if (a[2] != 0.5 || b[2] != 0.5) continue;
            bool reverse = false;
            for (std::size_t u = 0; u + 3 <= m.indices.size(); u += 3)
                for (int j = 0; j < 3; ++j) reverse |= at(m.indices[u + j]) == b && at(m.indices[u + (j + 1) % 3]) == a;
            if (!reverse) edge = std::pair{a, b};
        }
    ASSERT_TRUE(edge.has_value());
    const auto [a, b] = *edge;
    const Vec3 mid = scale(add(a, b), 0.5);
    for (const auto& t : {std::array<Vec3, 3>{a, b, mid}, std::array<Vec3, 3>{b, a, mid}}) {
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        for (const Vec3& p : t) push_vertex(m, p, {0, -1, 0});
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
    csg::cap_half_space_cut(m, {0, 0, 0.5}, {0, 0, 1});
    const SolidCheck s = check_solid(m);
    EXPECT_TRUE(s.closed) << s.open_edges << " open edges";
    EXPECT_NEAR(s.signed_volume, 0.5, 1e-12);
}

TEST(HalfSpaceCap, SwitchLeavesTheHalfSpaceClipOpen) {
    const Mesh box = testing::outward_cube();
    EXPECT_TRUE(check_solid(clip_by_half_space(box, {0, 0, 0.5}, {0, 0, 1}, true)).closed);
    setenv("FERRUNE_HALFSPACE_CAP_OFF", "", 1);
    const Mesh off = clip_by_half_space(box, {0, 0, 0.5}, {0, 0, 1}, true);
    unsetenv("FERRUNE_HALFSPACE_CAP_OFF");
    EXPECT_EQ(off, clipped(box, {0, 0, 0.5}, {0, 0, 1}));
}

TEST(HalfSpaceCap, OnlyLoopsOfRealBoundaryEdgesAreCapped) {
    // The pyramid's square boundary plus a dangling in-plane edge e -> corner 0 met first: a walk
    // from e runs into the square without returning to e. Its vertices must not be closed into a
    // pentagon by an edge that does not exist; the square alone is capped.
    Mesh m;
    push_vertex(m, {-1, -1, 0}, {0, 0, 1});
    push_vertex(m, {0, 0, 0}, {0, 0, 1});
    push_vertex(m, {-1, 0, 1}, {0, 0, 1});
    m.indices = {0, 1, 2};
    const Vec3 corner[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int k = 0; k < 4; ++k) {
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        push_vertex(m, corner[k], {0, 0, 1});
        push_vertex(m, corner[(k + 1) % 4], {0, 0, 1});
        push_vertex(m, {0.5, 0.5, 1}, {0, 0, 1});
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
    const std::size_t before = m.triangle_count();
    csg::cap_half_space_cut(m, {0, 0, 0}, {0, 0, 1});
    ASSERT_GT(m.triangle_count(), before);
    EXPECT_NEAR(area_from(m, before), 1.0, 1e-12);
}

// --- polygonal bounded half-space prism ---

// A plane z = 0 (Position #4, identity), boundary polylines and half-spaces over them.
constexpr const char* kPrismRecords =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,1.));#3=IFCDIRECTION((1.,0.,0.));\n"
    "#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);#5=IFCPLANE(#4);\n"
    "#10=IFCCARTESIANPOINT((0.,0.));#11=IFCCARTESIANPOINT((2.,0.));#12=IFCCARTESIANPOINT((IFCLENGTHMEASURE(2.),2.));\n"
    "#13=IFCCARTESIANPOINT((0.,2.));#14=IFCCARTESIANPOINT((0.,0.));\n"
    "#15=IFCPOLYLINE((#10,#11,#12,#13,#14));#16=IFCPOLYLINE((#14,#13,#12,#11,#10));\n"
    "#17=IFCPOLYLINE((#10,#11,#12,#14));#18=IFCPOLYLINE((#10,#11,#14));\n"
    "#19=IFCCOMPOSITECURVE((),.F.);\n"
    "#20=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.,#4,#15);#21=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.F.,#4,#15);\n"
    "#22=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.,#4,#16);#23=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.,#4,#17);\n"
    "#24=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.,#4,#18);#25=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.,#4,#19);\n"
    "#26=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.,#4);#27=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.);\n"
    "#28=IFCPOLYGONALBOUNDEDHALFSPACE(#5,.T.,$,#15);";

std::vector<float> box_positions(const Vec3& lo, const Vec3& hi) {
    return {static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(lo[2]),
            static_cast<float>(hi[0]), static_cast<float>(hi[1]), static_cast<float>(hi[2])};
}

TEST(PolygonalPrism, ClosedOutwardPrismThroughTheHostOnTheMaterialSide) {
    StepFixture f(kPrismRecords);
    const Vec3 plane_point{0, 0, 0}, up{0, 0, 1};
    struct Case {
        std::uint32_t id;
        bool agreement;
        std::vector<float> host;
        double volume;
        std::size_t vertices;
        double z_min, z_max;
    };
    // Host boxes reach 3 from the plane on the material side: depth = max(3, diagonal) + 1 = 4.
    const Case cases[] = {
        {20, true, box_positions({0, 0, -3}, {1, 1, -1}), 16.0, 36, -4.0, 0.0},  // material below
        {21, false, box_positions({0, 0, 1}, {1, 1, 3}), 16.0, 36, 0.0, 4.0},    // material above
        {22, true, box_positions({0, 0, -3}, {1, 1, -1}), 16.0, 36, -4.0, 0.0},  // clockwise boundary
        {23, true, box_positions({0, 0, -3}, {1, 1, -1}), 8.0, 24, -4.0, 0.0},   // 4 points closing: triangle
    };
    for (const Case& c : cases) {
        auto prism = build_polygonal_bounded_half_space(f.entity(c.id), f.decoder(), c.host, plane_point, up,
                                                        c.agreement);
        ASSERT_TRUE(prism) << c.id << ": " << prism.error();
        EXPECT_EQ(prism->vertex_count(), c.vertices) << c.id;
        EXPECT_EQ(prism->indices.size(), c.vertices) << c.id;
        const SolidCheck s = check_solid(*prism);
        EXPECT_TRUE(s.closed) << c.id;
        EXPECT_NEAR(s.signed_volume, c.volume, 1e-9) << c.id;
        const auto b = positions_bounds(prism->positions);
        EXPECT_EQ(b[2], c.z_min) << c.id;
        EXPECT_EQ(b[5], c.z_max) << c.id;
    }
}

TEST(PolygonalPrism, ReadingErrors) {
    StepFixture f(kPrismRecords);
    const std::vector<float> host = box_positions({0, 0, -1}, {1, 1, 0});
    const struct {
        std::uint32_t id;
        const char* message;
    } cases[] = {
        {24, "PolygonalBoundary must contain at least 3 distinct points"},
        {25, "Expected IfcPolyline for PolygonalBoundary, got IfcCompositeCurve"},
        {26, "PolygonalBoundedHalfSpace missing PolygonalBoundary"},
        {27, "PolygonalBoundedHalfSpace missing Position"},
        {28, "Failed to resolve bounded half-space Position"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of(build_polygonal_bounded_half_space(f.entity(c.id), f.decoder(), host, {0, 0, 0}, {0, 0, 1},
                                                                true)),
                  c.message)
            << c.id;
    EXPECT_EQ(message_of(build_polygonal_prism({{0, 0}, {1, 0}, {0, 1}}, {{0, 0, 0}}, {{0, 0, 1}})),
              "Polygonal bounded half-space cap arrays must match contour length");
}

}  // namespace
}  // namespace brisel::geometry
