// Openings cut from hosts whose shell is open: a missing or doubled face is mended before the
// cut, a surface loses what lies inside the cutter, and a hole gets its sides wherever the host
// wraps round it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/router/diagnostics.h"
#include "geometry/router/router.h"
#include "geometry/voids/geom.h"
#include "geometry/csg/open_host.h"
#include "geometry/voids/void_stats.h"
#include "geometry/voids/synthesis.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

using voids::box_mesh;

Vec3 corner(const Mesh& m, std::uint32_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

// Keeps the triangles for which `keep` holds on their three corners.
Mesh keep_triangles(const Mesh& m, const std::function<bool(const Vec3&, const Vec3&, const Vec3&)>& keep) {
    Mesh out = m;
    out.indices.clear();
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        if (keep(corner(m, m.indices[t]), corner(m, m.indices[t + 1]), corner(m, m.indices[t + 2])))
            out.indices.insert(out.indices.end(), {m.indices[t], m.indices[t + 1], m.indices[t + 2]});
    return out;
}

struct Triangle {
    Vec3 a, b, c;
    Vec3 centroid() const { return scale(add(add(a, b), c), 1.0 / 3); }
    Vec3 normal2() const { return cross(sub(b, a), sub(c, a)); }
    double area() const { return 0.5 * length(normal2()); }
};

std::vector<Triangle> triangles(const Mesh& m) {
    std::vector<Triangle> out;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        out.push_back({corner(m, m.indices[t]), corner(m, m.indices[t + 1]), corner(m, m.indices[t + 2])});
    return out;
}

bool strictly_within(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    for (int k = 0; k < 3; ++k)
        if (!(p[k] > lo[k] && p[k] < hi[k])) return false;
    return true;
}

VoidSet mesh_cutter(const Vec3& lo, const Vec3& hi, const Vec3& direction) {
    VoidSet set;
    set.cutters = {VoidCutter::make_mesh(lo, hi, direction, box_mesh(lo, hi))};
    set.merged = voids::synthesize_cutters(set.cutters);
    return set;
}

bool no_failures(GeometryRouter& r) { return flush_thread_diagnostics(r).empty(); }

// A 4 x 0.2 x 3 wall with a 1 x 1 window through its thickness.
constexpr Vec3 kWallMax{4, 0.2, 3};
constexpr Vec3 kWindowLo{1, -0.1, 1}, kWindowHi{2, 0.3, 2};

Mesh face_written_twice() {
    // The y = 0 face once more, as a fan about its centre, on top of its own two triangles.
    Mesh m = box_mesh({0, 0, 0}, kWallMax);
    const std::vector<Vec3> ring{{0, 0, 0}, {4, 0, 0}, {4, 0, 3}, {0, 0, 3}};
    const auto centre = static_cast<std::uint32_t>(m.vertex_count());
    push_vertex(m, {2, 0, 1.5}, {0, -1, 0});
    for (const Vec3& p : ring) push_vertex(m, p, {0, -1, 0});
    for (std::uint32_t i = 0; i < 4; ++i)
        m.indices.insert(m.indices.end(), {centre, centre + 1 + i, centre + 1 + (i + 1) % 4});
    return m;
}

TEST(OpenHostCuts, MendedBoxWallIsClosedAfterTheCut) {
    struct Case {
        std::string name;
        Mesh host;
    };
    const Mesh wall = box_mesh({0, 0, 0}, kWallMax);
    const std::vector<Case> cases{
        {"top face missing",
         keep_triangles(wall, [](auto& a, auto& b, auto& c) { return !(a[2] == 3 && b[2] == 3 && c[2] == 3); })},
        {"face the window crosses missing",
         keep_triangles(wall, [](auto& a, auto& b, auto& c) { return !(a[1] == 0 && b[1] == 0 && c[1] == 0); })},
        {"one face written twice", face_written_twice()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(csg::host_open_edges(c.host), 0u);
        const auto before = voids::open_host_counts();
        GeometryRouter r;
        const Mesh cut = subtract_void_set(r, c.host, mesh_cutter(kWindowLo, kWindowHi, {0, 1, 0}), 5);
        EXPECT_EQ(csg::host_open_edges(cut), 0u);
        EXPECT_NEAR(voids::signed_volume(cut), 4 * 0.2 * 3 - 1 * 0.2 * 1, 1e-4);
        EXPECT_EQ(voids::open_host_counts().closed_before_cut, before.closed_before_cut + 1);
        EXPECT_TRUE(no_failures(r));
    }
}

double rolling(double x, double y) { return 0.2 * std::sin(x) * std::cos(y) + 0.05 * x; }
// Level over 1..3 x 1..3, rising beyond.
double level_middle(double x, double y) {
    return x >= 1 && x <= 3 && y >= 1 && y <= 3 ? 0.0 : 0.1 * std::fabs(x - 2) + 0.05 * y;
}

// A height field over 4 x 4 whose rim is not flat, so nothing may close it.
Mesh terrain(double (*z)(double, double) = rolling) {
    Mesh m;
    const int n = 8;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = 4.0 * i / n, y = 4.0 * j / n;
            push_vertex(m, {x, y, z(x, y)}, {0, 0, 1});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint32_t>(j * (n + 1) + i), w = v + static_cast<std::uint32_t>(n + 1);
            m.indices.insert(m.indices.end(), {v, v + 1, w + 1, v, w + 1, w});
        }
    return m;
}

TEST(OpenHostCuts, SurfaceLosesWhatLiesInsideTheCutterAndGetsNoSides) {
    const Mesh host = terrain();
    const Vec3 lo{1.3, 1.7, -1}, hi{2.4, 2.6, 1};
    const auto before = voids::open_host_counts();
    GeometryRouter r;
    const Mesh cut = subtract_void_set(r, host, mesh_cutter(lo, hi, {0, 0, 1}), 6);
    EXPECT_EQ(voids::open_host_counts().cut_as_surface, before.cut_as_surface + 1);
    EXPECT_TRUE(no_failures(r));
    double plan_area = 0;
    for (const Triangle& t : triangles(cut)) {
        EXPECT_FALSE(strictly_within(t.centroid(), lo, hi));
        EXPECT_GT(std::fabs(t.normal2()[2]), 0.5 * length(t.normal2()));  // no walls round the hole
        plan_area += 0.5 * t.normal2()[2];
    }
    EXPECT_NEAR(plan_area, 16 - 1.1 * 0.9, 1e-3);
}

// A surface lying on the cutter's face is held by the cutter: it goes too.
TEST(OpenHostCuts, SurfaceOnTheCuttersFaceGoes) {
    const Mesh host = terrain(level_middle);
    const Vec3 lo{1.5, 1.5, -1}, hi{2.5, 2.5, 0};
    const auto cut = csg::cut_open_host(host, box_mesh(lo, hi));
    ASSERT_TRUE(cut);
    double plan_area = 0;
    for (const Triangle& t : triangles(*cut)) {
        EXPECT_FALSE(strictly_within(t.centroid(), {lo[0], lo[1], -2}, {hi[0], hi[1], 2}));
        plan_area += 0.5 * t.normal2()[2];
    }
    EXPECT_NEAR(plan_area, 16 - 1, 1e-3);
}

// Dropping coincident caps is for parts stacked along the cut; a closed cutter whose faces only
// face each other across the cut at one level (apart in plan) stays whole.
TEST(OpenHostCuts, ClosedCutterIsNotOpenedByCapRemoval) {
    Mesh cutter = box_mesh({0, 0, 0}, {1, 1, 1});
    merge_mesh(cutter, box_mesh({2, 0, 0}, {3, 1, 1}));
    merge_mesh(cutter, box_mesh({1.1, 0, 1}, {1.9, 1, 3}));
    const Mesh host = box_mesh({10, 10, 10}, {11, 11, 11});
    const Mesh prepared = voids::extend_cutter_through_host(cutter, host, {0, 0, 1});
    EXPECT_EQ(prepared.indices.size(), cutter.indices.size());
    EXPECT_TRUE(voids::is_closed_mesh(prepared));
}

TEST(OpenHostCuts, HoleGetsSidesWhereTheHostIsClosedRoundIt) {
    // The wall's far end is missing, and its corner (4, 0.2, 3) is pulled out so that the end's
    // outline is no plane to cap: the host stays open there, far from the window.
    Mesh wall = box_mesh({0, 0, 0}, kWallMax);
    for (std::size_t i = 0; i < wall.positions.size(); i += 3)
        if (wall.positions[i] == 4 && wall.positions[i + 1] == 0.2f && wall.positions[i + 2] == 3)
            wall.positions[i] = 4.3f;
    const Mesh host = keep_triangles(wall,
                                     [](auto& a, auto& b, auto& c) { return !(a[0] >= 4 && b[0] >= 4 && c[0] >= 4); });
    const std::size_t open_before = csg::host_open_edges(host);
    ASSERT_NE(open_before, 0u);
    const auto before = voids::open_host_counts();
    GeometryRouter r;
    const Mesh cut = subtract_void_set(r, host, mesh_cutter(kWindowLo, kWindowHi, {0, 1, 0}), 7);
    EXPECT_EQ(voids::open_host_counts().cut_as_surface, before.cut_as_surface + 1);
    EXPECT_TRUE(no_failures(r));
    // The cut opens nothing beyond the missing end, and the hole is lined all round.
    EXPECT_EQ(csg::host_open_edges(cut), open_before);
    double lining = 0;
    for (const Triangle& t : triangles(cut)) {
        const Vec3 g = t.centroid();
        EXPECT_FALSE(strictly_within(g, {1, -1, 1}, {2, 1, 2}));
        if (strictly_within(g, {0.99, 0.001, 0.99}, {2.01, 0.199, 2.01})) {
            lining += t.area();
            // Facing into the hole, out of the wall's material.
            const Vec3 out_of_hole = sub(g, {1.5, g[1], 1.5});
            EXPECT_LT(dot(t.normal2(), out_of_hole), 0);
        }
    }
    EXPECT_NEAR(lining, 4 * 1 * 0.2, 1e-4);
}

}  // namespace
}  // namespace brisel::geometry
