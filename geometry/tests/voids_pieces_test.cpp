// The building blocks of the opening cuts: geometry helpers, cutter synthesis,
// the cell-grid box subtraction, the box clip and the oriented box fit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "geometry/csg/mesh_query.h"
#include "geometry/voids/aabb_clip.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/oriented_box.h"
#include "geometry/voids/rect_fast.h"
#include "geometry/voids/synthesis.h"

namespace brisel::geometry::voids {
namespace {

double area_of(const Mesh& m) {
    double a = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        auto v = [&](std::uint32_t i) {
            return Vec3{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        };
        a += 0.5 * length(cross(sub(v(m.indices[t + 1]), v(m.indices[t])), sub(v(m.indices[t + 2]), v(m.indices[t]))));
    }
    return a;
}

TEST(VoidGeom, BoxMeshIsAClosedOutwardBox) {
    const Mesh box = box_mesh({0, 0, 0}, {1, 2, 3});
    EXPECT_EQ(box.vertex_count(), 24u);
    EXPECT_EQ(box.indices.size(), 36u);
    const std::vector<float> first(box.positions.begin(), box.positions.begin() + 12);
    EXPECT_EQ(first, (std::vector<float>{0, 0, 0, 0, 2, 0, 1, 2, 0, 1, 0, 0}));
    EXPECT_EQ(box.normals[2], -1.0f);
    EXPECT_TRUE(is_box_mesh(box));
    EXPECT_TRUE(is_closed_mesh(box));
    EXPECT_TRUE(is_closed_oriented_mesh(box));
    EXPECT_DOUBLE_EQ(signed_volume(box), 6.0);

    Mesh open = box;
    open.indices.resize(33);
    EXPECT_FALSE(is_closed_mesh(open));
    EXPECT_FALSE(is_closed_oriented_mesh(open));
    // A seam nudged below the 1e-4 key grid stays closed for the keyed test only.
    Mesh nudged = box;
    nudged.positions[0] += 2e-6f;
    EXPECT_TRUE(is_closed_mesh(nudged));
    EXPECT_FALSE(is_closed_oriented_mesh(nudged));
}

// The closed tests count the uses of each edge: a face written twice uses its edges four times,
// a face turned round leaves them balanced for the keyed test only, and a triangle whose corners
// share a key is no use of any edge.
TEST(VoidGeom, ClosedTestsCountEachEdgesUses) {
    const Mesh box = box_mesh({0, 0, 0}, {1, 2, 3});
    struct Case {
        const char* name;
        Mesh mesh;
        bool closed, oriented;
    };
    std::vector<Case> cases;
    Mesh twice = box;
    twice.indices.insert(twice.indices.end(), box.indices.begin(), box.indices.begin() + 6);
    cases.push_back({"a face twice", twice, false, false});
    Mesh turned = box;
    std::swap(turned.indices[1], turned.indices[2]);
    std::swap(turned.indices[4], turned.indices[5]);
    cases.push_back({"a face turned round", turned, true, false});
    Mesh sliver = box;
    sliver.indices.insert(sliver.indices.end(), {0, 0, 1});
    cases.push_back({"a collapsed triangle", sliver, true, false});
    Mesh stray = box;
    stray.indices.insert(stray.indices.end(), {0, 1, 99});
    cases.push_back({"an index past the corners", stray, true, false});
    Mesh empty;
    cases.push_back({"no triangles", empty, false, false});
    for (const Case& c : cases) {
        EXPECT_EQ(is_closed_mesh(c.mesh), c.closed) << c.name;
        EXPECT_EQ(is_closed_oriented_mesh(c.mesh), c.oriented) << c.name;
    }
}

TEST(VoidGeom, BoxRecognition) {
    Mesh uneven = box_mesh({0, 0, 0}, {1, 1, 1});
    uneven.positions[2] += 0.0005f;  // one corner of the -z face, within the 0.001 offset rule
    EXPECT_TRUE(is_box_mesh(uneven));
    Mesh step = box_mesh({0, 0, 0}, {1, 1, 1});  // a third plane of the z class
    step.positions.insert(step.positions.end(), {0.2f, 0.2f, 0.5f, 0.4f, 0.2f, 0.5f, 0.2f, 0.4f, 0.5f});
    step.indices.insert(step.indices.end(), {24, 25, 26});
    EXPECT_FALSE(is_box_mesh(step));
    EXPECT_FALSE(is_box_mesh(Mesh{}));
}

TEST(VoidGeom, AxisPermutationTable) {
    struct Case {
        std::array<Vec3, 3> w;
        std::optional<AxisPermutation> want;
    };
    const double c1 = std::cos(M_PI / 180), s1 = std::sin(M_PI / 180);
    const std::vector<Case> cases = {
        {{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, AxisPermutation{{{0, 1.0}, {1, 1.0}, {2, 1.0}}}},
        {{Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 1}}, AxisPermutation{{{1, -1.0}, {0, 1.0}, {2, 1.0}}}},
        {{Vec3{c1, s1, 0}, Vec3{-s1, c1, 0}, Vec3{0, 0, 1}}, std::nullopt},
        {{Vec3{1, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 0, 1}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(axis_permutation(c.w, 0.001), c.want);
    const auto neg = axis_permutation({Vec3{-0.0, 1, 0}, Vec3{1, 0, 0}, Vec3{0, 0, 1}}, 0.001);
    ASSERT_TRUE(neg);
    EXPECT_EQ((*neg)[0], (std::pair<int, double>{1, 1.0}));
}

TEST(VoidGeom, OverlapClusters) {
    auto box = [](double x0, double x1) { return CutBox{{x0, 0, 0}, {x1, 1, 1}, std::nullopt}; };
    EXPECT_EQ(count_overlap_clusters({}), 0u);
    EXPECT_EQ(count_overlap_clusters({box(0, 1)}), 1u);
    EXPECT_EQ(count_overlap_clusters({box(0, 1), box(1.0009, 2)}), 1u);
    EXPECT_EQ(count_overlap_clusters({box(0, 1), box(1.0011, 2)}), 2u);
    EXPECT_EQ(count_overlap_clusters({box(0, 1), box(3, 4), box(1, 3)}), 1u);  // a chain
}

TEST(VoidGeom, OpeningFrameFollowsHintOrThinnestExtent) {
    // A 1 x 0.2 x 2 box turned 30 degrees about z.
    Mesh b = box_mesh({-0.5, -0.1, 0}, {0.5, 0.1, 2});
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    for (std::size_t i = 0; i < b.positions.size(); i += 3) {
        const double x = b.positions[i], y = b.positions[i + 1];
        b.positions[i] = static_cast<float>(c * x - s * y);
        b.positions[i + 1] = static_cast<float>(s * x + c * y);
    }
    const Vec3 across{-s, c, 0};  // the thin side's normal
    const auto hinted = opening_local_frame(b, Vec3{c, s, 0});
    ASSERT_TRUE(hinted);
    EXPECT_NEAR(dot((*hinted)[0], Vec3{c, s, 0}), 1.0, 1e-6);
    const auto free = opening_local_frame(b, std::nullopt);
    ASSERT_TRUE(free);
    EXPECT_NEAR(std::fabs(dot((*free)[0], across)), 1.0, 1e-6);
    EXPECT_FALSE(opening_local_frame(Mesh{}, std::nullopt));
}

TEST(VoidGeom, FrameChangesRoundTrip) {
    const Mesh b = box_mesh({1, 2, 3}, {2, 4, 7});
    const double c = std::cos(0.3), s = std::sin(0.3);
    const Frame f{Vec3{c, s, 0}, Vec3{-s, c, 0}, Vec3{0, 0, 1}};
    const Vec3 centre{1.5, 3, 5};
    const Mesh back = from_local_frame(to_local_frame(b, f, centre), f, centre);
    for (std::size_t i = 0; i < b.positions.size(); ++i) EXPECT_NEAR(back.positions[i], b.positions[i], 1e-5);
    const auto lb = local_frame_bounds(b, Frame{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, centre);
    ASSERT_TRUE(lb);
    EXPECT_EQ(lb->min, (Vec3{-0.5, -1, -2}));
    EXPECT_FALSE(local_frame_bounds(Mesh{}, f, centre));
}

TEST(CutterSynthesis, MergeTable) {
    auto box = [](Vec3 lo, Vec3 hi, std::optional<Vec3> d = std::nullopt) { return VoidCutter::make_box({lo, hi, d}); };
    struct Case {
        const char* name;
        std::vector<VoidCutter> in;
        std::size_t out;
    };
    const std::vector<Case> cases = {
        {"adjacent windows", {box({0, 0, 1}, {1, 0.3, 2}), box({1 + 2e-6, 0, 1}, {2, 0.3, 2})}, 1},
        {"overlapping windows", {box({0, 0, 1}, {1.2, 0.3, 2}), box({1, 0, 1}, {2, 0.3, 2 + 3e-6})}, 1},
        // Joined, these would take the wall between or beside them.
        {"mullion of 5 mm", {box({0, 0, 1}, {1, 0.3, 2}), box({1.005, 0, 1}, {2, 0.3, 2})}, 2},
        {"door 3 mm lower than the window beside it",
         {box({0, -0.05, 0}, {1, 0.35, 0.352}), box({1, -0.05, 0}, {2, 0.35, 0.349})},
         2},
        {"door 8 mm narrower than the window over it",
         {box({1.575, -0.05, 0}, {1.761, 0.39, 0.807}), box({1.575, -0.05, 0.318}, {1.753, 0.39, 3.274})},
         2},
        {"far out, 2 cm apart",
         {box({1e5, 0, 1}, {1e5 + 1, 0.3, 2}), box({1e5 + 1 + 0.02, 0, 1}, {1e5 + 2, 0.3, 2})},
         2},
        {"far out, an f32 step apart",
         {box({1e5, 0, 1}, {1e5 + 1, 0.3, 2}), box({1e5 + 1 + 0.0078, 0, 1}, {1e5 + 2, 0.3, 2})},
         1},
        {"one span shared", {box({0, 0, 1}, {1, 0.3, 2}), box({1, 0, 0}, {2, 0.5, 2.5})}, 2},
        {"opposite directions",
         {box({0, 0, 1}, {1, 0.3, 2}, Vec3{0, 1, 0}), box({1, 0, 1}, {2, 0.3, 2}, Vec3{0, -1, 0})},
         1},
        {"crossed directions",
         {box({0, 0, 1}, {1, 0.3, 2}, Vec3{0, 1, 0}), box({1, 0, 1}, {2, 0.3, 2}, Vec3{1, 0, 0})},
         2},
        {"direction and none", {box({0, 0, 1}, {1, 0.3, 2}, Vec3{0, 1, 0}), box({1, 0, 1}, {2, 0.3, 2})}, 2},
        {"row of three", {box({0, 0, 1}, {1, 0.3, 2}), box({2, 0, 1}, {3, 0.3, 2}), box({1, 0, 1}, {2, 0.3, 2})}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(synthesize_cutters(c.in).size(), c.out) << c.name;
    const auto merged = synthesize_cutters(cases[0].in);
    EXPECT_EQ(merged[0].box.min, (Vec3{0, 0, 1}));
    EXPECT_EQ(merged[0].box.max, (Vec3{2, 0.3, 2}));
    // Boxes come first, other cutters after them in order.
    const auto mixed = synthesize_cutters(
        {VoidCutter::make_mesh({0, 0, 0}, {1, 1, 1}, std::nullopt, box_mesh({0, 0, 0}, {1, 1, 1})),
         box({5, 5, 5}, {6, 6, 6})});
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_TRUE(mixed[0].is_box());
}

TEST(CutterSynthesis, BoxThroughHostTable) {
    const Bounds host{{0, 0, 0}, {4, 0.2, 3}};
    struct Case {
        const char* name;
        Vec3 lo, hi, dir;
        Vec3 want_lo, want_hi;
    };
    const std::vector<Case> cases = {
        {"flush both faces", {1, 0, 1}, {2, 0.2, 2}, {0, 1, 0}, {1, -1e-5, 1}, {2, 0.20001, 2}},
        {"reversed direction", {1, 0, 1}, {2, 0.2, 2}, {0, -1, 0}, {1, -1e-5, 1}, {2, 0.20001, 2}},
        {"recess", {1, 0, 1}, {2, 0.1, 2}, {0, 1, 0}, {1, 0, 1}, {2, 0.1, 2}},
        {"recess half a weld step off the face", {1, 7.6e-6, 1}, {2, 0.1, 2}, {0, 1, 0}, {1, 7.6e-6, 1}, {2, 0.1, 2}},
        // An end short of its face by more than half a weld step snaps a step off it: through it.
        {"recess a weld step off the face", {1, 1.2e-5, 1}, {2, 0.1, 2}, {0, 1, 0}, {1, -1e-5, 1}, {2, 0.1, 2}},
        {"out at the back, a weld step short of the front",
         {1, -6.4e-6, 1},
         {2, 0.2 - 1.07e-5, 2},
         {0, 1, 0},
         {1, -6.4e-6, 1},
         {2, 0.20001, 2}},
        {"out at the back, a hair short of the front",
         {1, -6.4e-6, 1},
         {2, 0.2 - 2e-6, 2},
         {0, 1, 0},
         {1, -6.4e-6, 1},
         {2, 0.2 - 2e-6, 2}},
        {"out at the back, short of the front", {1, -0.05, 1}, {2, 0.1, 2}, {0, 1, 0}, {1, -0.05, 1}, {2, 0.1, 2}},
        {"floating", {1, 0.05, 1}, {2, 0.15, 2}, {0, 1, 0}, {1, -1e-5, 1}, {2, 0.20001, 2}},
        {"too deep", {1, -0.15, 1}, {2, 0.35, 2}, {0, 1, 0}, {1, -0.15, 1}, {2, 0.35, 2}},
    };
    for (const Case& c : cases) {
        const Bounds b = extend_box_through_host(c.lo, c.hi, host, c.dir);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.min[k], c.want_lo[k], 1e-12) << c.name;
            EXPECT_NEAR(b.max[k], c.want_hi[k], 1e-12) << c.name;
        }
    }
}

// Two openings side by side through a wall, one flush with both faces as a turned frame leaves it
// (a few micrometres out of the back, a weld step short of the front), one through with spare: the
// cut leaves no skin over the first.
TEST(CutterSynthesis, FlushBoxBesideThroughBoxLeavesNoSkin) {
    const Mesh wall = box_mesh({0, 0, 0}, {4, 0.25, 3});  // on the weld grid
    const Bounds hb = mesh_bounds(wall);
    std::vector<RectCut> cuts;
    for (const auto& [lo, hi] : {std::pair<Vec3, Vec3>{{1, -6.4e-6, 1}, {2, 0.25 - 1.07e-5, 2}},
                                 std::pair<Vec3, Vec3>{{2, -0.05, 1}, {2.5, 0.3, 2}}}) {
        const Bounds b = extend_box_through_host(lo, hi, hb, {0, 1, 0}, &wall);
        cuts.push_back({b.min, b.max});
    }
    RectFastCounters counters;
    const auto cut = rect_fast_cut(wall, cuts, counters);
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(is_closed_mesh(*cut));
    const csg::MeshQuery query(*cut);
    EXPECT_FALSE(query.line_hits({1.5, 0.1, 1.5}, {0, 1, 0}));
    EXPECT_FALSE(query.line_hits({2.25, 0.1, 1.5}, {0, 1, 0}));
    EXPECT_TRUE(query.line_hits({0.5, 0.1, 1.5}, {0, 1, 0}));
    EXPECT_NEAR(std::fabs(signed_volume(*cut)), 4 * 0.25 * 3 - 1.5 * 0.25, 1e-6);
}

// A wall turned half a degree off the x axis: its openings come as the world bounds of turned
// boxes, cut along the wall's normal. The bounding box of the wall is thicker than the wall.
TEST(CutterSynthesis, BoxInTurnedWallJudgedAgainstItsFaces) {
    const double a = 0.44 * 3.14159265358979 / 180.0, cs = std::cos(a), sn = std::sin(a);
    auto turn = [&](const Vec3& p) { return Vec3{cs * p[0] - sn * p[1], sn * p[0] + cs * p[1], p[2]}; };
    Mesh wall = box_mesh({0, 0, 0}, {5, 0.35, 2.5});
    for (std::size_t i = 0; i + 2 < wall.positions.size(); i += 3) {
        const Vec3 q = turn({wall.positions[i], wall.positions[i + 1], wall.positions[i + 2]});
        for (int k = 0; k < 3; ++k) wall.positions[i + static_cast<std::size_t>(k)] = static_cast<float>(q[k]);
    }
    const Bounds hb = mesh_bounds(wall);
    const Vec3 dir = turn({0, 1, 0});
    struct Case {
        const char* name;
        double y0, y1;
        bool stretched;
    };
    for (const Case& c :
         {Case{"niche on the back face", 0.0, 0.175, false}, Case{"niche on the front face", 0.175, 0.35, false},
          Case{"through", 0.0, 0.35, true}, Case{"floating", 0.1, 0.25, true}}) {
        Bounds box{{1e9, 1e9, 1e9}, {-1e9, -1e9, -1e9}};
        for (int i = 0; i < 8; ++i) {
            const Vec3 q = turn({(i & 1) ? 2.8 : 1.5, (i & 2) ? c.y1 : c.y0, (i & 4) ? 2.0 : 0.5});
            for (int k = 0; k < 3; ++k) {
                box.min[k] = std::fmin(box.min[k], q[k]);
                box.max[k] = std::fmax(box.max[k], q[k]);
            }
        }
        const Bounds b = extend_box_through_host(box.min, box.max, hb, dir, &wall);
        const bool grew = b.min[1] < box.min[1] - 1e-3 && b.max[1] > box.max[1] + 1e-3;
        EXPECT_EQ(grew, c.stretched) << c.name;
        if (!c.stretched) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(b.min[k], box.min[k]) << c.name;
                EXPECT_EQ(b.max[k], box.max[k]) << c.name;
            }
        }
    }
}

TEST(CutterSynthesis, CutterEndsPushedThroughFlushHostFaces) {
    const Mesh host = box_mesh({0, 0, 0}, {4, 0.2, 3});
    struct Case {
        double y0, y1, want0, want1;
    };
    for (const Case c :
         {Case{0.0005, 0.1995, -0.0597, 0.2597}, Case{0.01, 0.19, 0.01, 0.19}, Case{-0.05, 0.25, -0.05, 0.25}}) {
        const Mesh cutter = box_mesh({1, c.y0, 1}, {2, c.y1, 2});
        const Mesh out = extend_cutter_through_host(cutter, host, {0, 1, 0});
        const Bounds b = mesh_bounds(out);
        EXPECT_NEAR(b.min[1], c.want0, 1e-6) << c.y0;
        EXPECT_NEAR(b.max[1], c.want1, 1e-6) << c.y0;
        EXPECT_EQ(out.indices.size(), 36u);
    }
    // In a 10 mm panel a recess 0.5 mm short of the back face keeps that skin; 0.1 mm short, the
    // end goes through.
    const Mesh panel = box_mesh({0, 0, 0}, {1, 0.01, 1});
    for (const Case c : {Case{-0.005, 0.0095, -0.005, 0.0095}, Case{-0.005, 0.0099, -0.005, 0.02}}) {
        const Bounds b = mesh_bounds(
            extend_cutter_through_host(box_mesh({0.2, c.y0, 0.2}, {0.4, c.y1, 0.4}), panel, {0, 1, 0}));
        EXPECT_NEAR(b.min[1], c.want0, 1e-6) << c.y1;
        EXPECT_NEAR(b.max[1], c.want1, 1e-6) << c.y1;
    }
    // Two boxes stacked along the direction lose their coincident inner faces, never the ends.
    Mesh stacked = box_mesh({1, 0, 1}, {2, 0.1, 2});
    const Mesh upper = box_mesh({1, 0.1, 1}, {2, 0.2, 2});
    const auto base = static_cast<std::uint32_t>(stacked.vertex_count());
    stacked.positions.insert(stacked.positions.end(), upper.positions.begin(), upper.positions.end());
    for (std::uint32_t i : upper.indices) stacked.indices.push_back(base + i);
    const Mesh capped = extend_cutter_through_host(stacked, host, {0, 1, 0});
    EXPECT_EQ(capped.indices.size(), 72u - 12u);
    EXPECT_TRUE(is_closed_mesh(capped));
}

// A facetted ring or part of one (corners at the angles span * i / n), height h, outward.
Mesh ring_wall(double r_in, double r_out, double span, int n, double h) {
    const bool full = span >= 2 * M_PI - 1e-12;
    std::vector<std::array<double, 2>> outer, inner;
    for (int i = 0; i <= n; ++i) {
        const double a = span * i / n;
        outer.push_back({r_out * std::cos(a), r_out * std::sin(a)});
        inner.push_back({r_in * std::cos(a), r_in * std::sin(a)});
    }
    Mesh m;
    auto corner = [&](const std::array<double, 2>& p, double z) {
        m.positions.insert(m.positions.end(),
                           {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(z)});
        return static_cast<std::uint32_t>(m.vertex_count() - 1);
    };
    auto quad = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    };
    std::vector<std::array<std::uint32_t, 4>> v;  // outer low, outer high, inner low, inner high
    for (int i = 0; i <= n; ++i)
        v.push_back({corner(outer[i], 0), corner(outer[i], h), corner(inner[i], 0), corner(inner[i], h)});
    for (int i = 0; i < n; ++i) {
        const auto& a = v[i];
        const auto& b = v[full && i + 1 == n ? 0 : i + 1];
        quad(a[0], b[0], b[1], a[1]);  // outer face
        quad(b[2], a[2], a[3], b[3]);  // inner face
        quad(a[1], b[1], b[3], a[3]);  // top
        quad(a[0], a[2], b[2], b[0]);  // bottom
    }
    if (!full) {
        quad(v[0][2], v[0][0], v[0][1], v[0][3]);
        quad(v[n][0], v[n][2], v[n][3], v[n][1]);
    }
    return m;
}

// An end is pushed through the face it is flush with only where that face lies within reach of it
// over the whole end and the stretch stays off the material beyond; otherwise it is cut as it is,
// as the stretch would take material the opening does not hold.
TEST(CutterSynthesis, CutterEndsStayOffTheMaterialOfCurvedWalls) {
    const Mesh wall = ring_wall(1.0, 1.2, M_PI, 36, 3.0);  // facets of 5 degrees, corners at 90
    const Mesh tube = ring_wall(0.1, 0.3, 2 * M_PI, 64, 1.0);
    // A block whose -y face slants: 0.8 mm above y = 0 at x = 0, 1.2 mm below it at x = 0.1.
    Mesh slant = box_mesh({0, 0, 0}, {0.1, 0.2, 1});
    for (std::size_t i = 0; i < slant.positions.size(); i += 3)
        if (slant.positions[i + 1] == 0.0f) slant.positions[i + 1] = slant.positions[i] == 0.0f ? 0.0008f : -0.0012f;
    ASSERT_GT(signed_volume(wall), 0.0);
    ASSERT_GT(signed_volume(tube), 0.0);
    ASSERT_GT(signed_volume(slant), 0.0);
    const double corner80 = static_cast<float>(1.2 * std::sin(80 * M_PI / 180));
    struct Case {
        const char* name;
        const Mesh* host;
        Vec3 lo, hi;
        double want_lo, want_hi;  // y bounds of the prepared cutter, +-1e-4
    };
    for (const Case& c : {
             // Narrow enough that the two facets under it are within reach: pushed 0.3 of its length.
             Case{"flush over its footprint", &wall, {-0.02, 1.0, 1}, {0.02, 1.25, 2}, 1.0 - 0.075, 1.25},
             // The facet beside has a corner at the end's level; over the end the wall goes on.
             Case{"end in the material", &wall, {-0.05, corner80, 1}, {0.05, 1.3, 2}, corner80, 1.3},
             // Flush at the middle; its sides end in the material short of the curved face.
             Case{"flush at the middle only", &wall, {-0.05, 1.0, 1}, {0.05, 1.25, 2}, 1.0, 1.25},
             // Its sides stay in the tube's material past the hole.
             Case{"wider than the hole", &tube, {-0.15, 0.1, 0.2}, {0.15, 0.35, 0.8}, 0.1, 0.35},
             // Pushed 0.3 of its length it would cut the far side of the hole: it stops midway.
             Case{"far side of the hole", &tube, {-0.004, 0.1, 0.2}, {0.004, 1.1, 0.8}, 0.0, 1.1},
             // The slanted face leaves the material 1.2 mm past the end at the block's corner but
             // within 1 mm at its triangles' middles: the wedge past the end is more than a skin.
             Case{"corner past the reach", &slant, {-0.5, 0, -0.1}, {0.6, 0.3, 1.1}, 0.0, 0.3},
         }) {
        const Mesh cutter = box_mesh(c.lo, c.hi);
        const Bounds b = mesh_bounds(extend_cutter_through_host(cutter, *c.host, {0, -1, 0}));
        EXPECT_NEAR(b.min[1], c.want_lo, 1e-4) << c.name;
        EXPECT_NEAR(b.max[1], c.want_hi, 1e-4) << c.name;
    }
}

TEST(RectFast, WorkedExample) {
    RectFastCounters s;
    const auto r = rect_fast_subtract(box_mesh({0, 0, 0}, {4, 3, 0.25}), {{{1, 1, -1}, {2, 2, 1}}}, s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vertex_count(), 128u);
    EXPECT_EQ(r->normals.size(), 128u * 3);
    EXPECT_EQ(r->indices.size(), 192u);
    EXPECT_EQ(s, (RectFastCounters{.fired = 1, .openings_cut = 1}));
    EXPECT_NEAR(signed_volume(*r), 4 * 3 * 0.25 - 0.25, 1e-9);
    EXPECT_TRUE(is_closed_mesh(weld_positions(*r, 1.0f / 65536)));
}

TEST(RectFast, DeferralTable) {
    const Mesh host = box_mesh({0, 0, 0}, {4, 3, 0.25});
    Mesh missing = host;
    missing.indices.pop_back();
    Mesh sloped = host;
    sloped.positions[2] = 0.1f;  // lifts one corner of the -z face
    Mesh no_top = host;
    no_top.indices.erase(no_top.indices.begin() + 6, no_top.indices.begin() + 12);
    no_top.indices.insert(no_top.indices.end(), host.indices.begin(), host.indices.begin() + 6);
    const Mesh far = box_mesh({0, 0, 0}, {40, 3, 0.25});
    std::vector<RectCut> many(129, RectCut{{1, 1, -1}, {2, 2, 1}});
    struct Case {
        const char* name;
        const Mesh* host;
        std::vector<RectCut> cuts;
        std::uint64_t RectFastCounters::*counter;
    };
    const std::vector<Case> cases = {
        {"no cuts", &host, {}, &RectFastCounters::defer_no_openings},
        {"129 cuts", &host, many, &RectFastCounters::defer_too_many_openings},
        {"35 indices", &missing, {{{1, 1, -1}, {2, 2, 1}}}, &RectFastCounters::defer_host_not_box},
        {"sloped triangle", &sloped, {{{1, 1, -1}, {2, 2, 1}}}, &RectFastCounters::defer_host_not_box},
        {"face never touched", &no_top, {{{1, 1, -1}, {2, 2, 1}}}, &RectFastCounters::defer_host_not_box},
        {"swallowing cut",
         &host,
         {{{-1, -1, -1}, {5, 3 - 1e-6, 1}}, {{1, 1, -1}, {2, 2, 1}}},
         &RectFastCounters::defer_off_face},
        {"outside cuts", &host, {{{5, 5, 5}, {6, 6, 6}}, {{1, 1, 0.25}, {2, 2, 1}}}, &RectFastCounters::defer_off_face},
        {"side near a face", &far, {{{1, 1, -1}, {40 - 1.0 / 65536, 2, 1}}}, &RectFastCounters::defer_near_edge},
    };
    for (const Case& c : cases) {
        RectFastCounters s;
        EXPECT_FALSE(rect_fast_subtract(*c.host, c.cuts, s)) << c.name;
        RectFastCounters want;
        want.*c.counter = 1;
        EXPECT_EQ(s, want) << c.name;
    }
    RectFastCounters s;
    EXPECT_TRUE(rect_fast_subtract(host, std::vector<RectCut>(128, RectCut{{1, 1, -1}, {2, 2, 1}}), s));
    // A side snapped onto a host face merges with it; NaN coordinates fall back to the host bounds.
    EXPECT_TRUE(rect_fast_subtract(far, {{{1, 1, -1}, {40, 2, 1}}}, s));
    EXPECT_TRUE(rect_fast_subtract(host, {{{1, 1, NAN}, {2, 2, NAN}}}, s));
}

TEST(RectFast, OverlappingAndAbuttingCutsLeaveNoInnerWalls) {
    const Mesh host = box_mesh({0, 0, 0}, {4, 0.25, 3});  // on the 2^-16 grid, so volumes are exact
    for (const auto& cuts : {std::vector<RectCut>{{{0.5, -1, 1}, {1.5, 1, 2}}, {{1.2, -1, 1.5}, {2.5, 1, 2.5}}},
                             std::vector<RectCut>{{{0.5, -1, 1}, {1.5, 1, 2}}, {{1.5, -1, 1}, {2.5, 1, 2}}}}) {
        RectFastCounters s;
        auto r = rect_fast_subtract(host, cuts, s);
        ASSERT_TRUE(r);
        double removed = 0;
        // Union area of the two rectangles in x-z times the thickness.
        const double a0 = 1.0 * 1.0, a1 = (cuts[1].max[0] - cuts[1].min[0]) * (cuts[1].max[2] - cuts[1].min[2]);
        const double ox = std::fmax(
            0.0, std::fmin(cuts[0].max[0], cuts[1].max[0]) - std::fmax(cuts[0].min[0], cuts[1].min[0]));
        const double oz = std::fmax(
            0.0, std::fmin(cuts[0].max[2], cuts[1].max[2]) - std::fmax(cuts[0].min[2], cuts[1].min[2]));
        removed = (a0 + a1 - ox * oz) * 0.25;
        EXPECT_NEAR(signed_volume(*r), 3.0 - removed, 1e-5);  // 1.2 and 1.3 snap to the 2^-16 grid
        EXPECT_TRUE(is_closed_mesh(weld_positions(*r, 1.0f / 65536)));
    }
}

// What the callers keep (rect_fast_cut, consolidated) stays closed and cuts what it should.
TEST(RectFast, FlushSidesAndSmallPiecesStayClosed) {
    constexpr double step = 1.0 / 65536;
    struct Case {
        const char* name;
        Vec3 host_hi;
        std::vector<RectCut> cuts;
        double removed, within;
    };
    const std::vector<Case> cases = {
        // The host's back face lies one grid step past the window's flush side (f32 corners
        // rounded onto the grid): the window still goes through, with no skin left behind.
        {"flush side a step short of the face", {4, 0.25 + step, 3}, {{{1, -1, 1}, {2, 0.25, 2}}}, 0.25 + step, 1e-9},
        // A pillar 1 mm wide and 4 mm high between a door, a recess and a window above both:
        // consolidation drops its tiny face, so the grid's own rectangles are kept instead.
        {"millimetre pillar between cuts",
         {4, 0.25, 3},
         {{{1, -1, 0}, {2, 1, 1}}, {{2.001, -1, 0}, {2.5, 0.125, 1}}, {{1.5, -1, 0.004}, {2.4, 1, 1.5}}},
         0.25 + 0.499 * 0.125 + 0.9 * 0.25 * 1.496 - 0.5 * 0.25 * 0.996 - 0.399 * 0.125 * 0.996,
         2e-5},  // sides off the grid move by half a step
    };
    for (const Case& c : cases) {
        RectFastCounters s;
        const auto r = rect_fast_cut(box_mesh({0, 0, 0}, c.host_hi), c.cuts, s);
        ASSERT_TRUE(r) << c.name;
        EXPECT_TRUE(is_closed_oriented_mesh(*r)) << c.name;
        const double host = c.host_hi[0] * c.host_hi[1] * c.host_hi[2];
        EXPECT_NEAR(signed_volume(*r), host - c.removed, c.within) << c.name;
    }
}

TEST(BoxClip, WorkedExample) {
    const Mesh host = box_mesh({0, 0, 0}, {4, 0.2, 3});
    const Mesh r = clip_mesh_by_aabb(host, {1, -1, 1}, {2, 1, 2});
    // The two large faces lose the square; no faces line the hole.
    EXPECT_NEAR(area_of(r), area_of(host) - 2.0, 1e-6);
    for (std::size_t t = 0; t + 2 < r.indices.size(); t += 3) {
        Vec3 c{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) c[a] += r.positions[3 * r.indices[t + k] + a] / 3.0;
        EXPECT_FALSE(c[0] > 1 && c[0] < 2 && c[2] > 1 && c[2] < 2) << "piece inside the hole";
        EXPECT_TRUE(std::fabs(c[1]) < 1e-6 || std::fabs(c[1] - 0.2) < 1e-6 || std::fabs(c[0]) < 1e-6 ||
                    std::fabs(c[0] - 4) < 1e-6 || std::fabs(c[2]) < 1e-6 || std::fabs(c[2] - 3) < 1e-6);
    }
    EXPECT_EQ(r.vertex_count(), r.indices.size());  // a soup
    // A box that misses the host gives the host back as a soup with face normals.
    Mesh bare = host;
    bare.normals.clear();
    const Mesh miss = clip_mesh_by_aabb(bare, {10, 10, 10}, {11, 11, 11});
    EXPECT_EQ(miss.triangle_count(), host.triangle_count());
    EXPECT_EQ(miss.normals.size(), miss.positions.size());
    // Clipping leaves no sliver piece.
    const Mesh fine = clip_mesh_by_aabb(host, {1, -1, 1}, {1 + 1e-9, 1, 2});
    for (std::size_t t = 0; t + 2 < fine.indices.size(); t += 3) {
        auto v = [&](int k) {
            const std::uint32_t i = fine.indices[t + static_cast<std::size_t>(k)];
            return Vec3{fine.positions[3 * i], fine.positions[3 * i + 1], fine.positions[3 * i + 2]};
        };
        const double e[3] = {length(sub(v(1), v(0))), length(sub(v(2), v(1))), length(sub(v(0), v(2)))};
        const double longest = std::max({e[0], e[1], e[2]});
        EXPECT_GE(std::min({e[0], e[1], e[2]}), std::ldexp(1.0, static_cast<int>(std::floor(std::log2(longest))) - 13));
    }
}

TEST(OrientedBoxFit, StrayVerticesAndClosedCutters) {
    Mesh open = box_mesh({0, 0, 0}, {1, 0.5, 2});
    open.indices.resize(30);  // one face missing
    Mesh with_strays = open;
    for (float d : {100.0f, 101.0f}) with_strays.positions.insert(with_strays.positions.end(), {d, d, d});
    const auto box = fit_oriented_box(with_strays);
    ASSERT_TRUE(box);
    std::array<double, 3> h = box->half_extents;
    std::sort(h.begin(), h.end());
    EXPECT_NEAR(h[0], 0.25, 1e-9);
    EXPECT_NEAR(h[1], 0.5, 1e-9);
    EXPECT_NEAR(h[2], 1.0, 1e-9);
    EXPECT_NEAR(box->centre[2], 1.0, 1e-9);
    EXPECT_FALSE(fit_oriented_box(open));  // no strays
    Mesh near = open;
    near.positions.insert(near.positions.end(), {3, 3, 3});
    EXPECT_FALSE(fit_oriented_box(near));
    Mesh closed = box_mesh({0, 0, 0}, {1, 0.5, 2});
    closed.positions.insert(closed.positions.end(), {100, 100, 100, 101, 101, 101});
    EXPECT_FALSE(fit_oriented_box(closed));  // closedness comes first
    EXPECT_DOUBLE_EQ(axis_median({Vec3{3, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}, Vec3{4, 0, 0}}, 0), 3.0);
}

TEST(OrientedBoxFit, RebasedCutters) {
    const VoidCutter box = rebase_cutter(VoidCutter::make_box({{1, 1, 1}, {2, 2, 2}, Vec3{0, 1, 0}}), {1, 0, 0});
    EXPECT_EQ(box.box.min, (Vec3{0, 1, 1}));
    EXPECT_EQ(box.box.max, (Vec3{1, 2, 2}));
    EXPECT_EQ(box.box.direction, (Vec3{0, 1, 0}));
    Mesh m;
    m.positions = {1, 0, 0};
    m.origin = {100, 0, 0};
    const Mesh r = rebase_mesh(m, {99, 0, 0});
    EXPECT_EQ(r.positions, (std::vector<float>{2, 0, 0}));
    EXPECT_EQ(r.origin, (Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace brisel::geometry::voids
