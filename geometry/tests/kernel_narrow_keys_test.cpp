// The 128-bit and fixed-product key paths and the approximate orientation filter against the
// wide key operations and an exact GMP evaluation, over tables that sit on the limits of the fit
// tests, collinear and coplanar grids, and interned points whose answers must stay uncounted.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/csg/point_interner.h"
#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/prepared_point.h"

namespace brisel::geometry::kernel {
namespace {

I512 wide_of(const mpz_class& v) {
    mpz_class m = abs(v);
    I512 r;
    mpz_export(r.limb.data(), nullptr, -1, sizeof(std::uint64_t), 0, 0, m.get_mpz_t());
    if (v < 0) wide_detail::negate_limbs<8>(r.limb);
    return r;
}

struct Field {
    mpz_class x, y, z, w;
};

ExactKey key_of(const Field& f) { return {wide_of(f.x), wide_of(f.y), wide_of(f.z), wide_of(f.w)}; }

mpz_class coord(const Field& f, int i) { return i == 0 ? f.x : (i == 1 ? f.y : f.z); }

Sign sign_of(const mpz_class& v) { return v < 0 ? Sign::Negative : (v > 0 ? Sign::Positive : Sign::Zero); }

Sign oracle_cmp(const Field& a, const Field& b) {
    for (int i = 0; i < 3; ++i) {
        const Sign s = sign_of(coord(a, i) * b.w - coord(b, i) * a.w);
        if (s != kEqual) return s;
    }
    return kEqual;
}

Sign oracle_orient(const Field& a, const Field& b, const Field& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const mpq_class au(coord(a, u), a.w), av(coord(a, v), a.w), bu(coord(b, u), b.w), bv(coord(b, v), b.w);
    const mpq_class cu(coord(c, u), c.w), cv(coord(c, v), c.w);
    const mpq_class det = (bu - au) * (cv - av) - (bv - av) * (cu - au);
    return det < 0 ? Sign::Negative : (det > 0 ? Sign::Positive : Sign::Zero);
}

mpz_class pow2(unsigned e) {
    mpz_class r = 1;
    r <<= e;
    return r;
}

// Magnitudes on both sides of each limit: 2^62 (small keys), 2^126 (narrow keys).
std::vector<mpz_class> edge_values() {
    std::vector<mpz_class> out = {0, 1, 3, 65536};
    for (unsigned e : {62u, 63u, 64u, 125u, 126u, 127u})
        for (int d : {-1, 0, 1}) out.push_back(pow2(e) + d);
    return out;
}

class NarrowKeys : public ::testing::Test {
protected:
    std::mt19937_64 rng{20261216};

    mpz_class pick(const std::vector<mpz_class>& values) {
        mpz_class v = values[rng() % values.size()];
        return (rng() & 1) ? mpz_class(-v) : v;
    }
    mpz_class positive_w() {
        static const std::vector<mpz_class> ws = {1, 1, 1048576, 3, pow2(62) - 1, pow2(62), pow2(126) - 1, pow2(126)};
        return ws[rng() % ws.size()];
    }
    // Half of the fields within the small range, with the weights of the two grids.
    Field edge_field() {
        if (rng() & 1) return {pick(edge_values()), pick(edge_values()), pick(edge_values()), positive_w()};
        const std::vector<mpz_class> small = {0, 1, 65536, pow2(62) - 1, pow2(61), static_cast<long>(rng() >> 24)};
        return {pick(small), pick(small), pick(small), (rng() & 1) ? mpz_class(1) : mpz_class(1048576)};
    }
};

TEST_F(NarrowKeys, FitTestsStopAtTheirLimits) {
    const auto small = [](const mpz_class& x, const mpz_class& w) { return bool(small_key(key_of({x, 0, 0, w}))); };
    EXPECT_TRUE(small(pow2(62) - 1, 1));
    EXPECT_TRUE(small(-(pow2(62) - 1), 1));
    EXPECT_FALSE(small(pow2(62), 1));
    EXPECT_FALSE(small(-pow2(62), 1));
    EXPECT_FALSE(small(5, pow2(62)));
    EXPECT_FALSE(small(5, 0));
    EXPECT_FALSE(small(5, -1));
    EXPECT_EQ(key_bits(key_of({pow2(126) - 1, 0, 0, 1})), 126);
    EXPECT_EQ(key_bits(key_of({-(pow2(126) - 1), 0, 0, 1})), 126);
    EXPECT_EQ(key_bits(key_of({0, 0, -pow2(126), 1})), 127);
    EXPECT_EQ(key_bits(key_of({0, 0, 0, pow2(126)})), 127);
    EXPECT_EQ(key_bits(key_of({0, 0, 0, 0})), 0);
}

// Every path that decides agrees with the wide operations and with GMP.
TEST_F(NarrowKeys, AgreeWithWideKeysAtTheEdges) {
    int small_orients = 0, narrow_orients = 0;
    for (int i = 0; i < 20000; ++i) {
        const Field fa = edge_field(), fb = edge_field(), fc = edge_field();
        const ExactKey a = key_of(fa), b = key_of(fb), c = key_of(fc);
        const std::uint8_t axis = static_cast<std::uint8_t>(rng() % 3);
        const std::string what = "case " + std::to_string(i);
        const Sign cmp = oracle_cmp(fa, fb), orient = oracle_orient(fa, fb, fc, axis);
        if (const MaybeSign s = cmp_exact_keys(a, b)) {
            ASSERT_EQ(*s, cmp) << what;
        }
        if (const MaybeSign s = orient2d_exact_keys(a, b, c, axis)) {
            ASSERT_EQ(*s, orient) << what;
        }
        const SmallKey sa = small_key(a), sb = small_key(b), sc = small_key(c);
        if (sa && sb) {
            ASSERT_EQ(cmp_small_keys(sa, sb), cmp) << what;
        }
        if (sa && sb && sc)
            if (const MaybeSign s = orient2d_small_keys(sa, sb, sc, axis)) {
                ASSERT_EQ(*s, orient) << what;
                ++small_orients;
            }
        const int bits = std::max(key_bits(a), std::max(key_bits(b), key_bits(c)));
        if (bits <= kNarrowKeyBits) {
            // The wide operations decide narrow keys, so the shortcut answers in their place.
            ASSERT_TRUE(cmp_exact_keys(a, b).has_value()) << what;
            ASSERT_TRUE(orient2d_exact_keys(a, b, c, axis).has_value()) << what;
            ASSERT_EQ(cmp_narrow_keys(a, b), cmp) << what;
            ASSERT_EQ(orient2d_narrow_keys(a, b, c, axis), orient) << what;
            ++narrow_orients;
        }
    }
    EXPECT_GT(small_orients, 100);
    EXPECT_GT(narrow_orients, 1000);
}

// Collinear points on lines through a lattice, each point with its own positive weight, large
// enough to need the wide products: every answer is Zero, and one unit off the line is not.
TEST_F(NarrowKeys, CollinearAndCoplanarGridsGiveZero) {
    for (int i = 0; i < 3000; ++i) {
        const std::uint8_t axis = static_cast<std::uint8_t>(rng() % 3);
        const int u = proj_u(axis), v = proj_v(axis);
        const mpz_class base = mpz_class(static_cast<long>(rng() % 1000000)) * pow2(static_cast<unsigned>(rng() % 40));
        const mpz_class du = static_cast<long>(rng() % 2001) - 1000, dv = static_cast<long>(rng() % 2001) - 1000;
        const auto make = [&](long t, const mpz_class& w, long off) {
            mpz_class c[3] = {static_cast<long>(rng() % 77), static_cast<long>(rng() % 77),
                              static_cast<long>(rng() % 77)};
            c[u] = (base + du * t) * w;
            c[v] = (base + dv * t + off) * w;
            return Field{c[0], c[1], c[2], w};
        };
        const mpz_class wa = (rng() & 1) ? mpz_class(1) : mpz_class(1048576), wb = static_cast<long>(1 + rng() % 1000);
        const Field fa = make(static_cast<long>(rng() % 50), wa, 0), fb = make(-7, wb, 0);
        const Field fc = make(static_cast<long>(rng() % 900) + 3, 1, (i % 3 == 0) ? 1 : 0);
        const ExactKey a = key_of(fa), b = key_of(fb), c = key_of(fc);
        const Sign expected = oracle_orient(fa, fb, fc, axis);
        if (i % 3 != 0) {
            ASSERT_EQ(expected, Sign::Zero);
        }
        ASSERT_EQ(orient2d_narrow_keys(a, b, c, axis), expected) << i;
        ASSERT_EQ(orient2d_exact_keys(a, b, c, axis), expected) << i;
        const SmallKey sa = small_key(a), sb = small_key(b), sc = small_key(c);
        if (sa && sb && sc)
            if (const MaybeSign s = orient2d_small_keys(sa, sb, sc, axis)) {
                ASSERT_EQ(*s, expected) << i;
            }
        // The same position under another weight is Equal.
        const Field same_point{fa.x * 5, fa.y * 5, fa.z * 5, fa.w * 5};
        ASSERT_EQ(cmp_narrow_keys(a, key_of(same_point)), kEqual) << i;
    }
}

// Small keys whose weights share no multiple below 2^62 take the general terms, here past 2^62
// and into the 256-bit products: on the line (equal products) and one unit of a weight off it,
// with coordinates of either sign, every order of the three gives the exact answer.
TEST_F(NarrowKeys, SmallKeysOfUnlikeWeightsKeepTheExactSign) {
    const auto weight = [&]() { return mpz_class(static_cast<unsigned long>((rng() >> 24) | (1ul << 30)) | 1ul); };
    int on_line = 0, off_line = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::uint8_t axis = static_cast<std::uint8_t>(rng() % 3);
        const int u = proj_u(axis), v = proj_v(axis);
        const long base_u = static_cast<long>(rng() % 2000001) - 1000000,
                   base_v = static_cast<long>(rng() % 2000001) - 1000000;
        const long du = static_cast<long>(rng() % 2001) - 1000, dv = static_cast<long>(rng() % 2001) - 1000;
        const auto make = [&](long t, const mpz_class& w, long off) {
            mpz_class c[3] = {static_cast<long>(rng() % 99) - 49, static_cast<long>(rng() % 99) - 49,
                              static_cast<long>(rng() % 99) - 49};
            c[u] = (base_u + du * t) * w;
            c[v] = (base_v + dv * t) * w + off;
            return Field{c[0], c[1], c[2], w};
        };
        const long off = (i % 3 == 0) ? ((rng() & 1) ? 1 : -1) : 0;
        const Field f[3] = {make(static_cast<long>(rng() % 50), weight(), 0),
                            make(-static_cast<long>(rng() % 50) - 1, weight(), 0),
                            make(static_cast<long>(rng() % 900) + 60, weight(), off)};
        SmallKey k[3];
        for (int j = 0; j < 3; ++j) {
            k[j] = small_key(key_of(f[j]));
            ASSERT_TRUE(k[j]) << i;
        }
        const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
        for (const auto& o : orders) {
            const Sign expected = oracle_orient(f[o[0]], f[o[1]], f[o[2]], axis);
            ASSERT_EQ(orient2d_small_keys(k[o[0]], k[o[1]], k[o[2]], axis), expected) << i;
        }
        (off == 0 ? on_line : off_line) += 1;
        if (off == 0) {
            ASSERT_EQ(oracle_orient(f[0], f[1], f[2], axis), Sign::Zero) << i;
        }
    }
    EXPECT_GT(on_line, 1000);
    EXPECT_GT(off_line, 500);
}

// Weights of 60 to 100 bits put the terms of the orientation past 128 bits, into the 512-bit
// products: exactly collinear points, and points one unit of their own weight off the line (a
// cancellation of some 2^-200), get the exact answer in every order.
TEST_F(NarrowKeys, WideTermsNearlyCollinearKeepTheExactSign) {
    const auto odd_weight = [&]() -> mpz_class {  // 60 to 100 bits
        const mpz_class high = static_cast<unsigned long>(rng() >> 4) | (1ul << 59);
        return high * pow2(static_cast<unsigned>(rng() % 41)) + 1;
    };
    int off_line = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::uint8_t axis = static_cast<std::uint8_t>(rng() % 3);
        const int u = proj_u(axis), v = proj_v(axis);
        const long base_u = static_cast<long>(rng() % 4000000), base_v = static_cast<long>(rng() % 4000000);
        const long du = static_cast<long>(rng() % 2001) - 1000, dv = static_cast<long>(rng() % 2001) - 1000;
        const auto make = [&](long t, const mpz_class& w, long off) {
            mpz_class c[3] = {static_cast<long>(rng() % 99), static_cast<long>(rng() % 99),
                              static_cast<long>(rng() % 99)};
            c[u] = (base_u + du * t) * w;
            c[v] = (base_v + dv * t) * w + off;
            return Field{c[0], c[1], c[2], w};
        };
        const long off = (i % 4 == 0) ? ((rng() & 1) ? 1 : -1) : 0;
        const Field fa = make(static_cast<long>(rng() % 50), odd_weight(), 0);
        const Field fb = make(-static_cast<long>(rng() % 50) - 1, odd_weight(), 0);
        const Field fc = make(static_cast<long>(rng() % 900) + 60, odd_weight(), off);
        const ExactKey a = key_of(fa), b = key_of(fb), c = key_of(fc);
        ASSERT_TRUE(is_narrow_key(a) && is_narrow_key(b) && is_narrow_key(c)) << i;
        const Sign expected = oracle_orient(fa, fb, fc, axis);
        if (off == 0) {
            ASSERT_EQ(expected, Sign::Zero) << i;
        } else if (expected != Sign::Zero) {
            ++off_line;
        }
        // Every order of the three points, which moves the cancellation between the terms.
        ASSERT_EQ(orient2d_narrow_keys(a, b, c, axis), expected) << i;
        ASSERT_EQ(orient2d_narrow_keys(b, c, a, axis), expected) << i;
        ASSERT_EQ(orient2d_narrow_keys(c, b, a, axis), opposite(expected)) << i;
    }
    EXPECT_GT(off_line, 900);
}

// The approximate filter never contradicts the exact sign: near-degenerate triples just off a
// line, their approximations moved by up to four units in the last place.
TEST_F(NarrowKeys, ApproximateOrientationNeverLies) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int decided = 0;
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(rng() % 60) - 20);
        Vec3 a = {unit(rng) * scale, unit(rng) * scale, unit(rng) * scale};
        Vec3 b = {unit(rng) * scale, unit(rng) * scale, unit(rng) * scale};
        const double t = unit(rng);
        Vec3 c;
        for (int k = 0; k < 3; ++k) c[k] = a[k] + t * (b[k] - a[k]);
        // Nudge c by a few ulps, or by a larger step, away from the line.
        const int steps = static_cast<int>(rng() % 8);
        for (int s = 0; s < steps; ++s) {
            double& x = c[rng() % 3];
            x = std::nextafter(x, (rng() & 1) ? 1e300 : -1e300);
        }
        if (i % 5 == 0) c[rng() % 3] += scale * 1e-9;
        const std::uint8_t axis = static_cast<std::uint8_t>(rng() % 3);
        const Sign exact = orient2d(KernelPoint::Explicit(a), KernelPoint::Explicit(b), KernelPoint::Explicit(c), axis);
        // Approximations within four ulps of the exact points.
        const auto blur = [&](Vec3 p) {
            for (double& x : p)
                for (int s = static_cast<int>(rng() % 5); s > 0; --s)
                    x = std::nextafter(x, (rng() & 1) ? 1e300 : -1e300);
            return p;
        };
        if (const MaybeSign s = orient2d_approx(blur(a), blur(b), blur(c), axis)) {
            ASSERT_EQ(*s, exact) << i;
            ++decided;
        }
    }
    EXPECT_GT(decided, 1000);
    const double nan = std::nan("");
    EXPECT_FALSE(orient2d_approx({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2).has_value());
    EXPECT_FALSE(orient2d_approx({0x1p500, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2).has_value());
    EXPECT_EQ(orient2d_approx({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2), Sign::Positive);
}

// The interner's rungs as they stood before the key shortcuts: interval forms, keys, then the
// counted ladder on the points.
Sign ladder_compare(const csg::PointInterner& in, csg::PointId a, csg::PointId b) {
    const KernelPoint &pa = in.point(a), &pb = in.point(b);
    if (pa.is_explicit() && pb.is_explicit()) return cmp_xyz(pa, pb);
    if (const MaybeSign s = interval_cmp_ipoints(in.interval(a), in.interval(b))) return *s;
    if (in.key(a) && in.key(b))
        if (const MaybeSign s = cmp_exact_keys(*in.key(a), *in.key(b))) return *s;
    return cmp_xyz(pa, pb);
}

Sign ladder_orient(const csg::PointInterner& in, csg::PointId a, csg::PointId b, csg::PointId c, std::uint8_t axis) {
    const KernelPoint &pa = in.point(a), &pb = in.point(b), &pc = in.point(c);
    if (pa.is_explicit() && pb.is_explicit() && pc.is_explicit()) return orient2d(pa, pb, pc, axis);
    if (const MaybeSign s = interval_orient2d_ipoints(in.interval(a), in.interval(b), in.interval(c), axis)) return *s;
    if (in.key(a) && in.key(b) && in.key(c))
        if (const MaybeSign s = orient2d_exact_keys(*in.key(a), *in.key(b), *in.key(c), axis)) return *s;
    return orient2d_any(pa, pb, pc, axis);
}

// Interned grid points and crossing points, on and off the grid: the interner answers and
// charges the budget as those rungs do.
TEST(NarrowKeysInterner, AnswersAndCountsAsTheLadder) {
    csg::PointInterner interner;
    std::vector<KernelPoint> points;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) points.push_back(KernelPoint::Explicit(0.25 * i, 0.5 * j, 1.0));
    // Vertical lines through the grid meeting the plane z = 1, and slanted ones meeting it off
    // the grid.
    for (int i = 0; i < 4; ++i) {
        const Vec3 a = {0, 0, 1}, b = {1, 0, 1}, c = {0, 1, 1};
        points.push_back(KernelPoint::LinePlane({0.25 * i, 0.5, -2}, {0.25 * i, 0.5, 3}, a, b, c));
        points.push_back(KernelPoint::LinePlane({0.1 * i, 0.3, -2}, {0.7, 0.2 * i, 3}, a, b, c));
    }
    std::vector<csg::PointId> ids;
    for (const KernelPoint& p : points) ids.push_back(interner.intern(p));
    std::uint64_t& work = csg::csg_budget().op_work;
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = 0; j < ids.size(); ++j) {
            ASSERT_EQ(interner.compare(ids[i], ids[j]), cmp_xyz(points[i], points[j])) << i << " " << j;
            const std::uint64_t w0 = work;
            const Sign by_ladder = ladder_compare(interner, ids[i], ids[j]);
            const std::uint64_t w1 = work;
            ASSERT_EQ(interner.compare(ids[i], ids[j]), by_ladder) << i << " " << j;
            ASSERT_EQ(work - w1, w1 - w0) << i << " " << j;
            for (std::size_t k = 0; k < ids.size(); ++k)
                for (std::uint8_t axis = 0; axis < 3; ++axis) {
                    ASSERT_EQ(interner.orient2d(ids[i], ids[j], ids[k], axis),
                              orient2d_any(points[i], points[j], points[k], axis));
                    const std::uint64_t o0 = work;
                    const Sign expected = ladder_orient(interner, ids[i], ids[j], ids[k], axis);
                    const std::uint64_t o1 = work;
                    ASSERT_EQ(interner.orient2d(ids[i], ids[j], ids[k], axis), expected) << i << " " << j << " " << k;
                    ASSERT_EQ(work - o1, o1 - o0) << i << " " << j << " " << k;
                }
        }
}

// The narrow stage's LinePlane form is the wide stage's, limb for limb, on both sides of the
// step size below which it is made in 128-bit integers.
TEST_F(NarrowKeys, LinePlaneFormMatchesTheWideStage) {
    const double big = std::ldexp(1.0, 40 - 16);  // 2^40 on the 2^-16 grid
    const double steps[] = {0.5, 3.25, big - 0x1p-16, big, big + 0x1p-16, 3 * big};
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        const auto coord = [&] {
            const double s = steps[rng() % 6];
            return std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000), -16) +
                   ((rng() & 1) ? s : -s) * static_cast<double>(rng() % 2);
        };
        const auto point = [&] { return Vec3{coord(), coord(), coord()}; };
        const KernelPoint p = KernelPoint::LinePlane(point(), point(), point(), point(), point());
        const auto narrow = Stage1::fixed_lambda_of(p);
        const auto wide = Stage2::fixed_lambda_of(p);
        ASSERT_TRUE(wide.has_value());
        if (!narrow) continue;
        const auto same = [](const I256& a, const I512& b) {
            const std::uint64_t ext = a.is_negative() ? ~std::uint64_t{0} : 0;
            for (int k = 0; k < 8; ++k)
                if (b.limb[k] != (k < 4 ? a.limb[k] : ext)) return false;
            return true;
        };
        ASSERT_TRUE(same(narrow->x, wide->x) && same(narrow->y, wide->y) && same(narrow->z, wide->z) &&
                    same(narrow->w, wide->w))
            << i;
        ++compared;
    }
    EXPECT_GT(compared, 2000);
}

// Segment ends as the arrangement prepares them: grid corners, crossings on and off the grid,
// corners on the fine grid. orient2d_edge answers and counts as the interval test of the edge
// followed by orient2d_after_filter, also once the keys are made and Zero is answered first.
TEST(NarrowKeysPrepared, EdgeOrientationAnswersAndCountsAsBefore) {
    std::vector<KernelPoint> points;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) points.push_back(KernelPoint::Explicit(0.5 * i, 0.5 * j, 2.0));
    points.push_back(KernelPoint::Explicit(0x1p-20, 0.75, 2.0));
    const Vec3 a = {0, 0, 2}, b = {1, 0, 2}, c = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        points.push_back(KernelPoint::LinePlane({0.5 * i, 0.25, -2}, {0.5 * i, 0.25, 3}, a, b, c));
        points.push_back(KernelPoint::LinePlane({0.5 * i, -1, 1}, {0.5 * i, 3, 3}, a, b, c));
        points.push_back(KernelPoint::LinePlane({0.1 * i, 0.3, -2}, {0.7, 0.2 * i, 3}, a, b, c));
    }
    std::vector<PreparedPoint> fresh, reused;
    for (const KernelPoint& p : points) {
        fresh.emplace_back(p);
        reused.emplace_back(p);
    }
    std::uint64_t& work = csg::csg_budget().op_work;
    int zeros = 0;
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < points.size(); ++i)
            for (std::size_t j = 0; j < points.size(); ++j)
                for (std::size_t k = 0; k < points.size(); ++k)
                    for (std::uint8_t axis = 0; axis < 3; ++axis) {
                        const std::string what = std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(k);
                        const PreparedPoint pa(points[i]), pb(points[j]), pc(points[k]);
                        const IntervalEdge edge = interval_edge(pa.interval(), pb.interval(), axis);
                        const std::uint64_t w0 = work;
                        MaybeSign expected = interval_orient2d_edge(edge, pc.interval());
                        if (!expected) expected = orient2d_after_filter(pa, pb, pc, axis);
                        const std::uint64_t w1 = work;
                        const IntervalEdge e2 = interval_edge(reused[i].interval(), reused[j].interval(), axis);
                        ASSERT_EQ(orient2d_edge(e2, reused[i], reused[j], reused[k], axis), *expected) << what;
                        const std::uint64_t w2 = work;
                        ASSERT_EQ(w2 - w1, w1 - w0) << what;
                        ASSERT_EQ(*expected, orient2d_any(points[i], points[j], points[k], axis)) << what;
                        if (*expected == Sign::Zero) ++zeros;
                    }
    EXPECT_GT(zeros, 1000);
}

}  // namespace
}  // namespace brisel::geometry::kernel
