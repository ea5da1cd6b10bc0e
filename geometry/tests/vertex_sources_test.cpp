// The weld and the orientation take a mesh's vertex sources as a shortcut only: with them, with
// none and with a list that does not fit, they must give the same arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geometry/mesh_orient.h"
#include "geometry/mesh_weld.h"
#include "geometry/processors/tessellated/mesh_build.h"

using namespace brisel::geometry;

namespace {

struct IndexedMesh {
    std::vector<float> points;
    std::vector<std::uint32_t> triangles;
};

// A closed cone: apex, a ring of n points and the base centre, so the apex and the centre each
// meet n edges. `twin_apex` repeats the apex as a second point with the same coordinates, used by
// every other side triangle. Every third triangle is stored reversed.
IndexedMesh cone(std::uint32_t n, bool twin_apex) {
    IndexedMesh m;
    m.points = {0.0f, 0.0f, 2.0f};
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = 2.0 * 3.14159265358979 * i / n;
        m.points.insert(m.points.end(), {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f});
    }
    m.points.insert(m.points.end(), {0.0f, 0.0f, 0.0f});
    const std::uint32_t centre = n + 1, twin = n + 2;
    if (twin_apex) m.points.insert(m.points.end(), {0.0f, 0.0f, 2.0f});
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t a = 1 + i, b = 1 + (i + 1) % n;
        const std::uint32_t apex = twin_apex && i % 2 == 1 ? twin : 0;
        std::array<std::uint32_t, 6> two{apex, a, b, centre, b, a};
        if (i % 3 == 0) std::swap(two[1], two[2]);
        if (i % 3 == 1) std::swap(two[4], two[5]);
        m.triangles.insert(m.triangles.end(), two.begin(), two.end());
    }
    return m;
}

// A height field of (n + 1)^2 points in two triangles a cell, heights from the seed; the point
// list holds every point twice (as files often do), the second copy used by odd cells.
IndexedMesh terrain(std::uint32_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> h(0, 3);
    IndexedMesh m;
    const std::uint32_t row = n + 1, copy = row * row;
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t y = 0; y <= n; ++y)
            for (std::uint32_t x = 0; x <= n; ++x)
                m.points.insert(m.points.end(), {static_cast<float>(x), static_cast<float>(y), 0.0f});
    for (std::uint32_t k = 0; k < copy; ++k) m.points[3 * k + 2] = m.points[3 * (k + copy) + 2] = 0.25f * h(rng);
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            const std::uint32_t o = (x + y) % 2 ? copy : 0, p = o + y * row + x;
            m.triangles.insert(m.triangles.end(), {p, p + 1, p + row + 1, p, p + row + 1, p + row});
        }
    return m;
}

void expect_same_weld(const Mesh& with_sources, const Mesh& without, const char* name) {
    const auto a = weld_mesh_mm(with_sources.positions, with_sources.normals, std::nullopt, with_sources.indices,
                                with_sources.vertex_sources);
    const auto b = weld_mesh_mm(without.positions, without.normals, std::nullopt, without.indices);
    ASSERT_EQ(a.has_value(), b.has_value()) << name;
    if (!a) return;
    EXPECT_EQ(a->positions, b->positions) << name;
    EXPECT_EQ(a->normals, b->normals) << name;
    EXPECT_EQ(a->indices, b->indices) << name;
}

}  // namespace

TEST(VertexSources, OrientAndWeldGiveTheSameArraysWithAndWithoutSources) {
    struct Case {
        const char* name;
        IndexedMesh input;
    };
    const Case cases[] = {
        {"cone of 8, closed, some faces reversed", cone(8, false)},
        {"cone of 60: the apex and the centre meet many edges", cone(60, false)},
        {"cone of 60 with its apex given twice", cone(60, true)},
        {"terrain whose points are listed twice", terrain(12, 7)},
    };
    for (const Case& c : cases) {
        Mesh with = build_flat_mesh(c.input.points, c.input.triangles);
        ASSERT_EQ(with.vertex_sources.size(), with.vertex_count()) << c.name;
        Mesh without = with;
        without.vertex_sources.clear();
        const bool flipped_with = orient_mesh_outward(with);
        EXPECT_EQ(flipped_with, orient_mesh_outward(without)) << c.name;
        EXPECT_EQ(with.indices, without.indices) << c.name;
        recompute_vertex_normals(with);
        recompute_vertex_normals(without);
        expect_same_weld(with, without, c.name);
    }
    // The closed cone turns out as a whole: every face away from the axis or down.
    Mesh m = build_flat_mesh(cone(60, true).points, cone(60, true).triangles);
    EXPECT_TRUE(orient_mesh_outward(m));
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
        const auto at = [&](std::size_t c) {
            const std::size_t v = 3 * m.indices[3 * t + c];
            return Vec3{m.positions[v], m.positions[v + 1], m.positions[v + 2]};
        };
        const Vec3 n = cross(sub(at(1), at(0)), sub(at(2), at(0)));
        const Vec3 mid = scale(add(add(at(0), at(1)), at(2)), 1.0 / 3.0);
        EXPECT_GT(dot(n, {mid[0], mid[1], mid[2] - 0.5}), 0.0) << "triangle " << t;
    }
}

TEST(VertexSources, WeldMergesManyNormalsAtOnePoint) {
    // A fan of 40 triangles round point 0, each with its own normal, then the same 40 again: past
    // the first few kept copies of point 0 the search moves to the whole-key table, and the second
    // round must find every copy of the first.
    std::vector<float> points{0.0f, 0.0f, 0.0f};
    std::vector<std::uint32_t> tris;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const double a = 0.15 * i;
        points.insert(points.end(), {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.1f * i});
    }
    for (int round = 0; round < 2; ++round)
        for (std::uint32_t i = 1; i < 40; ++i) tris.insert(tris.end(), {0, i, i + 1});
    Mesh with = build_flat_mesh(points, tris);
    Mesh without = with;
    without.vertex_sources.clear();
    expect_same_weld(with, without, "fan twice");
    const auto w = weld_mesh_mm(with.positions, with.normals, std::nullopt, with.indices, with.vertex_sources);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->positions.size(), 3u * 3u * 39u);  // the second round added nothing
}

TEST(VertexSources, ListsThatDoNotFitAreIgnored) {
    const IndexedMesh t = terrain(6, 3);
    const Mesh plain = [&] {
        Mesh m = build_flat_mesh(t.points, t.triangles);
        m.vertex_sources.clear();
        return m;
    }();
    struct Case {
        const char* name;
        void (*spoil)(std::vector<std::uint32_t>&);
    };
    const Case cases[] = {
        {"one short", [](std::vector<std::uint32_t>& s) { s.pop_back(); }},
        {"all one source", [](std::vector<std::uint32_t>& s) { std::fill(s.begin(), s.end(), 5u); }},
        {"a source far past the vertices", [](std::vector<std::uint32_t>& s) { s[3] = UINT32_MAX; }},
        {"two vertices swapped", [](std::vector<std::uint32_t>& s) { std::swap(s[0], s[1]); }},
    };
    for (const Case& c : cases) {
        Mesh spoilt = build_flat_mesh(t.points, t.triangles);
        c.spoil(spoilt.vertex_sources);
        Mesh oriented = spoilt, want = plain;
        EXPECT_EQ(orient_mesh_outward(oriented), orient_mesh_outward(want)) << c.name;
        EXPECT_EQ(oriented.indices, want.indices) << c.name;
        expect_same_weld(spoilt, plain, c.name);
    }
}

TEST(VertexSources, LongTriangleListsBuildAsShortOnesDo) {
    // A list long enough to be built in pieces on the pool, with triangles past the last point
    // here and there (one at a piece's first place): the same vertices, normals, indices and
    // sources as the short lists it is made of, built one after the other.
    const IndexedMesh t = terrain(300, 11);
    std::vector<std::uint32_t> tris = t.triangles;
    const auto points = static_cast<std::uint32_t>(t.points.size() / 3);
    for (std::size_t k = 0; k < tris.size() / 3; k += 997) tris[3 * k + k % 3] = points + 5;
    tris[3 * 65536] = points;
    ASSERT_GT(tris.size() / 3, std::size_t{1} << 17);
    const Mesh whole = build_flat_mesh(t.points, tris);
    Mesh joined;
    const std::size_t step = 3 * 1000;
    for (std::size_t at = 0; at < tris.size(); at += step) {
        const std::span<const std::uint32_t> part(tris.data() + at, std::min(step, tris.size() - at));
        const Mesh m = build_flat_mesh(t.points, part);
        const auto base = static_cast<std::uint32_t>(joined.vertex_count());
        joined.positions.insert(joined.positions.end(), m.positions.begin(), m.positions.end());
        joined.normals.insert(joined.normals.end(), m.normals.begin(), m.normals.end());
        for (const std::uint32_t i : m.indices) joined.indices.push_back(base + i);
        joined.vertex_sources.insert(joined.vertex_sources.end(), m.vertex_sources.begin(), m.vertex_sources.end());
    }
    EXPECT_EQ(whole.positions, joined.positions);
    EXPECT_EQ(whole.normals, joined.normals);
    EXPECT_EQ(whole.indices, joined.indices);
    EXPECT_EQ(whole.vertex_sources, joined.vertex_sources);
    EXPECT_LT(whole.triangle_count(), tris.size() / 3);
}
