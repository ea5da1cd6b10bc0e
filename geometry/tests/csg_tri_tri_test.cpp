#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "geometry/csg/tri_tri.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/segment_clip.h"

namespace brisel::geometry::csg {
namespace {

using kernel::KernelPoint;
using kernel::KernelPointKind;
using Kind = TriTriResult::Kind;

const KernelTriangle kA = {Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 4, 0}};

Vec3 position(const KernelPoint& p) {
    if (p.is_explicit()) return kernel::explicit_coord(p);
    const kernel::RationalVec r = kernel::rational_point(p);
    return {kernel::rational_to_f64(r[0]), kernel::rational_to_f64(r[1]), kernel::rational_to_f64(r[2])};
}

// Which triangle's edge a crossing point lies on: its line runs through two corners of `t`.
bool edge_of(const KernelPoint& p, const KernelTriangle& t) {
    if (p.kind != KernelPointKind::LinePlane) return false;
    const auto corner = [&](const Vec3& v) { return v == t[0] || v == t[1] || v == t[2]; };
    return corner(p.payload_point(0)) && corner(p.payload_point(1));
}

// The exact plane side of a point against a triangle's plane.
kernel::Sign side(const KernelPoint& p, const KernelTriangle& t) {
    const KernelPoint a = KernelPoint::Explicit(t[0]), b = KernelPoint::Explicit(t[1]), c = KernelPoint::Explicit(t[2]);
    return p.is_explicit() ? kernel::orient3d(a, b, c, p) : kernel::orient3d(p, a, b, c);
}

struct End {
    KernelPointKind kind;
    Vec3 at;
    const KernelTriangle* edge_owner = nullptr;  // for crossing points: whose edge
};

struct PairCase {
    const char* name;
    KernelTriangle a, b;
    Kind kind;
    std::optional<End> start, end;
};

void expect_end(const KernelPoint& p, const End& e) {
    EXPECT_EQ(p.kind, e.kind);
    EXPECT_EQ(position(p), e.at);
    if (e.edge_owner) {
        EXPECT_TRUE(edge_of(p, *e.edge_owner));
    }
}

constexpr auto E = KernelPointKind::Explicit;
constexpr auto LP = KernelPointKind::LinePlane;

TEST(TriTri, ContactTable) {
    const double g = std::ldexp(1.0, -16), big = 100000.0;
    // B pierces A; A's own cut is longer, so both ends come from B's edges.
    const KernelTriangle pierce = {Vec3{1, 1, -1}, Vec3{2, 1, 1}, Vec3{1, 2, 1}};
    // In the plane x = 1: A's cut runs y 0..3, B's y -1..1; the common part is y 0..1.
    const KernelTriangle half_over = {Vec3{1, -2, -1}, Vec3{1, 2, -1}, Vec3{1, 0, 1}};
    // B's cut runs y -2..0 and ends on A's edge at (1, 0, 0): the cuts touch at one end.
    const KernelTriangle end_touch = {Vec3{1, 0, 0}, Vec3{1, -2, 1}, Vec3{1, -2, -1}};
    const KernelTriangle apart_on_line = {Vec3{1, -4, -1}, Vec3{1, -2, -1}, Vec3{1, -3, 1}};
    const KernelTriangle shared_edge = {Vec3{4, 0, 0}, Vec3{0, 0, 0}, Vec3{2, 0, 3}};
    const KernelTriangle vertex_touch = {Vec3{0, 0, 0}, Vec3{-1, 0, 1}, Vec3{0, -1, 1}};
    // Sharing A's corner (0, 0, 0) and crossing A from it: both cuts start at that corner, B's
    // ends first, at (1.5, 1.5, 0) on its far edge.
    const KernelTriangle corner_fan = {Vec3{0, 0, 0}, Vec3{2, 1, -1}, Vec3{1, 2, 1}};
    // In the plane x + y = 0 through A's corner (0, 0, 0), crossing z = 0 far from it.
    const KernelTriangle vertex_on_plane_outside = {Vec3{-5, 5, -1}, Vec3{-5, 5, 1}, Vec3{-6, 6, 0}};
    const KernelTriangle big_a = {Vec3{0, 0, 0}, Vec3{big, 0, 0}, Vec3{0, big, 0}};
    const PairCase cases[] = {
        {"piercing", kA, pierce, Kind::Segment, End{LP, {1, 1.5, 0}, &pierce}, End{LP, {1.5, 1, 0}, &pierce}},
        {"cuts overlap in part: later start, earlier end", kA, half_over, Kind::Segment, End{LP, {1, 0, 0}, &kA},
         End{LP, {1, 1, 0}, &half_over}},
        {"cuts touch at one end", kA, end_touch, Kind::Point, End{LP, {1, 0, 0}, &kA}, std::nullopt},
        {"cuts apart on the common line", kA, apart_on_line, Kind::Disjoint, std::nullopt, std::nullopt},
        {"shared edge: B's copies", kA, shared_edge, Kind::Segment, End{E, {4, 0, 0}}, End{E, {0, 0, 0}}},
        {"touching at a vertex", kA, vertex_touch, Kind::Point, End{E, {0, 0, 0}}, std::nullopt},
        {"crossing from a shared corner", kA, corner_fan, Kind::Segment, End{E, {0, 0, 0}},
         End{LP, {1.5, 1.5, 0}, &corner_fan}},
        {"vertex on the other plane, outside it", kA, vertex_on_plane_outside, Kind::Disjoint, std::nullopt,
         std::nullopt},
        {"coplanar overlapping",
         kA,
         {Vec3{1, 1, 0}, Vec3{5, 1, 0}, Vec3{1, 5, 0}},
         Kind::Coplanar,
         std::nullopt,
         std::nullopt},
        {"coplanar apart",
         kA,
         {Vec3{10, 10, 0}, Vec3{11, 10, 0}, Vec3{10, 11, 0}},
         Kind::Coplanar,
         std::nullopt,
         std::nullopt},
        {"parallel planes",
         kA,
         {Vec3{0, 0, 1}, Vec3{4, 0, 1}, Vec3{0, 4, 1}},
         Kind::Disjoint,
         std::nullopt,
         std::nullopt},
        {"crossing 2^-15 off the plane is cut",
         kA,
         {Vec3{1, 1, -2 * g}, Vec3{2, 1, 2 * g}, Vec3{1, 2, 2 * g}},
         Kind::Segment,
         End{LP, {1, 1.5, 0}},
         End{LP, {1.5, 1, 0}}},
        {"crossing 9 2^-16 off the plane is cut",
         kA,
         {Vec3{1, 1, -9 * g}, Vec3{2, 1, 9 * g}, Vec3{1, 2, 9 * g}},
         Kind::Segment,
         End{LP, {1, 1.5, 0}},
         End{LP, {1.5, 1, 0}}},
        {"around 100000, 0.0234 off the plane is cut",
         big_a,
         {Vec3{10, 10, -0.0234375}, Vec3{20, 10, 0.0234375}, Vec3{10, 20, 0.0234375}},
         Kind::Segment,
         std::nullopt,
         std::nullopt},
        {"around 100000, 0.025 off the plane is cut",
         big_a,
         {Vec3{10, 10, -0.025}, Vec3{20, 10, 0.025}, Vec3{10, 20, 0.025}},
         Kind::Segment,
         std::nullopt,
         std::nullopt},
        // A triangle with collinear corners has no plane of its own: every point lies on it.
        {"degenerate B (collinear corners) across A",
         kA,
         {Vec3{1, 1, -1}, Vec3{1, 1, 0}, Vec3{1, 1, 1}},
         Kind::Disjoint,
         std::nullopt,
         std::nullopt},
        // As the grid leaves them where nearly parallel cuts met: a repeated corner, nearly
        // parallel to A and 0.018 above it, over A's inside.
        {"degenerate B (a repeated corner) just over A",
         kA,
         {Vec3{1, 1, 0.0179}, Vec3{1 + 2 * g, 1 + g, 0.0179 + g}, Vec3{1 + 2 * g, 1 + g, 0.0179 + g}},
         Kind::Disjoint,
         std::nullopt,
         std::nullopt},
        {"degenerate B (collinear corners) in A's plane",
         kA,
         {Vec3{1, 1, 0}, Vec3{2, 1, 0}, Vec3{3, 1, 0}},
         Kind::Coplanar,
         std::nullopt,
         std::nullopt},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TriTriResult r = tritri_intersect(c.a, c.b);
        ASSERT_EQ(r.kind, c.kind);
        EXPECT_EQ(tritri_intersect(c.b, c.a).kind, c.kind);
        if (c.start) expect_end(r.start, *c.start);
        if (c.end) expect_end(r.end, *c.end);
        // Every end of a contact lies exactly on both planes.
        if (r.kind == Kind::Segment || r.kind == Kind::Point) {
            EXPECT_EQ(side(r.start, c.a), kernel::Sign::Zero);
            EXPECT_EQ(side(r.start, c.b), kernel::Sign::Zero);
        }
        if (r.kind == Kind::Segment) {
            EXPECT_EQ(side(r.end, c.a), kernel::Sign::Zero);
            EXPECT_EQ(side(r.end, c.b), kernel::Sign::Zero);
        }
    }
}

TEST(TriTri, SwappingOperandsReversesTheSegment) {
    const KernelTriangle b = {Vec3{1, -2, -1}, Vec3{1, 2, -1}, Vec3{1, 0, 1}};
    const TriTriResult ab = tritri_intersect(kA, b), ba = tritri_intersect(b, kA);
    ASSERT_EQ(ab.kind, Kind::Segment);
    ASSERT_EQ(ba.kind, Kind::Segment);
    EXPECT_EQ(position(ab.start), position(ba.end));
    EXPECT_EQ(position(ab.end), position(ba.start));
    EXPECT_EQ(tritri_direction(kA, b), (Vec3{0, 1048576, 0}));
    EXPECT_EQ(tritri_direction(b, kA), (Vec3{0, -1048576, 0}));
}

TEST(TriTri, PlaneCutVariants) {
    struct CutCase {
        const char* name;
        KernelTriangle t;
        Kind kind;
        KernelPointKind first, second;
    };
    const CutCase cases[] = {
        {"in the plane", {Vec3{1, 1, 0}, Vec3{2, 1, 0}, Vec3{1, 2, 0}}, Kind::Coplanar, E, E},
        {"edge in the plane", {Vec3{1, 1, 0}, Vec3{2, 1, 0}, Vec3{1, 2, 3}}, Kind::Segment, E, E},
        {"vertex in the plane, rest on one side", {Vec3{1, 1, 0}, Vec3{2, 1, 1}, Vec3{1, 2, 1}}, Kind::Point, E, E},
        {"vertex in the plane, edge across", {Vec3{1, 1, 0}, Vec3{2, 1, 1}, Vec3{1, 2, -1}}, Kind::Segment, E, LP},
        {"lone vertex across", {Vec3{1, 1, -1}, Vec3{2, 1, 1}, Vec3{1, 2, 1}}, Kind::Segment, LP, LP},
        {"all on one side", {Vec3{1, 1, 1}, Vec3{2, 1, 1}, Vec3{1, 2, 2}}, Kind::Disjoint, E, E},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TriTriResult r = triangle_plane_cut(c.t, kA);
        ASSERT_EQ(r.kind, c.kind);
        if (r.kind == Kind::Segment) {
            EXPECT_EQ(r.start.kind, c.first);
            EXPECT_EQ(r.end.kind, c.second);
        }
    }
    // The lone vertex is the one whose side differs; its edges give both crossings.
    const KernelTriangle t = {Vec3{1, 1, 1}, Vec3{2, 1, -1}, Vec3{1, 2, 1}};
    const TriTriResult r = triangle_plane_cut(t, kA);
    ASSERT_EQ(r.kind, Kind::Segment);
    EXPECT_EQ(r.start.payload_point(0), t[1]);
    EXPECT_EQ(r.start.payload_point(1), t[2]);
    EXPECT_EQ(r.end.payload_point(1), t[0]);
}

// A sliver whose f64 normal cancels to exactly zero although its corners are not collinear,
// against a triangle standing across it: the f64 direction of the pair is zero, which would
// make every end compare equal and return a point far outside the sliver.
TEST(TriTri, ParallelInFloatButCrossingKeepsTheSegment) {
    const double k30 = std::ldexp(1.0, 30), u = std::ldexp(1.0, -22);
    const KernelTriangle sliver = {Vec3{0, 0, 0}, Vec3{k30 + u, k30, 0}, Vec3{k30, k30 - u, 0}};
    const KernelTriangle wall = {Vec3{k30 / 2, -2 * k30, -1}, Vec3{k30 / 2, 2 * k30, -1}, Vec3{k30 / 2, 0, 1}};
    ASSERT_EQ(kernel::triangle_normal(sliver), (Vec3{0, 0, 0}));
    ASSERT_NE(kernel::dominant_axis(sliver), std::nullopt);  // exactly a triangle
    EXPECT_EQ(tritri_direction(sliver, wall), (Vec3{0, -1048576, 0}));

    const TriTriResult r = tritri_intersect(sliver, wall);
    ASSERT_EQ(r.kind, Kind::Segment);
    // Both ends are the sliver's own crossings of the wall's plane, the only part of the common
    // line inside the sliver.
    EXPECT_TRUE(edge_of(r.start, sliver));
    EXPECT_TRUE(edge_of(r.end, sliver));
    for (const KernelPoint* p : {&r.start, &r.end}) {
        EXPECT_EQ(side(*p, sliver), kernel::Sign::Zero);
        EXPECT_EQ(side(*p, wall), kernel::Sign::Zero);
        EXPECT_NEAR(position(*p)[1], k30 / 2, 1e-3);
    }
    EXPECT_EQ(kernel::cmp_along(r.start, r.end, tritri_direction(sliver, wall)), kernel::kLess);
}

kernel::RationalVec exact_normal(const KernelTriangle& t) {
    const kernel::RationalVec p0 = kernel::rational_coords(t[0]);
    const kernel::RationalVec u = kernel::rational_sub3(kernel::rational_coords(t[1]), p0);
    const kernel::RationalVec v = kernel::rational_sub3(kernel::rational_coords(t[2]), p0);
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// Sign of d . (na x nb) with the exact normals.
int alignment(const KernelTriangle& a, const KernelTriangle& b, const Vec3& d) {
    const kernel::RationalVec na = exact_normal(a), nb = exact_normal(b);
    const mpq_class dot = (na[1] * nb[2] - na[2] * nb[1]) * d[0] + (na[2] * nb[0] - na[0] * nb[2]) * d[1] +
                          (na[0] * nb[1] - na[1] * nb[0]) * d[2];
    return sgn(dot);
}

// Slivers and nearly parallel pairs over a wide range of magnitudes: the direction used to order
// the ends never lies across (or against) the exact common line.
TEST(TriTri, DirectionFollowsTheExactCommonLine) {
    std::mt19937_64 rng(20240611);
    int f64_wrong = 0;
    for (int i = 0; i < 4000; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(rng() % 40));
        const auto coord = [&] {
            return std::ldexp(std::round(std::ldexp(double(rng() >> 11) * 0x1p-53 * scale, 36)), -36);
        };
        const auto tiny = [&] {
            return std::ldexp(double(static_cast<int>(rng() % 7) - 3), -30 + static_cast<int>(rng() % 20));
        };
        KernelTriangle a;
        a[0] = {coord(), coord(), coord()};
        a[1] = {coord(), coord(), coord()};
        for (int k = 0; k < 3; ++k) a[2][k] = a[0][k] + (a[1][k] - a[0][k]) * 0.5 + tiny();  // a sliver
        KernelTriangle b = a;
        for (int k = 0; k < 3; ++k) b[rng() % 3][k] += tiny();
        const Vec3 d = tritri_direction(a, b);
        const bool parallel = alignment(a, b, {1, 0, 0}) == 0 && alignment(a, b, {0, 1, 0}) == 0 &&
                              alignment(a, b, {0, 0, 1}) == 0;
        if (parallel) {
            EXPECT_EQ(d, (Vec3{0, 0, 0}));
            continue;
        }
        ASSERT_EQ(alignment(a, b, d), 1) << "case " << i;
        const Vec3 na = kernel::triangle_normal(a), nb = kernel::triangle_normal(b);
        const Vec3 f = {na[1] * nb[2] - na[2] * nb[1], na[2] * nb[0] - na[0] * nb[2], na[0] * nb[1] - na[1] * nb[0]};
        if (alignment(a, b, f) != 1) ++f64_wrong;
    }
    // The inputs do reach pairs whose plain f64 direction is zero, across or reversed.
    EXPECT_GT(f64_wrong, 0);
}

}  // namespace
}  // namespace brisel::geometry::csg
