// Openings cut out of walls as users see them: closed results of the right volume, holes where
// the file puts them (also for rotated and far walls), and the diagnostics of every path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/csg/mesh_query.h"
#include "geometry/csg/open_host.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/voids/readers/openings.h"
#include "geometry/tests/step_fixture.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/subtract.h"
#include "geometry/voids/synthesis.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

struct Opening {
    double x0, width, z0, height;
    double y0 = -0.05, depth = 0.3;  // across the 0.2 thick wall, with some spare
    double turn = 0;                 // degrees about the wall's thickness, round the placement point
};

std::string num(double v) { return testing::step_real(v); }

// A 4 x 0.2 x 3 wall (#12, or of the given size) at `at`, turned by `degrees` about z, with its
// openings (#100, #120, ...) placed in the wall's own frame; each opening is a box extruded along
// the wall's thickness.
std::string wall_file(const std::vector<Opening>& openings, Vec3 at = {0, 0, 0}, double degrees = 0,
                      Vec3 size = {4, 0.2, 3}) {
    const double a = degrees * M_PI / 180;
    std::ostringstream s;
    s << "#1=IFCCARTESIANPOINT((" << num(at[0]) << "," << num(at[1]) << "," << num(at[2]) << "));\n"
      << "#2=IFCDIRECTION((0.,0.,1.));\n#3=IFCDIRECTION((" << num(std::cos(a)) << "," << num(std::sin(a)) << ",0.));\n"
      << "#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n#5=IFCLOCALPLACEMENT($,#4);\n"
      << "#6=IFCCARTESIANPOINT((" << num(size[0] / 2) << "," << num(size[1] / 2) << "));\n"
      << "#7=IFCAXIS2PLACEMENT2D(#6,$);\n#8=IFCRECTANGLEPROFILEDEF(.AREA.,$,#7," << num(size[0]) << "," << num(size[1])
      << ");\n#30=IFCCARTESIANPOINT((0.,0.,0.));\n"
      << "#31=IFCDIRECTION((1.,0.,0.));\n#32=IFCAXIS2PLACEMENT3D(#30,$,$);\n"
      << "#9=IFCEXTRUDEDAREASOLID(#8,#32,#2," << num(size[2])
      << ");\n#10=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#9));\n"
      << "#11=IFCPRODUCTDEFINITIONSHAPE($,$,(#10));\n#12=IFCWALL('w',$,'W',$,$,#5,#11,$,$);\n"
      << "#33=IFCDIRECTION((0.,1.,0.));\n";
    int id = 100;
    for (const Opening& o : openings) {
        // Local z along the wall's thickness (y), local x along its length, local y = -z.
        const double t = o.turn * M_PI / 180;
        s << "#" << id + 9 << "=IFCDIRECTION((" << num(std::cos(t)) << ",0.," << num(std::sin(t)) << "));\n"
          << "#" << id << "=IFCCARTESIANPOINT((" << num(o.x0) << "," << num(o.y0) << ",0.));\n"
          << "#" << id + 1 << "=IFCAXIS2PLACEMENT3D(#" << id << ",#33,#" << id + 9 << ");\n"
          << "#" << id + 2 << "=IFCCARTESIANPOINT((" << num(o.width / 2) << "," << num(-(o.z0 + o.height / 2))
          << "));\n"
          << "#" << id + 3 << "=IFCAXIS2PLACEMENT2D(#" << id + 2 << ",$);\n"
          << "#" << id + 4 << "=IFCRECTANGLEPROFILEDEF(.AREA.,$,#" << id + 3 << "," << num(o.width) << ","
          << num(o.height) << ");\n"
          << "#" << id + 5 << "=IFCEXTRUDEDAREASOLID(#" << id + 4 << ",#" << id + 1 << ",#2," << num(o.depth) << ");\n"
          << testing::opening_element_records(id);
        id += 20;
    }
    return s.str();
}

std::vector<std::uint32_t> opening_ids(std::size_t n) { return testing::opening_element_ids(n); }

struct Cut {
    Mesh mesh;
    RectFastCounters fast;
    HostDiagnostics hosts;
    ThreadDiagnostics failures;
};

// The wall meshed and cut as the pipeline does; `general` withholds the parametric description.
Cut cut_wall(StepFixture& f, std::size_t n_openings, bool general = false, Vec3 host_origin = {0, 0, 0}) {
    GeometryRouter r;
    auto host = process_element(r, f.entity(12), f.decoder());
    EXPECT_TRUE(host) << (host ? "" : host.error().to_string());
    Mesh h = host ? *host : Mesh{};
    if (host_origin != Vec3{0, 0, 0}) {
        for (std::size_t i = 0; i < h.positions.size(); ++i) h.positions[i] -= static_cast<float>(host_origin[i % 3]);
        h.origin = host_origin;
    }
    VoidSet set = prepare_void_set(r, f.entity(12), opening_ids(n_openings), f.decoder());
    if (general) set.rect_host.reset();
    Cut out;
    out.mesh = subtract_void_set(r, std::move(h), set, 12);
    out.fast = take_rect_fast_counters(r);
    out.hosts = take_host_diagnostics(r);
    out.failures = flush_thread_diagnostics(r);
    return out;
}

double volume(const Mesh& m) { return voids::signed_volume(m); }

// The box paths put every face on the 2^-16 grid: a 0.2 thick wall comes out up to 1.5e-5
// thicker or thinner, about 1.2e-4 of volume for a 4 x 3 wall.
constexpr double kGridVolume = 3e-4;

// Whether the whole line through a world point meets the mesh.
bool line_hits(const Mesh& m, const Vec3& world, const Vec3& dir) {
    return csg::MeshQuery(m).line_hits(sub(world, m.origin), dir);
}

Vec3 wall_point(double x, double y, double z, double degrees, Vec3 at = {0, 0, 0}) {
    const double a = degrees * M_PI / 180;
    return {at[0] + std::cos(a) * x - std::sin(a) * y, at[1] + std::sin(a) * x + std::cos(a) * y, at[2] + z};
}

TEST(VoidCuts, DoorThroughAWallByTheParametricPath) {
    StepFixture f(wall_file({{1.5, 1.0, 0.0, 2.1}}));
    const Cut c = cut_wall(f, 1);
    EXPECT_TRUE(voids::is_closed_mesh(c.mesh));
    EXPECT_NEAR(volume(c.mesh), 1.98, kGridVolume);
    EXPECT_FALSE(line_hits(c.mesh, {2.0, 0.1, 1.05}, {0, 1, 0}));
    EXPECT_TRUE(line_hits(c.mesh, {0.5, 0.1, 1.05}, {0, 1, 0}));
    EXPECT_EQ(c.fast.fired, 1u);
    EXPECT_EQ(c.fast.openings_cut, 1u);
    ASSERT_EQ(c.hosts.count(12), 1u);
    EXPECT_EQ(c.hosts.at(12).ifc_type, "IfcWall");
    ASSERT_EQ(c.hosts.at(12).openings.size(), 1u);
    EXPECT_EQ(c.hosts.at(12).openings[0].kind, CutterKind::Box);
    EXPECT_EQ(c.hosts.at(12).openings[0].opening_id, 108u);
    EXPECT_TRUE(c.failures.empty());
}

TEST(VoidCuts, DoorByTheGeneralBoxPath) {
    StepFixture f(wall_file({{1.5, 1.0, 0.0, 2.1}}));
    const Cut c = cut_wall(f, 1, true);
    EXPECT_TRUE(voids::is_closed_mesh(weld_positions(c.mesh, 1.0f / 65536)));
    EXPECT_NEAR(volume(c.mesh), 1.98, kGridVolume);
    EXPECT_FALSE(line_hits(c.mesh, {2.0, 0.1, 1.05}, {0, 1, 0}));
    EXPECT_EQ(c.fast.fired, 1u);
    ASSERT_EQ(c.hosts.count(12), 1u);
    EXPECT_EQ(c.hosts.at(12).host_triangles, 12u);
    EXPECT_EQ(c.hosts.at(12).cutter_count, 1u);
    EXPECT_TRUE(c.failures.empty());
}

TEST(VoidCuts, RotatedWallWithTwoWindows) {
    const std::vector<Opening> windows{{0.5, 1.0, 1.0, 1.2}, {2.3, 1.2, 0.8, 1.5}};
    const double want = 2.4 - 0.2 * (1.0 * 1.2 + 1.2 * 1.5);
    const Vec3 at{5, -3, 0};
    StepFixture f(wall_file(windows, at, 30));
    for (bool general : {false, true}) {
        const Cut c = cut_wall(f, 2, general);
        SCOPED_TRACE(general ? "general path (plan rotation)" : "parametric path");
        EXPECT_TRUE(voids::is_closed_mesh(weld_positions(c.mesh, 1.0f / 65536)));
        EXPECT_NEAR(volume(c.mesh), want, kGridVolume);
        const Vec3 across = wall_point(0, 1, 0, 30);
        EXPECT_FALSE(line_hits(c.mesh, wall_point(1.0, 0.1, 1.6, 30, at), across));
        EXPECT_FALSE(line_hits(c.mesh, wall_point(2.9, 0.1, 1.55, 30, at), across));
        EXPECT_TRUE(line_hits(c.mesh, wall_point(1.9, 0.1, 1.55, 30, at), across));
        EXPECT_EQ(c.fast.fired, 1u);
        EXPECT_TRUE(c.failures.empty());
        if (general) {
            ASSERT_EQ(c.hosts.count(12), 1u);
            EXPECT_EQ(c.hosts.at(12).openings[0].kind, CutterKind::Framed);  // tilted boxes
        }
    }
}

// In a wall off the world axes an opening turned a fraction of a degree in the wall's plane is
// cut as itself, not as the box of its bounds in the wall's frame (turned with the wall, and
// wider): the wall loses just the opening's volume.
TEST(VoidCuts, OpeningTurnedUnderADegreeInARotatedWall) {
    for (const double turn : {0.3, 0.6, 0.95}) {
        SCOPED_TRACE(turn);
        const Opening o{1.0, 1.0, 1.0, 1.2, -0.05, 0.3, turn};
        StepFixture f(wall_file({o}, {5, -3, 0}, 30));
        for (bool general : {false, true}) {
            SCOPED_TRACE(general ? "general" : "parametric");
            const Cut c = cut_wall(f, 1, general);
            EXPECT_TRUE(voids::is_closed_mesh(weld_positions(c.mesh, 1.0f / 65536)));
            EXPECT_NEAR(volume(c.mesh), 2.4 - 0.2 * 1.0 * 1.2, kGridVolume);
            EXPECT_TRUE(c.failures.empty());
        }
    }
}

TEST(VoidCuts, FarWallKeepsItsOrigin) {
    const Vec3 at{1000, 2000, 0};
    StepFixture f(wall_file({{1.5, 1.0, 0.0, 2.1}}, at));
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general" : "parametric");
        // The host carries its placement as origin, the cutters are at origin zero.
        const Cut c = cut_wall(f, 1, general, general ? at : Vec3{0, 0, 0});
        if (general) {
            EXPECT_EQ(c.mesh.origin, at);
        }
        EXPECT_NEAR(volume(c.mesh), 1.98, 2e-3);  // the host's own f32 positions near 2000
        EXPECT_FALSE(line_hits(c.mesh, add(at, {2.0, 0.1, 1.05}), {0, 1, 0}));
        EXPECT_TRUE(line_hits(c.mesh, add(at, {0.5, 0.1, 1.05}), {0, 1, 0}));
        const auto b = voids::mesh_bounds(c.mesh);
        EXPECT_NEAR(b.min[0] + c.mesh.origin[0], 1000.0, 1e-3);
        EXPECT_NEAR(b.max[1] + c.mesh.origin[1], 2000.2, 1e-3);
    }
}

TEST(VoidCuts, OverlappingAndAbuttingOpeningsLeaveNoInnerFaces) {
    struct Case {
        const char* name;
        std::vector<Opening> openings;
        double removed_area;
        Vec3 inside;  // a point of the holes' union
    };
    const std::vector<Case> cases = {
        {"overlapping", {{0.5, 1.0, 1.0, 1.0}, {1.2, 1.3, 1.5, 1.0}}, 1.0 + 1.3 - 0.3 * 0.5, {1.3, 0.1, 1.7}},
        {"abutting", {{0.5, 1.0, 1.0, 1.0}, {1.5, 1.0, 1.0, 1.0}}, 2.0, {1.5, 0.1, 1.5}},
        {"abutting at a corner strip", {{0.5, 1.0, 1.0, 1.0}, {1.5, 1.0, 1.2, 0.5}}, 1.5, {1.5, 0.1, 1.5}},
    };
    for (const Case& c : cases) {
        StepFixture f(wall_file(c.openings));
        for (bool general : {false, true}) {
            const Cut cut = cut_wall(f, c.openings.size(), general);
            SCOPED_TRACE(std::string(c.name) + (general ? " general" : " parametric"));
            EXPECT_TRUE(voids::is_closed_mesh(weld_positions(cut.mesh, 1.0f / 65536)));
            EXPECT_NEAR(volume(cut.mesh), 2.4 - 0.2 * c.removed_area, kGridVolume);
            EXPECT_FALSE(line_hits(cut.mesh, c.inside, {0, 1, 0}));
        }
    }
}

// A niche half the wall deep holding a window: where the wall lies off the 2^-16 grid (y = -14.005
// here) its welded faces sit a few micrometres off the niche's, and the niche must still stay a
// niche, not become a hole through the wall.
TEST(VoidCuts, RecessHoldingAWindowStaysARecess) {
    const Vec3 at{0.645, -14.005, 4.588};
    const std::vector<Opening> openings{{1.0, 0.4, 1.2, 0.5, 0.0, 0.2}, {0.8, 1.0, 1.0, 0.9, 0.0, 0.1}};
    const double removed = 0.4 * 0.5 * 0.2 + 1.0 * 0.9 * 0.1 - 0.4 * 0.5 * 0.1;
    StepFixture f(wall_file(openings, at));
    for (bool general : {false, true}) {
        const Cut c = cut_wall(f, openings.size(), general);
        SCOPED_TRACE(general ? "general" : "parametric");
        EXPECT_TRUE(voids::is_closed_mesh(weld_positions(c.mesh, 1.0f / 65536)));
        EXPECT_NEAR(volume(c.mesh), 2.4 - removed, kGridVolume);
        EXPECT_FALSE(line_hits(c.mesh, add(at, {1.2, 0.1, 1.45}), {0, 1, 0}));  // the window
        EXPECT_TRUE(line_hits(c.mesh, add(at, {0.9, 0.1, 1.1}), {0, 1, 0}));    // the niche's back
    }
}

// A wall turned less than a degree off the x axis: a niche and a window are boxes a hair off the
// axes whose world bounds reach a centimetre past their faces. The niche keeps its depth and the
// window its width: both are cut as the turned boxes the file gives, not as their bounds.
TEST(VoidCuts, NicheInAWallTurnedLessThanADegreeKeepsItsDepth) {
    const double degrees = 0.44;
    const Vec3 at{2, 3, 0};
    const std::vector<Opening> openings{{0.3, 1.3, 0.5, 1.5, 0.0, 0.1}, {2.2, 1.2, 0.8, 1.5}};
    const double removed = 1.3 * 1.5 * 0.1 + 1.2 * 1.5 * 0.2;
    StepFixture f(wall_file(openings, at, degrees));
    for (bool general : {false, true}) {
        const Cut c = cut_wall(f, openings.size(), general);
        SCOPED_TRACE(general ? "general" : "parametric");
        EXPECT_TRUE(voids::is_closed_mesh(weld_positions(c.mesh, 1.0f / 65536)));
        EXPECT_NEAR(volume(c.mesh), 2.4 - removed, kGridVolume);
        const Vec3 across = wall_point(0, 1, 0, degrees);
        EXPECT_TRUE(line_hits(c.mesh, wall_point(0.95, 0.15, 1.25, degrees, at), across));  // the niche's back
        EXPECT_FALSE(line_hits(c.mesh, wall_point(2.8, 0.1, 1.55, degrees, at), across));   // the window
        EXPECT_TRUE(c.failures.empty());
    }
}

// A door recess half through a wall turned 18.7 degrees, 5.8 m long: the frame the wall is cut in
// follows the wall's faces, not the door's normal (taken from f32 corners 11 cm apart, 5e-6 off),
// in whose frame the wall's faces lean 30 micrometres from end to end and the recess looked short
// of its face and was cut through the wall.
TEST(VoidCuts, RecessInALongTurnedWallKeepsItsDepth) {
    const double degrees = std::atan2(0.32104698747890803, 0.94706326706863564) * 180 / M_PI;
    const Vec3 at{-6.905, 18.3, 2.095}, size{5.828, 0.362, 2.084};
    const std::vector<Opening> openings{{0.481, 0.108, 0.0, 0.861, 0.0, 0.181}};
    const double removed = 0.108 * 0.861 * 0.181;
    StepFixture f(wall_file(openings, at, degrees, size));
    for (bool general : {false, true}) {
        const Cut c = cut_wall(f, openings.size(), general);
        SCOPED_TRACE(general ? "general" : "parametric");
        EXPECT_TRUE(voids::is_closed_mesh(weld_positions(c.mesh, 1.0f / 65536)));
        EXPECT_NEAR(volume(c.mesh), size[0] * size[1] * size[2] - removed, kGridVolume);
        const Vec3 across = wall_point(0, 1, 0, degrees);
        EXPECT_TRUE(line_hits(c.mesh, wall_point(0.53, 0.3, 0.4, degrees, at), across));  // the recess's back
        EXPECT_TRUE(c.failures.empty());
    }
}

// A wall turned half a degree off the y axis with a door flush with both faces, two doors that
// touch and a window across them: turned boxes all, whose bounds reach past their faces. Cut as
// such by the exact differences, their sides crossed the wall's faces a hair off them and the
// result came out open (ManifoldOutputDegenerate); in the wall's own frame they are boxes.
TEST(VoidCuts, TouchingOpeningsInAWallTurnedHalfADegreeComeOutClosed) {
    const double degrees = std::atan2(-0.99996284619381026, 0.0086201062623411685) * 180 / M_PI;
    const Vec3 at{10.134, 5.235, 9.372}, size{2.445, 0.168, 3.759};
    const std::vector<Opening> openings{{0.742, 0.407, 0.0, 1.415, 0.0, 0.168},
                                        {0.822, 0.515, 0.0, 2.127, -0.05, 0.268},
                                        {1.337, 1.058, 0.0, 2.127, -0.05, 0.268},
                                        {0.152, 1.429, 0.773, 0.564, -0.05, 0.268}};
    const double removed = 3.791731 * size[1];  // the union of the four outlines, through the wall
    StepFixture f(wall_file(openings, at, degrees, size));
    const Cut c = cut_wall(f, openings.size(), true);
    EXPECT_TRUE(c.failures.empty());
    EXPECT_TRUE(voids::is_closed_mesh(weld_positions(c.mesh, 1.0f / 65536)));
    EXPECT_NEAR(volume(c.mesh), size[0] * size[1] * size[2] - removed, kGridVolume);
    const Vec3 across = wall_point(0, 1, 0, degrees);
    EXPECT_FALSE(line_hits(c.mesh, wall_point(1.337, 0.08, 1.9, degrees, at), across));  // where the doors touch
    EXPECT_TRUE(line_hits(c.mesh, wall_point(0.4, 0.08, 0.4, degrees, at), across));
}

// Three framed cutters (a window, a niche round it, a large window) go through the exact
// differences; the large window's cut comes out with as many triangles as the host had before it,
// and is still a cut.
TEST(VoidCuts, ExactCutWithTheHostsTriangleCountIsKept) {
    GeometryRouter r;
    const Mesh host = voids::box_mesh({-1.299, 18.621, 4.555}, {-0.876, 21.08, 6.919});
    const std::array<Vec3, 3> axes{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    VoidSet set;
    for (const auto& [lo, hi] : std::vector<std::pair<Vec3, Vec3>>{{{-1.299, 20.709, 5.614}, {-0.876, 20.831, 6.006}},
                                                                   {{-1.088, 20.24, 5.516}, {-0.876, 20.998, 6.143}},
                                                                   {{-1.349, 19.635, 4.881}, {-0.826, 20.872, 6.647}}})
        set.cutters.push_back(VoidCutter::make_framed(axes, voids::box_mesh(lo, hi)));
    set.merged = voids::synthesize_cutters(set.cutters);
    const Mesh cut = subtract_void_set(r, host, set, 5);
    EXPECT_TRUE(voids::is_closed_mesh(weld_positions(cut, 1.0f / 65536)));
    EXPECT_FALSE(line_hits(cut, {-1.0, 20.0, 5.0}, {1, 0, 0}));  // the large window
}

// A window whose difference runs out of the element's budget: its sides cannot be made either,
// so the wall is kept closed and uncut by it, and the failure is recorded; with budget to spare
// the same window is cut. The wall's top slopes both ways, so no box or prism road takes it.
TEST(VoidCuts, WindowOverTheElementsBudgetLeavesTheWallClosed) {
    const std::array<Vec3, 3> axes{Vec3{0, 1, 0}, Vec3{1, 0, 0}, Vec3{0, 0, -1}};
    Mesh host = voids::box_mesh({0, 0, 0}, {4, 0.2, 3});
    for (std::size_t i = 0; i + 2 < host.positions.size(); i += 3)
        if (host.positions[i + 2] == 3.0f)
            host.positions[i + 2] += 0.05f * host.positions[i] + 0.5f * host.positions[i + 1];
    VoidSet set;
    set.cutters.push_back(VoidCutter::make_framed(axes, voids::box_mesh({1, -0.05, 1}, {2, 0.25, 2})));
    set.merged = voids::synthesize_cutters(set.cutters);
    for (const bool starved : {true, false}) {
        SCOPED_TRACE(starved ? "budget run out" : "budget to spare");
        csg::begin_element_budget(starved ? csg::BudgetLimits{500000, 1} : csg::budget_limits_from(0, std::nullopt));
        GeometryRouter r;
        const Mesh cut = subtract_void_set(r, host, set, 3);
        csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
        EXPECT_TRUE(voids::is_closed_mesh(weld_positions(cut, 1.0f / 65536)));
        EXPECT_NEAR(volume(cut), starved ? 2.52 : 2.52 - 0.2, kGridVolume);
        EXPECT_EQ(line_hits(cut, {1.5, -1, 1.5}, {0, 1, 0}), starved);
        const auto failures = flush_thread_diagnostics(r);
        if (starved) {
            ASSERT_EQ(failures.count(3), 1u);
            EXPECT_EQ(failures.at(3)[0].reason.kind, csg::BooleanDiagnosticReason::Kind::OperandTooLarge);
        }
    }
}

// A cutter that takes all of a facetted column but a thin slice leaves a closed piece of far
// fewer triangles than the column had: that is the cut, not a collapsed result to be refused.
TEST(VoidCuts, CutterTakingMostOfAColumnLeavesTheSlice) {
    const int n = 256;
    std::vector<std::array<double, 2>> ring;
    // The caps are fans from the corner at x = -1, far from the slice.
    for (int i = 0; i < n; ++i) ring.push_back({-std::cos(2 * M_PI * i / n), -std::sin(2 * M_PI * i / n)});
    Mesh host;
    auto corner = [&](const std::array<double, 2>& p, float z) {
        host.positions.insert(host.positions.end(), {static_cast<float>(p[0]), static_cast<float>(p[1]), z});
    };
    for (const auto& p : ring) corner(p, 0.0f);
    for (const auto& p : ring) corner(p, 1.0f);
    const auto u = static_cast<std::uint32_t>(n);
    for (std::uint32_t i = 0; i < u; ++i) {
        const std::uint32_t j = (i + 1) % u;
        host.indices.insert(host.indices.end(), {i, j, u + j, i, u + j, u + i});
        if (i > 0 && j > 0) host.indices.insert(host.indices.end(), {0, j, i, u, u + i, u + j});
    }
    ASSERT_GT(voids::signed_volume(host), 0.0);
    // The slice x >= 0.995 of the polygon, by its clipped outline.
    std::vector<std::array<double, 2>> slice;
    for (int i = 0; i < n; ++i) {
        const auto& a = ring[i];
        const auto& b = ring[(i + 1) % n];
        if (a[0] >= 0.995) slice.push_back(a);
        if ((a[0] >= 0.995) != (b[0] >= 0.995)) {
            const double t = (0.995 - a[0]) / (b[0] - a[0]);
            slice.push_back({0.995, a[1] + t * (b[1] - a[1])});
        }
    }
    double area = 0;
    for (std::size_t i = 0; i < slice.size(); ++i) {
        const auto& a = slice[i];
        const auto& b = slice[(i + 1) % slice.size()];
        area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
    }
    const Vec3 lo{-1.5, -1.5, -0.1}, hi{0.995, 1.5, 1.1};
    VoidSet set;
    set.cutters.push_back(VoidCutter::make_mesh(lo, hi, Vec3{1, 0, 0}, voids::box_mesh(lo, hi)));
    set.merged = set.cutters;
    GeometryRouter r;
    const Mesh cut = subtract_void_set(r, host, set, 3);
    EXPECT_LT(cut.indices.size() / 3, host.indices.size() / 3 / 4);
    EXPECT_TRUE(voids::is_closed_mesh(weld_positions(cut, 1.0f / 65536)));
    EXPECT_NEAR(volume(cut), area, 1e-5);
    EXPECT_EQ(flush_thread_diagnostics(r).count(3), 0u);
}

TEST(VoidCuts, ParametricPathDeclinesAndTheGeneralPathCuts) {
    // An opening reaching 0.02 beyond the top (margin 0.0151) leaves the parametric path.
    StepFixture tall(wall_file({{1.5, 1.0, 1.0, 2.02}}));
    const Cut c = cut_wall(tall, 1);
    EXPECT_NEAR(volume(c.mesh), 2.4 - 0.2 * 2.0, kGridVolume);
    ASSERT_EQ(c.hosts.count(12), 1u);
    EXPECT_TRUE(c.hosts.at(12).result_triangles.has_value());  // recorded by the general path
    // 0.015 beyond stays parametric and is clamped (no general-path record of the cut).
    StepFixture slight(wall_file({{1.5, 1.0, 1.0, 2.015}}));
    const Cut s = cut_wall(slight, 1);
    EXPECT_NEAR(volume(s.mesh), 2.4 - 0.2 * 2.0, kGridVolume);
    EXPECT_FALSE(s.hosts.at(12).result_triangles.has_value());
}

TEST(VoidCuts, NonBoxCutterFailsOverToTheBoxClipAndReportsIt) {
    // A triangular prism opening: not a box, so the exact kernel is asked; when it cannot cut,
    // the host is clipped by the stretched box and the failure is in the diagnostics.
    const std::string records = wall_file({}) +
                                "#200=IFCCARTESIANPOINT((1.5,-0.05,1.));\n#201=IFCAXIS2PLACEMENT3D(#200,#33,#31);\n"
                                "#202=IFCCARTESIANPOINT((0.,0.));\n#203=IFCCARTESIANPOINT((1.,0.));\n"
                                "#204=IFCCARTESIANPOINT((0.5,-1.));\n#205=IFCPOLYLINE((#202,#203,#204,#202));\n"
                                "#206=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#205);\n"
                                "#207=IFCEXTRUDEDAREASOLID(#206,#201,#2,0.3);\n"
                                "#208=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#207));\n"
                                "#209=IFCPRODUCTDEFINITIONSHAPE($,$,(#208));\n"
                                "#210=IFCOPENINGELEMENT('t',$,$,$,$,#5,#209,$,$);\n";
    StepFixture f(records);
    GeometryRouter r;
    auto host = process_element(r, f.entity(12), f.decoder());
    ASSERT_TRUE(host);
    const Mesh cut = process_element_voids(r, *host, f.entity(12), {210}, f.decoder());
    const auto failures = flush_thread_diagnostics(r);
    const auto hosts = take_host_diagnostics(r);
    ASSERT_EQ(hosts.count(12), 1u);
    const HostDiagnostic& d = hosts.at(12);
    EXPECT_EQ(d.openings.size(), 1u);
    if (d.csg_failure_count > 0) {
        ASSERT_EQ(failures.count(12), 1u);
        EXPECT_EQ(failures.at(12).size(), d.csg_failure_count);
        EXPECT_EQ(d.first_failure_label, std::string(failures.at(12)[0].reason.name()));
    }
    EXPECT_FALSE(line_hits(cut, {2.0, 0.1, 1.2}, {0, 1, 0}));  // inside the triangle
    EXPECT_TRUE(line_hits(cut, {0.5, 0.1, 1.2}, {0, 1, 0}));
}

// A broken opening mesh with far strays is cut as its fitted oriented box; a difference of such a
// box that fails is counted for the host like any other failed cut.
TEST(VoidCuts, FailedOrientedBoxCutsAreReported) {
    GeometryRouter r;
    const Mesh host = voids::box_mesh({0, 0, 0}, {4, 0.2, 3});
    Mesh broken = voids::box_mesh({10, 10, 10}, {11, 10.2, 12});  // well away from the host
    broken.indices.resize(30);
    broken.positions.insert(broken.positions.end(), {300, 300, 300, 301, 301, 301});
    const auto b = voids::mesh_bounds(broken);
    VoidSet set;
    set.cutters = {VoidCutter::make_mesh(b.min, b.max, std::nullopt, broken)};
    set.merged = voids::synthesize_cutters(set.cutters);
    (void)subtract_void_set(r, host, set, 9);
    const auto hosts = take_host_diagnostics(r);
    const auto failures = flush_thread_diagnostics(r);
    ASSERT_EQ(hosts.count(9), 1u);
    EXPECT_EQ(hosts.at(9).csg_failure_count, 1u);
    ASSERT_EQ(failures.count(9), 1u);
    EXPECT_EQ(failures.at(9).size(), 1u);
    EXPECT_EQ(hosts.at(9).first_failure_label, std::string(failures.at(9)[0].reason.name()));
}

// Two non-box cutters whose directions are 80 degrees apart each qualify for a plan rotation in
// the other's frame; the nested call must not rotate again.
TEST(VoidCuts, PlanRotationDoesNotAlternate) {
    GeometryRouter r;
    Mesh host = voids::box_mesh({0, 0, 0}, {4, 0.2, 3});
    auto prism = [](double angle_deg) {
        Mesh m = voids::box_mesh({-0.3, -0.3, 1}, {0.3, 0.3, 2});
        m.indices.resize(30);  // open, so it stays a general mesh cutter
        const double a = angle_deg * M_PI / 180;
        for (std::size_t i = 0; i < m.positions.size(); i += 3) {
            const double x = m.positions[i], y = m.positions[i + 1];
            m.positions[i] = static_cast<float>(1 + std::cos(a) * x - std::sin(a) * y);
            m.positions[i + 1] = static_cast<float>(0.1 + std::sin(a) * x + std::cos(a) * y);
        }
        const auto b = voids::mesh_bounds(m);
        return VoidCutter::make_mesh(b.min, b.max, Vec3{std::cos(a), std::sin(a), 0}, m);
    };
    VoidSet set;
    set.cutters = {prism(30), prism(110)};
    set.merged = voids::synthesize_cutters(set.cutters);
    const Mesh cut = subtract_void_set(r, host, set, 7);
    EXPECT_FALSE(cut.positions.empty());
    EXPECT_EQ(take_host_diagnostics(r).count(7), 1u);
}

TEST(VoidCuts, NoCuttersLeaveTheHostAlone) {
    GeometryRouter r;
    const Mesh host = voids::box_mesh({0, 0, 0}, {4, 0.2, 3});
    EXPECT_EQ(subtract_void_set(r, host, VoidSet{}, 1), host);
    EXPECT_TRUE(take_host_diagnostics(r).empty());
    StepFixture f(wall_file({}));
    const VoidSet none = prepare_void_set(r, f.entity(12), {}, f.decoder());
    EXPECT_TRUE(none.cutters.empty());
    EXPECT_FALSE(none.rect_host);
    EXPECT_TRUE(take_host_diagnostics(r).empty());
    // An id that does not decode contributes nothing and disables the parametric description.
    StepFixture g(wall_file({{1.5, 1.0, 0.0, 2.1}}));
    const VoidSet bad = prepare_void_set(r, g.entity(12), {108, 999}, g.decoder());
    EXPECT_EQ(bad.cutters.size(), 1u);
    EXPECT_FALSE(bad.rect_host);
}

TEST(VoidCuts, ThroughBoxesInAFacettedCylinderAreCutWithinTheElementBudget) {
    // Six boxes through a 153-facet cylinder far from the origin, one after the other. Earlier cuts leave the faces
    // that the last box lies flush with in hundreds of pieces along a few lines, so one face of
    // the box carries some 700 clips: each pair of them was tested, and the pairs on one line
    // each needed exact tests that all came out zero. The element's budget ran out on them and
    // the last box was not cut (about 1.3% of the volume kept).
    constexpr int kFacets = 153;
    const double r = 1.8145925516937582, height = 2.404296875;
    const auto grid = [](double v) { return std::round(v * 65536) / 65536; };
    std::vector<Vec3> ring;
    for (int i = 0; i < kFacets; ++i) {
        const double a = 2 * M_PI * i / kFacets;
        ring.push_back({grid(r * std::cos(a)), grid(r * std::sin(a)), 0});
    }
    using Tri = std::array<Vec3, 3>;
    // Stored relative to an origin 1e5 m out, as a far model's meshes are; the boxes' bounds are
    // given where they stand.
    const Vec3 origin{100046.5625, -100000, 10};
    const auto mesh_of = [&](const std::vector<Tri>& soup) {
        Mesh m;
        m.origin = origin;
        for (const Tri& t : soup) {
            const Vec3 e = cross(sub(t[1], t[0]), sub(t[2], t[0]));
            const Vec3 n = scale(e, 1 / length(e));
            const auto base = static_cast<std::uint32_t>(m.vertex_count());
            for (const Vec3& p : t) push_vertex(m, p, n);
            m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
        }
        return m;
    };
    std::vector<Tri> cylinder;
    const auto up = [&](const Vec3& p) { return Vec3{p[0], p[1], height}; };
    for (int i = 1; i + 1 < kFacets; ++i) {
        cylinder.push_back({ring[0], ring[i + 1], ring[i]});
        cylinder.push_back({up(ring[0]), up(ring[i]), up(ring[i + 1])});
    }
    for (int i = 0; i < kFacets; ++i) {
        const Vec3 &a = ring[i], &b = ring[(i + 1) % kFacets];
        cylinder.push_back({a, b, up(b)});
        cylinder.push_back({a, up(b), up(a)});
    }
    // Corners: the bottom four counter-clockwise from the one on the cut's far side, then the top.
    const std::vector<std::array<Vec3, 8>> boxes{{{{-0.997589111328125, -1.55584716796875, 0.25592041015625},
                                                   {1.47589111328125, 1.2150421142578125, 0.25592041015625},
                                                   {0.7047119140625, 1.9034576416015625, 0.25592041015625},
                                                   {-1.7687835693359375, -0.8674163818359375, 0.25592041015625},
                                                   {-0.997589111328125, -1.55584716796875, 1.283294677734375},
                                                   {1.47589111328125, 1.2150421142578125, 1.283294677734375},
                                                   {0.7047119140625, 1.9034576416015625, 1.283294677734375},
                                                   {-1.7687835693359375, -0.8674163818359375, 1.283294677734375}}},
                                                 {{{-1.6601715087890625, -0.848480224609375, -0.06683349609375},
                                                   {1.9009246826171875, 0.1251373291015625, -0.06683349609375},
                                                   {1.7453765869140625, 0.6940765380859375, -0.06683349609375},
                                                   {-1.8157196044921875, -0.279541015625, -0.06683349609375},
                                                   {-1.6601715087890625, -0.848480224609375, 2.4293365478515625},
                                                   {1.9009246826171875, 0.1251373291015625, 2.4293365478515625},
                                                   {1.7453765869140625, 0.6940765380859375, 2.4293365478515625},
                                                   {-1.8157196044921875, -0.279541015625, 2.4293365478515625}}},
                                                 {{{-1.77764892578125, 0.6302490234375, -0.0211181640625},
                                                   {1.3101348876953125, -1.4616241455078125, -0.0211181640625},
                                                   {1.6427764892578125, -0.970611572265625, -0.0211181640625},
                                                   {-1.44500732421875, 1.121246337890625, -0.0211181640625},
                                                   {-1.77764892578125, 0.6302490234375, 2.4592132568359375},
                                                   {1.3101348876953125, -1.4616241455078125, 2.4592132568359375},
                                                   {1.6427764892578125, -0.970611572265625, 2.4592132568359375},
                                                   {-1.44500732421875, 1.121246337890625, 2.4592132568359375}}},
                                                 {{{-1.13336181640625, 1.452972412109375, 0.69073486328125},
                                                   {0.70550537109375, -1.732269287109375, 0.69073486328125},
                                                   {1.1161651611328125, -1.4951934814453125, 0.69073486328125},
                                                   {-0.722686767578125, 1.6900634765625, 0.69073486328125},
                                                   {-1.13336181640625, 1.452972412109375, 2.4042816162109375},
                                                   {0.70550537109375, -1.732269287109375, 2.4042816162109375},
                                                   {1.1161651611328125, -1.4951934814453125, 2.4042816162109375},
                                                   {-0.722686767578125, 1.6900634765625, 2.4042816162109375}}},
                                                 {{{-0.6073150634765625, -1.7247772216796875, 0.308502197265625},
                                                   {0.813507080078125, 1.63177490234375, 0.308502197265625},
                                                   {0.4303131103515625, 1.7939910888671875, 0.308502197265625},
                                                   {-0.9905242919921875, -1.5625762939453125, 0.308502197265625},
                                                   {-0.6073150634765625, -1.7247772216796875, 2.4042205810546875},
                                                   {0.813507080078125, 1.63177490234375, 2.4042205810546875},
                                                   {0.4303131103515625, 1.7939910888671875, 2.4042205810546875},
                                                   {-0.9905242919921875, -1.5625762939453125, 2.4042205810546875}}},
                                                 {{{0.764434814453125, 1.670989990234375, 0.68414306640625},
                                                   {-1.1652069091796875, -1.51812744140625, 0.68414306640625},
                                                   {-1.0402069091796875, -1.5937652587890625, 0.68414306640625},
                                                   {0.8894500732421875, 1.5953521728515625, 0.68414306640625},
                                                   {0.764434814453125, 1.670989990234375, 2.4042816162109375},
                                                   {-1.1652069091796875, -1.51812744140625, 2.4042816162109375},
                                                   {-1.0402069091796875, -1.5937652587890625, 2.4042816162109375},
                                                   {0.8894500732421875, 1.5953521728515625, 2.4042816162109375}}}};
    VoidSet set;
    for (const auto& c : boxes) {
        std::vector<Tri> soup;
        for (const auto& q : std::vector<std::array<int, 4>>{
                 {0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}}) {
            soup.push_back({c[q[0]], c[q[1]], c[q[2]]});
            soup.push_back({c[q[0]], c[q[2]], c[q[3]]});
        }
        Vec3 lo = c[0], hi = c[0];
        for (const Vec3& p : c)
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        // Each box is cut towards the axis, along the inward normal of the facet it stands on.
        const Vec3 out = sub(c[1], c[0]);
        Vec3 facet{0, 0, 0};
        for (int i = 0; i < kFacets; ++i) {
            const Vec3 e = sub(ring[(i + 1) % kFacets], ring[i]), n = {e[1], -e[0], 0};
            const Vec3 u = scale(n, 1.0 / std::sqrt(dot(n, n)));
            if (dot(u, out) > dot(facet, out)) facet = u;
        }
        set.cutters.push_back(VoidCutter::make_mesh(add(lo, origin), add(hi, origin), scale(facet, -1), mesh_of(soup)));
    }
    set.merged = set.cutters;
    csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
    GeometryRouter router;
    const Mesh cut = subtract_void_set(router, mesh_of(cylinder), set, 4);
    EXPECT_EQ(flush_thread_diagnostics(router).count(4), 0u);
    EXPECT_EQ(csg::host_open_edges(weld_positions(cut, 1.0f / 65536)), 0u);
    EXPECT_NEAR(volume(cut), 10.0004095299, 1e-4);  // the exact difference (CGAL)
}

}  // namespace
}  // namespace brisel::geometry
