// Welding nearly coplanar facets onto shared planes, and splitting the long edges of slivers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "geometry/csg/facet_weld.h"
#include "geometry/solid_check.h"
#include "geometry/tests/cube_fixture.h"

namespace brisel::geometry::csg {
namespace {

Mesh soup(const std::vector<Vec3>& corners) {
    Mesh m;
    for (const Vec3& p : corners) push_vertex(m, p, {0, 0, 1});
    for (std::uint32_t i = 0; i < corners.size(); ++i) m.indices.push_back(i);
    return m;
}

Vec3 at(const Mesh& m, std::size_t v) { return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]}; }

bool on_grid(float c) { return std::round(double(c) * 65536.0) / 65536.0 == double(c); }

double orient(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    return dot(sub(a, d), cross(sub(b, d), sub(c, d)));
}

TEST(WeldCoplanarFacets, NearlyCoplanarQuadBecomesFlat) {
    const Mesh in = soup({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0.00005}});
    ASSERT_NE(orient(at(in, 0), at(in, 1), at(in, 2), at(in, 5)), 0.0);
    const Mesh out = weld_coplanar_facets(in);
    EXPECT_EQ(out.indices, in.indices);
    EXPECT_EQ(out.normals, in.normals);
    for (float c : out.positions) EXPECT_TRUE(on_grid(c)) << c;
    // Shared corners share one position, and the four corners lie on one plane.
    EXPECT_EQ(at(out, 0), at(out, 3));
    EXPECT_EQ(at(out, 2), at(out, 4));
    EXPECT_EQ(orient(at(out, 0), at(out, 1), at(out, 2), at(out, 5)), 0.0);
    for (std::size_t v = 0; v < out.vertex_count(); ++v) {
        for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(at(out, v)[a], at(in, v)[a], 0.0002);
    }
    EXPECT_EQ(weld_coplanar_facets(in), out);
}

TEST(WeldCoplanarFacets, OffsetsFartherApartThanTheRunGapAreNotFitted) {
    struct Case {
        const char* what;
        double z;  // height of the second, parallel facet
        bool moved;
    };
    const Case cases[] = {
        {"0.00004 apart: one run", 0.00004, true},
        {"0.0001 apart: two runs", 0.0001, false},
        {"0.01 apart: two runs", 0.01, false},
    };
    for (const Case& c : cases) {
        const Mesh in = soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, c.z}, {3, 0, c.z}, {2, 1, c.z}});
        const Mesh out = weld_coplanar_facets(in);
        if (!c.moved) {
            EXPECT_EQ(out, in) << c.what;
            continue;
        }
        // Both move onto the weighted mean plane, half way, on the grid.
        const double mid = std::round(c.z / 2 * 65536.0) / 65536.0;
        for (std::size_t v = 0; v < 6; ++v) EXPECT_EQ(at(out, v)[2], static_cast<float>(mid)) << c.what;
    }
}

TEST(WeldCoplanarFacets, PlateSidesShareARunAndFarVerticesStay) {
    // The two faces of a zero-thickness plate: opposite normals, one direction group, one run.
    const Mesh plate = soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0.00003}, {0, 0, 0}, {0, 1, 0.00003}, {1, 0, 0}});
    const Mesh out = weld_coplanar_facets(plate);
    EXPECT_NE(out, plate);
    for (float c : out.positions) EXPECT_TRUE(on_grid(c));

    // A facet tilted so that one corner is 0.001 off the fitted plane: that corner gets no
    // projection and keeps its position, the others move.
    const Mesh tilted = soup({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 0.00001}, {10, 0, 0.00001}, {0, 10, 0.00201}});
    const Mesh t = weld_coplanar_facets(tilted);
    EXPECT_EQ(at(t, 5), at(tilted, 5));
}

TEST(WeldCoplanarFacets, TetrahedronUntouchedBoxSnapped) {
    // All four facets face different ways: a bit-for-bit copy, even with two vertices in one cell.
    Mesh tet = soup({{0, 0, 0},
                     {0, 1, 0},
                     {1, 0, 0},
                     {0, 0, 0},
                     {1, 0, 0},
                     {0, 0, 1},
                     {0, 0, 0.00001f},
                     {0, 0, 1},
                     {0, 1, 0},
                     {1, 0, 0},
                     {0, 1, 0},
                     {0, 0, 1}});
    tet.origin = {7, 8, 9};
    EXPECT_EQ(weld_coplanar_facets(tet), tet);

    Mesh box = testing::outward_cube();
    for (float& c : box.positions) c = c * 0.3f + 0.1f;
    box.origin = {1, 2, 3};
    box.instance = MappedInstance{};
    const Mesh out = weld_coplanar_facets(box);
    EXPECT_EQ(out.indices, box.indices);
    EXPECT_EQ(out.origin, box.origin);
    EXPECT_EQ(out.instance, box.instance);
    for (std::size_t i = 0; i < out.positions.size(); ++i) {
        EXPECT_TRUE(on_grid(out.positions[i]));
        EXPECT_NEAR(out.positions[i], box.positions[i], 1.0 / 65536);
    }
    EXPECT_EQ(out.positions[0], 6554.0f / 65536.0f);  // 0.1 on the 2^-16 grid
    EXPECT_TRUE(check_solid(out).ok());
}

TEST(WeldCoplanarFacets, SmallInputsAndNonFiniteVertices) {
    const Mesh one = soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(weld_coplanar_facets(one), one);
    Mesh eight = one;
    eight.positions.resize(8);
    eight.indices = {0, 1, 0, 1, 0, 1};
    EXPECT_EQ(weld_coplanar_facets(eight), eight);

    // A NaN vertex in the cell of the origin: it neither lends its position to the finite vertices
    // there nor joins a plane fit; the finite corners are welded as usual.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Mesh m = soup({{nan, 0, 0},
                   {1, 0, 0},
                   {0, 1, 0},
                   {0, 0, 0},
                   {1, 0, 0},
                   {0, 1, 0.00002},
                   {0, 0, 0},
                   {0, 1, 0.00002},
                   {-1, 1, 0}});
    const Mesh out = weld_coplanar_facets(m);
    EXPECT_TRUE(std::isnan(out.positions[0]));
    for (std::size_t i = 3; i < out.positions.size(); ++i) EXPECT_TRUE(std::isfinite(out.positions[i])) << i;
    EXPECT_NE(out, m);
}

double area(const Mesh& m) {
    double a = 0.0;
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
        const Vec3 p = at(m, m.indices[t]), q = at(m, m.indices[t + 1]), r = at(m, m.indices[t + 2]);
        a += 0.5 * length(cross(sub(q, p), sub(r, p)));
    }
    return a;
}

TEST(WeldVerticesSplitEdges, SplitsTheLongEdgeOfSlivers) {
    // A sliver sharing its long edge with a sound triangle: the edge is split in both.
    Mesh in = soup({{0, 0, 0}, {8, 0, 0}, {0.5, 0.25, 0}, {0, 0, 0}, {4, -4, 0}, {8, 0, 0}});
    in.origin = {1, 2, 3};
    in.origin_shift_applied = true;
    in.local_bounds = std::array<float, 6>{0, -4, 0, 8, 0.25f, 0};
    in.instance = MappedInstance{};
    const Mesh out = weld_vertices_split_edges(in);
    EXPECT_GT(out.triangle_count(), 2u);
    EXPECT_EQ(out.vertex_count(), 3 * out.triangle_count());
    EXPECT_NEAR(area(out), area(in), 1e-9);
    EXPECT_EQ(out.origin, in.origin);
    EXPECT_TRUE(out.origin_shift_applied);
    EXPECT_EQ(out.local_bounds, in.local_bounds);
    EXPECT_FALSE(out.instance.has_value());
    // The first split is the midpoint (4, 0, 0), used by the first two triangles.
    EXPECT_EQ(at(out, 1), (Vec3{4, 0, 0}));
    for (float c : out.positions) EXPECT_TRUE(on_grid(c));
    for (std::size_t t = 0; t < out.triangle_count(); ++t) {
        EXPECT_EQ(out.normals[9 * t + 2], 1.0f) << t;  // winding kept: every normal up
    }
    EXPECT_EQ(weld_vertices_split_edges(in), out);
}

TEST(WeldVerticesSplitEdges, SplitsAndMergesLeaveTheSurfaceClosedByPositions) {
    // A needle tetrahedron: a far apex and three corners a few grid steps apart, each in a cell
    // of its own. Halving its long edges again and again brings midpoints of neighbouring edges
    // onto one grid point; a second vertex there folds the surface. With a thin flap on one of its
    // edges whose tips share a cell, the merge makes the flap two opposite triangles on the same
    // three vertices: four triangles on the edge, unless the pair goes.
    const Vec3 a{0, 0, 0}, p1{8, 0.00004, 0}, p2{8, 0.00006, 0}, p3{8, 0.000045, 0.00006};
    const std::vector<Vec3> needle{a, p1, p2, a, p2, p3, a, p3, p1, p1, p3, p2};
    std::vector<Vec3> flapped = needle;
    flapped.insert(flapped.end(), {p1, {4, 1, 0}, p2, p1, p2, {4.00001, 1, 0}});
    for (const auto& corners : {needle, flapped}) {
        SCOPED_TRACE(corners.size() == needle.size() ? "needle" : "needle with a flap");
        const Mesh in = soup(corners);
        const Mesh out = weld_vertices_split_edges(in);
        ASSERT_GT(out.triangle_count(), 4u);
        // Corners at one position are one vertex: closed and two-manifold by positions, and the
        // needle's volume.
        std::map<Vec3, std::uint32_t> ids;
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
        double six_volume_in = 0, six_volume_out = 0;
        for (std::size_t t = 0; t < 4; ++t)
            six_volume_in += dot(at(in, 3 * t), cross(at(in, 3 * t + 1), at(in, 3 * t + 2)));
        for (std::size_t t = 0; t < out.triangle_count(); ++t) {
            std::array<std::uint32_t, 3> v;
            for (std::size_t c = 0; c < 3; ++c)
                v[c] = ids.try_emplace(at(out, 3 * t + c), static_cast<std::uint32_t>(ids.size())).first->second;
            six_volume_out += dot(at(out, 3 * t), cross(at(out, 3 * t + 1), at(out, 3 * t + 2)));
            for (std::size_t c = 0; c < 3; ++c) ++directed[{v[c], v[(c + 1) % 3]}];
        }
        for (const auto& [e, n] : directed) {
            EXPECT_EQ(n, 1) << e.first << "->" << e.second;
            EXPECT_EQ(directed.count({e.second, e.first}), 1u) << e.first << "->" << e.second;
        }
        EXPECT_NEAR(six_volume_out, six_volume_in, 1e-9);
    }
}

TEST(WeldVerticesSplitEdges, NothingToSplitAndTheSixtyFourSplitCap) {
    Mesh sound = testing::outward_cube();
    sound.positions.insert(sound.positions.end(), {0.00001f, 0, 0});  // would weld into vertex 0
    EXPECT_EQ(weld_vertices_split_edges(sound), sound);
    const Mesh one = soup({{0, 0, 0}, {100, 0, 0}, {0, 0.01, 0}});
    EXPECT_EQ(weld_vertices_split_edges(one), one);

    // 70 separate slivers, each made sound by one split: the passes stop after 64.
    std::vector<Vec3> corners;
    for (int i = 0; i < 70; ++i) {
        const double x = 16.0 * i;
        for (const Vec3& p : {Vec3{x, 0, 0}, Vec3{x + 8, 0, 0}, Vec3{x + 0.5, 0.25, 0}}) corners.push_back(p);
    }
    const Mesh many = soup(corners);
    const Mesh out = weld_vertices_split_edges(many);
    EXPECT_EQ(out.triangle_count(), 70u + 64u);
    EXPECT_NEAR(area(out), area(many), 1e-9);
    // The last six were not reached and are still whole.
    for (std::size_t t = 128; t < 134; ++t) {
        EXPECT_EQ(at(out, 3 * t + 1)[0] - at(out, 3 * t)[0], 8.0f) << t;
    }
}

}  // namespace
}  // namespace brisel::geometry::csg
