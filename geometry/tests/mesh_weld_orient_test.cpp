#include <gtest/gtest.h>

#include "geometry/mesh_orient.h"
#include "geometry/mesh_weld.h"
#include "geometry/tests/cube_fixture.h"

using namespace brisel::geometry;
using namespace brisel::geometry::testing;

namespace {

std::optional<WeldedArrays> weld_pair(std::vector<float> pos, std::vector<float> nrm) {
    const std::vector<std::uint32_t> idx{0, 1, 0};
    return weld_mesh_mm(pos, nrm, std::nullopt, idx);
}

}  // namespace

TEST(WeldMeshMm, NormalToleranceAndExactPositions) {
    struct Case {
        const char* name;
        std::vector<float> pos;
        std::vector<float> nrm;
        bool welds;
    };
    Mesh private_in = unshared(inward_cube());
    Mesh private_want = private_in;
    for (std::size_t t = 0; t < 12; ++t) flip_triangle(private_want, t);
    const Case cases[] = {
        {"normals within half a thousandth", {1, 2, 3, 1, 2, 3}, {0, 0, 1, 0.0004f, 0, 1}, true},
        {"normals two thousandths apart", {1, 2, 3, 1, 2, 3}, {0, 0, 1, 0.002f, 0, 1}, false},
        {"signed zero position", {0, 2, 3, -0.0f, 2, 3}, {0, 0, 1, 0, 0, 1}, false},
        {"positions one ulp apart", {1, 2, 3, 1.0000001f, 2, 3}, {0, 0, 1, 0, 0, 1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(weld_pair(c.pos, c.nrm).has_value(), c.welds) << c.name;

    const auto w = weld_pair({1, 2, 3, 1, 2, 3}, {0, 0, 1, 0.0004f, 0, 1});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->positions, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(w->normals, (std::vector<float>{0, 0, 1}));          // the first occurrence represents the key
    EXPECT_EQ(w->indices, (std::vector<std::uint32_t>{0, 0, 0}));  // no triangle removed
    EXPECT_FALSE(w->uvs);
}

TEST(WeldMeshMm, TextureCoordinatesTakePartInTheKey) {
    const std::vector<float> pos{0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};
    const std::vector<float> nrm(12, 0.0f);
    const std::vector<std::uint32_t> idx{0, 1, 2, 3, 1, 2};
    const std::vector<float> uv{0, 0, 1, 0, 0, 0.5f, 1, 0};
    const auto w = weld_mesh_mm(pos, nrm, std::span<const float>(uv), idx);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->uvs);
    EXPECT_EQ(w->positions.size(), 9u);  // vertex 3 joins vertex 1; vertex 2 differs from 0 by uv
    EXPECT_EQ(*w->uvs, (std::vector<float>{0, 0, 1, 0, 0, 0.5f}));
    EXPECT_EQ(w->indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 1, 2}));
}

TEST(WeldMeshMm, DeclinesUnacceptableOrUnchangedInput) {
    const std::vector<float> pos{0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<float> nrm(9, 0.0f);
    const std::vector<float> short_nrm(6, 0.0f);
    const std::vector<std::uint32_t> tri{0, 1, 2}, bad{0, 1, 3};
    const std::vector<float> uv_short{0, 0, 1, 1};
    EXPECT_FALSE(weld_mesh_mm(pos, nrm, std::nullopt, tri));  // all unique
    EXPECT_FALSE(weld_mesh_mm(pos, short_nrm, std::nullopt, tri));
    EXPECT_FALSE(weld_mesh_mm(pos, nrm, std::nullopt, bad));
    EXPECT_FALSE(weld_mesh_mm(pos, nrm, std::span<const float>(uv_short), tri));
    const std::vector<float> two{0, 0};
    EXPECT_FALSE(weld_mesh_mm(two, two, std::nullopt, {}));
}

TEST(OrientMeshOutward, ClosedCubes) {
    struct Case {
        const char* name;
        Mesh input;
        Mesh want;
        bool flipped;
    };
    Mesh one_wrong = outward_cube();
    flip_triangle(one_wrong, 7);
    Mesh two_cubes = inward_cube();
    merge_mesh(two_cubes, outward_cube(5));
    Mesh two_want = outward_cube();
    merge_mesh(two_want, outward_cube(5));
    Mesh private_in = unshared(inward_cube());
    Mesh private_want = private_in;
    for (std::size_t t = 0; t < 12; ++t) flip_triangle(private_want, t);
    // A sliver along edge (0, 1) whose third corner rounds onto corner 0 on the orientation grid:
    // it runs that edge both ways and must not make the edge look non-manifold.
    Mesh flat_in = inward_cube();
    flat_in.positions.insert(flat_in.positions.end(),
                             {flat_in.positions[0] + 1e-6f, flat_in.positions[1], flat_in.positions[2]});
    flat_in.indices.insert(flat_in.indices.end(), {0, 1, 8});
    Mesh flat_want = outward_cube();
    flat_want.indices.insert(flat_want.indices.end(), {0, 1, 8});
    const Case cases[] = {
        {"inward cube: all twelve flipped", inward_cube(), outward_cube(), true},
        {"outward cube unchanged", outward_cube(), outward_cube(), false},
        {"one triangle wrong", one_wrong, outward_cube(), true},
        {"inward and outward cube", two_cubes, two_want, true},
        {"inward cube with private vertices", private_in, private_want, true},
        {"inward cube with a sliver flat on the grid", flat_in, flat_want, true},
    };
    for (const Case& c : cases) {
        Mesh m = c.input;
        EXPECT_EQ(orient_mesh_outward(m), c.flipped) << c.name;
        EXPECT_EQ(m.indices, c.want.indices) << c.name;
    }
}

TEST(OrientMeshOutward, LeavesOpenNonManifoldAndRejectedMeshesAlone) {
    Mesh open_box = inward_cube();
    open_box.indices.resize(30);  // drop one face
    flip_triangle(open_box, 2);   // windings disagree too

    Mesh fin = outward_cube();  // a third triangle on edge (0, 1)
    fin.positions.insert(fin.positions.end(), {0.5f, -1, 0});
    fin.indices.insert(fin.indices.end(), {0, 1, 8});
    flip_triangle(fin, 0);

    Mesh five = inward_cube();
    five.indices.resize(5);
    Mesh ragged = inward_cube();
    ragged.positions.push_back(0);
    Mesh out_of_range = inward_cube();
    out_of_range.indices[4] = 8;

    for (const Mesh* in : {&open_box, &fin, &five, &ragged, &out_of_range}) {
        Mesh m = *in;
        EXPECT_FALSE(orient_mesh_outward(m));
        EXPECT_EQ(m.indices, in->indices);
    }
}

namespace {

// The unit cube stretched over [lo, hi], wound outwards or inwards.
Mesh box(std::array<float, 3> lo, std::array<float, 3> hi, bool inward = false) {
    Mesh m = inward ? inward_cube() : outward_cube();
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const std::size_t a = i % 3;
        m.positions[i] = m.positions[i] == 0 ? lo[a] : hi[a];
    }
    return m;
}

// The signed volume of each block of twelve triangles (one box each).
std::vector<double> box_volumes(const Mesh& m) {
    std::vector<double> out;
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
        if (t % 12 == 0) out.push_back(0);
        std::array<Vec3, 3> p;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint32_t i = m.indices[3 * t + c];
            p[c] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        }
        out.back() += dot(p[0], cross(p[1], p[2])) / 6;
    }
    return out;
}

}  // namespace

// A closed component inside another bounds a cavity and faces inwards, whatever way it came;
// one inside that cavity is solid again. Boxes that only share a bounding box with a concave
// part, or cross its surface, are not held by it. The inner corners project onto the outer
// faces' diagonals and edges, which the ray test must count once.
TEST(OrientMeshOutward, CavitiesByNestingDepth) {
    struct Case {
        const char* name;
        std::vector<Mesh> boxes;
        std::vector<double> want;  // signed volume per box
    };
    // An L-shaped prism over [0, 10]^2 without the quarter [5, 10]^2, as three boxes welded into one
    // closed part would be awkward by hand: build it from its outline instead.
    Mesh ell;
    {
        const float pts[6][2] = {{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}};
        for (int z = 0; z < 2; ++z)
            for (const auto& p : pts) ell.positions.insert(ell.positions.end(), {p[0], p[1], z * 10.0f});
        const std::uint32_t cap[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 5}, {3, 4, 5}};
        for (const auto& t : cap) {
            ell.indices.insert(ell.indices.end(), {t[0], t[2], t[1]});
            ell.indices.insert(ell.indices.end(), {t[0] + 6, t[1] + 6, t[2] + 6});
        }
        for (std::uint32_t i = 0; i < 6; ++i) {
            const std::uint32_t j = (i + 1) % 6;
            ell.indices.insert(ell.indices.end(), {i, j, j + 6, i, j + 6, i + 6});
        }
    }
    ASSERT_EQ(ell.triangle_count(), 20u);
    const Case cases[] = {
        {"solid, cavity, island",
         {box({0, 0, 0}, {10, 10, 10}), box({2, 2, 2}, {8, 8, 8}), box({4, 4, 4}, {6, 6, 6}, true)},
         {1000, -216, 8}},
        {"cavity given outwards", {box({0, 0, 0}, {10, 10, 10}, true), box({1, 2, 3}, {4, 5, 6})}, {1000, -27}},
        {"two cavities side by side",
         {box({0, 0, 0}, {10, 4, 4}), box({1, 1, 1}, {3, 3, 3}), box({5, 1, 1}, {7, 3, 3}, true)},
         {160, -8, -8}},
        {"side by side", {box({0, 0, 0}, {1, 1, 1}, true), box({2, 0, 0}, {3, 1, 1})}, {1, 1}},
        {"touching corners", {box({0, 0, 0}, {1, 1, 1}), box({1, 1, 1}, {2, 2, 2}, true)}, {1, 1}},
        {"cavity touching the floor", {box({0, 0, 0}, {10, 10, 10}), box({2, 2, 0}, {5, 5, 5})}, {1000, -45}},
    };
    for (const Case& c : cases) {
        Mesh m = c.boxes[0];
        for (std::size_t b = 1; b < c.boxes.size(); ++b) merge_mesh(m, c.boxes[b]);
        orient_mesh_outward(m);
        const std::vector<double> got = box_volumes(m);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t b = 0; b < got.size(); ++b) EXPECT_NEAR(got[b], c.want[b], 1e-9) << c.name << " box " << b;
    }

    // A cavity with one corner on a corner of the solid: nudged off it, that corner is outside,
    // and it must not count against the others.
    {
        Mesh m = box({0, 0, 0}, {10, 10, 10});
        const float tip[4][3] = {{10, 10, 10}, {8, 8, 9}, {9, 8, 8}, {8, 9, 8}};
        Mesh tetra;
        for (const auto& q : tip) tetra.positions.insert(tetra.positions.end(), {q[0], q[1], q[2]});
        tetra.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
        merge_mesh(m, tetra);
        orient_mesh_outward(m);
        double solid = 0, held = 0;
        for (std::size_t t = 0; t < m.triangle_count(); ++t) {
            std::array<Vec3, 3> p;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t i = m.indices[3 * t + c];
                p[c] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
            }
            (t < 12 ? solid : held) += dot(p[0], cross(p[1], p[2])) / 6;
        }
        EXPECT_NEAR(solid, 1000, 1e-9);
        EXPECT_NEAR(held, -5.0 / 6, 1e-9);
    }

    // Against the concave L: a box in its notch (inside its bounding box, outside the solid) and a
    // box across its inner corner stay outwards; a box in one arm is a cavity.
    const std::pair<Mesh, double> against_ell[] = {
        {box({6, 6, 2}, {9, 9, 8}, true), 54},
        {box({4, 6, 2}, {6, 9, 8}), 36},
        {box({1, 6, 2}, {4, 9, 8}), -54},
    };
    for (const auto& [inner, want] : against_ell) {
        Mesh m = ell;
        merge_mesh(m, inner);
        orient_mesh_outward(m);
        double outer = 0, held = 0;
        for (std::size_t t = 0; t < m.triangle_count(); ++t) {
            std::array<Vec3, 3> p;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t i = m.indices[3 * t + c];
                p[c] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
            }
            (t < 20 ? outer : held) += dot(p[0], cross(p[1], p[2])) / 6;
        }
        EXPECT_NEAR(outer, 750, 1e-9);
        EXPECT_NEAR(held, want, 1e-9);
    }
}
