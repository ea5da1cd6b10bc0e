#include "geometry/mesh.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace brisel::geometry;

namespace {

Mesh make_mesh(std::vector<float> pos, std::vector<std::uint32_t> idx, std::vector<float> nrm = {}) {
    Mesh m;
    m.positions = std::move(pos);
    m.indices = std::move(idx);
    m.normals = std::move(nrm);
    return m;
}

// Unit right triangle in z = 0 scaled to the given legs.
Mesh triangle(float a, float b) { return make_mesh({0, 0, 0, a, 0, 0, 0, b, 0}, {0, 1, 2}); }

}  // namespace

TEST(Mesh, WithCapacityAndPushVertex) {
    Mesh m = Mesh::with_capacity(4, 6);
    EXPECT_GE(m.positions.capacity(), 12u);
    EXPECT_GE(m.indices.capacity(), 6u);
    EXPECT_EQ(m.origin, (Vec3{0, 0, 0}));
    EXPECT_FALSE(m.transform || m.local_bounds || m.instance || m.origin_shift_applied);
    push_vertex(m, {0.1, 2.0, 3.0}, {0, 0, 1});
    EXPECT_EQ(m.positions, (std::vector<float>{0.1f, 2.0f, 3.0f}));
    EXPECT_TRUE(m.has_normals());
    EXPECT_EQ(m.vertex_count(), 1u);
}

TEST(RecomputeVertexNormals, AreaWeightedUnusedVerticesAndShortInput) {
    // Two triangles on z = 0, one upward, plus a vertex no triangle uses and a bad triangle.
    Mesh m = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, 2, 0, 1, 9});
    recompute_vertex_normals(m);
    ASSERT_EQ(m.normals.size(), 12u);
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(m.normals[v * 3 + 2], 1.0f) << v;
        EXPECT_EQ(m.normals[v * 3], 0.0f) << v;
    }

    Mesh tiny = make_mesh({1, 2}, {}, {7, 7, 7});
    recompute_vertex_normals(tiny);
    EXPECT_EQ(tiny.normals, (std::vector<float>{7, 7, 7}));

    // A shared vertex leans toward the larger triangle.
    Mesh roof = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 10, 1, 0, 0}, {0, 1, 2, 0, 3, 4});
    recompute_vertex_normals(roof);
    EXPECT_GT(std::fabs(roof.normals[1]), std::fabs(roof.normals[2]));
}

TEST(DropInvalidTriangles, KeepsOnlyCompleteInRangeTriangles) {
    Mesh m = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 3, 2, 1, 0, 1});
    drop_invalid_triangles(m);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0}));
    Mesh none = make_mesh({0, 0}, {0, 0, 0});
    drop_invalid_triangles(none);
    EXPECT_TRUE(none.indices.empty());
}

TEST(MergeMesh, OriginsIndicesAndFlag) {
    Mesh other = triangle(1, 1);
    other.origin = {1000, 0, 0};
    other.positions[0] = 0.1f;
    other.origin_shift_applied = true;

    Mesh empty;
    merge_mesh(empty, other);
    EXPECT_EQ(empty.origin, other.origin);
    EXPECT_EQ(empty.positions, other.positions);
    EXPECT_TRUE(empty.origin_shift_applied);

    Mesh base = triangle(2, 2);
    base.transform = Transform::identity().to_row_major();
    merge_mesh(base, other);
    ASSERT_EQ(base.positions.size(), 18u);
    EXPECT_EQ(base.positions[9], static_cast<float>(0.1f + 1000.0));  // shifted in f64, then rounded
    EXPECT_EQ(base.positions[10], 0.0f);
    EXPECT_EQ(base.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(base.origin, (Vec3{0, 0, 0}));
    EXPECT_TRUE(base.origin_shift_applied);
    EXPECT_TRUE(base.transform);

    Mesh no_positions = make_mesh({}, {0, 1, 2}, {0, 0, 1});
    no_positions.origin_shift_applied = true;
    Mesh before = triangle(1, 1);
    Mesh target = before;
    merge_mesh(target, no_positions);
    EXPECT_EQ(target, before);
}

TEST(TransformMesh, PositionsNormalsAndZeroW) {
    Mesh m = make_mesh({1, 2, 1, 1, 0, 3}, {}, {1, 1, 0, 0, 0, 1});
    Transform t = Transform::identity();
    t(0, 0) = 2.0;
    t(3, 2) = 1.0;
    t(3, 3) = -1.0;  // w = z - 1: zero for the first vertex
    transform_mesh(m, t);
    EXPECT_EQ(m.positions[0], 2.0f);  // undivided
    EXPECT_EQ(m.positions[1], 2.0f);
    EXPECT_EQ(m.positions[3], 1.0f);  // (2, 0, 3) / 2
    EXPECT_EQ(m.positions[5], 1.5f);
    for (std::size_t i = 0; i < m.normals.size(); i += 3) {
        const double len = std::hypot(m.normals[i], m.normals[i + 1], m.normals[i + 2]);
        EXPECT_NEAR(len, 1.0, 1e-6);
    }
}

TEST(PositionsBounds, EmptyShortAndNaN) {
    const float big = std::numeric_limits<float>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(positions_bounds({}), (std::array<float, 6>{0, 0, 0, 0, 0, 0}));
    const std::vector<float> two{1, 2};
    EXPECT_EQ(positions_bounds(two), (std::array<float, 6>{big, big, big, -big, -big, -big}));
    const std::vector<float> p{1, nan, 3, -1, 5, nan, 9};
    EXPECT_EQ(positions_bounds(p), (std::array<float, 6>{-1, 5, 3, 1, 5, 3}));
}

TEST(TriangleFilters, DegenerateAndThinCases) {
    struct Case {
        const char* name;
        std::vector<float> pos;
        bool degenerate_kept;
        bool thin_kept;
    };
    const Case cases[] = {
        {"ratio 1e6 sliver", {0, 0, 0, 1, 0, 0, 1, 1e-6f, 0}, false, false},
        {"ratio 50000", {0, 0, 0, 1, 0, 0, 0.5f, 2e-5f, 0}, true, true},
        {"repeated vertex", {0, 0, 0, 0, 0, 0, 1, 1, 0}, false, false},
        {"height 1e-4", {0, 0, 0, 1, 0, 0, 0.5f, 1e-4f, 0}, true, true},
        {"height 1e-6", {0, 0, 0, 1, 0, 0, 0.5f, 1e-6f, 0}, true, false},
        {"all three coincide", {2, 2, 2, 2, 2, 2, 2, 2, 2}, false, false},
        {"NaN corner", {0, 0, 0, 1, 0, 0, std::nanf(""), 1, 0}, true, true},
    };
    for (const Case& c : cases) {
        Mesh d = make_mesh(c.pos, {0, 1, 2});
        drop_degenerate_triangles(d);
        EXPECT_EQ(d.indices.size() == 3, c.degenerate_kept) << c.name;
        Mesh t = make_mesh(c.pos, {0, 1, 2});
        drop_thin_triangles_default(t);
        EXPECT_EQ(t.indices.size() == 3, c.thin_kept) << c.name;
    }
    // Out-of-range indices and trailing values go in both filters.
    Mesh m = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 7, 0});
    drop_degenerate_triangles(m);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

namespace {

// Faces with corners of their own, as the element road merges them: triangle after triangle.
Mesh soup(const std::vector<std::array<std::array<float, 3>, 3>>& tris) {
    Mesh m;
    for (const auto& t : tris)
        for (const auto& p : t) {
            m.indices.push_back(static_cast<std::uint32_t>(m.vertex_count()));
            m.positions.insert(m.positions.end(), p.begin(), p.end());
        }
    return m;
}

// Edges between equal positions run more often one way than the other.
std::size_t open_edges(const Mesh& m) {
    std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> runs;
    const auto at = [&](std::uint32_t v) {
        return std::array<float, 3>{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
    };
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const auto a = at(m.indices[t + k]), b = at(m.indices[t + (k + 1) % 3]);
            if (a == b) continue;
            if (a < b) ++runs[{a, b}];
            else --runs[{b, a}];
        }
    std::size_t open = 0;
    for (const auto& [e, n] : runs) open += n != 0;
    return open;
}

double mesh_volume(const Mesh& m) {
    double v = 0;
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = m.indices[t + k];
            p[k] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        }
        v += dot(p[0], cross(p[1], p[2])) / 6;
    }
    return v;
}

// The closed prism over a ring (counter-clockwise, fanned from its first point) from z = 0 to 1.
Mesh prism_soup(const std::vector<std::array<float, 2>>& ring) {
    std::vector<std::array<std::array<float, 3>, 3>> tris;
    const auto at = [&](std::size_t i, float z) { return std::array<float, 3>{ring[i][0], ring[i][1], z}; };
    for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
        tris.push_back({at(0, 0), at(i + 1, 0), at(i, 0)});
        tris.push_back({at(0, 1), at(i, 1), at(i + 1, 1)});
    }
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const std::size_t j = (i + 1) % ring.size();
        tris.push_back({at(i, 0), at(j, 0), at(j, 1)});
        tris.push_back({at(i, 0), at(j, 1), at(i, 1)});
    }
    return soup(tris);
}

}  // namespace

TEST(DropThinTriangles, ClosedSolidsStayClosed) {
    // A flat tetrahedron whose base is a sliver 1e-6 high (its apex near the long edge's middle):
    // dropping the sliver alone would open its three edges, so it stays.
    const std::array<float, 3> a{0, 0, 0}, b{1, 0, 0}, c{0.5f, 1e-6f, 0}, d{0.5f, 0.5f, 1};
    Mesh tetra = soup({{a, c, b}, {a, b, d}, {b, c, d}, {c, a, d}});
    ASSERT_EQ(open_edges(tetra), 0u);
    drop_thin_triangles_default(tetra);
    EXPECT_EQ(tetra.triangle_count(), 4u);
    EXPECT_EQ(open_edges(tetra), 0u);

    // A prism whose section repeats a corner up to rounding: its wall there is 1e-9 wide and the
    // cap fan starts with a needle. The short edges collapse, the slivers fold away, the solid
    // stays closed with the volume it had.
    for (const auto& ring : std::vector<std::vector<std::array<float, 2>>>{
             {{0, 0}, {1, 0}, {1, 1e-9f}, {0, 1}},               // the near repeat inside the ring
             {{1, 1e-9f}, {0, 1}, {0, 0}, {1, 0}},               // and where the ring closes
             {{0, 0}, {1, -3e-18f}, {1, 0}, {1, 1}, {0, 1}}}) {  // the trace an arc's end leaves
        Mesh m = prism_soup(ring);
        ASSERT_EQ(open_edges(m), 0u);
        const double volume = mesh_volume(m);
        const std::size_t before = m.triangle_count();
        drop_thin_triangles_default(m);
        EXPECT_EQ(open_edges(m), 0u);
        EXPECT_LT(m.triangle_count(), before);
        EXPECT_NEAR(mesh_volume(m), volume, 1e-6);
        for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
            Mesh one = make_mesh(m.positions, {m.indices[t], m.indices[t + 1], m.indices[t + 2]});
            drop_thin_triangles_default(one);
            EXPECT_EQ(one.triangle_count(), 1u) << "a thin triangle is left at " << t / 3;
        }
    }

    // Slivers that only meet each other (a flap folded back onto itself) go together; one that
    // only borders open edges goes as before.
    const std::array<float, 3> e{0, 0, 5}, f{1, 0, 5}, g{0.5f, 1e-6f, 5};
    Mesh flap = soup({{e, f, g}, {f, e, g}, {a, b, d}});
    drop_thin_triangles_default(flap);
    EXPECT_EQ(flap.triangle_count(), 1u);
}

TEST(KeepTrianglesInBox, CompactsOrLeavesUnchanged) {
    // Two triangles: one near the origin, one far away.
    Mesh m = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 10, 10, 11, 10, 10, 10, 11, 10}, {3, 4, 5, 0, 1, 2},
                       {0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0});
    Mesh copy = m;
    EXPECT_EQ(keep_triangles_in_box(copy, {20, 20, 20}, {30, 30, 30}, 0.0f), 0u);
    EXPECT_EQ(copy, m);
    EXPECT_EQ(keep_triangles_in_box(copy, {-1, -1, -1}, {20, 20, 20}, 0.0f), 0u);
    EXPECT_EQ(copy, m);

    EXPECT_EQ(keep_triangles_in_box(m, {9.5f, 9.5f, 10}, {11, 11, 10}, 0.0f), 1u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(m.positions, (std::vector<float>{10, 10, 10, 11, 10, 10, 10, 11, 10}));
    EXPECT_EQ(m.normals, (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0}));

    // Tolerance widens the box inclusively; without normals the result has none.
    Mesh n = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5}, {0, 1, 2, 3, 4, 5}, {0, 0, 1});
    EXPECT_EQ(keep_triangles_in_box(n, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, 0.5f), 1u);
    EXPECT_EQ(n.vertex_count(), 3u);
    EXPECT_TRUE(n.normals.empty());
}

TEST(SubdivideMesh, CountsSharedMidpointsAndFields) {
    Mesh one = triangle(4, 4);
    one.instance = MappedInstance{};
    one.origin = {1, 2, 3};
    EXPECT_EQ(subdivide_mesh(one, 0), one);
    const Mesh two = subdivide_mesh(one, 2);
    EXPECT_EQ(two.triangle_count(), 16u);
    EXPECT_EQ(two.vertex_count(), 15u);
    EXPECT_FALSE(two.instance);
    EXPECT_EQ(two.origin, one.origin);
    // First pass midpoints in order ab, bc, ca.
    const Mesh first = subdivide_mesh(one, 1);
    EXPECT_EQ(std::vector<float>(first.positions.begin() + 9, first.positions.end()),
              (std::vector<float>{2, 0, 0, 2, 2, 0, 0, 2, 0}));
    EXPECT_EQ(first.indices, (std::vector<std::uint32_t>{0, 3, 5, 3, 1, 4, 5, 4, 2, 3, 4, 5}));

    // Two triangles sharing an edge: 4 + 5 midpoints, not 6.
    Mesh quad = make_mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3},
                          {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    const Mesh q1 = subdivide_mesh(quad, 1);
    EXPECT_EQ(q1.vertex_count(), 9u);
    EXPECT_TRUE(q1.has_normals());
    EXPECT_EQ(q1.normals[8 * 3 + 2], 1.0f);

    // Opposite normals average to zero: the first endpoint's normal is kept.
    Mesh flip = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 5}, {0, 0, 1, 0, 0, -1, 0, 0, 1});
    const Mesh f1 = subdivide_mesh(flip, 1);
    EXPECT_EQ(f1.triangle_count(), 4u);  // the out-of-range triangle is dropped
    ASSERT_TRUE(f1.has_normals());
    EXPECT_EQ(std::vector<float>(f1.normals.begin() + 9, f1.normals.begin() + 12), (std::vector<float>{0, 0, 1}));
}

TEST(WeldPositions, MergesCellsAndDropsCollapsedTriangles) {
    // Two triangles sharing an edge, stored with six vertices.
    Mesh m = make_mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5},
                       {0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1});
    m.origin = {5, 5, 5};
    m.instance = MappedInstance{};
    const Mesh w = weld_positions(m, 0.001f);
    EXPECT_EQ(w.vertex_count(), 4u);
    EXPECT_EQ(w.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(w.origin, m.origin);
    EXPECT_FALSE(w.instance);
    // Vertex 0 collects (0,0,1) + (1,0,0), normalised.
    EXPECT_FLOAT_EQ(w.normals[0], static_cast<float>(1 / std::sqrt(2.0)));
    EXPECT_FLOAT_EQ(w.normals[2], static_cast<float>(1 / std::sqrt(2.0)));

    Mesh small = make_mesh({0, 0, 0, 0.0001f, 0, 0, 0, 0.0001f, 0}, {0, 1, 2});
    const Mesh s = weld_positions(small, 0.01f);
    EXPECT_EQ(s.vertex_count(), 1u);
    EXPECT_TRUE(s.indices.empty());

    // Opposite normals cancel to +z; a NaN coordinate quantises to 0, a huge one saturates.
    Mesh odd = make_mesh({0, 0, 0, 0, 0, 0, std::nanf(""), 1e30f, 0}, {0, 1, 2}, {1, 0, 0, -1, 0, 0, 0, 1, 0});
    const Mesh o = weld_positions(odd, 0.0f);
    EXPECT_EQ(o.vertex_count(), 2u);
    EXPECT_EQ(std::vector<float>(o.normals.begin(), o.normals.begin() + 3), (std::vector<float>{0, 0, 1}));

    EXPECT_EQ(weld_positions(make_mesh({1, 2}, {}), 0.1f), Mesh{});
}

TEST(CheckPositiveLength, AcceptsPositiveFiniteAndNamesTheValue) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(check_positive_length(5e-324, "Depth"));
    EXPECT_TRUE(check_positive_length(1e308, "Depth"));
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {-0.0, "Depth must be a positive length, got -0"},
        {0.0, "Depth must be a positive length, got 0"},
        {std::nan(""), "Depth must be a positive length, got NaN"},
        {inf, "Depth must be a positive length, got inf"},
        {-inf, "Depth must be a positive length, got -inf"},
        {-2.5, "Depth must be a positive length, got -2.5"},
        {-1e-7, "Depth must be a positive length, got -0.0000001"},
        {-1e21, "Depth must be a positive length, got -1000000000000000000000"},
        {-0.1, "Depth must be a positive length, got -0.1"},
    };
    for (const Case& c : cases) {
        const auto r = check_positive_length(c.v, "Depth");
        ASSERT_FALSE(r) << c.v;
        EXPECT_EQ(r.error().message(), c.text);
    }
}

TEST(MeshOperations, IndicesPastTheVertexCountAreNeverFollowed) {
    // One good triangle, one naming vertex 4 of 4, one naming a huge number, a trailing pair.
    const Mesh hostile = make_mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 4, 0xFFFFFFFFu, 0, 1, 2, 3},
                                   {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    const std::vector<std::uint32_t> good{0, 1, 2};
    {
        Mesh m = hostile;
        recompute_vertex_normals(m);
        EXPECT_EQ(m.normals.size(), 12u);
        EXPECT_EQ(m.normals[11], 1.0f);  // vertex 3 is only used by the bad triangle
    }
    for (auto op : {+[](Mesh& m) { drop_invalid_triangles(m); }, +[](Mesh& m) { drop_degenerate_triangles(m); },
                    +[](Mesh& m) { drop_thin_triangles_default(m); }}) {
        Mesh m = hostile;
        op(m);
        EXPECT_EQ(m.indices, good);
    }
    {
        Mesh m = hostile;
        EXPECT_EQ(keep_triangles_in_box(m, {-1, -1, -1}, {2, 2, 2}, 0.0f), 2u);
        EXPECT_EQ(m.indices, good);
        EXPECT_EQ(m.vertex_count(), 3u);
    }
    EXPECT_EQ(subdivide_mesh(hostile, 1).triangle_count(), 4u);
    EXPECT_EQ(weld_positions(hostile, 0.01f).indices, good);
}
