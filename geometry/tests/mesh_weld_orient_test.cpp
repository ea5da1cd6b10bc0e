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
    const Case cases[] = {
        {"inward cube: all twelve flipped", inward_cube(), outward_cube(), true},
        {"outward cube unchanged", outward_cube(), outward_cube(), false},
        {"one triangle wrong", one_wrong, outward_cube(), true},
        {"inward and outward cube", two_cubes, two_want, true},
        {"inward cube with private vertices", private_in, private_want, true},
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
