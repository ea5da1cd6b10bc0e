// Random polygons with holes through the ear clipper and the constrained Delaunay path: indices
// in range, every triangle counter-clockwise, area = outer minus holes, repeatable output.
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "geometry/cdt/cdt.h"
#include "geometry/kernel/robust.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {
namespace {

struct RandomPolygon {
    Ring2 outer;
    std::vector<Ring2> holes;
    double area = 0.0;  // outer minus holes
};

double ring_area(const Ring2& r) {
    double a = 0.0;
    for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) a += (r[j].x * r[i].y - r[i].x * r[j].y) / 2.0;
    return a;
}

// A star-shaped ring around c with radii in [r_min, r_max], randomly wound.
Ring2 star(std::mt19937_64& rng, Point2 c, double r_min, double r_max, int n) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(2.0 * M_PI * (i + 0.1 + 0.8 * unit(rng)) / n);
    Ring2 ring;
    for (double a : angles) {
        const double r = r_min + (r_max - r_min) * unit(rng);
        ring.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    if (unit(rng) < 0.5) std::reverse(ring.begin(), ring.end());
    return ring;
}

RandomPolygon make_polygon(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> count(3, 40);
    RandomPolygon p;
    p.outer = star(rng, {0, 0}, 6.0, 10.0, count(rng));
    p.area = std::fabs(ring_area(p.outer));
    // Holes: small stars within radius 2.5, not overlapping. With 8 or more outer points the
    // angular gaps stay under 81 degrees, so the outer ring contains the disk of radius
    // 6 cos(40.5 degrees) > 4.5 and every hole lies inside it.
    std::vector<std::pair<Point2, double>> placed;
    const int wanted = p.outer.size() >= 8 ? std::uniform_int_distribution<int>(0, 4)(rng) : 0;
    for (int attempt = 0; attempt < 40 && static_cast<int>(placed.size()) < wanted; ++attempt) {
        const double rad = 0.2 + 0.5 * unit(rng);
        const double a = 2.0 * M_PI * unit(rng), d = (2.5 - rad) * unit(rng);
        const Point2 c{d * std::cos(a), d * std::sin(a)};
        bool clear = true;
        for (const auto& [q, r] : placed) clear = clear && std::hypot(c.x - q.x, c.y - q.y) > rad + r + 0.05;
        if (!clear) continue;
        placed.emplace_back(c, rad);
        p.holes.push_back(star(rng, c, 0.5 * rad, rad, std::uniform_int_distribution<int>(3, 12)(rng)));
        p.area -= std::fabs(ring_area(p.holes.back()));
    }
    return p;
}

void check(const std::vector<Point2>& pts, const std::vector<std::uint64_t>& idx, double expected_area, bool strict,
           const char* what, int round) {
    ASSERT_EQ(idx.size() % 3, 0u) << what << " round " << round;
    double area = 0.0;
    for (std::size_t t = 0; t < idx.size(); t += 3) {
        for (int k = 0; k < 3; ++k) ASSERT_LT(idx[t + k], pts.size()) << what << " round " << round;
        const Point2 &a = pts[idx[t]], &b = pts[idx[t + 1]], &c = pts[idx[t + 2]];
        const int o = orient2d(a, b, c);
        if (strict) {
            ASSERT_GT(o, 0) << what << " round " << round << " triangle " << t / 3;
        } else {
            ASSERT_GE(o, 0) << what << " round " << round << " triangle " << t / 3;
        }
        area += ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2.0;
    }
    EXPECT_NEAR(area, expected_area, 1e-9 * expected_area) << what << " round " << round;
}

TEST(TriangulationProperty, RandomPolygonsWithHoles) {
    std::mt19937_64 rng(20261215);
    for (int round = 0; round < 300; ++round) {
        const RandomPolygon poly = make_polygon(rng);
        std::vector<double> coords;
        std::vector<std::size_t> starts;
        std::vector<Point2> pts = poly.outer;
        for (const Ring2& h : poly.holes) pts.insert(pts.end(), h.begin(), h.end());
        std::size_t at = poly.outer.size();
        for (const Ring2& h : poly.holes) {
            starts.push_back(at);
            at += h.size();
        }
        for (const Point2& p : pts) {
            coords.push_back(p.x);
            coords.push_back(p.y);
        }
        auto ear = triangulate_flat(coords, starts, 2);
        ASSERT_TRUE(ear) << "round " << round;
        check(pts, *ear, poly.area, true, "ear clipping", round);
        auto again = triangulate_flat(coords, starts, 2);
        EXPECT_EQ(*ear, *again);

        auto robust = triangulate_polygon_robust(poly.outer, poly.holes);
        ASSERT_TRUE(robust) << "round " << round;
        check(robust->points, robust->indices, poly.area, false, "robust", round);
        auto robust2 = triangulate_polygon_robust(poly.outer, poly.holes);
        EXPECT_EQ(*robust, *robust2);

        auto cdt = cdt_triangulate(poly.outer, poly.holes);
        ASSERT_TRUE(cdt) << "round " << round;
        check(cdt->points, cdt->indices, poly.area, false, "cdt", round);
    }
}

// Points on a line, nudged by a few ulps: the filtered predicates must agree with exact
// arithmetic where the plain formula cannot decide.
TEST(RobustPredicates, AgreeWithExactArithmeticNearDegeneracy) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int decided_by_sign = 0;
    for (int i = 0; i < 20000; ++i) {
        const double s = std::ldexp(1.0, static_cast<int>(rng() % 200) - 100);
        const Point2 a{unit(rng) * s, unit(rng) * s};
        const Point2 b{unit(rng) * s, unit(rng) * s};
        const double t = unit(rng);
        Point2 c{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        for (int k = 0; k < static_cast<int>(rng() % 3); ++k) c.x = std::nextafter(c.x, 1e300);
        const int o = orient2d(a, b, c);
        ASSERT_EQ(o, orient2d_exact(a, b, c));
        decided_by_sign += o != 0;
        // A fourth point on (or next to) the circle through three points of the unit circle.
        const double ang = M_PI * unit(rng);
        Point2 d{s * std::cos(ang), s * std::sin(ang)};
        if (rng() % 2) d.y = std::nextafter(d.y, 0.0);
        const Point2 p{s, 0.0}, q{0.0, s}, r{-s, 0.0};
        ASSERT_EQ(incircle(p, q, r, d), incircle_exact(p, q, r, d));
    }
    EXPECT_GT(decided_by_sign, 0);
    // Extreme magnitudes go through the exact path without overflow.
    EXPECT_EQ(orient2d({-1e308, -1e308}, {1e308, 1e308}, {1e308, -1e308}), -1);
    EXPECT_EQ(orient2d({0, 0}, {1e-320, 0}, {0, 1e-320}), 1);
    EXPECT_EQ(incircle({1e-310, 0}, {0, 1e-310}, {-1e-310, 0}, {0, 0}), 1);
}

// The exact orientation against rationals: collinear grid points at mixed magnitudes (the
// 128-bit road), some nudged off the line, and spreads too wide for it (GMP).
TEST(RobustPredicates, ExactOrientAgreesWithRationals) {
    const auto reference = [](const Point2& a, const Point2& b, const Point2& c) {
        return sgn((mpq_class(b.x) - a.x) * (mpq_class(c.y) - a.y) - (mpq_class(b.y) - a.y) * (mpq_class(c.x) - a.x));
    };
    std::mt19937_64 rng(13);
    int zero = 0, nonzero = 0;
    for (int i = 0; i < 20000; ++i) {
        const double unit = std::ldexp(1.0, static_cast<int>(rng() % 160) - 80);
        const auto at = [&](int range) {
            return static_cast<double>(static_cast<int>(rng() % (2 * range + 1)) - range);
        };
        const Point2 a{at(1000) * unit, at(1000) * unit};
        const double dx = at(1000) * unit, dy = at(1000) * unit;
        const double k = rng() % 4 == 0 ? std::ldexp(1.0, static_cast<int>(rng() % 300)) : at(50);
        Point2 b{a.x + dx, a.y + dy}, c{a.x + k * dx, a.y + k * dy};
        if (rng() % 3 == 0) c.y = std::nextafter(c.y, rng() % 2 ? 1e300 : -1e300);
        if (rng() % 5 == 0) b = {0.0, at(3) * unit};
        const int expected = reference(a, b, c);
        ASSERT_EQ(orient2d_exact(a, b, c), expected) << i;
        ASSERT_EQ(orient2d(a, b, c), expected) << i;
        ASSERT_EQ(orient2d_exact(b, a, c), -expected) << i;
        (expected == 0 ? zero : nonzero)++;
    }
    EXPECT_GT(zero, 0);
    EXPECT_GT(nonzero, 0);
}

using V3 = std::array<double, 3>;

int rational_orient3d(const V3& a, const V3& b, const V3& c, const V3& d) {
    mpq_class r[3][3];
    const V3* rows[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[i][k] = mpq_class((*rows[i])[k]) - mpq_class(d[k]);
    const mpq_class det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                          r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                          r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    return sgn(det);
}

// orient3d against rationals where its floating filter must step aside: differences so small or
// so large that the products of three would underflow or overflow, on both sides of the range the
// filter accepts.
TEST(RobustPredicates, Orient3dAtTheEdgesOfTheFilterRange) {
    using V = V3;
    const auto reference = rational_orient3d;
    std::mt19937_64 rng(17);
    for (const int e : {-700, -540, -330, -321, -319, -300, 0, 300, 319, 321, 330, 340}) {
        const double unit = std::ldexp(1.0, e);
        for (int i = 0; i < 200; ++i) {
            const auto at = [&] { return static_cast<double>(static_cast<int>(rng() % 2001) - 1000) * unit; };
            const V d = {at(), at(), at()};
            V a = {at(), at(), at()}, b = {at(), at(), at()}, c = {at(), at(), at()};
            if (i % 3 == 0) c = {a[0] + b[0] - d[0], a[1] + b[1] - d[1], a[2] + b[2] - d[2]};  // coplanar
            ASSERT_EQ(orient3d(a, b, c, d), reference(a, b, c, d)) << e << " " << i;
        }
    }
}

// orient3d against rationals on the grids the cuts use: host corners on 2^-16, corners snapped
// onto a host face on 2^-36 (exactly on its plane), some a grid step or an ulp off it, far from
// the origin and at spreads too wide for 128-bit minors.
TEST(RobustPredicates, Orient3dOnTheMeshGridAgreesWithRationals) {
    std::mt19937_64 rng(19);
    const auto at = [&](int range, int exponent) {
        return std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng() % (2 * range + 1)) - range), exponent);
    };
    int zero = 0, nonzero = 0;
    for (int i = 0; i < 20000; ++i) {
        const double far = i % 4 == 0 ? std::ldexp(static_cast<double>(rng() % 4096), 8) : 0.0;
        const V3 a = {far + at(1 << 20, -16), at(1 << 20, -16), at(1 << 12, -16)};
        const V3 e1 = {at(1 << 20, -16), at(1 << 20, -16), at(1 << 12, -16)};
        const V3 e2 = {at(1 << 20, -16), at(1 << 20, -16), at(1 << 12, -16)};
        const V3 b = {a[0] + e1[0], a[1] + e1[1], a[2] + e1[2]}, c = {a[0] + e2[0], a[1] + e2[1], a[2] + e2[2]};
        // a + (s e1 + t e2) / 2^20: on the plane, on the 2^-36 grid.
        const double s = at(1 << 22, 0), t = at(1 << 22, 0);
        V3 d;
        for (int k = 0; k < 3; ++k) d[k] = a[k] + std::ldexp(s * e1[k] + t * e2[k], -20);
        switch (rng() % 5) {
            case 0: d[2] += std::ldexp(1.0, -36); break;
            case 1: d[1] = std::nextafter(d[1], rng() % 2 ? 1e300 : -1e300); break;
            case 2: d[0] += std::ldexp(1.0, static_cast<int>(rng() % 200)); break;  // too wide a spread
            default: break;
        }
        const int expected = rational_orient3d(a, b, c, d);
        ASSERT_EQ(orient3d(a, b, c, d), expected) << i;
        ASSERT_EQ(orient3d(b, a, c, d), -expected) << i;
        ASSERT_EQ(orient3d(b, a, d, c), expected) << i;  // an even permutation
        (expected == 0 ? zero : nonzero)++;
    }
    EXPECT_GT(zero, 1000);
    EXPECT_GT(nonzero, 1000);
}

// The exact incircle against rationals: cocircular grids (rectangles, as facets give them) at
// mixed magnitudes, points nudged off the circle, and exponent spreads too wide for fixed-width
// integers, which take the arbitrary-precision road.
TEST(RobustPredicates, ExactInCircleAgreesWithRationals) {
    const auto reference = [](const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
        const mpq_class adx = mpq_class(a.x) - d.x, ady = mpq_class(a.y) - d.y;
        const mpq_class bdx = mpq_class(b.x) - d.x, bdy = mpq_class(b.y) - d.y;
        const mpq_class cdx = mpq_class(c.x) - d.x, cdy = mpq_class(c.y) - d.y;
        const mpq_class det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                              (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                              (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
        return sgn(det);
    };
    std::mt19937_64 rng(11);
    int zero = 0, nonzero = 0;
    for (int i = 0; i < 20000; ++i) {
        const int e = static_cast<int>(rng() % 160) - 80;
        const double unit = std::ldexp(1.0, e);
        const double x0 = static_cast<double>(static_cast<int>(rng() % 2001) - 1000) * unit;
        const double y0 = static_cast<double>(static_cast<int>(rng() % 2001) - 1000) * unit;
        // The far corner at another magnitude now and then: wide spreads go to GMP.
        const double scale = rng() % 4 == 0 ? std::ldexp(1.0, static_cast<int>(rng() % 300)) : 1.0;
        const double w = static_cast<double>(1 + rng() % 1000) * unit * scale;
        const double h = static_cast<double>(1 + rng() % 1000) * unit;
        const Point2 a{x0, y0}, b{x0 + w, y0}, c{x0 + w, y0 + h};
        Point2 d{x0, y0 + h};
        if (rng() % 3 == 0) d.x = std::nextafter(d.x, rng() % 2 ? 1e300 : -1e300);
        if (rng() % 5 == 0) d = {0.0, 0.0};
        const int expected = reference(a, b, c, d);
        ASSERT_EQ(incircle_exact(a, b, c, d), expected) << i;
        ASSERT_EQ(incircle(a, b, c, d), expected) << i;
        ASSERT_EQ(incircle_exact(b, a, c, d), -expected) << i;
        (expected == 0 ? zero : nonzero)++;
    }
    // Corners in decimal millimetres at building scale, as models give them: the differences are
    // exact or round, with full mantissas at spread-out exponents.
    for (int i = 0; i < 20000; ++i) {
        const auto mm = [&](int range) {
            return static_cast<double>(static_cast<int>(rng() % (2 * range + 1)) - range) * 0.001;
        };
        const double x0 = mm(40000), y0 = mm(40000);
        const double x1 = x0 + (rng() % 2 ? mm(3000) : std::ldexp(mm(3000), -20)), y1 = y0 + mm(3000);
        const Point2 a{x0, y0}, b{x1, y0}, c{x1, y1};
        Point2 d{x0, y1};
        if (rng() % 3 == 0) d.y = std::nextafter(d.y, rng() % 2 ? 1e300 : -1e300);
        if (rng() % 4 == 0) d = {mm(40000), mm(40000)};
        const int expected = reference(a, b, c, d);
        ASSERT_EQ(incircle_exact(a, b, c, d), expected) << i;
        ASSERT_EQ(incircle_exact(c, a, b, d), expected) << i;
        ASSERT_EQ(incircle(b, a, c, d), -expected) << i;
        (expected == 0 ? zero : nonzero)++;
    }
    EXPECT_GT(zero, 0);
    EXPECT_GT(nonzero, 0);
}

}  // namespace
}  // namespace brisel::geometry
