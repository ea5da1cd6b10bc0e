// Clipping a mesh by a plane: which corners count as kept, where crossings go, and the order and
// winding of the pieces.
#include <gtest/gtest.h>

#include <array>

#include "geometry/csg/clip_plane.h"
#include "geometry/tests/cube_fixture.h"

namespace brisel::geometry::csg {
namespace {

using Tri = std::array<Vec3, 3>;

Vec3 at(const Mesh& m, std::size_t v) { return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]}; }

TEST(SplitTriangleByPlane, PiecesAndTheirOrder) {
    const Vec3 o{0, 0, 0}, up{0, 0, 1};
    struct Case {
        const char* what;
        Tri in;
        bool whole;
        std::vector<Tri> pieces;
    };
    const Case cases[] = {
        {"all kept", {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}, true, {}},
        {"none kept", {{{0, 0, -1}, {1, 0, -1}, {0, 1, -1}}}, false, {}},
        // one kept corner K = v1: (K, P(K->v2), P(K->v0))
        {"one kept", {{{0, 0, -1}, {2, 0, 1}, {0, 2, -1}}}, false, {{{{2, 0, 1}, {1, 1, 0}, {1, 0, 0}}}}},
        // dropped D = v0, A = v1, B = v2: (A, B, Pa), (B, Pb, Pa)
        {"two kept",
         {{{0, 0, -1}, {2, 0, 1}, {0, 2, 1}}},
         false,
         {{{{2, 0, 1}, {0, 2, 1}, {1, 0, 0}}}, {{{0, 2, 1}, {0, 1, 0}, {1, 0, 0}}}}},
        // within the tolerance behind the plane: kept and not moved
        {"corner just behind", {{{0, 0, -0.5e-6}, {1, 0, 1}, {0, 1, 1}}}, true, {}},
        // a corner on the plane, the others behind: a zero-area piece at that corner
        {"touching corner", {{{0, 0, 0}, {1, 0, -1}, {0, 1, -1}}}, false, {{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}}},
        // kept corner at -0.5e-6: the crossing towards a corner at -1 is clamped to the kept corner
        {"clamped crossing",
         {{{0, 0, -0.5e-6}, {1, 0, -1}, {0, 1, -1}}},
         false,
         {{{{0, 0, -0.5e-6}, {0, 0, -0.5e-6}, {0, 0, -0.5e-6}}}}},
    };
    for (const Case& c : cases) {
        const TriangleSplit s = split_triangle_by_plane(c.in, o, up, 1e-6);
        EXPECT_EQ(s.whole, c.whole) << c.what;
        EXPECT_EQ(s.pieces, c.pieces) << c.what;
    }
    // Distances differing by less than 1e-12: the crossing sits at the kept corner (t = 0).
    const TriangleSplit s = split_triangle_by_plane({{{0, 0, -1e-6}, {1, 0, -1e-6 - 1e-13}, {0, 1, 1}}}, o, up, 1e-6);
    ASSERT_EQ(s.pieces.size(), 2u);
    EXPECT_EQ(s.pieces[0][0], (Vec3{0, 1, 1}));
    EXPECT_EQ(s.pieces[1][1], (Vec3{0, 0, -1e-6}));
}

TEST(ClipMeshByPlane, UnitCubeAtHalfHeight) {
    Mesh cube = testing::outward_cube();
    cube.origin = {10, 20, 30};
    cube.instance = MappedInstance{};
    CsgContext ctx;
    const Mesh out = clip_mesh_by_plane(ctx, cube, {0, 0, 0.5}, {0, 0, 1});
    // Top (2) and each side: one triangle with one kept corner, one with two (1 + 2).
    EXPECT_EQ(out.triangle_count(), 2u + 4u * 3u);
    EXPECT_EQ(out.vertex_count(), 3 * out.triangle_count());
    EXPECT_EQ(out.origin, (Vec3{0, 0, 0}));
    EXPECT_FALSE(out.instance.has_value());
    double top_area = 0.0;
    for (std::size_t t = 0; t < out.triangle_count(); ++t) {
        const Vec3 a = at(out, 3 * t), b = at(out, 3 * t + 1), c = at(out, 3 * t + 2);
        EXPECT_GE(a[2], 0.5);
        EXPECT_GE(b[2], 0.5);
        EXPECT_GE(c[2], 0.5);
        const Vec3 n = cross(sub(b, a), sub(c, a));
        // face normal on every vertex, and the winding still faces outward
        for (std::size_t k = 0; k < 3; ++k) {
            const Vec3 vn{out.normals[9 * t + 3 * k], out.normals[9 * t + 3 * k + 1], out.normals[9 * t + 3 * k + 2]};
            EXPECT_NEAR(dot(vn, n) / length(n), 1.0, 1e-6);
        }
        if (n[2] > 0) top_area += 0.5 * n[2];
        EXPECT_GE(n[2], 0.0);  // no bottom, no cap
    }
    EXPECT_NEAR(top_area, 1.0, 1e-12);
}

TEST(ClipMeshByPlane, WholeMeshesAndBadIndices) {
    Mesh cube = testing::outward_cube();
    CsgContext ctx;
    const Mesh kept = clip_mesh_by_plane(ctx, cube, {0, 0, -1}, {0, 0, 1});
    ASSERT_EQ(kept.triangle_count(), cube.triangle_count());
    for (std::size_t t = 0; t < cube.triangle_count(); ++t) {
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(at(kept, 3 * t + k), at(cube, cube.indices[3 * t + k]));
    }
    EXPECT_TRUE(clip_mesh_by_plane(ctx, cube, {0, 0, 2}, {0, 0, 1}).empty());

    // Index 7 in a mesh of 6 vertices: that triangle is left out, the other clipped as usual.
    Mesh two;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 1}, Vec3{0, 1, 1}}) {
        push_vertex(two, p, {0, 0, 1});
    }
    two.indices = {0, 1, 7, 3, 4, 5, 0};
    const Mesh out = clip_mesh_by_plane(ctx, two, {0, 0, 0}, {0, 0, 1});
    ASSERT_EQ(out.triangle_count(), 1u);
    EXPECT_EQ(at(out, 0), (Vec3{0, 0, 1}));

    // A zero-area triangle is emitted with the normal (0, 0, 1).
    Mesh flat;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, -1}, Vec3{0, 1, -1}}) push_vertex(flat, p, {1, 0, 0});
    flat.indices = {0, 1, 2};
    const Mesh z = clip_mesh_by_plane(ctx, flat, {0, 0, 0}, {0, 0, 1});
    ASSERT_EQ(z.triangle_count(), 1u);
    EXPECT_EQ(z.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

}  // namespace
}  // namespace brisel::geometry::csg
