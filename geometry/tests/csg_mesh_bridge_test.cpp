#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "geometry/csg/mesh_bridge.h"

namespace brisel::geometry::csg {
namespace {

const double g = std::ldexp(1.0, -16);

Mesh mesh_of(std::vector<float> positions, std::vector<std::uint32_t> indices) {
    Mesh m;
    m.positions = std::move(positions);
    m.indices = std::move(indices);
    return m;
}

// Unit cube [0, s]^3 as 12 triangles, wound outward (or inward).
TriangleSoup cube_soup(double s, bool outward = true, Vec3 at = {0, 0, 0}) {
    const auto p = [&](int x, int y, int z) { return Vec3{at[0] + x * s, at[1] + y * s, at[2] + z * s}; };
    TriangleSoup soup;
    const auto quad = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 d) {  // counter-clockwise from outside
        soup.push_back({a, b, c});
        soup.push_back({a, c, d});
    };
    quad(p(0, 0, 0), p(0, 1, 0), p(1, 1, 0), p(1, 0, 0));  // bottom
    quad(p(0, 0, 1), p(1, 0, 1), p(1, 1, 1), p(0, 1, 1));  // top
    quad(p(0, 0, 0), p(1, 0, 0), p(1, 0, 1), p(0, 0, 1));  // front
    quad(p(0, 1, 0), p(0, 1, 1), p(1, 1, 1), p(1, 1, 0));  // back
    quad(p(0, 0, 0), p(0, 0, 1), p(0, 1, 1), p(0, 1, 0));  // left
    quad(p(1, 0, 0), p(1, 1, 0), p(1, 1, 1), p(1, 0, 1));  // right
    if (!outward)
        for (KernelTriangle& t : soup) std::swap(t[1], t[2]);
    return soup;
}

TEST(MeshBridge, GridSnapOfCoordinates) {
    struct SnapCase {
        float in;
        double out;
    };
    const SnapCase cases[] = {
        {static_cast<float>(1.5 * g), 2 * g},   {static_cast<float>(-1.5 * g), -2 * g},
        {static_cast<float>(0.4 * g), 0.0},     {0.1f, 6554 * g},
        {static_cast<float>(-2.5 * g), -3 * g}, {1e30f, 1e30f},
    };
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(c.in);
        const Mesh m = mesh_of({c.in, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
        const auto t = triangle_to_kernel(m, {0, 1, 2});
        ASSERT_TRUE(t);
        EXPECT_EQ((*t)[0][0], c.out);
    }
}

TEST(MeshBridge, UnusableTrianglesAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Vertices 0..3 fine, 4 has a NaN, 5 an infinity.
    const Mesh m = mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, nan, 0, 0, 0, inf, 0},
                           {0, 1, 2,  // kept
                            0, 1, 6,  // one vertex past the end
                            0, 4, 2,  // NaN
                            5, 1, 2,  // infinity
                            1, 2, 3,  // kept
                            0, 1});   // trailing partial triple
    const TriangleSoup soup = collect_bridge_triangles(m);
    ASSERT_EQ(soup.size(), 2u);
    EXPECT_EQ(soup[0], (KernelTriangle{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}));
    EXPECT_EQ(soup[1], (KernelTriangle{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}));
    EXPECT_FALSE(triangle_to_kernel(m, {0, 1, 0xFFFFFFFFu}));
    // Positions are read as stored: origin and transform do not move them.
    Mesh shifted = m;
    shifted.origin = {100, 200, 300};
    EXPECT_EQ(collect_bridge_triangles(shifted), soup);
}

TEST(MeshBridge, OrientationAndVolume) {
    EXPECT_EQ(soup_signed_volume(cube_soup(1)), 6.0);
    EXPECT_EQ(soup_signed_volume(cube_soup(1, false)), -6.0);
    EXPECT_EQ(soup_signed_volume({}), 0.0);
    // Far from the origin the centre shift keeps the sum exact.
    EXPECT_EQ(soup_signed_volume(cube_soup(1, true, {1e6, -1e6, 3e5})), 6.0);

    TriangleSoup inward = cube_soup(1, false);
    orient_soup(inward);
    EXPECT_EQ(inward, cube_soup(1));
    TriangleSoup outward = cube_soup(1);
    orient_soup(outward);
    EXPECT_EQ(outward, cube_soup(1));
    const TriangleSoup single = {{Vec3{0, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 0, 0}}};
    TriangleSoup flat = single;
    orient_soup(flat);
    EXPECT_EQ(flat, single);
}

TEST(MeshBridge, SnapToleranceFollowsTheScale) {
    EXPECT_EQ(snap_tolerance(1), 0.0001220703125);
    EXPECT_EQ(snap_tolerance(10000), 0.002384185791015625);
    EXPECT_EQ(snap_tolerance(512), std::ldexp(512.0, -22));
    EXPECT_EQ(snap_tolerance(512), std::ldexp(1.0, -13));
    EXPECT_EQ(snap_tolerance(256), std::ldexp(1.0, -13));
}

TEST(MeshBridge, HostPlaneRecords) {
    const TriangleSoup host = {{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
                               {Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2}},  // collinear
                               {Vec3{0, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 3}}};
    const std::vector<HostPlane> records = collect_csg_edges(host);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].n, (Vec3{0, 0, 1}));
    EXPECT_EQ(records[0].nn, 1.0);
    EXPECT_EQ(records[1].corners, host[2]);
    EXPECT_EQ(records[1].n, (Vec3{6, 0, 0}));
    EXPECT_EQ(records[1].nn, 36.0);
}

// One corner of a small cutter triangle moved around a host; the other two stay far away.
// Corner p of a level cutter triangle: it moves with the whole triangle or not at all.
std::optional<Vec3> snapped(const TriangleSoup& host, Vec3 p) {
    TriangleSoup cutter = {{p, Vec3{p[0] + 0.25, p[1], p[2]}, Vec3{p[0], p[1] + 0.25, p[2]}}};
    snap_to_host_planes(cutter, host);
    if (cutter[0][0] == p) return std::nullopt;
    return cutter[0][0];
}

TEST(MeshBridge, SnapCases) {
    const TriangleSoup cube = cube_soup(1);
    // A tilted host face under the cube's top face, 2^-15 below it at (0.5, 0.5).
    const TriangleSoup top_and_tilted = {{Vec3{0, 0, 1}, Vec3{1, 0, 1}, Vec3{1, 1, 1}},
                                         {Vec3{0, 0, 1 - 2 * g}, Vec3{1, 0, 1 - 2 * g}, Vec3{1, 1, 1}}};
    // Two copies of one plane: equal distance, the first record wins (different corners give
    // different exact parameters, so the result shows which one was used).
    const TriangleSoup twins = {{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
                                {Vec3{3, 0, 0}, Vec3{0, 3, 0}, Vec3{-3, -3, 0}}};
    struct Case {
        const char* name;
        const TriangleSoup* host;
        Vec3 p;
        std::optional<Vec3> expect;
    };
    const Case cases[] = {
        {"2^-16 above the top face moves onto it", &cube, {0.5, 0.5, 1 + g}, Vec3{0.5, 0.5, 1}},
        {"2^-12 above it stays", &cube, {0.5, 0.5, 1 + 16 * g}, std::nullopt},
        {"just within 2^-13 moves", &cube, {0.25, 0.25, 1 + 7 * g}, Vec3{0.25, 0.25, 1}},
        // A cut 1.27e-4 deep, just over the tolerance, that the grid put at 2^-13: it could have
        // lain past the tolerance before, so it is kept.
        {"at 2^-13 stays", &cube, {0.25, 0.25, 1 - 8 * g}, std::nullopt},
        {"beyond the face edge, within its reach, moves", &cube, {1.75, 0.5, 1 - 3 * g}, Vec3{1.75, 0.5, 1}},
        {"far outside every face's reach stays", &cube, {40, 0.5, 1 + g}, std::nullopt},
        {"exactly in one plane, near another: moved onto the other", &top_and_tilted, {0.5, 0.5, 1}, std::nullopt},
        {"two planes in reach: the nearer wins", &top_and_tilted, {0.5, 0.25, 1 + g}, Vec3{0.5, 0.25, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Vec3> r = snapped(*c.host, c.p);
        if (c.host == &top_and_tilted && !c.expect) {
            // Onto the tilted face, z = 1 - 2g + 2g y, which lies g below the corner there.
            ASSERT_TRUE(r);
            EXPECT_NEAR((*r)[0], 0.5, 1e-6);
            EXPECT_NEAR((*r)[1], 0.5, 1e-6);
            EXPECT_NEAR((*r)[2], 1 - 2 * g + 2 * g * (*r)[1], 1e-15);
            continue;
        }
        ASSERT_EQ(r, c.expect);
    }
    // Onto a plane that holds an axis the corner keeps its own coordinate there: whichever copy
    // of the level plane is used, only z changes.
    const Vec3 p = {0.1, 0.1, g};
    for (const TriangleSoup& host :
         {TriangleSoup{twins[0]}, TriangleSoup{twins[1]}, twins, TriangleSoup{twins[1], twins[0]}})
        EXPECT_EQ(snapped(host, p), (Vec3{0.1, 0.1, 0}));
}

TEST(MeshBridge, EqualCornersMoveAlikeAndTheHostStays) {
    const TriangleSoup host = cube_soup(1);
    TriangleSoup cutter = cube_soup(0.5, true, {0.25, 0.25, 0.5 + g});  // top at 1 + g
    const TriangleSoup host_before = host;
    const SnapReport report = snap_to_host_planes(cutter, host);
    EXPECT_EQ(host, host_before);
    EXPECT_EQ(report.corners_moved, 4u);  // the four top corners, each once
    EXPECT_FALSE(report.capped);
    for (const KernelTriangle& t : cutter)
        for (const Vec3& p : t) EXPECT_TRUE(p[2] == 0.5 + g || p[2] == 1.0) << p[2];
    orient_soup(cutter);
    EXPECT_NEAR(soup_signed_volume(cutter), 6 * 0.125 - 6 * 0.25 * g, 1e-12);
}

// A sliver host face: f64 loses the digits of its Gram determinant, and the face parameters come
// out thousands of units wrong. The move that would follow is refused.
TEST(MeshBridge, SliverFaceNeverTearsACornerAway) {
    const TriangleSoup host = {{Vec3{0, 0, 0}, Vec3{4468, 0, 0}, Vec3{4467.9899444580078, 4.57763671875e-05, 0}}};
    const Vec3 p = {3923.6792602539062, -0.000213623046875, g};
    // The plain projection would put the corner about 9480 units away.
    const Vec3 e1 = host[0][1], e2 = host[0][2];
    const auto dot = [](const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; };
    const double a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2), det = a * c - b * b;
    const double s = std::round((c * dot(p, e1) - b * dot(p, e2)) / det * 1048576.0) / 1048576.0;
    const double t = std::round((a * dot(p, e2) - b * dot(p, e1)) / det * 1048576.0) / 1048576.0;
    const Vec3 naive = {s * e1[0] + t * e2[0], s * e1[1] + t * e2[1], 0};
    ASSERT_GT(std::hypot(naive[0] - p[0], naive[1] - p[1]), 1000.0);

    TriangleSoup cutter = {{p, Vec3{p[0] + 1, p[1], 1}, Vec3{p[0], p[1] + 1, 1}}};
    const TriangleSoup before = cutter;
    const SnapReport report = snap_to_host_planes(cutter, host);
    EXPECT_EQ(cutter, before);
    EXPECT_EQ(report.corners_moved, 0u);
    // Only the corner near the face's plane is within the (flat) reach of the face.
    EXPECT_EQ(report.plane_tests, 1u);
}

// The plane-test cap: leaves the remaining corners in place, all copies of one corner alike.
TEST(MeshBridge, SnapWorkIsCapped) {
    const TriangleSoup host = cube_soup(1);
    TriangleSoup cutter = cube_soup(0.5, true, {0.25, 0.25, 0.5 + g});
    const SnapReport none = snap_to_host_planes(cutter, host, SnapLimits{0});
    EXPECT_TRUE(none.capped);
    EXPECT_EQ(none.plane_tests, 0u);
    EXPECT_EQ(cutter, cube_soup(0.5, true, {0.25, 0.25, 0.5 + g}));

    // Each top corner tests the two top-face records (no other face reaches it); the first two
    // top corners use up a limit of 3. Their top triangles would go only half onto the host's top,
    // so they stay too.
    const SnapReport some = snap_to_host_planes(cutter, host, SnapLimits{3});
    EXPECT_TRUE(some.capped);
    EXPECT_EQ(some.plane_tests, 4u);
    EXPECT_EQ(some.corners_moved, 0u);
    // Equal corners were decided together: a position either moved in every copy or in none.
    const TriangleSoup original = cube_soup(0.5, true, {0.25, 0.25, 0.5 + g});
    for (std::size_t i = 0; i < cutter.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t j = 0; j < cutter.size(); ++j)
                for (std::size_t m = 0; m < 3; ++m)
                    if (original[i][k] == original[j][m]) {
                        EXPECT_EQ(cutter[i][k], cutter[j][m]);
                    }
}

// The snap (a host of few faces scanned whole, a larger one through its tree) against the plain
// scan over every host record, on random hosts and cutter triangles running along their faces. Wherever the record the
// scan picks can reach the corner, the result is the same as snapping onto that one record alone; where it cannot (the
// scan then leaves the corner), a move onto a nearer face in reach is allowed and stays within the tolerance.
TEST(MeshBridge, SnapMatchesThePlainScan) {
    std::mt19937_64 rng(77);
    const auto grid = [&](double span) { return std::round((double(rng() % 1000000) / 1e6 - 0.5) * span * 65536) * g; };
    const auto dot = [](const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; };
    const auto sub = [](const Vec3& a, const Vec3& b) { return Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    struct Case {
        int faces, rounds, same, beyond_reach;  // the last two: at least this many of each kind
    };
    for (const Case& k : {Case{60, 40, 200, 10}, Case{1500, 4, 50, 5}}) {
        SCOPED_TRACE(k.faces);
        int same = 0, beyond_reach = 0;
        for (int round = 0; round < k.rounds; ++round) {
            TriangleSoup host;
            for (int i = 0; i < k.faces; ++i) {
                const Vec3 a = {grid(20), grid(20), grid(20)};
                host.push_back({a, Vec3{a[0] + grid(4), a[1] + grid(4), a[2] + grid(4)},
                                Vec3{a[0] + grid(4), a[1] + grid(4), a[2] + grid(4)}});
            }
            TriangleSoup cutter;
            for (int i = 0; i < 60; ++i) {
                const KernelTriangle& h = host[rng() % host.size()];
                // Anywhere in the face's plane up to twelve edge lengths out, slightly off the plane.
                const double s = double(static_cast<int>(rng() % 2400) - 1200) / 100,
                             t = double(static_cast<int>(rng() % 2400) - 1200) / 100;
                Vec3 p;
                for (int k = 0; k < 3; ++k)
                    p[k] = std::round((h[0][k] + s * (h[1][k] - h[0][k]) + t * (h[2][k] - h[0][k])) * 65536) * g;
                // The triangle runs along the face: its other corners half an edge further, as far off.
                const int axis = static_cast<int>(rng() % 3);
                const double off = double(static_cast<int>(rng() % 9) - 4) * g;
                Vec3 q1, q2;
                for (int k = 0; k < 3; ++k) {
                    q1[k] = std::round((p[k] + 0.5 * (h[1][k] - h[0][k])) * 65536) * g;
                    q2[k] = std::round((p[k] + 0.5 * (h[2][k] - h[0][k])) * 65536) * g;
                }
                p[axis] += off;
                q1[axis] += off;
                q2[axis] += off;
                cutter.push_back({p, q1, q2});
            }
            TriangleSoup fast = cutter;
            snap_to_host_planes(fast, host);

            const std::vector<HostPlane> records = collect_csg_edges(host);
            double scale = 1;
            for (const TriangleSoup* soup : {&host, &cutter})
                for (const KernelTriangle& t : *soup)
                    for (const Vec3& p : t)
                        for (double c : p) scale = std::fmax(scale, std::fabs(c));
            const double tol = snap_tolerance(scale);
            for (std::size_t i = 0; i < cutter.size(); ++i) {
                const Vec3& p = cutter[i][0];
                const HostPlane* best = nullptr;
                double best_d2 = 0;
                const auto near = [&](const HostPlane& r, const Vec3& q) {
                    const double d = dot(sub(q, r.corners[0]), r.n);
                    return d * d / r.nn <= snap_reach(r, tol) * snap_reach(r, tol);
                };
                for (const HostPlane& r : records) {
                    const double dist = dot(sub(p, r.corners[0]), r.n);
                    if (dist == 0) continue;
                    const double d2 = dist * dist / r.nn;
                    if (!near(r, cutter[i][1]) || !near(r, cutter[i][2])) continue;
                    if (d2 <= snap_reach(r, tol) * snap_reach(r, tol) && (!best || d2 < best_d2)) {
                        best = &r;
                        best_d2 = d2;
                    }
                }
                if (!best) {
                    EXPECT_EQ(fast[i][0], p);
                    continue;
                }
                const Vec3 e1 = sub(best->corners[1], best->corners[0]), e2 = sub(best->corners[2], best->corners[0]);
                const Vec3 w = sub(p, best->corners[0]);
                const double a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2), det = a * c - b * b;
                const double s = (c * dot(w, e1) - b * dot(w, e2)) / det, t = (a * dot(w, e2) - b * dot(w, e1)) / det;
                if (std::fabs(s) < 7.99 && std::fabs(t) < 7.99) {
                    // Snap onto that one record alone, at the same scale.
                    TriangleSoup one = {cutter[i]};
                    snap_to_host_planes(one, TriangleSoup{best->corners});
                    EXPECT_EQ(fast[i][0], one[0][0]) << "corner " << i << " of round " << round;
                    if (one[0][0] != p) ++same;
                } else if (std::fabs(s) > 8.01 || std::fabs(t) > 8.01) {
                    ++beyond_reach;
                    const Vec3 m = sub(fast[i][0], p);
                    EXPECT_LE(std::sqrt(dot(m, m)), 2 * tol + 3e-5);
                }
            }
        }
        EXPECT_GT(same, k.same);
        EXPECT_GT(beyond_reach, k.beyond_reach);
    }
}

// A small host's scan runs plane by plane while its whole count of plane tests stays under the
// limit, corner by corner otherwise. A limit of exactly that count takes the second road without
// capping it (the last corner's tests start below the limit): both roads move the same corners
// to the same places and count the same tests. The host is a bumpy terrain; the cutter a finer
// sheet along it, a few grid steps off (within reach) or well off it, so that many planes' boxes
// hold each corner and some planes pass near it.
TEST(MeshBridge, SnapByPlaneMatchesSnapByCorner) {
    const auto height = [](double x, double y) {
        return std::round((0.6 * std::sin(0.7 * x) + 0.4 * std::cos(0.9 * y)) * 65536) * g;
    };
    TriangleSoup host;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            const auto p = [&](int x, int y) { return Vec3{double(x), double(y), height(x, y)}; };
            host.push_back({p(i, j), p(i + 1, j), p(i + 1, j + 1)});
            host.push_back({p(i, j), p(i + 1, j + 1), p(i, j + 1)});
        }
    TriangleSoup cutter;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            // Corners on the host's faces (the cell's own plane), lifted by 0 to 3 grid steps, or
            // by far more on every fifth triangle.
            const double lift = (i * 16 + j) % 5 == 0 ? 0.25 : double((i + 2 * j) % 4) * g;
            const auto on = [&](double x, double y) {
                const int cx = std::min(7, static_cast<int>(x)), cy = std::min(7, static_cast<int>(y));
                const double fx = x - cx, fy = y - cy;
                const double z00 = height(cx, cy), z10 = height(cx + 1, cy), z11 = height(cx + 1, cy + 1),
                             z01 = height(cx, cy + 1);
                const double z = fx >= fy ? z00 + fx * (z10 - z00) + fy * (z11 - z10)
                                          : z00 + fy * (z01 - z00) + fx * (z11 - z01);
                return Vec3{x, y, std::round(z * 65536) * g + lift};
            };
            const double x = 0.5 * i, y = 0.5 * j;
            cutter.push_back({on(x + 0.1, y + 0.1), on(x + 0.4, y + 0.1), on(x + 0.4, y + 0.3)});
        }
    TriangleSoup by_plane = cutter, by_corner = cutter;
    const SnapReport a = snap_to_host_planes(by_plane, host);
    ASSERT_FALSE(a.capped);
    ASSERT_GT(a.corners_moved, 100u);
    ASSERT_GT(a.plane_tests, 10 * 3 * cutter.size());  // many boxes hold each corner
    const SnapReport b = snap_to_host_planes(by_corner, host, SnapLimits{a.plane_tests});
    EXPECT_FALSE(b.capped);
    EXPECT_EQ(b.plane_tests, a.plane_tests);
    EXPECT_EQ(b.corners_moved, a.corners_moved);
    EXPECT_EQ(by_corner, by_plane);
}

TEST(MeshBridge, PrepareCutterSoups) {
    const TriangleSoup host = cube_soup(1);
    // An inward cutter whose top lies 2^-16 above the host's top, and an empty one.
    Mesh cutter;
    for (const KernelTriangle& t : cube_soup(0.5, false, {0.25, 0.25, 0.5 + g}))
        for (const Vec3& p : t) {
            cutter.indices.push_back(static_cast<std::uint32_t>(cutter.vertex_count()));
            for (double c : p) cutter.positions.push_back(static_cast<float>(c));
        }
    const std::vector<TriangleSoup> soups = prepare_cutter_soups(host, {cutter, Mesh{}});
    ASSERT_EQ(soups.size(), 2u);
    EXPECT_TRUE(soups[1].empty());
    EXPECT_GT(soup_signed_volume(soups[0]), 0.0);
    for (const KernelTriangle& t : soups[0])
        for (const Vec3& p : t) EXPECT_TRUE(p[2] == 0.5 + g || p[2] == 1.0);
}

TEST(MeshBridge, ResultMesh) {
    const Mesh empty = build_result_mesh({});
    EXPECT_TRUE(empty.positions.empty());
    EXPECT_TRUE(empty.indices.empty());
    const TriangleSoup tris = {{Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{0, 2, 0}},
                               {Vec3{1, 1, 1}, Vec3{2, 2, 2}, Vec3{3, 3, 3}},  // zero area
                               {Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{0, 1, 0}}};
    const Mesh m = build_result_mesh(tris);
    ASSERT_EQ(m.vertex_count(), 9u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const std::vector<float> normals = {0, 0, 1, 0, 0,  1, 0, 0,  1, 0, 0,  1, 0, 0,
                                        1, 0, 0, 1, -1, 0, 0, -1, 0, 0, -1, 0, 0};
    EXPECT_EQ(m.normals, normals);
    EXPECT_EQ(m.positions[12], 2.0f);
    EXPECT_EQ(m.origin, (Vec3{0, 0, 0}));
    EXPECT_FALSE(m.transform);
    EXPECT_FALSE(m.local_bounds);
    // Round trip of a grid-exact soup.
    EXPECT_EQ(collect_bridge_triangles(m), tris);
}

}  // namespace
}  // namespace brisel::geometry::csg
