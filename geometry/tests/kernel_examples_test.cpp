// Worked examples of the exact predicate layers, one table per layer.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"

namespace brisel::geometry::kernel {
namespace {

// Pins the exact predicates layer by layer with inputs small enough to work out by hand: rational
// reference, interval filter, fixed-width stages, exact keys, then the entry points that combine
// them. A few shared points (a crossing, its swapped twin, a line parallel to its plane, a
// three-plane corner) run through the layers, so one position can be followed from its homogeneous
// form to its final sign. Wide integers are turned into GMP integers before they are compared with
// expected values. The fixed stages answer with an empty optional when they decline, and the
// tables check where that happens as well as the signs. The entry point tests also read and write
// the shared budget counters, so probes must be built before the calls they measure.
template <int N>
mpz_class big(const WideInt<N>& v) {
    mpz_class m = 0;
    // The top limb goes in first, so each pass shifts what is already there up by 64 bits before
    // adding the next limb.
    for (int i = N - 1; i >= 0; --i) {
        m <<= 64;
        m += mpz_class(std::to_string(v.limb[i]));
    }
    // The limbs were summed as unsigned, so a negative two's complement value comes out 2^(64N)
    // too large. With N = 4, minus one reads as 2^256 - 1, and taking 2^256 away gives -1.
    if (v.is_negative()) m -= mpz_class(1) << (64 * N);
    return m;
}
// Exact for exponents far beyond a double's 53 bits or a 64-bit integer, which the expected forms
// below need. The exponent must not be negative.
mpz_class p2(int e) { return mpz_class(1) << e; }

// Compares the four fields themselves, not the position they stand for: a form scaled or negated
// as a whole names the same point but fails here. Use it where the sign and the common factor of a
// stage's result matter.
template <int N>
void expect_point(const std::optional<HomogeneousPoint<N>>& h, const mpz_class& x, const mpz_class& y,
                  const mpz_class& zz, const mpz_class& w) {
    // A failed ASSERT leaves this helper only, so an empty optional is never dereferenced, while
    // the calling test goes on to its next line.
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(big(h->x), x);
    EXPECT_EQ(big(h->y), y);
    EXPECT_EQ(big(h->z), zz);
    EXPECT_EQ(big(h->w), w);
}

const Vec3 kPlaneA = {0, 0, 1}, kPlaneB = {1, 0, 1}, kPlaneC = {0, 1, 1};  // the plane z = 1
// The line x = 0.5, y = 0.25 meeting z = 1, and the same with its two points swapped.
const KernelPoint kCross = KernelPoint::LinePlane({0.5, 0.25, -1}, {0.5, 0.25, 2}, kPlaneA, kPlaneB, kPlaneC);
// Reversing the line's direction negates its weight and with it all four homogeneous fields, while
// the position stays (0.5, 0.25, 1). Predicates that forget the sign of w give different answers
// for this point and kCross.
const KernelPoint kCrossSwapped = KernelPoint::LinePlane({0.5, 0.25, 2}, {0.5, 0.25, -1}, kPlaneA, kPlaneB, kPlaneC);
// The line runs along the x axis and the plane is z = 1, so they never meet and w is 0. This is
// the standard point without a position in the tests below.
const KernelPoint kParallel = KernelPoint::LinePlane({0, 0, 0}, {1, 0, 0}, kPlaneA, kPlaneB, kPlaneC);
// The planes x = 1, y = 2 and z = 3, which meet at (1, 2, 3).
const KernelPoint kPlanes123 = KernelPoint::ThreePlanes({1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 2, 1},
                                                        {1, 2, 0}, {0, 0, 3}, {1, 0, 3}, {0, 1, 3});

TEST(KernelSign, OppositeAndProjectionTables) {
    EXPECT_EQ(opposite(Sign::Zero), Sign::Zero);
    // Applying opposite twice must give back each of the three signs, since callers undo a swap of
    // arguments this way.
    for (Sign s : {Sign::Negative, Sign::Zero, Sign::Positive}) {
        EXPECT_EQ(opposite(opposite(s)), s);
    }
    EXPECT_EQ(opposite(Sign::Negative), Sign::Positive);
    // Axis 1 keeps (x, z) in that order: counter-clockwise in the (x, z) plane is Positive.
    EXPECT_EQ(
        orient2d(KernelPoint::Explicit(0, 0, 0), KernelPoint::Explicit(1, 0, 0), KernelPoint::Explicit(0, 0, 1), 1),
        Sign::Positive);
    EXPECT_EQ(
        orient2d(KernelPoint::Explicit(0, 0, 0), KernelPoint::Explicit(1, 0, 0), KernelPoint::Explicit(0, 1, 0), 2),
        Sign::Positive);
    // Fixes the handedness of orient3d: a, b, c run counter-clockwise seen from above, and a
    // fourth point above them, here (0, 0, 1), gives Negative. Swapping two points flips the sign.
    EXPECT_EQ(orient3d(KernelPoint::Explicit(0, 0, 0), KernelPoint::Explicit(1, 0, 0), KernelPoint::Explicit(0, 1, 0),
                       KernelPoint::Explicit(0, 0, 1)),
              Sign::Negative);
}

TEST(KernelRational, WorkedExamples) {
    // The direction is (0, 0, 2) and the plane's normal (0, 0, 1), so w is their product, 2. The
    // numerators (0, 0, 2) divided by it give (0, 0, 1). No grid scaling enters at this layer.
    const KernelPoint seg = KernelPoint::LinePlane({0, 0, 0}, {0, 0, 2}, kPlaneA, kPlaneB, kPlaneC);
    const HomogeneousRational h = lambda_of(seg);
    EXPECT_EQ(h.w, 2);
    EXPECT_EQ(h.x, 0);
    EXPECT_EQ(h.y, 0);
    EXPECT_EQ(h.z, 2);
    const RationalVec p = rational_point(seg);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 1);
    // With axis 2 dropped the points are (0, 0), (1, 0), (0, 1), counter-clockwise with
    // determinant 1. Exchanging the last two on the next line flips the sign.
    EXPECT_EQ(rational_orient2d_iee(seg, {1, 0, 0}, {0, 1, 0}, 2), Sign::Positive);
    EXPECT_EQ(rational_orient2d_iee(seg, {0, 1, 0}, {1, 0, 0}, 2), Sign::Negative);

    const HomogeneousRational t = lambda_of(kPlanes123);
    EXPECT_EQ(t.w, 1);
    const RationalVec q = rational_point(kPlanes123);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 2);
    EXPECT_EQ(q[2], 3);

    // Without position: midpoint of p and q, centroid of the first plane's points.
    const RationalVec mid = rational_point(kParallel);
    EXPECT_EQ(mid[0], mpq_class(1, 2));
    EXPECT_EQ(mid[1], 0);
    // The first two planes are both z = 0, so the three have no single common point and w is 0.
    // The centroid of (0, 0, 0), (1, 0, 0), (0, 1, 0) is (1/3, 1/3, 0).
    const KernelPoint coincident = KernelPoint::ThreePlanes({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0},
                                                            {0, 1, 0}, {0, 0, 3}, {1, 0, 3}, {0, 1, 3});
    const RationalVec cen = rational_point(coincident);
    EXPECT_EQ(cen[0], mpq_class(1, 3));
    EXPECT_EQ(cen[1], mpq_class(1, 3));
    EXPECT_EQ(cen[2], 0);
    // The substitute position serves rational_point only. Were the midpoint (0.5, 0) used here,
    // the determinant with (1, 0) and (0, 1) would be 0.5 and the answer Positive; a zero weight
    // makes the predicate Zero instead.
    EXPECT_EQ(rational_orient2d_iee(kParallel, {1, 0, 0}, {0, 1, 0}, 2), Sign::Zero);
    EXPECT_EQ(rational_orient3d_ieee(coincident, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}), Sign::Zero);
    EXPECT_EQ(rational_cmp_xyz(kParallel, KernelPoint::Explicit(9, 9, 9)), kEqual);
    EXPECT_EQ(rational_cmp_along(coincident, KernelPoint::Explicit(9, 9, 9), {1, 0, 0}), kEqual);
    // Last-bit differences are never Equal.
    EXPECT_EQ(rational_cmp_xyz(KernelPoint::Explicit(1, 1, 1), KernelPoint::Explicit(1, 1, std::nextafter(1.0, 2.0))),
              kLess);
    // c on the line through a and b.
    EXPECT_EQ(rational_orient2d_iie(kCross, seg, {1, 0.5, 7}, 2), Sign::Zero);
    EXPECT_EQ(rational_to_f64(mpq_class(1, 3)), 1.0 / 3.0);
    // Subnormal results are rounded once: 0.75 and (1.5 - 2^-60) times 2^-1074 both give 2^-1074.
    EXPECT_EQ(rational_to_f64(mpq_class(mpz_class(3), p2(1076))), std::numeric_limits<double>::denorm_min());
    // Rounding to 53 bits first would turn 1.5 - 2^-60 into 1.5, and the tie would then go to the
    // even neighbour, 2 times 2^-1074. A single rounding sees a value below the midpoint and keeps
    // 2^-1074.
    EXPECT_EQ(rational_to_f64(mpq_class(3 * p2(59) - 1, p2(1134))), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(rational_to_f64(mpq_class(-5, 2)), -2.5);
}

// The interval operations give the very bits of the one-value-at-a-time arithmetic, on every
// pair drawn from zeros of both signs, subnormals, the ends of the range, infinities, NaN and
// ordinary values, inverted bounds included: any difference could move a filter's decision. A NaN
// bound is only ever seen as NaN (which of two NaN operands an addition passes on is the
// compiler's choice), so any NaN matches any other.
TEST(KernelInterval, OperationsMatchThePortableArithmeticBitForBit) {
    using L = std::numeric_limits<double>;
    std::vector<double> values = {
        0.0,       -0.0,          L::denorm_min(), -L::denorm_min(), L::min(),        -L::min(), 1.0,
        -1.0,      1.5,           -3.25,           0x1p-1022 * 1.5,  1e300,           -1e300,    L::max(),
        -L::max(), L::infinity(), -L::infinity(),  L::quiet_NaN(),   -L::quiet_NaN(), 0.1};
    // The fixed seed gives the same extra values on every run, so a failure can be repeated.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-4.0, 4.0);
    // Scales a value from [-4, 4) by a power of two from 2^-100 to 2^99, which puts ordinary
    // mantissas at widely different exponents.
    for (int i = 0; i < 6; ++i) values.push_back(std::ldexp(unit(rng), static_cast<int>(rng() % 200) - 100));
    // Every ordered pair of values becomes an interval, so lo > hi and NaN bounds occur too. The
    // 26 values give 676 intervals, and the loop over pairs of intervals below runs about 457,000
    // times.
    std::vector<Interval> ivs;
    for (double lo : values)
        for (double hi : values) ivs.push_back({lo, hi});
    // Comparing bits tells 0.0 from -0.0, which == would call the same. NaN is caught first by x
    // != x, so its sign and payload do not count.
    const auto same_bound = [](double x, double y) {
        return (x != x && y != y) || std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    };
    const auto same = [&](const Interval& x, const Interval& y) {
        return same_bound(x.lo, y.lo) && same_bound(x.hi, y.hi);
    };
    namespace d = interval_detail;
    for (double x : values)
        for (double y : values) {
            ASSERT_TRUE(same(iv_widen(x, y), d::widen_portable(x, y))) << x << " " << y;
            // The subtraction rounds once, and both bounds are then widened from that one rounded
            // value, so iv_diff must match a widening of (diff, diff).
            const double diff = x - y;
            ASSERT_TRUE(same(iv_diff(x, y), d::widen_portable(diff, diff))) << x << " " << y;
        }
    for (const Interval& a : ivs) {
        for (double v : values)
            ASSERT_TRUE(same(iv_scale(v, a), d::scale_portable(v, a))) << v << " " << a.lo << " " << a.hi;
        for (const Interval& b : ivs) {
            ASSERT_TRUE(same(iv_mul(a, b), d::mul_portable(a, b))) << a.lo << " " << a.hi << " " << b.lo << " " << b.hi;
            ASSERT_TRUE(same(iv_add(a, b), d::add_portable(a, b))) << a.lo << " " << a.hi << " " << b.lo << " " << b.hi;
            ASSERT_TRUE(same(iv_sub(a, b), d::sub_portable(a, b))) << a.lo << " " << a.hi << " " << b.lo << " " << b.hi;
        }
    }
}

TEST(KernelInterval, WideningAndFilterRules) {
    // The difference is exactly 0, yet the bounds move one step outwards to the smallest
    // subnormals on either side. An interval made this way straddles zero, so it cannot by itself
    // prove two coordinates equal.
    const Interval zero = iv_diff(1.5, 1.5);
    EXPECT_EQ(zero.lo, -std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(zero.hi, std::numeric_limits<double>::denorm_min());
    // Stepping inwards from an infinity lands on the largest finite value, while stepping outwards
    // leaves the infinity where it is, so a bound never wraps round.
    EXPECT_EQ(next_down(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::max());
    EXPECT_EQ(next_up(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(next_up(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::max());
    EXPECT_EQ(next_down(1.0), std::nextafter(1.0, 0.0));
    // For a negative value, down means away from zero: the result is a larger magnitude than 1,
    // not a smaller one.
    EXPECT_EQ(next_down(-1.0), std::nextafter(-1.0, -2.0));

    const KernelPoint a = KernelPoint::Explicit(1, 2, 3), b = KernelPoint::Explicit(1, 2, 4);
    // x and y tie, so the comparison has to pass two exact ties before 3 < 4 in z decides it.
    EXPECT_EQ(interval_cmp_xyz(a, b), kLess);
    EXPECT_EQ(interval_cmp_xyz(a, a), kEqual);
    // Equal projections straddle zero: undecided, unlike the lexicographic comparison.
    EXPECT_FALSE(interval_cmp_along(a, b, {1, 0, 0}).has_value());
    // An exact zero is never decided by the filter.
    EXPECT_FALSE(interval_orient2d_iee(ilambda_of(kCross), {0.5, 0.25, 0}, {0.5, 0.25, 7}, 1).has_value());
    // Parallel line: the weight straddles zero.
    EXPECT_FALSE(interval_orient2d_iee(ilambda_of(kParallel), {0, 0, 0}, {1, 1, 0}, 2).has_value());
    EXPECT_FALSE(interval_cmp_xyz(kParallel, a).has_value());

    // Hand-made weights of exactly zero.
    const IntervalPoint p1 = interval_form(KernelPoint::Explicit(0, 0, 0));
    // This local hides the power-of-two helper of the same name for the rest of the test.
    const IntervalPoint p2 = interval_form(KernelPoint::Explicit(1, 0, 0));
    IntervalPoint nowhere = interval_form(KernelPoint::Explicit(0, 1, 0));
    // Overwriting the weight gives the degenerate interval [0, 0], which is known to be zero. That
    // differs from kParallel above, whose weight interval merely contains zero and leaves the
    // filter undecided.
    nowhere.w = {0, 0};
    IntervalPoint far_nowhere = interval_form(KernelPoint::Explicit(5, 5, 5));
    far_nowhere.w = {0, 0};
    // A zero weight gives Equal only when the coordinate differences themselves are clear of zero,
    // as between 1 and 5 here. On the next line both x values are 0, so the filter declines first.
    EXPECT_EQ(interval_cmp_ipoints(interval_form(KernelPoint::Explicit(1, 1, 1)), far_nowhere), kEqual);
    EXPECT_FALSE(interval_cmp_ipoints(p1, nowhere).has_value());  // the x difference is an exact zero
    EXPECT_EQ(interval_orient2d_ipoints(p1, p2, nowhere, 2), Sign::Zero);
    EXPECT_EQ(interval_orient2d_ipoints(p1, p2, interval_form(KernelPoint::Explicit(0, 1, 0)), 2), Sign::Positive);
    // The crossing projects to (0.5, 0.25), and (-0.5, -0.25) x (0.5, -0.25) = 0.25, far enough
    // from zero for the filter to decide.
    EXPECT_EQ(interval_orient2d_iee(ilambda_of(kCross), {0, 0, 0}, {1, 0, 0}, 2), Sign::Positive);
}

TEST(KernelFixedStage, GridRule) {
    struct Case {
        double x;
        bool fine;  // 2^-36 stages rather than 2^-16
        std::optional<std::int64_t> scaled;
    };
    // Both limits come from a scaled magnitude that must stay below 9e18. lim16 is about 1.37e14
    // and scales to exactly 9e18, which is refused. lim36 is rounded down to a whole number near
    // 1.31e8, so it is accepted and the next integer is not.
    const double lim16 = 9e18 / 65536.0, lim36 = std::floor(9e18 / 68719476736.0);
    // A coordinate is taken only if scaling makes it a whole number inside the limit. 2^-17
    // becomes 0.5 on the coarse grid and is refused, but 2^19 on the fine one. 0.1 has binary
    // digits beyond both grids. Negative zero becomes plain 0.
    const Case cases[] = {
        {std::ldexp(1.0, -16), false, 1},
        {std::ldexp(1.0, -17), false, std::nullopt},
        {std::ldexp(1.0, -17), true, std::int64_t{1} << 19},
        {std::ldexp(1.0, -20), true, std::int64_t{1} << 16},
        {lim16, false, std::nullopt},
        {-lim16, false, std::nullopt},
        {lim16 - 1, false, static_cast<std::int64_t>((lim16 - 1) * 65536.0)},
        {-(lim16 - 1), false, -static_cast<std::int64_t>((lim16 - 1) * 65536.0)},
        {lim36, true, static_cast<std::int64_t>(lim36 * 68719476736.0)},
        {lim36 + 1, true, std::nullopt},
        {lim36 + 1, false, static_cast<std::int64_t>((lim36 + 1) * 65536.0)},
        {0.1, false, std::nullopt},
        {0.1, true, std::nullopt},
        {std::nan(""), true, std::nullopt},
        {std::numeric_limits<double>::infinity(), false, std::nullopt},
        {-0.0, false, 0},
    };
    for (const Case& c : cases) {
        const auto coarse = Stage1::scale_coord(c.x);
        const auto fine = Stage4::scale_coord(c.x);
        const auto got = c.fine ? fine : coarse;
        // The two optionals are known to agree after this, so reading *c.scaled below is valid
        // whenever got holds a value.
        ASSERT_EQ(got.has_value(), c.scaled.has_value()) << c.x << (c.fine ? " fine" : " coarse");
        if (got) {
            EXPECT_EQ(got->low_i64(), *c.scaled) << c.x;
        }
        // Every width of one scale applies the same rule.
        const bool wide = c.fine ? Stage7::scale_coord(c.x).has_value() : Stage3::scale_coord(c.x).has_value();
        EXPECT_EQ(wide, c.scaled.has_value());
    }
}

TEST(KernelFixedStage, HomogeneousForms) {
    // An explicit point is its scaled coordinates over w = 1: 1.5 * 65536 = 98304.
    expect_point(Stage1::fixed_lambda_of(KernelPoint::Explicit(1.5, -2, 0.25)), 98304, -131072, 16384, 1);
    // The normal is 2^32 and the direction 8 * 2^16 = 2^19, so w = 2^51. The numerators are the
    // scaled coordinates times w: 2^15 * 2^51 = 2^66 for x = 0.5.
    expect_point(
        Stage2::fixed_lambda_of(KernelPoint::LinePlane({0.5, 0.25, -3}, {0.5, 0.25, 5}, kPlaneA, kPlaneB, kPlaneC)),
        p2(66), p2(65), p2(67), p2(51));
    // A zero weight is a valid form, not a decline: the stage returns nonzero numerators over w =
    // 0 and leaves it to the predicates to answer Zero or Equal.
    expect_point(Stage2::fixed_lambda_of(kParallel), p2(64), 0, 0, 0);
    expect_point(Stage1::fixed_lambda_of(kParallel), p2(64), 0, 0, 0);
    // Each normal has length 2^32, so w = 2^96, and x = 1 scales to 2^16, which gives 2^16 * 2^96
    // = 2^112.
    expect_point(Stage1::fixed_lambda_of(kPlanes123), p2(112), p2(113), 3 * p2(112), p2(96));
    expect_point(Stage1::fixed_lambda_of(kCross), 3 * p2(63), 3 * p2(62), 3 * p2(64), 3 * p2(48));
    expect_point(Stage1::fixed_lambda_of(kCrossSwapped), -3 * p2(63), -3 * p2(62), -3 * p2(64), -3 * p2(48));
    const auto plane = Stage1::fixed_plane({1, 0, 0}, {1, 1, 0}, {1, 0, 1});
    ASSERT_TRUE(plane);
    // The normal is a product of two scaled edges, 2^16 * 2^16, and the offset multiplies it by a
    // scaled point once more, hence 2^48.
    EXPECT_EQ(big(plane->n[0]), p2(32));
    EXPECT_EQ(big(plane->o), p2(48));
    // Collinear plane points: (0, 0, 0, 0), no decline.
    const KernelPoint flat = KernelPoint::ThreePlanes({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 2, 0}, {0, 2, 1}, {1, 2, 0},
                                                      {0, 0, 3}, {1, 0, 3}, {0, 1, 3});
    expect_point(Stage1::fixed_lambda_of(flat), 0, 0, 0, 0);
    // Off the coarse grid, on the fine one.
    EXPECT_FALSE(Stage3::fixed_lambda_of(KernelPoint::Explicit(std::ldexp(1.0, -20), 0, 0)));
    expect_point(Stage4::fixed_lambda_of(KernelPoint::Explicit(std::ldexp(1.0, -20), 0, 0)), p2(16), 0, 0, 1);
    EXPECT_FALSE(Stage7::fixed_lambda_of(KernelPoint::Explicit(0.1, 0, 0)));

    // x + y + z = K, -x + y + z = K, x - y + z = K meet at (0, 0, K).
    auto pyramid = [](double k) {
        return KernelPoint::ThreePlanes({k, 0, 0}, {0, k, 0}, {0, 0, k}, {-k, 0, 0}, {0, k, 0}, {0, 0, k}, {k, 0, 0},
                                        {0, -k, 0}, {0, 0, k});
    };
    // In scaled units K the normals are K^2 per component, so w is 4K^6 and z is 4K^7 in
    // magnitude. For 2^20, K = 2^36 and z is 2^254, just inside a signed 256-bit integer. Doubling
    // the coordinate multiplies z by 2^7 to 2^261, and the narrowest stage must decline rather
    // than wrap.
    EXPECT_TRUE(Stage1::fixed_lambda_of(pyramid(std::ldexp(1.0, 20))));
    EXPECT_FALSE(Stage1::fixed_lambda_of(pyramid(std::ldexp(1.0, 21))));
    const auto h2 = Stage2::fixed_lambda_of(pyramid(std::ldexp(1.0, 21)));
    const auto h3 = Stage3::fixed_lambda_of(pyramid(std::ldexp(1.0, 21)));
    ASSERT_TRUE(h2 && h3);
    EXPECT_EQ(big(h2->x), 0);
    // Cross-multiplying compares the positions of the two widths without asking that they share a
    // common factor.
    EXPECT_EQ(big(h2->z) * big(h3->w), big(h3->z) * big(h2->w));
    // z / w counts steps of 2^-16, so the denominator takes another 65536 to get back to plain
    // coordinates. GMP compares rationals correctly only in lowest terms, hence canonicalize
    // before the comparison.
    mpq_class zq(big(h2->z), big(h2->w) * 65536);
    zq.canonicalize();
    EXPECT_EQ(zq, mpq_class(std::ldexp(1.0, 21)));
}

TEST(KernelFixedStage, PredicateExamples) {
    const Vec3 o = {0, 0, 0}, x1 = {1, 0, 0}, y1 = {0, 1, 0};
    // Both weight signs go through the same list: kCrossSwapped has w < 0, and each answer must
    // still be that of the position.
    for (const KernelPoint& a : {kCross, kCrossSwapped}) {
        EXPECT_EQ(Stage1::fixed_orient2d_iee(a, o, x1, 2), Sign::Positive);
        // The first point lies above the triangle o, x1, y1. Moving it from the fourth slot to the
        // first is three swaps, so the sign is opposite to the Negative of the handedness example.
        EXPECT_EQ(Stage1::fixed_orient3d_ieee(a, o, x1, y1), Sign::Positive);
        EXPECT_EQ(Stage1::fixed_cmp_xyz(a, KernelPoint::Explicit(0.5, 0.25, 1)), kEqual);
        EXPECT_EQ(Stage1::fixed_cmp_xyz(a, KernelPoint::Explicit(0.5, 0.25, 0)), kGreater);
        EXPECT_EQ(Stage1::fixed_cmp_along(a, KernelPoint::Explicit(0, 0, 0), {0, 0, 1}), kGreater);
        EXPECT_EQ(Stage1::fixed_cmp_along(a, KernelPoint::Explicit(0.5, 0.25, 1), {1, 1, 1}), kEqual);
    }
    // w = 0: Zero or Equal whenever the stage decides.
    EXPECT_EQ(Stage1::fixed_orient2d_iee(kParallel, o, x1, 2), Sign::Zero);
    // The point without position is tried in the first and the second slot, since either zero
    // weight must bring the whole result to Zero.
    EXPECT_EQ(Stage2::fixed_orient2d_iii(kParallel, kCross, kPlanes123, 2), Sign::Zero);
    EXPECT_EQ(Stage2::fixed_orient2d_iii(kCross, kParallel, kPlanes123, 2), Sign::Zero);
    EXPECT_EQ(Stage1::fixed_cmp_xyz(kParallel, KernelPoint::Explicit(5, 5, 5)), kEqual);
    // The w = 0 point makes x Equal, so the off-grid y is reached and declines.
    EXPECT_FALSE(Stage1::fixed_cmp_xyz(kParallel, KernelPoint::Explicit(5, 0.1, 5)));
    // Lazy explicit comparison: x decides before the off-grid y is read.
    EXPECT_EQ(Stage1::fixed_cmp_xyz(KernelPoint::Explicit(1, 0.1, 0), KernelPoint::Explicit(2, 0.1, 0)), kLess);
    // The points are identical, but the tie in x forces the stage to read y, and 0.1 is off the
    // grid. It declines rather than treat equal doubles as a proof.
    EXPECT_FALSE(Stage1::fixed_cmp_xyz(KernelPoint::Explicit(1, 0.1, 0), KernelPoint::Explicit(1, 0.1, 0)));
    EXPECT_FALSE(Stage7::fixed_cmp_xyz(KernelPoint::Explicit(1, 1, 0.1), KernelPoint::Explicit(1, 1, 0.3)));
    // A dropped coordinate off the grid still declines.
    EXPECT_FALSE(Stage1::fixed_orient2d_iee(kCross, {0, 0, 0.1}, x1, 2));
    EXPECT_FALSE(exact_cmp_along(kCross, KernelPoint::Explicit(0, 0, 0), {0.1, 0, 0}));
    // A zero direction projects all points to 0, so the answer is Equal without a decline.
    EXPECT_EQ(Stage1::fixed_cmp_along(kCross, KernelPoint::Explicit(0, 0, 0), {0, 0, 0}), kEqual);
    EXPECT_EQ(Stage1::fixed_cmp_along(KernelPoint::Explicit(1, 0, 0), KernelPoint::Explicit(0, 0, 0), {1, 0, 0}),
              kGreater);
    // On the fine grid only: declined by the coarse stages, decided by the fine ones.
    const KernelPoint fine = KernelPoint::Explicit(std::ldexp(1.0, -20), 0, 0);
    // One point on the fine grid only is enough to make a coarse stage decline, even though kCross
    // alone would fit it.
    EXPECT_FALSE(Stage1::fixed_cmp_xyz(fine, kCross));
    EXPECT_FALSE(Stage3::fixed_cmp_xyz(fine, kCross));
    EXPECT_EQ(Stage5::fixed_cmp_xyz(fine, kCross), kLess);
    EXPECT_EQ(Stage6::fixed_cmp_xyz(fine, kCross), kLess);
    // 0.1 is on neither grid, so the whole fixed-width ladder comes back empty and a caller needs
    // another layer for the sign.
    EXPECT_FALSE(exact_orient2d_iee(kCross, {0.1, 0, 0}, x1, 2));
}

TEST(KernelFixedStage, WideIntermediatesNeedWiderStages) {
    // Three-plane points with coordinates near the fine-grid limit: 256 bits overflow in the
    // homogeneous form, 1024 bits overflow in the iii determinant, 2048 bits always decide.
    const double k = std::ldexp(1.0, 26) + 1;
    // The corner where x = sx * k, y = sy * k and z = sz * k meet. The signs move the corner
    // without changing the size of the intermediates.
    auto corner = [&](double sx, double sy, double sz) {
        return KernelPoint::ThreePlanes({sx * k, 0, 0}, {sx * k, k, 0}, {sx * k, 0, k}, {0, sy * k, 0}, {0, sy * k, k},
                                        {k, sy * k, 0}, {0, 0, sz * k}, {k, 0, sz * k}, {0, k, sz * k});
    };
    const KernelPoint a = corner(1, 1, 1), b = corner(-1, 1, 1), c = corner(1, -1, -1);
    // k scales to about 2^62. A numerator has degree 7, near 2^434, too wide for 256 bits but not
    // for 512. The determinant multiplies two numerators and a weight, 7 + 7 + 6 = 20 factors or
    // about 2^1240, which 1024 bits cannot hold.
    EXPECT_FALSE(Stage4::fixed_lambda_of(a));
    EXPECT_TRUE(Stage5::fixed_lambda_of(a));
    EXPECT_FALSE(Stage6::fixed_orient2d_iii(a, b, c, 2));
    const MaybeSign s7 = Stage7::fixed_orient2d_iii(a, b, c, 2);
    ASSERT_TRUE(s7);
    // The widest stage is held against GMP, which has no width limit, and then against the ladder,
    // which has to climb past the declining stages to the same sign.
    EXPECT_EQ(*s7, rational_orient2d_iii(a, b, c, 2));
    EXPECT_EQ(*s7, exact_orient2d_iii(a, b, c, 2));
}

TEST(KernelKeys, ExactKeysAndApproximateCoordinates) {
    // Dereferences without a check, so use it only for coordinates on one of the two grids.
    auto key = [](double x, double y, double zz) { return *exact_key(KernelPoint::Explicit(x, y, zz)); };
    const ExactKey k0 = key(0, 0, 0), kx = key(1, 0, 0), ky = key(0, 1, 0);
    EXPECT_EQ(big(kx.x), 65536);
    EXPECT_EQ(big(kx.w), 1);
    EXPECT_EQ(big(ky.y), 65536);
    EXPECT_EQ(orient2d_exact_keys(k0, kx, ky, 2), Sign::Positive);
    EXPECT_EQ(orient2d_exact_keys(k0, ky, kx, 2), Sign::Negative);
    EXPECT_EQ(orient2d_exact_keys(k0, kx, key(2, 0, 0), 2), Sign::Zero);
    // 64-bit differences whose products overflow 128 bits take the general path.
    const double big_c = 1.3e14;
    // 1.3e14 scales to about 8.5e18, inside the grid limit. The differences reach 1.7e19 and their
    // product 2.9e38, past the signed 128-bit maximum of about 1.7e38.
    EXPECT_EQ(orient2d_exact_keys(key(-big_c, -big_c, 0), key(big_c, -big_c, 0), key(-big_c, big_c, 0), 2),
              Sign::Positive);

    // On the fine grid only: w = 2^20, and Equal to the key of the same position built another way.
    const double f = std::ldexp(1.0, -20);
    const auto kf = exact_key(KernelPoint::Explicit(f, 0, 0));
    ASSERT_TRUE(kf);
    EXPECT_EQ(big(kf->x), p2(16));
    // Keys count in coarse steps whichever stage made them: 2^16 / 2^20 is 2^-4 of a 2^-16 step,
    // which is 2^-20. This shared unit is what lets keys from both grids be compared.
    EXPECT_EQ(big(kf->w), p2(20));
    const auto kf2 = exact_key(KernelPoint::LinePlane({f, 0, -1}, {f, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    ASSERT_TRUE(kf2);
    EXPECT_EQ(cmp_exact_keys(*kf, *kf2), kEqual);
    EXPECT_EQ(cmp_exact_keys(*kf, kx), kLess);

    // A crossing landing on a grid point gets w = 1 and the explicit point's key field by field.
    const auto kc = exact_key(kCross);
    const auto ke = exact_key(KernelPoint::Explicit(0.5, 0.25, 1));
    ASSERT_TRUE(kc && ke);
    // The raw form of this crossing is 3 * 2^63 over 3 * 2^48. Its key has the factor divided out,
    // 2^15 over 1, so it equals the explicit key even without cross-multiplying.
    EXPECT_EQ(kc->x, ke->x);
    EXPECT_EQ(kc->y, ke->y);
    EXPECT_EQ(kc->z, ke->z);
    EXPECT_EQ(kc->w, ke->w);
    // A point without position has neither a key nor approximate coordinates, so callers must test
    // the result before using it.
    EXPECT_FALSE(exact_key(kParallel));
    EXPECT_FALSE(approx_coords(kParallel));
    EXPECT_FALSE(exact_key(KernelPoint::Explicit(0.1, 0, 0)));

    // Hand-made key with negative w orders like its negation.
    ExactKey neg{*checked_neg(kx.x), kx.y, kx.z, I512::from_i64(-1)};
    neg.y = I512::from_i64(0);
    EXPECT_EQ(cmp_exact_keys(neg, ky), cmp_exact_keys(kx, ky));
    EXPECT_EQ(cmp_exact_keys(neg, kx), kEqual);
    // Numerators beyond 64 bits compare exactly.
    ExactKey wide1{*checked_mul(kx.x, I512::from_i64(INT64_MAX)), kx.y, kx.z, I512::from_i64(3)};
    // Both share the numerator 65536 * (2^63 - 1), nearly 2^79. Over 3 it is smaller than over 2,
    // so the first key must come out Less.
    ExactKey wide2 = wide1;
    wide2.w = I512::from_i64(2);
    EXPECT_EQ(cmp_exact_keys(wide1, wide2), kLess);

    EXPECT_EQ(approx_coords(KernelPoint::Explicit(1.5, -2, 0.25)), (Vec3{1.5, -2, 0.25}));
    EXPECT_EQ(approx_coords(kCross), (Vec3{0.5, 0.25, 1}));
    EXPECT_EQ(approx_coords(kPlanes123), (Vec3{1, 2, 3}));
    EXPECT_EQ(approx_coords(KernelPoint::Explicit(f, 0, 0)), (Vec3{f, 0, 0}));
    EXPECT_FALSE(approx_coords(KernelPoint::Explicit(0.1, 0, 0)));
}

// Takes a snapshot of the shared counters when it is constructed; the differences then belong to
// whatever ran since. Each check opens its own scope with a new probe, because reusing one would
// add up the earlier counts.
struct BudgetProbe {
    std::uint64_t before = csg::csg_budget().op_work;
    std::uint64_t element_before = csg::csg_budget().element_work;
    std::uint64_t added() const { return csg::csg_budget().op_work - before; }
};

TEST(KernelEntryPoints, LaddersAndCounters) {
    const KernelPoint e0 = KernelPoint::Explicit(0, 0, 0), ex = KernelPoint::Explicit(1, 0, 0),
                      ey = KernelPoint::Explicit(0, 1, 0);
    // A crossing exactly on the line through two explicit points: Zero after one escalation.
    {
        BudgetProbe probe;
        EXPECT_EQ(orient2d_any(KernelPoint::Explicit(0.5, 0.25, 0), kCross, KernelPoint::Explicit(1.5, 0.75, 0), 2),
                  Sign::Zero);
        // The crossing projects onto the first point, so the determinant is exactly zero and the
        // interval filter cannot settle it. The step to exact arithmetic is counted once, in both
        // counters.
        EXPECT_EQ(probe.added(), 1u);
        EXPECT_EQ(csg::csg_budget().element_work - probe.element_before, 1u);
    }
    {
        BudgetProbe probe;
        // The same exact zero costs nothing when all points are explicit: these calls leave
        // op_work as it was.
        EXPECT_EQ(orient3d(e0, ex, ey, KernelPoint::Explicit(1, 1, 0)), Sign::Zero);
        EXPECT_EQ(cmp_xyz(ex, ex), kEqual);
        EXPECT_EQ(orient2d_any(e0, ex, ey, 2), orient2d(e0, ex, ey, 2));
        EXPECT_EQ(probe.added(), 0u);
    }
    {
        BudgetProbe probe;
        EXPECT_EQ(cmp_xyz(kCross, KernelPoint::Explicit(0.5, 0.25, 1)), kEqual);
        EXPECT_EQ(probe.added(), 1u);
    }
    {
        BudgetProbe probe;
        EXPECT_EQ(cmp_along(kCross, KernelPoint::Explicit(0.5, 0.25, 1), {0, 0, 1}), kEqual);
        // The tie in cmp_xyz just above was charged one unit, but the same tie through cmp_along
        // is not charged. Code that relies on the budget has to keep this difference.
        EXPECT_EQ(probe.added(), 0u);
    }
    // Reorderings: e i i is cyclic, i e i is odd.
    const KernelPoint other = KernelPoint::LinePlane({2, 1, -1}, {2, 1, 3}, kPlaneA, kPlaneB, kPlaneC);
    // The rational routine wants the implicit points first. Turning (e, i, i) into (i, i, e) is a
    // rotation and keeps the sign, while (i, e, i) on the next line needs one swap and so an
    // opposite.
    EXPECT_EQ(orient2d_any(ex, kCross, other, 2), rational_orient2d_iie(kCross, other, {1, 0, 0}, 2));
    EXPECT_EQ(orient2d_any(kCross, ex, other, 2), opposite(rational_orient2d_iie(kCross, other, {1, 0, 0}, 2)));
    EXPECT_EQ(orient2d_any(kCross, other, ex, 2), opposite(orient2d_any(other, kCross, ex, 2)));
    EXPECT_EQ(orient2d_any(kCross, kCross, ex, 2), Sign::Zero);
    EXPECT_EQ(orient2d_any(kCross, other, kPlanes123, 2), rational_orient2d_iii(kCross, other, kPlanes123, 2));

    // Saturation.
    csg::CsgBudget saved = csg::csg_budget();
    csg::csg_budget().op_work = UINT64_MAX;
    csg::csg_budget().element_work = UINT64_MAX;
    // Both counters already hold the largest value and must stay there; wrapping to 0 would make a
    // spent budget look unused.
    csg::count_escalation();
    EXPECT_EQ(csg::csg_budget().op_work, UINT64_MAX);
    EXPECT_EQ(csg::csg_budget().element_work, UINT64_MAX);
    csg::csg_budget() = saved;
}

TEST(KernelEntryPoints, PointsWithoutPositionKeepAStrictWeakOrder) {
    // Every layer calls a w = 0 point Equal to anything; sorting needs an equivalence instead.
    const KernelPoint a = KernelPoint::Explicit(0, 0, 0), b = KernelPoint::Explicit(1, 0, 0);
    const KernelPoint other_parallel = KernelPoint::LinePlane({0, 5, 0}, {1, 5, 0}, kPlaneA, kPlaneB, kPlaneC);
    EXPECT_EQ(cmp_xyz(a, b), kLess);
    // Were kParallel Equal to both a and b while a is Less than b, equivalence would not be
    // transitive and a sort could misbehave. The entry point therefore puts points without
    // position after those that have one.
    EXPECT_EQ(cmp_xyz(kParallel, a), kGreater);
    EXPECT_EQ(cmp_xyz(a, kParallel), kLess);
    EXPECT_EQ(cmp_xyz(kParallel, kParallel), kEqual);
    // Two different points without position are also ordered between themselves, and the next line
    // checks that swapping them reverses the answer.
    EXPECT_NE(cmp_xyz(kParallel, other_parallel), kEqual);
    EXPECT_EQ(cmp_xyz(kParallel, other_parallel), opposite(cmp_xyz(other_parallel, kParallel)));
    EXPECT_EQ(cmp_along(kParallel, a, {1, 0, 0}), kGreater);
    // Only the projection counts here: both points have x = 0, so they tie although their y
    // differs.
    EXPECT_EQ(cmp_along(a, KernelPoint::Explicit(0, 7, 0), {1, 0, 0}), kEqual);

    // Equivalence stays transitive over a mixed set.
    const std::vector<KernelPoint> pts = {a,          b,
                                          kParallel,  other_parallel,
                                          kCross,     KernelPoint::Explicit(0.5, 0.25, 1),
                                          kPlanes123, KernelPoint::Explicit(1, 2, 3)};
    // All 512 triples are tried. The set holds two positions built in two ways each, (0.5, 0.25,
    // 1) and (1, 2, 3), so Equal also occurs between separate points and the first check is not
    // limited to a point against itself.
    for (const auto& p : pts)
        for (const auto& q : pts)
            for (const auto& r : pts) {
                const Sign pq = cmp_xyz(p, q), qr = cmp_xyz(q, r), pr = cmp_xyz(p, r);
                if (pq == kEqual && qr == kEqual) {
                    EXPECT_EQ(pr, kEqual);
                }
                if (pq == kLess && qr == kLess) {
                    EXPECT_EQ(pr, kLess);
                }
            }
}

TEST(KernelDeathTest, BrokenInvariantsStopWithFixedTexts) {
    const KernelPoint e = KernelPoint::Explicit(0, 0, 0);
    // Each statement runs in a child process that must die, and its error output has to match the
    // text, so changing a message in the kernel breaks this test.
    EXPECT_DEATH(explicit_coord(kCross),
                 "internal error: entered unreachable code: explicit_coord on an implicit point");
    EXPECT_DEATH(lambda_of(e), "internal error: entered unreachable code: lambda_of: Explicit point");
    EXPECT_DEATH(ilambda_of(e), "internal error: entered unreachable code: ilambda_of: Explicit");
    // orient2d stops on an implicit point in the second slot, where orient2d_any above accepts one
    // in any slot. Code that cannot fix the order of its points must call the latter.
    EXPECT_DEATH(
        orient2d(e, kCross, e, 2),
        "not implemented: kernel::orient2d: implicit-point configuration never produced by the arrangement pipeline");
    EXPECT_DEATH(
        orient3d(kCross, e, e, kCross),
        "not implemented: kernel::orient3d: implicit-point configuration never produced by the arrangement pipeline");
    // A rational has no way to hold NaN, so the exact layer stops with a message instead of
    // returning a sign.
    EXPECT_DEATH(rational_cmp_xyz(KernelPoint::Explicit(std::nan(""), 0, 0), e),
                 "kernel: non-finite coordinate reached the exact predicate");
}

}  // namespace
}  // namespace brisel::geometry::kernel
