#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/csg/retriangulate.h"
#include "geometry/csg/retriangulation_recovery.h"
#include "geometry/csg/triangulation_state.h"
#include "geometry/tests/csg_contact_fixture.h"

namespace brisel::geometry::csg {
namespace {

using testing::check_retriangulation;
using testing::check_tiling;

KernelPoint E(double x, double y, double z = 0) { return KernelPoint::Explicit(x, y, z); }

const KernelTriangle kFlat = {Vec3{0, 0, 0}, Vec3{8, 0, 0}, Vec3{0, 8, 0}};

class CsgRetriangulation : public ::testing::Test {
protected:
    void SetUp() override { csg_budget() = CsgBudget{}; }
    void TearDown() override { csg_budget() = CsgBudget{}; }

    // A state holding the single triangle of the corners.
    TriangulationState start(const KernelTriangle& t) {
        const auto proj = dominant_axis(t);
        EXPECT_TRUE(proj);
        TriangulationState s;
        s.axis = proj->axis;
        s.sign = proj->orientation;
        s.triangles = {{in.intern(KernelPoint::Explicit(t[0])), in.intern(KernelPoint::Explicit(t[1])),
                        in.intern(KernelPoint::Explicit(t[2]))}};
        return s;
    }
    PointId id(double x, double y, double z = 0) { return in.intern(E(x, y, z)); }
    bool present(const TriangulationState& s, PointId p, PointId q) {
        return std::any_of(s.triangles.begin(), s.triangles.end(),
                           [&](const IdTriangle& t) { return has_vertex(t, p) && has_vertex(t, q); });
    }

    PointInterner in;
};

// Distinct ids in ascending order, as sort and unique give them, across the sizes where repeats
// are dropped through a table first and the id range's ends.
TEST(CsgIdSet, OrderedDistinct) {
    std::mt19937 rng(5);
    for (const std::size_t n : {0u, 1u, 47u, 48u, 49u, 300u, 5000u}) {
        for (const PointId range : {PointId{4}, PointId{200}, PointId{4000000000u}}) {
            std::vector<PointId> ids(n);
            for (PointId& id : ids) id = rng() % range;
            if (n > 2) ids[n / 2] = ~PointId{0}, ids[1] = 0, ids[2] = ~PointId{0};
            std::vector<PointId> expected = ids;
            std::sort(expected.begin(), expected.end());
            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
            EXPECT_EQ(ordered_id_set(ids), expected) << n << " " << range;
        }
    }
}

TEST_F(CsgRetriangulation, DominantAxis) {
    // |n.x| = |n.y| > |n.z|: x is tried first.
    const auto tie = dominant_axis({Vec3{0, 0, 0}, Vec3{1, -1, 0}, Vec3{0, 0, 1}});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->axis, 0);
    EXPECT_EQ(tie->orientation, Sign::Negative);
    EXPECT_FALSE(dominant_axis({Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2}}));
}

TEST_F(CsgRetriangulation, PointInsertion) {
    TriangulationState s = start(kFlat);
    const auto unchanged = s.triangles;
    EXPECT_FALSE(insert_point(s, in, id(0, 0)));  // a corner
    EXPECT_FALSE(insert_point(s, in, id(9, 9)));  // outside
    EXPECT_EQ(s.triangles, unchanged);

    ASSERT_TRUE(insert_point(s, in, id(2, 2)));  // inside: three
    EXPECT_EQ(s.triangles.size(), 3u);
    EXPECT_EQ(check_tiling(kFlat, in, s), "");
    ASSERT_TRUE(insert_point(s, in, id(1, 1)));  // on an edge shared by two: four replace them
    EXPECT_EQ(s.triangles.size(), 5u);
    ASSERT_TRUE(insert_point(s, in, id(4, 0)));  // on an outer edge: two replace one
    EXPECT_EQ(s.triangles.size(), 6u);
    EXPECT_EQ(check_tiling(kFlat, in, s), "");
    // Implicit points too: (3, 3) given as a vertical line meeting z = 0.
    ASSERT_TRUE(
        insert_point(s, in, in.intern(KernelPoint::LinePlane({3, 3, 1}, {3, 3, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}))));
    EXPECT_EQ(check_tiling(kFlat, in, s), "");
}

TEST_F(CsgRetriangulation, Polygons) {
    const PointId a = id(0, 0), b = id(4, 0), c = id(4, 2), d = id(0, 2);
    // A triangle comes back as it is; a convex quadrilateral loses its smallest corner first.
    EXPECT_EQ(*ear_clip_polygon(in, {b, c, a}, 2, Sign::Positive), (std::vector<IdTriangle>{{b, c, a}}));
    EXPECT_EQ(*ear_clip_polygon(in, {b, c, d, a}, 2, Sign::Positive), (std::vector<IdTriangle>{{d, a, b}, {b, c, d}}));
    EXPECT_EQ(orient_polygon(in, {a, b, c, d}, 2, Sign::Positive), (std::vector<PointId>{a, b, c, d}));
    EXPECT_EQ(orient_polygon(in, {a, b, c, d}, 2, Sign::Negative), (std::vector<PointId>{d, c, b, a}));
    // A flat polygon has no ear and yields no flat triangles.
    EXPECT_TRUE(ear_clip_polygon(in, {a, id(1, 0), id(2, 0), b}, 2, Sign::Positive)->empty());
    EXPECT_TRUE(ear_clip_polygon(in, {b, id(2, 0), a}, 2, Sign::Positive)->empty());
}

// Loops of many shapes, simple or not, flat or spiky: the clipper walks the polygon as it shrinks
// and emits only triangles of the wanted orientation; a simple polygon is covered exactly.
TEST_F(CsgRetriangulation, EarClippingEmitsOnlyOrientedTriangles) {
    std::mt19937_64 rng(7);
    const PointId origin = id(0, 0);
    int simple_loops = 0;
    for (int round = 0; round < 600; ++round) {
        const std::size_t n = 3 + rng() % 40;
        std::vector<PointId> loop;
        const bool star = round % 2 == 0;
        if (star) {
            // Around the origin by increasing angle, random radii: simple when every step turns
            // strictly counter-clockwise about the origin.
            std::vector<double> angles;
            for (std::size_t i = 0; i < n; ++i) angles.push_back(double(rng() % 3600) / 3600.0 * 6.283185307179586);
            std::sort(angles.begin(), angles.end());
            for (double t : angles) {
                const double r = 1 + double(rng() % 64);
                loop.push_back(id(std::round(r * std::cos(t)), std::round(r * std::sin(t))));
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) loop.push_back(id(double(rng() % 5), double(rng() % 5)));
        }
        bool simple = star && loop.size() >= 3;
        for (std::size_t i = 0; simple && i < loop.size(); ++i)
            simple = in.orient2d(origin, loop[i], loop[(i + 1) % loop.size()], 2) == Sign::Positive;
        const Sign want = round % 4 < 2 ? Sign::Positive : Sign::Negative;
        if (want == Sign::Negative) std::reverse(loop.begin(), loop.end());
        const auto tris = ear_clip_polygon(in, loop, 2, want);
        ASSERT_TRUE(tris);
        for (const IdTriangle& t : *tris) ASSERT_EQ(in.orient2d(t[0], t[1], t[2], 2), want) << round;
        if (!simple) continue;
        ++simple_loops;
        const auto pos = [&](PointId v) { return kernel::rational_coords(kernel::explicit_coord(in.point(v))); };
        mpq_class shoelace = 0, clipped = 0;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const auto p = pos(loop[i]), q = pos(loop[(i + 1) % loop.size()]);
            shoelace += p[0] * q[1] - p[1] * q[0];
        }
        for (const IdTriangle& t : *tris) clipped += testing::doubled_area(pos(t[0]), pos(t[1]), pos(t[2]), 2);
        EXPECT_EQ(clipped, shoelace) << round;
        EXPECT_EQ(tris->size(), loop.size() - 2) << round;
    }
    EXPECT_GT(simple_loops, 50);
}

// Long loops keep what the ear search learnt of each corner between clips. They must give the
// triangles that asking every corner again after each clip gives, for simple and tangled loops.
TEST_F(CsgRetriangulation, LongLoopsClipTheEarsAFreshSearchClips) {
    const auto fresh_search = [&](std::vector<PointId> v, Sign sign) {
        const Sign anti = kernel::opposite(sign);
        const auto orient = [&](PointId a, PointId b, PointId c) { return in.orient2d(a, b, c, 2); };
        std::vector<IdTriangle> out;
        while (v.size() >= 4) {
            const std::size_t n = v.size();
            std::optional<std::size_t> chosen;
            for (std::size_t i = 0; i < n; ++i) {
                const PointId a = v[(i + n - 1) % n], b = v[i], c = v[(i + 1) % n];
                if (orient(a, b, c) != sign) continue;
                bool blocked = false;
                for (PointId p : v)
                    if (p != a && p != b && p != c && !blocked)
                        blocked = orient(a, b, p) != anti && orient(b, c, p) != anti && orient(c, a, p) != anti;
                if (!blocked && (!chosen || in.compare(b, v[*chosen]) == kernel::kLess)) chosen = i;
            }
            if (!chosen) {
                for (std::size_t k = 1; k + 1 < n; ++k)
                    if (orient(v[0], v[k], v[k + 1]) == sign) out.push_back({v[0], v[k], v[k + 1]});
                return out;
            }
            const std::size_t i = *chosen;
            out.push_back({v[(i + n - 1) % n], v[i], v[(i + 1) % n]});
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (orient(v[0], v[1], v[2]) == sign) out.push_back({v[0], v[1], v[2]});
        return out;
    };
    std::mt19937_64 rng(11);
    for (int round = 0; round < 120; ++round) {
        const std::size_t n = 33 + rng() % 90;
        std::vector<PointId> loop;
        if (round % 3 != 2) {  // a star: simple
            std::vector<double> angles;
            for (std::size_t i = 0; i < n; ++i) angles.push_back(double(rng() % 36000) / 36000.0 * 6.283185307179586);
            std::sort(angles.begin(), angles.end());
            for (double t : angles) {
                const double r = 1 + double(rng() % 256);
                loop.push_back(id(std::round(r * std::cos(t)), std::round(r * std::sin(t))));
            }
        } else {  // tangled, with repeated corners
            for (std::size_t i = 0; i < n; ++i) loop.push_back(id(double(rng() % 9), double(rng() % 9)));
        }
        const Sign want = round % 2 ? Sign::Positive : Sign::Negative;
        if (want == Sign::Negative) std::reverse(loop.begin(), loop.end());
        const auto tris = ear_clip_polygon(in, loop, 2, want);
        ASSERT_TRUE(tris);
        EXPECT_EQ(*tris, fresh_search(loop, want)) << round;
    }
}

TEST_F(CsgRetriangulation, EdgeRecovery) {
    // Square split along a-c; recovering b-d flips the diagonal.
    const KernelTriangle big = {Vec3{-4, -4, 0}, Vec3{20, -4, 0}, Vec3{-4, 20, 0}};
    {
        TriangulationState s = start(big);
        const PointId a = id(0, 0), b = id(4, 0), c = id(4, 4), d = id(0, 4);
        for (PointId v : {a, b, c, d}) ASSERT_TRUE(insert_point(s, in, v));
        recover_constraint(s, in, a, c);
        ASSERT_TRUE(present(s, a, c));
        const auto before = s.triangles;
        const bool flag = s.recovery_needed;
        recover_constraint(s, in, a, c);  // already an edge: nothing changes
        EXPECT_EQ(s.triangles, before);
        EXPECT_EQ(s.recovery_needed, flag);
        recover_constraint(s, in, b, d);
        EXPECT_TRUE(present(s, b, d));
        EXPECT_FALSE(present(s, a, c));
        EXPECT_EQ(s.triangles.size(), before.size());
        EXPECT_EQ(check_tiling(big, in, s), "");
    }
    {
        // A long piece across a row of thin triangles, and one through an existing vertex.
        TriangulationState s = start(big);
        std::vector<PointId> row;
        for (int i = 0; i <= 8; ++i) row.push_back(id(i, i % 2 == 0 ? 1 : -1));
        for (PointId v : row) ASSERT_TRUE(insert_point(s, in, v));
        const PointId left = id(-1, 0), right = id(9, 0), mid = id(4, 0);
        ASSERT_TRUE(insert_point(s, in, left));
        ASSERT_TRUE(insert_point(s, in, right));
        ASSERT_TRUE(insert_point(s, in, mid));
        recover_constraint(s, in, left, right);
        EXPECT_TRUE(present(s, left, mid));
        EXPECT_TRUE(present(s, mid, right));
        EXPECT_EQ(check_tiling(big, in, s), "");
    }
}

TEST_F(CsgRetriangulation, WalkIntoAVertexChangesNothing) {
    TriangulationState s = start(kFlat);
    const PointId u = id(1, 1), w = id(5, 1), on = id(3, 1), above = id(3, 2), below = id(3, 0.5);
    for (PointId v : {u, w, above, below, on}) ASSERT_TRUE(insert_point(s, in, v));
    const auto before = s.triangles;
    EXPECT_FALSE(recover_constraint_by_walk(s, in, u, w));
    EXPECT_EQ(s.triangles, before);
}

// The scan for triangles a piece crosses asks each vertex's side once; it must find what asking
// per triangle finds and charge the same steps and escalations. Points on the vertical line
// x = 0.1 lie off every grid and on the piece's line, so their sides reach the counted stages.
TEST_F(CsgRetriangulation, CrossedTrianglesChargeLikeAskingPerTriangle) {
    TriangulationState s = start(kFlat);
    const auto hit = [&](double x, double y) {
        return in.intern(KernelPoint::LinePlane({x, y, 1}, {x, y, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    };
    for (double y : {1.0, 2.0, 3.0, 4.0, 5.0}) insert_point(s, in, hit(0.1, y));
    for (const auto& [x, y] : {std::pair{3.0, 1.0}, {2.0, 4.0}, {0.05, 2.5}, {1.5, 3.5}}) insert_point(s, in, id(x, y));
    const PointId u = hit(0.1, 0.5), w = hit(2.0, 5.5), v = hit(0.1, 7.0);
    for (const auto& [a, b] : {std::pair{u, w}, {u, v}}) {
        TriangulationState copy = s;
        csg_budget() = CsgBudget{};
        const std::vector<std::size_t> got = collect_crossed_triangles(s, in, a, b, std::nullopt);
        const std::uint64_t escalations = csg_budget().op_work;
        csg_budget() = CsgBudget{};
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < copy.triangles.size(); ++i)
            if (segment_crosses_triangle(copy, in, a, b, std::nullopt, copy.triangles[i])) expected.push_back(i);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(escalations, csg_budget().op_work);
        EXPECT_EQ(s.work.steps, copy.work.steps);
    }
    EXPECT_GT(csg_budget().op_work, 0u) << "the fixture no longer reaches the counted stages";
}

// A cavity whose crossed triangles touch each other only at one vertex x: the piece u-w passes
// above x, leaves the star of x over the notch x-y2-y1 and enters it again. Following one branch
// at x, the boundary loop encloses the notch too (or never closes); either way the refill must
// keep the region tiled once.
TEST_F(CsgRetriangulation, PinchedCavityKeepsItsArea) {
    for (bool w_first : {false, true}) {
        PointInterner fresh;
        in = std::move(fresh);
        const PointId u = id(-6, 1), x = id(0, 0);
        const PointId early = w_first ? id(6, 1) : id(-0.5, 0.5);
        const PointId late = w_first ? id(-0.5, 0.5) : id(6, 1);
        const PointId w = w_first ? early : late, y1 = w_first ? late : early;
        const PointId y2 = id(0.5, 0.5), a = id(-4, 3), b = id(4, 3), c = id(0, 3);
        TriangulationState s;
        s.axis = 2;
        s.sign = Sign::Positive;
        s.triangles = {{x, b, y2}, {x, y2, y1}, {x, y1, a}, {y2, b, c}, {y2, c, y1}, {y1, c, a}, {x, w, b}, {a, u, x}};
        const mpq_class area = testing::doubled_area_sum(in, s);
        ASSERT_EQ(check_tiling(area, in, s), "");
        recover_constraint(s, in, u, w);
        EXPECT_EQ(check_tiling(area, in, s), "") << w_first;
        for (PointId v : {u, w, x, y1, y2, a, b, c}) {
            bool found = false;
            for (const IdTriangle& t : s.triangles) found = found || has_vertex(t, v);
            EXPECT_TRUE(found) << "vertex " << v << " was lost";
        }
    }
}

struct RetriangulateCase {
    const char* name;
    std::vector<kernel::Segment> segments;
    std::vector<KernelPoint> points;
    std::size_t triangles;  // 0: only check soundness
};

TEST_F(CsgRetriangulation, RetriangulateCases) {
    const double g = 1.0 / 65536;
    const KernelPoint same = KernelPoint::LinePlane({2, 2, 1}, {2, 2, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const RetriangulateCase cases[] = {
        {"no constraint", {}, {}, 1},
        {"one interior point", {}, {E(2, 2)}, 3},
        {"a point that interns twice", {}, {E(2, 2), same}, 3},
        {"ends that project onto one point", {{E(2, 2), E(2, 2, g)}}, {}, 1},
        {"a point off the plane", {}, {E(2, 2, 131 * g)}, 1},
        {"a point just within the plane tolerance", {}, {E(2, 2, 33 * g)}, 3},
        {"edge to edge", {{E(4, 0), E(0, 4)}}, {}, 3},
        // Each flips the other's edge away; rounds can end where they began with one missing.
        {"two crossing segments", {{E(1, 1), E(5, 2)}, {E(1, 3), E(4, 0.5)}}, {}, 0},
        {"a fan of segments", {{E(1, 1), E(6, 1)}, {E(1, 1), E(1, 6)}, {E(1, 1), E(3, 3)}, {E(3, 3), E(6, 1)}}, {}, 0},
    };
    for (const auto& c : cases) {
        RetriangulationInput input{kFlat, c.segments, c.points};
        const auto s = retriangulate_triangle(input, in);
        ASSERT_TRUE(s) << c.name;
        if (c.triangles) {
            EXPECT_EQ(s->triangles.size(), c.triangles) << c.name;
        }
        EXPECT_EQ(check_retriangulation(input, in, *s), "") << c.name;
    }
    // Degenerate corners: no state.
    EXPECT_FALSE(retriangulate_triangle({{Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{3, 3, 3}}, {}, {E(1, 1)}}, in));
}

TEST_F(CsgRetriangulation, EdgeToEdgeSegmentConvergesInOneRound) {
    const RetriangulationInput input{kFlat, {{E(4, 0), E(0, 4)}}, {}};
    const auto s = retriangulate_triangle(input, in);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->recovery_needed);
    EXPECT_EQ(s->missing_constraints, 0u);
}

TEST_F(CsgRetriangulation, ExhaustedBudgetKeepsTheTriangle) {
    csg_budget().op_limit = 0;
    const RetriangulationInput input{kFlat, {{E(1, 1), E(5, 2)}}, {E(2, 2)}};
    const auto s = retriangulate_triangle(input, in);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->triangles.size(), 1u);
    EXPECT_EQ(check_tiling(kFlat, in, *s), "");
}

// Exact tests of explicit points cost no escalation of their own; the retriangulation charges
// them so that the budget bounds a triangle with many constraints.
TEST_F(CsgRetriangulation, UncountedWorkIsCharged) {
    RetriangulationInput input{kFlat, {}, {}};
    for (int i = 1; i < 30; ++i)
        for (int j = 1; i + j < 30; ++j) input.points.push_back(E(i * 0.25, j * 0.25));
    const auto s = retriangulate_triangle(input, in);
    ASSERT_TRUE(s);
    EXPECT_EQ(check_retriangulation(input, in, *s), "");
    EXPECT_GT(csg_budget().op_work, 0u);

    csg_budget() = CsgBudget{};
    csg_budget().op_limit = 3;
    PointInterner fresh;
    const auto cut = retriangulate_triangle(input, fresh);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(csg_budget_exhausted());
    EXPECT_LT(cut->triangles.size(), s->triangles.size());
    EXPECT_EQ(check_tiling(kFlat, fresh, *cut), "");
}

// Constraints from real contacts of random box and prism pairs.
TEST_F(CsgRetriangulation, RandomBoxAndPrismContacts) {
    const char* env = std::getenv("BRISEL_RETRIANGULATION_CASES");
    const int pairs = env ? std::atoi(env) : 300;
    std::size_t cut = 0, constrained = 0, missing = 0;
    for (int k = 0; k < pairs; ++k) {
        testing::OperandGenerator gen(1000 + k, k % 3 == 0 ? 1.0 : 0.25, k % 5 == 4 ? 64 : 1);
        const testing::Soup a = gen.box();
        const testing::Soup b = k % 4 == 0 ? gen.box() : gen.prism();
        PointInterner shared;
        for (const auto& [one, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            for (const RetriangulationInput& input : testing::cut_triangles(*one, *other)) {
                const auto s = retriangulate_triangle(input, shared);
                ASSERT_TRUE(s) << "pair " << k;
                ++cut;
                constrained += input.segments.size();
                missing += s->missing_constraints;
                ASSERT_EQ(check_retriangulation(input, shared, *s), "") << "pair " << k;
            }
        }
    }
    EXPECT_GT(cut, std::size_t(pairs));
    std::printf("cut triangles %zu, constraint segments %zu, missing pieces %zu\n", cut, constrained, missing);
}

}  // namespace
}  // namespace brisel::geometry::csg
