#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/csg/interned_predicates.h"
#include "geometry/csg/point_interner.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"

namespace brisel::geometry::csg {
namespace {

using kernel::kEqual;
using kernel::kGreater;
using kernel::kLess;

KernelPoint E(double x, double y, double z) { return KernelPoint::Explicit(x, y, z); }

// The vertical line through (x, y) meeting the plane z = h: exactly the point (x, y, h), but
// given implicitly.
KernelPoint vertical_hit(double x, double y, double h) {
    return KernelPoint::LinePlane({x, y, h + 8}, {x, y, h - 8}, {0, 0, h}, {1, 0, h}, {0, 1, h});
}

// A line parallel to its plane: the point has no single position.
KernelPoint parallel_hit(double z, double dy) {
    return KernelPoint::LinePlane({0, 0, z}, {1, dy, z}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
}

class CsgCounters : public ::testing::Test {
protected:
    void SetUp() override { csg_budget() = CsgBudget{}; }
    void TearDown() override { csg_budget() = CsgBudget{}; }
    static std::uint64_t op() { return csg_budget().op_work; }
    static std::uint64_t element() { return csg_budget().element_work; }
};

// A mixed point set: grid points, off-grid points, implicit points equal to explicit ones (and to
// each other), three-plane points and points without position, with repeats.
std::vector<KernelPoint> mixed_points() {
    std::vector<KernelPoint> pts;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) pts.push_back(E(i * 0.5, j * 0.25, (i + j) % 2));
    pts.push_back(E(0.1, 0.2, 0.3));
    pts.push_back(vertical_hit(0.1, 0.2, 0.3));
    pts.push_back(vertical_hit(0.5, 0.25, 0.0));  // equals a grid point
    pts.push_back(KernelPoint::LinePlane({0, 0, 0}, {3, 1, 2}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}));
    pts.push_back(KernelPoint::LinePlane({0, 0, 0}, {6, 2, 4}, {1, 5, 5}, {1, 2, 0}, {1, 0, 3}));  // the same point
    pts.push_back(KernelPoint::ThreePlanes({0, 0, 0.3}, {1, 0, 0.3}, {0, 1, 0.3}, {0.1, 0, 0}, {0.1, 1, 0}, {0.1, 0, 1},
                                           {0, 0.2, 0}, {1, 0.2, 0}, {0, 0.2, 1}));  // = (0.1, 0.2, 0.3)
    pts.push_back(parallel_hit(1, 0));
    pts.push_back(parallel_hit(2, 1));
    pts.push_back(parallel_hit(1, 0));
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; i += 3) pts.push_back(pts[i]);
    return pts;
}

TEST(CsgPointInterner, ShuffledPointsInternAlikeAndSortInPointOrder) {
    const std::vector<KernelPoint> base = mixed_points();
    std::vector<KernelPoint> sorted_first;
    std::size_t distinct = 0;
    for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        std::vector<KernelPoint> pts = base;
        std::shuffle(pts.begin(), pts.end(), std::mt19937_64(seed));
        PointInterner one, two;
        std::vector<PointId> ids_one, ids_two;
        for (const KernelPoint& p : pts) ids_one.push_back(one.intern(p));
        for (const KernelPoint& p : pts) ids_two.push_back(two.intern(p));
        ASSERT_EQ(ids_one, ids_two) << seed;
        ASSERT_EQ(one.sorted(), two.sorted()) << seed;

        // Ids are dense in first-interning order, and equal exactly when the points are equal.
        PointId next = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (ids_one[i] == next) ++next;
            ASSERT_LT(ids_one[i], next);
            for (std::size_t j = 0; j < i; ++j)
                ASSERT_EQ(ids_one[i] == ids_one[j], kernel::cmp_xyz(pts[i], pts[j]) == kEqual) << i << " " << j;
        }
        ASSERT_EQ(one.size(), next);
        // sorted holds every id once, strictly ascending.
        const auto& s = one.sorted();
        ASSERT_EQ(s.size(), one.size());
        for (std::size_t k = 0; k + 1 < s.size(); ++k) ASSERT_EQ(one.compare(s[k], s[k + 1]), kLess) << k;

        // Another shuffle yields the same points in the same sorted order.
        if (sorted_first.empty()) {
            for (PointId id : s) sorted_first.push_back(one.point(id));
            distinct = one.size();
        } else {
            ASSERT_EQ(one.size(), distinct);
            for (std::size_t k = 0; k < s.size(); ++k)
                ASSERT_EQ(kernel::cmp_xyz(one.point(s[k]), sorted_first[k]), kEqual);
        }
    }
    EXPECT_EQ(distinct, 16u);
}

TEST(CsgPointInterner, InterningCases) {
    PointInterner in;
    EXPECT_EQ(in.intern(E(3, 2, 1)), 0u);
    EXPECT_EQ(in.sorted(), std::vector<PointId>{0});
    EXPECT_EQ(in.intern(E(3, 2, 1)), 0u);
    EXPECT_EQ(in.size(), 1u);
    // Descending points get ascending ids; sorted lists them in point order.
    EXPECT_EQ(in.intern(E(2, 0, 0)), 1u);
    EXPECT_EQ(in.intern(E(1, 0, 0)), 2u);
    EXPECT_EQ(in.sorted(), (std::vector<PointId>{2, 1, 0}));
    // An implicit point equal to a stored explicit one takes its id, and the other way round.
    EXPECT_EQ(in.intern(vertical_hit(2, 0, 0)), 1u);
    const PointId implicit = in.intern(vertical_hit(1, 1, 1));
    EXPECT_EQ(implicit, 3u);
    EXPECT_EQ(in.intern(E(1, 1, 1)), implicit);
    EXPECT_TRUE(in.point(implicit).is_implicit());
    // Points differing only in z order by z.
    const PointId low = in.intern(E(1, 1, 0.5));
    EXPECT_EQ(in.compare(low, implicit), kLess);
    EXPECT_EQ(in.compare(implicit, low), kGreater);
}

TEST(CsgPointInterner, PointsWithoutPositionNeverCompareEqualToOthers) {
    PointInterner in;
    const PointId x = in.intern(E(0, 0, 1));
    const PointId p = in.intern(parallel_hit(1, 0));
    const PointId q = in.intern(parallel_hit(2, 1));
    const PointId y = in.intern(E(5, 5, 5));
    const PointId l = in.intern(vertical_hit(0.1, 0.2, 0.3));
    EXPECT_EQ(in.size(), 5u) << "a point without position was merged with another point";
    EXPECT_EQ(in.intern(parallel_hit(1, 0)), p);
    const std::vector<PointId> all = {x, p, q, y, l};
    for (PointId a : all)
        for (PointId b : all) {
            const Sign ab = in.compare(a, b), ba = in.compare(b, a);
            EXPECT_EQ(ab == kEqual, a == b) << a << " " << b;
            EXPECT_EQ(ab, kernel::opposite(ba)) << a << " " << b;
            for (PointId c : all)
                if (ab == kLess && in.compare(b, c) == kLess) {
                    EXPECT_EQ(in.compare(a, c), kLess) << a << b << c;
                }
        }
    // Located points come first.
    const auto& s = in.sorted();
    EXPECT_TRUE((s[3] == p || s[3] == q) && (s[4] == p || s[4] == q));
}

TEST_F(CsgCounters, ComparisonsCountOnlyWhenTheyReachTheExactStages) {
    PointInterner in;
    for (int i = 0; i < 20; ++i) in.intern(E((i * 7) % 11, i % 3, 0.25 * i));
    in.intern(vertical_hit(2, 3, 4));  // on the grid: keys decide
    in.intern(E(2, 3, 4));
    EXPECT_EQ(op(), 0u);
    EXPECT_EQ(element(), 0u);

    // Off the grid there are no keys and the intervals of equal points overlap: one comparison
    // reaches the exact stages and counts once.
    PointInterner off;
    const PointId x = off.intern(E(0.1, 0.2, 0.3));
    EXPECT_EQ(op(), 0u);
    EXPECT_EQ(off.intern(vertical_hit(0.1, 0.2, 0.3)), x);
    EXPECT_EQ(op(), 1u);
    EXPECT_EQ(element(), 1u);
    EXPECT_EQ(off.compare(x, x), kEqual);  // explicit: the interval test on the points decides
    EXPECT_EQ(op(), 1u);

    PointInterner imp;
    const PointId l = imp.intern(vertical_hit(0.1, 0.2, 0.3));
    EXPECT_EQ(imp.compare(l, l), kEqual);  // no shortcut for one id
    EXPECT_EQ(op(), 2u);
    EXPECT_EQ(element(), 2u);

    // Orientation of three explicit points counts nothing.
    const PointId a = imp.intern(E(1.1, 0, 0)), b = imp.intern(E(1.3, 0, 0)), c = imp.intern(E(1.7, 0, 0));
    EXPECT_EQ(imp.orient2d(a, b, c, 2), Sign::Zero);
    EXPECT_EQ(op(), 2u);

    // At the largest value both counters stay there.
    csg_budget().op_work = UINT64_MAX;
    csg_budget().element_work = UINT64_MAX;
    EXPECT_EQ(imp.compare(l, l), kEqual);
    EXPECT_EQ(op(), UINT64_MAX);
    EXPECT_EQ(element(), UINT64_MAX);
}

// A point met again by its definition is the stored one, and its search still counts what it
// counted the first time: nothing on the grid, one escalation per repeat off it (where a stored
// point without a narrow key meets the exact stages), also once grid points are stored too.
TEST_F(CsgCounters, RepeatedDefinitionsCountLikeTheirFirstSearch) {
    struct Case {
        const char* name;
        std::vector<KernelPoint> stored;
        KernelPoint repeat;
        std::uint64_t per_repeat;
    };
    const Case cases[] = {
        {"grid only", {E(1, 0, 0), vertical_hit(2, 3, 4), E(5, 5, 5)}, vertical_hit(2, 3, 4), 0},
        {"grid point among wide ones", {E(0.1, 0.2, 0.3), vertical_hit(2, 3, 4)}, vertical_hit(2, 3, 4), 0},
        {"off grid", {E(1, 0, 0), vertical_hit(0.1, 0.2, 0.3)}, vertical_hit(0.1, 0.2, 0.3), 1},
    };
    for (const Case& c : cases) {
        csg_budget() = CsgBudget{};
        PointInterner in;
        std::vector<PointId> ids;
        for (const KernelPoint& p : c.stored) ids.push_back(in.intern(p));
        const PointId first = in.intern(c.repeat);
        const std::uint64_t before = op();
        for (int k = 0; k < 3; ++k) EXPECT_EQ(in.intern(c.repeat), first) << c.name;
        EXPECT_EQ(op() - before, 3 * c.per_repeat) << c.name;
        EXPECT_EQ(in.size(), c.stored.size()) << c.name;
    }
}

TEST_F(CsgCounters, DedupDropsOnlyConsecutiveEqualPoints) {
    const KernelPoint p = E(0.1, 0.2, 0.3), q = E(1, 2, 3);
    std::vector<KernelPoint> pts = {p, p, q, p};
    dedup_points_exact(pts);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(kernel::cmp_xyz(pts[0], p), kEqual);
    EXPECT_EQ(kernel::cmp_xyz(pts[1], q), kEqual);
    EXPECT_EQ(kernel::cmp_xyz(pts[2], p), kEqual);
    EXPECT_EQ(op(), 0u);  // explicit points never escalate

    // An implicit copy of p after p: one counted comparison, then dropped.
    std::vector<KernelPoint> mixed = {q, p, vertical_hit(0.1, 0.2, 0.3), parallel_hit(1, 0), parallel_hit(1, 0)};
    sort_points_exact(mixed);
    const std::uint64_t before = op();
    dedup_points_exact(mixed);
    EXPECT_EQ(mixed.size(), 3u);
    EXPECT_GE(op(), before + 1);
    EXPECT_EQ(dedup_equal_points({p}).size(), 1u);
    EXPECT_TRUE(dedup_equal_points({}).empty());
}

TEST(CsgPointInterner, OpenSegmentAndEdgePoints) {
    PointInterner in;
    const PointId a = in.intern(E(0, 0, 0)), b = in.intern(E(4, 0, 0));
    const PointId mid = in.intern(E(2, 0, 0)), beyond = in.intern(E(5, 0, 0)), off = in.intern(E(2, 1, 0));
    const PointId implicit = in.intern(KernelPoint::LinePlane({1, -1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}));
    struct Case {
        PointId v;
        bool inside;
    } cases[] = {{a, false}, {b, false}, {mid, true}, {beyond, false}, {off, false}, {implicit, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(on_open_segment(in, a, b, c.v, 2), c.inside) << c.v;
        EXPECT_EQ(on_open_segment(in, b, a, c.v, 2), c.inside) << c.v;
    }
    // Collinearity is decided in the projection: dropping y, the off point is on the line.
    EXPECT_TRUE(on_open_segment(in, a, b, off, 1));

    std::vector<PointId> ids = {a, b, mid, beyond, off, implicit};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(collect_points_on_edge(ids, a, b, 2, in), (std::vector<PointId>{mid, implicit}));
}

TEST(CsgPointInterner, ConstraintFilters) {
    PointInterner in;
    const std::vector<kernel::Segment> segments = {
        {E(4, 0, 0), E(1, 0, 0)},             // stored smaller first
        {E(2, 3, 4), vertical_hit(2, 3, 4)},  // one point: dropped
        {E(1, 0, 0), E(0, 1, 0)},
    };
    const std::vector<IdEdge> got = collect_interned_points(segments, in);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (IdEdge{1, 0}));
    EXPECT_EQ(got[1], (IdEdge{3, 1}));
    EXPECT_EQ(in.size(), 4u);  // the dropped segment's end is interned all the same

    const Vec3 o = {0, 0, 0}, n = {0, 0, 1};
    const PointId near = in.intern(E(1, 1, 33.0 / 65536)), far = in.intern(E(1, 1, 0.5));
    const PointId unknown = in.intern(E(0.1, 0.1, 7.3));  // off every grid: no approximation
    std::vector<PointId> ids = {near, far, unknown};
    retain_points_on_plane(ids, in, o, n, 0.001);
    EXPECT_EQ(ids, (std::vector<PointId>{near, unknown}));
    EXPECT_TRUE(segment_on_plane(in, o, n, 0.001, {near, unknown}));
    EXPECT_FALSE(segment_on_plane(in, o, n, 0.001, {near, far}));
    EXPECT_FALSE(segment_on_plane(in, o, n, 0.001, {far, near}));

    const PointId above = in.intern(E(1, 1, 3));
    EXPECT_FALSE(segment_distinct_in_projection(in, 2, {near, above}));
    EXPECT_TRUE(segment_distinct_in_projection(in, 0, {near, above}));
    EXPECT_TRUE(segment_distinct_in_projection(in, 2, {near, unknown}));
}

}  // namespace
}  // namespace brisel::geometry::csg
