// Consolidation of boolean results: ring cleaning, the needle test, the quality counts, and whole
// meshes whose coplanar pieces are put back together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "geometry/csg/consolidate.h"
#include "geometry/csg/ring_cleaning.h"
#include "geometry/solid_check.h"
#include "geometry/tests/cube_fixture.h"
#include "geometry/tests/router_fixture.h"

namespace brisel::geometry::csg {
namespace {

Ring2 ring(std::initializer_list<Point2> pts) { return Ring2(pts); }

TEST(RingCleaning, RemoveCloseVertices) {
    struct Case {
        const char* what;
        Ring2 in;
        Ring2 out;
    };
    const Case cases[] = {
        {"three points stay", ring({{0, 0}, {1e-9, 0}, {0, 1}}), ring({{0, 0}, {1e-9, 0}, {0, 1}})},
        // extent 10: 2^3 * 2^-13 = 0.0009765625, capped at 2^-12
        {"1e-5 apart merge", ring({{0, 0}, {10, 0}, {10, 1e-5}, {10, 10}, {0, 10}}),
         ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}})},
        {"1e-3 apart stay", ring({{0, 0}, {10, 0}, {10, 1e-3}, {10, 10}, {0, 10}}),
         ring({{0, 0}, {10, 0}, {10, 1e-3}, {10, 10}, {0, 10}})},
        {"last closing onto first", ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {1e-5, 0}}),
         ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}})},
        {"two left: unchanged", ring({{0, 0}, {1e-5, 0}, {10, 0}, {10, 1e-5}}),
         ring({{0, 0}, {1e-5, 0}, {10, 0}, {10, 1e-5}})},
        {"no extent: unchanged", ring({{1, 1}, {1, 1}, {1, 1}, {1, 1}}), ring({{1, 1}, {1, 1}, {1, 1}, {1, 1}})},
    };
    for (const Case& c : cases) EXPECT_EQ(remove_close_vertices(c.in), c.out) << c.what;
}

TEST(RingCleaning, RemoveCollinearVertices) {
    struct Case {
        const char* what;
        Ring2 in;
        Ring2 out;
    };
    const Case cases[] = {
        {"three collinear points stay", ring({{0, 0}, {1, 0}, {2, 0}}), ring({{0, 0}, {1, 0}, {2, 0}})},
        {"midpoint of a side", ring({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}), ring({{0, 0}, {2, 0}, {2, 2}, {0, 2}})},
        {"spike tip", ring({{0, 0}, {2, 0}, {2, 1}, {3, 1}, {2, 1}, {2, 2}, {0, 2}}),
         // the tip goes, then the two feet that became straight-through points
         ring({{0, 0}, {2, 0}, {2, 2}, {0, 2}})},
        {"many points along edges", ring({{0, 0}, {0.5, 0}, {1, 0}, {1, 0.25}, {1, 0.5}, {1, 1}, {0, 1}, {0, 0.5}}),
         ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
        {"slight turn stays", ring({{0, 0}, {1, 0.001}, {2, 0}, {2, 2}, {0, 2}}),
         ring({{0, 0}, {1, 0.001}, {2, 0}, {2, 2}, {0, 2}})},
    };
    for (const Case& c : cases) EXPECT_EQ(remove_collinear_vertices(c.in), c.out) << c.what;
    // A flat ring collapses below three points; clean_ring then rejects it.
    const Ring2 flat = ring({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    EXPECT_LT(remove_collinear_vertices(flat).size(), 3u);
    EXPECT_FALSE(clean_ring(flat, 0.0).has_value());
}

TEST(RingCleaning, CleanRingAndHoleRings) {
    const Ring2 tri = ring({{0, 0}, {1, 0}, {0, 1}});  // area 0.5
    ASSERT_TRUE(clean_ring(tri, 0.5).has_value());     // equal to the minimum: kept
    EXPECT_EQ(*clean_ring(tri, 0.5), tri);
    EXPECT_FALSE(clean_ring(tri, 0.5000001).has_value());

    const Ring2 outer = ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const Ring2 big_hole = ring({{2, 2}, {2, 4}, {3, 4}, {4, 4}, {4, 2}});  // area 4, one straight point
    const Ring2 small_hole = ring({{6, 6}, {6, 6.01}, {6.01, 6.01}, {6.01, 6}});
    EXPECT_TRUE(collect_clean_rings(std::vector<Ring2>{outer}, 1e-3).empty());
    const std::vector<Ring2> shape{outer, small_hole, big_hole};
    const auto holes = collect_clean_rings(shape, 1e-3);
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0], ring({{2, 2}, {2, 4}, {4, 4}, {4, 2}}));
}

Vec3 v(double x, double y, double z) { return {x, y, z}; }

TEST(EmitCheckedTriangle, DropsNeedlesRelativeToTheirOwnSize) {
    struct Case {
        const char* what;
        Vec3 a, b, c;
        bool emitted;
    };
    const double h = std::sqrt(1.0 - 0.0001 * 0.0001 / 4);
    const double h2 = std::sqrt(1.0 - 0.0002 * 0.0002 / 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"edges 1, 1, 0.0001", v(0, 0, 0), v(0.0001, 0, 0), v(0.00005, h, 0), false},
        {"edges 1, 1, 0.0002", v(0, 0, 0), v(0.0002, 0, 0), v(0.0001, h2, 0), true},
        {"all corners equal", v(1, 1, 1), v(1, 1, 1), v(1, 1, 1), false},
        {"NaN corner", v(0, 0, 0), v(1, 0, 0), v(nan, 1, 0), false},
        {"infinite corner", v(0, 0, 0), v(1, 0, 0), v(0, std::numeric_limits<double>::infinity(), 0), false},
        {"large but sound", v(1e6, 0, 0), v(1e6 + 1000, 0, 0), v(1e6, 1000, 0), true},
    };
    for (const Case& c : cases) {
        Mesh m;
        emit_checked_triangle(m, c.a, c.b, c.c, {0, 0, 1});
        EXPECT_EQ(m.triangle_count(), c.emitted ? 1u : 0u) << c.what;
        EXPECT_EQ(m.vertex_count(), c.emitted ? 3u : 0u) << c.what;
    }
    Mesh m;
    emit_checked_triangle(m, v(0, 0, 0), v(1, 0, 0), v(0, 1, 0), {0, 0, 1});
    emit_checked_triangle(m, v(0, 0, 0), v(1, 0, 0), v(0, 1, 0), {0, 0, 1});
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));  // never shared
    EXPECT_EQ(m.normals[5], 1.0f);
}

TEST(QualityCounts, OpenEdges) {
    const Mesh cube = testing::outward_cube();
    EXPECT_EQ(count_open_edges(cube), 0u);
    EXPECT_EQ(count_open_edges(testing::unshared(cube)), 0u);  // welded on the 0.001 grid
    Mesh missing = cube;
    missing.indices.resize(missing.indices.size() - 3);
    EXPECT_EQ(count_open_edges(missing), 3u);
    Mesh flipped = cube;
    testing::flip_triangle(flipped, 4);
    EXPECT_EQ(count_open_edges(flipped), 3u);
    // Vertices 0.0004 apart weld; 0.002 apart they do not.
    Mesh near = testing::unshared(cube);
    near.positions[0] += 0.0004f;
    EXPECT_EQ(count_open_edges(near), 0u);
    near.positions[0] += 0.0016f;
    EXPECT_GT(count_open_edges(near), 0u);
    EXPECT_EQ(count_open_edges(Mesh{}), 0u);
    Mesh bad = cube;
    bad.indices.insert(bad.indices.end(), {0, 1, 99});  // passed over, not read
    EXPECT_EQ(count_open_edges(bad), 0u);
}

Mesh triangle_mesh(const Vec3& a, const Vec3& b, const Vec3& c) {
    Mesh m;
    for (const Vec3& p : {a, b, c}) push_vertex(m, p, {0, 0, 1});
    m.indices = {0, 1, 2};
    return m;
}

TEST(QualityCounts, Slivers) {
    const double h100 = std::sqrt(100.0 * 100.0 - 0.25);
    const double h49 = std::sqrt(49.0 * 49.0 - 0.25);
    EXPECT_EQ(count_sliver_triangles(triangle_mesh(v(0, 0, 0), v(1, 0, 0), v(0.5, h100, 0))), 1u);
    EXPECT_EQ(count_sliver_triangles(triangle_mesh(v(0, 0, 0), v(1, 0, 0), v(0.5, h49, 0))), 0u);
    // A shortest edge of 1e-7 is below the floor: not counted however long the others are.
    EXPECT_EQ(count_sliver_triangles(triangle_mesh(v(0, 0, 0), v(1e-7, 0, 0), v(0, 10, 0))), 0u);
    EXPECT_EQ(count_sliver_triangles(testing::outward_cube()), 0u);
}

// A box whose every face is a fan from the point (ea, eb) of the face (just inside one corner by
// default) over a boundary with `k` extra points on every edge: closed and consistently wound,
// made of slivers.
Mesh sliced_box(const Vec3& lo, const Vec3& hi, int k, double ea = 0.0003, double eb = 0.0002) {
    Mesh m;
    auto face = [&](const Vec3& o, const Vec3& a, const Vec3& b) {
        // o + s*a + t*b for s, t in [0, 1]; a x b points outward
        std::vector<Vec3> ring;
        const Vec3 corners[4] = {o, add(o, a), add(add(o, a), b), add(o, b)};
        for (int c = 0; c < 4; ++c) {
            // Computed from the edge's smaller end whichever way the face runs along it, so the two
            // faces on an edge share its points bit for bit.
            const Vec3& p = corners[c];
            const Vec3& q = corners[(c + 1) % 4];
            const bool forward = p < q;
            const Vec3& lo_end = forward ? p : q;
            const Vec3& hi_end = forward ? q : p;
            for (int i = 0; i <= k; ++i) {
                const int m_step = forward ? i : k + 1 - i;
                ring.push_back(add(lo_end, scale(sub(hi_end, lo_end), double(m_step) / (k + 1))));
            }
        }
        const Vec3 e = add(o, add(scale(a, ea), scale(b, eb)));
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const auto base = static_cast<std::uint32_t>(m.vertex_count());
            for (const Vec3& p : {e, ring[i], ring[(i + 1) % ring.size()]}) push_vertex(m, p, {0, 0, 1});
            m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
        }
    };
    const Vec3 d = sub(hi, lo);
    const Vec3 x{d[0], 0, 0}, y{0, d[1], 0}, z{0, 0, d[2]};
    face(lo, y, x);          // bottom, facing -z
    face(add(lo, z), x, y);  // top
    face(lo, x, z);          // front, facing -y
    face(add(lo, y), z, x);  // back
    face(lo, z, y);          // left, facing -x
    face(add(lo, x), y, z);  // right
    return m;
}

double volume_of(const Mesh& m) { return check_solid(m).signed_volume; }

TEST(ConsolidateMesh, SlicedBoxComesBackAsTwelveTriangles) {
    Mesh in = sliced_box({1, 2, 3}, {3, 5, 4.5}, 9);
    in.origin = {1000.5, -20.0, 3.0};
    in.origin_shift_applied = true;
    ASSERT_TRUE(check_solid(in).ok());
    ASSERT_GT(count_sliver_triangles(in), 0u);
    const double vol_in = volume_of(in);
    EXPECT_NEAR(vol_in, 9.0, 1e-5);

    const Mesh out = consolidate_mesh(in);
    EXPECT_EQ(out.triangle_count(), 12u);
    EXPECT_EQ(out.vertex_count(), 24u);  // four per face, each with its face normal
    const SolidCheck sc = check_solid(out);
    EXPECT_TRUE(sc.ok());
    EXPECT_EQ(sc.open_edges, 0u);
    EXPECT_EQ(count_open_edges(out), 0u);
    EXPECT_NEAR(sc.signed_volume, 9.0, 9.0 * 1e-9);
    EXPECT_NEAR(sc.signed_volume, vol_in, vol_in * 1e-6);
    EXPECT_EQ(positions_bounds(out.positions), (std::array<float, 6>{1, 2, 3, 3, 5, 4.5f}));
    // Same frame as the input: positions relative to its origin, which it keeps.
    EXPECT_EQ(out.origin, in.origin);
    EXPECT_TRUE(out.origin_shift_applied);
    // Every vertex normal is its triangle's outward face normal.
    for (std::size_t t = 0; t < out.triangle_count(); ++t) {
        const Vec3 a = testing::vertex(out, out.indices[3 * t]);
        const Vec3 n = cross(sub(testing::vertex(out, out.indices[3 * t + 1]), a),
                             sub(testing::vertex(out, out.indices[3 * t + 2]), a));
        const std::uint32_t i = out.indices[3 * t];
        const Vec3 vn{out.normals[3 * i], out.normals[3 * i + 1], out.normals[3 * i + 2]};
        EXPECT_GT(dot(n, vn), 0.0) << t;
    }
    // Byte for byte the same on a rerun.
    const Mesh again = consolidate_mesh(in);
    ASSERT_EQ(again.positions.size(), out.positions.size());
    EXPECT_EQ(std::memcmp(again.positions.data(), out.positions.data(), out.positions.size() * sizeof(float)), 0);
    EXPECT_EQ(again, out);
}

// The same box turned: the f32 corners of a face scatter across plane-key boundaries, so faces
// fall into several groups whose outlines meet with T-junctions. The directions are still three
// perpendicular ones; the result must be measured all the same and, being open where the input
// is closed, refused.
TEST(ConsolidateMesh, TurnedBoxWhoseFacesSplitAcrossPlaneKeysStaysClosed) {
    Mesh in = sliced_box({-1, -2, 0}, {4, 1, 2}, 7, 0.3, 0.21);
    const double c = std::cos(0.5235987755982988), s = std::sin(0.5235987755982988);
    const double c2 = std::cos(0.17453292519943295), s2 = std::sin(0.17453292519943295);
    for (std::size_t i = 0; i < in.positions.size(); i += 3) {
        const double x = in.positions[i], y = in.positions[i + 1], z = in.positions[i + 2];
        const double x1 = c * x - s * y, y1 = s * x + c * y;
        in.positions[i] = static_cast<float>(x1);
        in.positions[i + 1] = static_cast<float>(c2 * y1 - s2 * z);
        in.positions[i + 2] = static_cast<float>(s2 * y1 + c2 * z);
    }
    ASSERT_EQ(count_open_edges(in), 0u);
    const Mesh out = consolidate_mesh(in);
    EXPECT_EQ(count_open_edges(out), 0u);
    EXPECT_TRUE(check_solid(out).ok());
    EXPECT_NEAR(volume_of(out), volume_of(in), volume_of(in) * 1e-6);
    EXPECT_EQ(consolidate_mesh(in), out);
}

// A closed square frame (a 4 by 4 plate of height 1 with a 2 by 2 through hole), with extra
// points along the edges of both caps and walls made of strips.
Mesh sliced_frame(double hole) {
    const double a = 2.0 - hole / 2, b = 2.0 + hole / 2;
    const std::vector<Point2> outer{{0, 0}, {1, 0}, {2, 0}, {4, 0}, {4, 3}, {4, 4}, {0, 4}, {0, 1}};
    const std::vector<Point2> inner{{a, a}, {a, b}, {b, b}, {b, 2}, {b, a}};  // clockwise
    Mesh m;
    auto tri = [&](const Vec3& p, const Vec3& q, const Vec3& r) {
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        for (const Vec3& x : {p, q, r}) push_vertex(m, x, {0, 0, 1});
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    };
    auto walls = [&](const std::vector<Point2>& r) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            const Point2 p = r[i], q = r[(i + 1) % r.size()];
            for (int j = 0; j < 3; ++j) {  // three strips per wall quad
                const double z0 = j / 3.0, z1 = (j + 1) / 3.0;
                tri({p.x, p.y, z0}, {q.x, q.y, z0}, {q.x, q.y, z1});
                tri({p.x, p.y, z0}, {q.x, q.y, z1}, {p.x, p.y, z1});
            }
        }
    };
    walls(outer);
    walls(inner);
    // Caps by a ring-to-ring triangulation through the frame's four corner regions.
    const std::vector<std::pair<std::vector<Point2>, std::vector<Point2>>> bands{
        {{{0, 0}, {1, 0}, {2, 0}, {4, 0}}, {{a, a}, {b, a}}},
        {{{4, 0}, {4, 3}, {4, 4}}, {{b, a}, {b, 2}, {b, b}}},
        {{{4, 4}, {0, 4}}, {{b, b}, {a, b}}},
        {{{0, 4}, {0, 1}, {0, 0}}, {{a, b}, {a, a}}},
    };
    for (const auto& [o, in] : bands) {
        // Outer chain runs counter-clockwise, inner chain in the same sense; zip them.
        std::size_t i = 0, j = 0;
        while (i + 1 < o.size() || j + 1 < in.size()) {
            const bool step_outer = j + 1 >= in.size() || (i + 1 < o.size() && i * in.size() <= j * o.size());
            if (step_outer) {
                tri({o[i].x, o[i].y, 1}, {o[i + 1].x, o[i + 1].y, 1}, {in[j].x, in[j].y, 1});
                tri({o[i].x, o[i].y, 0}, {in[j].x, in[j].y, 0}, {o[i + 1].x, o[i + 1].y, 0});
                ++i;
            } else {
                tri({o[i].x, o[i].y, 1}, {in[j + 1].x, in[j + 1].y, 1}, {in[j].x, in[j].y, 1});
                tri({o[i].x, o[i].y, 0}, {in[j].x, in[j].y, 0}, {in[j + 1].x, in[j + 1].y, 0});
                ++j;
            }
        }
    }
    return m;
}

TEST(ConsolidateMesh, FaceWithAHoleKeepsTheHole) {
    const Mesh in = sliced_frame(2.0);
    ASSERT_TRUE(check_solid(in).ok());
    ASSERT_NEAR(volume_of(in), 12.0, 1e-5);
    const Mesh out = consolidate_mesh(in);
    const SolidCheck sc = check_solid(out);
    EXPECT_TRUE(sc.ok());
    EXPECT_NEAR(sc.signed_volume, 12.0, 12.0 * 1e-9);
    // Caps: 8 triangles each (a square ring); walls: 8 rectangles of 2.
    EXPECT_EQ(out.triangle_count(), 8u + 8u + 16u);
    EXPECT_LT(out.triangle_count(), in.triangle_count());
    EXPECT_EQ(consolidate_mesh(in), out);
}

TEST(ConsolidateMesh, HoleBelowTheAreaToleranceIsFilled) {
    // The cap's hole has area 1e-6, below 1e-4 x 16: the caps come back whole, covering it.
    const Mesh in = sliced_frame(0.001);
    const Mesh out = consolidate_mesh(in);
    double top = 0.0;
    for (std::size_t t = 0; t < out.triangle_count(); ++t) {
        const Vec3 a = testing::vertex(out, out.indices[3 * t]);
        const Vec3 b = testing::vertex(out, out.indices[3 * t + 1]);
        const Vec3 c = testing::vertex(out, out.indices[3 * t + 2]);
        const Vec3 n = cross(sub(b, a), sub(c, a));
        if (a[2] == 1.0 && b[2] == 1.0 && c[2] == 1.0) top += 0.5 * n[2];
    }
    EXPECT_NEAR(top, 16.0, 1e-9);
}

// A tetrahedron whose two faces along a very short edge are needles: consolidation drops them
// (they fail the needle test) and opens the solid, so the input, closed, is returned.
TEST(ConsolidateMesh, KeepsTheInputWhenTheResultIsWorse) {
    // Edges of 100 against 0.0057: needles, and the short edge is longer than the 0.001 weld cell.
    const Vec3 A{0, 0, 0}, B{100, 0, 0}, C{0, 100, 0}, E{0.004, 0, 0.004};
    Mesh in;
    auto tri = [&](const Vec3& p, const Vec3& q, const Vec3& r) {
        const auto base = static_cast<std::uint32_t>(in.vertex_count());
        for (const Vec3& x : {p, q, r}) push_vertex(in, x, {0, 0, 1});
        in.indices.insert(in.indices.end(), {base, base + 1, base + 2});
    };
    tri(A, C, B);  // bottom, facing -z
    tri(A, B, E);
    tri(A, E, C);
    tri(B, C, E);
    in.origin = {5, 6, 7};
    in.transform = Transform::translation(1, 2, 3).to_row_major();
    in.local_bounds = std::array<float, 6>{0, 0, 0, 1, 1, 1};
    in.instance = MappedInstance{};
    ASSERT_EQ(count_open_edges(in), 0u);
    ASSERT_EQ(count_sliver_triangles(in), 2u);
    const Mesh out = consolidate_mesh(in);
    EXPECT_EQ(out, in);  // every field as it came
}

TEST(ConsolidateMesh, TrivialAndDegenerateInputsComeBackUnchanged) {
    Mesh one = triangle_mesh(v(0, 0, 0), v(1, 0, 0), v(0, 1, 0));
    one.origin = {1, 2, 3};
    one.instance = MappedInstance{};
    EXPECT_EQ(consolidate_mesh(one), one);
    Mesh five = testing::outward_cube();
    five.indices.resize(5);
    EXPECT_EQ(consolidate_mesh(five), five);
    // Only collinear triangles: nothing is left to emit, the input comes back.
    Mesh flat;
    for (const Vec3& p : {v(0, 0, 0), v(1, 0, 0), v(2, 0, 0), v(3, 0, 0)}) push_vertex(flat, p, {0, 0, 1});
    flat.indices = {0, 1, 2, 1, 2, 3};
    EXPECT_EQ(consolidate_mesh(flat), flat);
}

TEST(ConsolidateMesh, LeavesOutBadTrianglesAndDropsTheInstanceRecord) {
    Mesh in = sliced_box({0, 0, 0}, {1, 1, 1}, 3);
    in.instance = MappedInstance{};
    in.transform = Transform::translation(1, 2, 3).to_row_major();
    const auto n = static_cast<std::uint32_t>(in.vertex_count());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    in.positions.insert(in.positions.end(), {nan, 0, 0});
    in.indices.insert(in.indices.end(), {0, n, 1});      // a NaN corner
    in.indices.insert(in.indices.end(), {0, 1, n + 7});  // past the last vertex
    in.indices.push_back(2);                             // a trailing partial triple
    const Mesh out = consolidate_mesh(in);
    EXPECT_EQ(out.triangle_count(), 12u);
    EXPECT_TRUE(has_finite_positions(out));
    EXPECT_TRUE(check_solid(out).ok());
    EXPECT_FALSE(out.instance.has_value());
    EXPECT_EQ(out.transform, in.transform);
}

double up_area(const Mesh& m) {
    double a = 0.0;
    for (std::size_t t = 0; t < m.triangle_count(); ++t) {
        const Vec3 p = testing::vertex(m, m.indices[3 * t]);
        const Vec3 n = cross(sub(testing::vertex(m, m.indices[3 * t + 1]), p),
                             sub(testing::vertex(m, m.indices[3 * t + 2]), p));
        a += 0.5 * n[2];
    }
    return a;
}

// Overlapping pieces, a hole and an island in the hole, all on one plane: the union is taken
// by area, not by shared edges.
TEST(ConsolidateMesh, OverlapsHolesAndIslandsOfOnePlane) {
    Mesh in;
    auto tri = [&](const Vec3& p, const Vec3& q, const Vec3& r) {
        const auto base = static_cast<std::uint32_t>(in.vertex_count());
        for (const Vec3& x : {p, q, r}) push_vertex(in, x, {0, 0, 1});
        in.indices.insert(in.indices.end(), {base, base + 1, base + 2});
    };
    auto square = [&](double x0, double y0, double x1, double y1) {
        tri({x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0});
        tri({x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0});
    };
    // Frame [0, 10]^2 around [3, 7]^2.
    const Vec3 o[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const Vec3 h[4] = {{3, 3, 0}, {7, 3, 0}, {7, 7, 0}, {3, 7, 0}};
    for (int i = 0; i < 4; ++i) {
        tri(o[i], o[(i + 1) % 4], h[(i + 1) % 4]);
        tri(o[i], h[(i + 1) % 4], h[i]);
    }
    square(4, 4, 6, 6);    // island in the hole
    square(20, 0, 22, 2);  // two overlapping squares
    square(21, 1, 23, 3);
    const Mesh out = consolidate_mesh(in);
    EXPECT_NEAR(up_area(out), 84.0 + 4.0 + 7.0, 1e-9);
    // Frame: 8 corners and a hole (8 triangles); island: 2; the overlap's octagon: 6.
    EXPECT_EQ(out.triangle_count(), 8u + 2u + 6u);
    for (std::size_t t = 0; t < out.triangle_count(); ++t) {
        const Vec3 p = testing::vertex(out, out.indices[3 * t]);
        const Vec3 n = cross(sub(testing::vertex(out, out.indices[3 * t + 1]), p),
                             sub(testing::vertex(out, out.indices[3 * t + 2]), p));
        EXPECT_GT(n[2], 0.0);
        EXPECT_FALSE(p[0] > 3.01 && p[0] < 3.99 && p[1] > 3.01 && p[1] < 6.99);  // nothing in the hole's ring
    }
}

TEST(ConsolidateMesh, SeparateFacesOnOnePlaneStaySeparate) {
    // Two unit squares on z = 0, apart, each split into slivers: one plane group, two shapes.
    Mesh in;
    auto tri = [&](const Vec3& p, const Vec3& q, const Vec3& r) {
        const auto base = static_cast<std::uint32_t>(in.vertex_count());
        for (const Vec3& x : {p, q, r}) push_vertex(in, x, {0, 0, 1});
        in.indices.insert(in.indices.end(), {base, base + 1, base + 2});
    };
    for (double x0 : {0.0, 3.0}) {
        for (int i = 0; i < 8; ++i) {
            const double a = x0 + i / 8.0, b = x0 + (i + 1) / 8.0;
            tri({a, 0, 0}, {b, 0, 0}, {b, 1, 0});
            tri({a, 0, 0}, {b, 1, 0}, {a, 1, 0});
        }
    }
    const Mesh out = consolidate_mesh(in);
    EXPECT_EQ(out.triangle_count(), 4u);
    testing::expect_box(out, {0, 0, 0}, {4, 1, 0}, 0.0);
}

}  // namespace
}  // namespace brisel::geometry::csg
