// Linear and lofted extrusion of resolved profiles: layout, normals, thin profiles, orientation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/extrusion/extrusion.h"
#include "geometry/extrusion/loft.h"
#include "geometry/extrusion/solid_transform.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/solid_check.h"

namespace brisel::geometry {
namespace {

// Counter-clockwise from the origin, without repeating the first point at the end.
Ring2 square(double s = 1.0) { return {{0, 0}, {s, 0}, {s, s}, {0, s}}; }
// Gives the same outline with the opposite winding; it also starts at the former last point.
Ring2 reversed(Ring2 r) {
    std::reverse(r.begin(), r.end());
    return r;
}
// Counter-clockwise with the first point at angle 0. The closing point is not repeated, so n
// points give n edges.
Ring2 circle(int n, double r, Point2 c = {0, 0}) {
    Ring2 out;
    for (int i = 0; i < n; ++i)
        out.push_back({c.x + r * std::cos(2 * M_PI * i / n), c.y + r * std::sin(2 * M_PI * i / n)});
    return out;
}
Vec3 normal_at(const Mesh& m, std::size_t v) { return {m.normals[3 * v], m.normals[3 * v + 1], m.normals[3 * v + 2]}; }
Vec3 position_at(const Mesh& m, std::size_t v) {
    return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
}

void expect_vec(const Vec3& a, const Vec3& b, double tol = 1e-6) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << k;
}

// The vertices come in a fixed order: bottom cap, top cap, then four per wall. For a square that
// is 4 + 4 + 16 = 24 vertices and 2 + 2 + 8 = 12 triangles, whichever way the ring is wound.
TEST(ExtrudeProfile, UnitSquareLayoutAndNormals) {
    for (const Ring2& ring : {square(), reversed(square())}) {
        auto m = extrude_profile({ring, {}, {}}, 2.0);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->vertex_count(), 24u);
        EXPECT_EQ(m->triangle_count(), 12u);
        for (std::size_t v = 0; v < 4; ++v) expect_vec(normal_at(*m, v), {0, 0, -1});
        for (std::size_t v = 4; v < 8; ++v) expect_vec(normal_at(*m, v), {0, 0, 1});
        EXPECT_TRUE(check_solid(*m).ok());
        EXPECT_NEAR(check_solid(*m).signed_volume, 2.0, 1e-6);
        // Every wall normal points away from the square's centre.
        for (std::size_t v = 8; v < 24; v += 4) {
            const Vec3 n = normal_at(*m, v);
            const Vec3 mid = scale(add(position_at(*m, v), position_at(*m, v + 1)), 0.5);
            EXPECT_GT(n[0] * (mid[0] - 0.5) + n[1] * (mid[1] - 0.5), 0.0);
        }
    }
    auto ccw = extrude_profile({square(), {}, {}}, 2.0);
    // Walls follow the ring's edges in order. Edge 0 runs from (0,0) to (1,0) and faces -y, and
    // wall e starts at vertex 8 + 4e.
    const Vec3 walls[] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    for (std::size_t e = 0; e < 4; ++e) {
        for (std::size_t k = 0; k < 4; ++k) expect_vec(normal_at(*ccw, 8 + 4 * e + k), walls[e]);
    }
}

TEST(ExtrudeProfile, ThinProfilesAndRepeatedClosingPoint) {
    struct Case {
        Ring2 ring;
        std::size_t vertices, triangles;
    };
    // Four walls alone take 16 vertices and 8 triangles; two caps add 8 and 4. In the last row the
    // repeated point stays in both caps, giving 10 + 16 = 26 vertices, but gets no wall of its
    // own.
    const Case cases[] = {
        {{{0, 0}, {100, 0}, {100, 0.005}, {0, 0.005}}, 16, 8},     // aspect 20000: walls only
        {{{0, 0}, {100, 0}, {100, 0.0005}, {0, 0.0005}}, 24, 12},  // under 0.001: capped
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 26, 12},        // closing edge skipped
    };
    for (const Case& c : cases) {
        auto m = extrude_profile({c.ring, {}, {}}, 1.0);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->vertex_count(), c.vertices);
        EXPECT_EQ(m->triangle_count(), c.triangles);
    }
}

// Unmatched directed edges by stored positions, no weld: a slit of any width counts.
std::size_t open_edges_as_stored(const Mesh& m) {
    // The key is both end positions as stored, compared exactly. Uses in one direction add one and
    // uses in the other subtract one, so a properly shared edge ends at zero.
    std::map<std::array<float, 6>, int> edges;
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t a = m.indices[t + k], b = m.indices[t + (k + 1) % 3];
            std::array<float, 6> e;
            for (std::size_t c = 0; c < 3; ++c) e[c] = m.positions[3 * a + c], e[c + 3] = m.positions[3 * b + c];
            // An edge whose ends are stored as the same point equals its own reverse and could
            // never cancel, so it is left out.
            if (std::equal(e.begin(), e.begin() + 3, e.begin() + 3)) continue;
            std::array<float, 6> r = {e[3], e[4], e[5], e[0], e[1], e[2]};
            // The smaller of the edge and its reverse serves as the key, so both directions meet
            // in one entry.
            if (e < r) ++edges[e];
            else --edges[r];
        }
    std::size_t open = 0;
    for (const auto& [e, n] : edges) open += static_cast<std::size_t>(std::abs(n));
    return open;
}

TEST(ExtrudeProfile, PointsRepeatedUpToRoundingLeaveNoSlit) {
    // An arc's computed end beside the line's trim point: 1e-14 apart, still two points in f32
    // (the wall between them stays), or one point there (no wall needed).
    const Ring2 rings[] = {
        {{10, -1e-14}, {20, 0}, {20, 10}, {10, 10}, {10, 0}},
        {{10, 0}, {20, 0}, {20, 10}, {10, 10}, {10 + 1e-14, 0}},
        {{10, 0}, {20, -1e-14}, {20, 0}, {20, 10}, {10, 10}},
    };
    // Near zero a 32-bit float still tells -1e-14 from 0, so the first and third rings keep two
    // points. Near 10 the spacing is about 1e-6, so 10 + 1e-14 is stored as 10 and the two points
    // merge.
    for (const Ring2& ring : rings) {
        auto m = extrude_profile({ring, {}, {}}, 5.0);
        ASSERT_TRUE(m);
        EXPECT_EQ(open_edges_as_stored(*m), 0u) << ring[0].y << " " << ring[4].x;
        // A 10 by 10 square over depth 5; the tiny offset must not show in the volume.
        EXPECT_NEAR(check_solid(*m).signed_volume, 500.0, 1e-9);
    }
}

TEST(ExtrudeProfile, SmoothWallsOnNearCircularRings) {
    auto smooth = extrude_profile({circle(24, 1.0), {}, {}}, 1.0);
    ASSERT_TRUE(smooth);
    // Both caps hold 24 points, so the walls start at vertex 48 and wall q at 48 + 4q. On a unit
    // circle about the origin the radial normal equals the point's own x and y.
    const std::size_t caps = 2 * 24;
    for (std::size_t q = 0; q < 24; ++q) {
        const Vec3 p = position_at(*smooth, caps + 4 * q);
        expect_vec(normal_at(*smooth, caps + 4 * q), {p[0], p[1], 0.0}, 1e-5);
    }
    // With 19 points the ring stays faceted. Smooth normals at the two ends of an edge would
    // differ by 360/19, about 19 degrees.
    auto flat = extrude_profile({circle(19, 1.0), {}, {}}, 1.0);
    ASSERT_TRUE(flat);
    const std::size_t w = 2 * 19;
    expect_vec(normal_at(*flat, w), normal_at(*flat, w + 1));  // one normal per quad
    EXPECT_TRUE(check_solid(*smooth).ok());

    // A circular hole's walls face its centre, whichever way the hole is wound.
    double volume = 0.0;
    for (const Ring2& hole : {circle(32, 1.0, {5, 5}), reversed(circle(32, 1.0, {5, 5}))}) {
        auto m = extrude_profile({square(10), {hole}, {}}, 1.0);
        ASSERT_TRUE(m);
        const SolidCheck check = check_solid(*m);
        EXPECT_TRUE(check.ok());
        // Zero marks the first pass, which has nothing to compare with; the second pass must match
        // the volume found for the other winding.
        if (volume != 0.0) {
            EXPECT_NEAR(check.signed_volume, volume, 1e-9);
        }
        volume = check.signed_volume;
        // Skips both caps of 4 + 32 points and the four outer walls of 4 vertices each: 72 + 16 =
        // 88.
        const std::size_t hole_walls = 2 * (4 + 32) + 16;
        const Vec3 p = position_at(*m, hole_walls);
        const Vec3 n = normal_at(*m, hole_walls);
        // The point lies one unit from the hole's centre, so the product is near -1 when the
        // normal faces the centre and near +1 when it faces into the solid.
        EXPECT_LT(n[0] * (p[0] - 5) + n[1] * (p[1] - 5), -0.99);
    }
}

TEST(ExtrudeProfile, Errors) {
    EXPECT_EQ(extrude_profile({square(), {}, {}}, 0.0).error().message(), "Depth must be positive");
    EXPECT_EQ(extrude_profile({{{0, 0}, {1, 0}}, {}, {}}, 1.0).error().message(),
              "Profile must have at least 3 vertices");
}

// Whatever the ring winding and the extrusion direction (including a downward shear, which
// mirrors), the prism encloses a positive volume with every edge matched.
TEST(ExtrudeProfile, OutwardForEveryWindingAndDirection) {
    const Vec3 directions[] = {{0, 0, 1}, {0, 0, -1}, {0.6, 0, 0.8}, {0.6, 0, -0.8}, {0, -0.6, -0.8}};
    // The outer ring is counter-clockwise and the hole clockwise, with an area of 1.
    const Profile2D holed{square(4), {{{1.5, 1.5}, {1.5, 2.5}, {2.5, 2.5}, {2.5, 1.5}}}, {}};
    for (const Profile2D& base : {Profile2D{square(2), {}, {}}, Profile2D{reversed(square(2)), {}, {}}, holed}) {
        for (const Vec3& u : directions) {
            auto m = extrude_profile(base, 3.0, extrusion_direction_transform(u, 3.0));
            ASSERT_TRUE(m);
            const SolidCheck c = check_solid(*m);
            EXPECT_TRUE(c.closed) << u[0] << " " << u[2];
            // shoelace gives twice the signed area, so it is halved, and fabs removes the sign of
            // a clockwise ring. The holed profile comes to 16 - 1 = 15.
            const double area = std::fabs(shoelace(base.outer)) / 2.0 - (base.holes.empty() ? 0.0 : 1.0);
            // A shear keeps the cross-section and only changes the height, to depth times |u[2]|.
            // For the 2 by 2 square with u[2] = 0.8 that is 4 * 3 * 0.8 = 9.6.
            EXPECT_NEAR(c.signed_volume, area * 3.0 * std::fabs(u[2]), 1e-5) << u[0] << " " << u[2];
        }
    }
}

TEST(Loft, ResampleAndPairing) {
    // A square resampled to 24 points: 6 per side starting at each corner.
    const Ring2 r = resample_ring(square(6), 24);
    ASSERT_EQ(r.size(), 24u);
    // A perimeter of 24 over 24 samples gives steps of 1, so every sixth sample is a corner, and
    // it must be hit exactly.
    for (std::size_t k = 0; k < 24; k += 6) EXPECT_EQ(r[k], square(6)[k / 6]);
    EXPECT_EQ(r[1], (Point2{1, 0}));
    // A ring without length keeps its own count.
    EXPECT_EQ(resample_ring(Ring2{{1, 1}, {1, 1}, {1, 1}}, 8).size(), 3u);
    EXPECT_TRUE(resample_ring(square(), 0).empty());

    // Holes are paired by index. The triangle meets a ring of two points and that pair is dropped;
    // the pentagon meets the square and both are brought to the larger count, 5. Filtering before
    // pairing would have joined the triangle to the square.
    const std::vector<Ring2> bottom{circle(3, 1), circle(5, 1)}, top{{{0, 0}, {1, 1}}, circle(4, 1)};
    const auto pairs = pair_hole_rings(bottom, top);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first.size(), 5u);
    EXPECT_EQ(pairs[0].second.size(), 5u);
}

TEST(Loft, SquareToCircleIsClosedAndOutward) {
    for (const Ring2& bottom : {square(2), reversed(square(2))}) {
        for (const Vec3& u : {Vec3{0, 0, 1}, Vec3{0.6, 0, -0.8}}) {
            // The circle touches the sides of the square, whose centre is also (1,1). The two
            // rings have 4 and 24 points, so the walls close only if both are brought to a common
            // count that the caps share.
            auto m = loft_profiles({bottom, {}, {}}, {circle(24, 1.0, {1, 1}), {}, {}}, 2.0,
                                   extrusion_direction_transform(u, 2.0));
            ASSERT_TRUE(m);
            EXPECT_TRUE(check_solid(*m).ok());
        }
    }
    // A degenerate bottom edge under a real top edge is left out.
    Mesh walls;
    push_loft_walls(Ring2{{0, 0}, {0, 0}, {1, 1}}, Ring2{{0, 0}, {1, 0}, {1, 1}}, 1.0, false, walls);
    // The first bottom edge has no length, so only two of the three edges get a wall, with two
    // triangles each.
    EXPECT_EQ(walls.triangle_count(), 4u);
    EXPECT_EQ(loft_profiles({square(), {}, {}}, {{{0, 0}, {1, 0}}, {}, {}}, 1.0).error().message(),
              "Lofted extrusion requires both profiles to have \u22653 vertices");
    EXPECT_EQ(loft_profiles({square(), {}, {}}, {square(), {}, {}}, -1.0).error().message(), "Depth must be positive");
}

}  // namespace
}  // namespace brisel::geometry

namespace brisel::geometry {
namespace {

// The oracle the solid tests rely on must see an inside-out or holed prism.
TEST(SolidCheck, DetectsInsideOutAndOpenMeshes) {
    auto m = extrude_profile({square(), {}, {}}, 1.0);
    ASSERT_TRUE(m);
    EXPECT_TRUE(check_solid(*m).ok());
    Mesh flipped = *m;
    // Reversing all triangles leaves every edge matched, so the mesh still counts as closed. Only
    // the sign of the volume reveals that it is inside out.
    flip_winding(flipped);
    EXPECT_TRUE(check_solid(flipped).closed);
    EXPECT_LT(check_solid(flipped).signed_volume, 0.0);
    Mesh holed = *m;
    // Dropping the last three indices removes one triangle and leaves its edges without partners.
    holed.indices.resize(holed.indices.size() - 3);
    EXPECT_FALSE(check_solid(holed).closed);
    Mesh bad = *m;
    // A NaN compares false with everything, so the check must reject such a position and not let
    // it slip past a comparison.
    bad.positions[0] = std::nanf("");
    EXPECT_FALSE(check_solid(bad).ok());
}

}  // namespace
}  // namespace brisel::geometry
