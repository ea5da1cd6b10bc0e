/*
 * Checks the fixed-width signed integers against GMP, and their conversion to f64 against MPFR.
 * Values are generated as mpz_class, turned into WideInt limbs by from_mpz, run through the
 * checked operations and read back by to_mpz for comparison. GMP's unbounded result also decides
 * whether an operation should have reported overflow. The random inputs come from fixed seeds, so
 * a failure can be repeated.
 */
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/wide_int.h"

namespace brisel::geometry::kernel {
namespace {

template <int N>
mpz_class to_mpz(const WideInt<N>& v) {
    mpz_class m = 0;
    for (int i = N - 1; i >= 0; --i) {
        m <<= 64;
        // Limbs are taken from the top down, each step shifting the earlier ones up by 64 bits.
        // Going through decimal text avoids depending on the width of unsigned long.
        m += mpz_class(std::to_string(v.limb[i]));
    }
    // The loop read the limbs as unsigned; in two's complement a set sign bit means the value is
    // 2^(64N) less. All limbs at their maximum thus become -1.
    if (v.is_negative()) m -= mpz_class(1) << (64 * N);
    return m;
}

template <int N>
WideInt<N> from_mpz(const mpz_class& value) {
    mpz_class m = value;
    // Makes the value non-negative before splitting, because GMP's % keeps the sign of the
    // dividend and would yield negative limbs. The input must satisfy in_range<N>, as higher bits
    // are dropped without notice.
    if (m < 0) m += mpz_class(1) << (64 * N);
    WideInt<N> r;
    for (int i = 0; i < N; ++i) {
        mpz_class limb = m % (mpz_class(1) << 64);
        r.limb[i] = std::stoull(limb.get_str());
        m >>= 64;
    }
    return r;
}

template <int N>
bool in_range(const mpz_class& v) {
    const mpz_class half = mpz_class(1) << (64 * N - 1);
    // The range is lopsided: -half fits but +half does not.
    return v >= -half && v < half;
}

// Values that stress the range ends: 0, +-1, powers of two around the top, min, max, and random
// values of random bit length (so products land on both sides of the range).
template <int N>
std::vector<mpz_class> interesting_values(std::mt19937_64& rng, int random_count) {
    const int bits = 64 * N;
    const mpz_class half = mpz_class(1) << (bits - 1);
    std::vector<mpz_class> v = {0,
                                1,
                                -1,
                                half - 1,
                                -half,
                                -half + 1,
                                half / 2,
                                -half / 2,
                                (mpz_class(1) << (bits / 2)) - 1,
                                mpz_class(1) << (bits / 2),
                                -(mpz_class(1) << (bits / 2 - 1)),
                                mpz_class(1) << 63,
                                -(mpz_class(1) << 63)};
    gmp_randclass gr(gmp_randinit_default);
    gr.seed(static_cast<unsigned long>(rng()));
    for (int i = 0; i < random_count; ++i) {
        // The length is at most bits - 1, so the magnitude stays below half and the value fits
        // with either sign.
        const int len = 1 + static_cast<int>(rng() % (bits - 1));
        mpz_class x = gr.get_z_bits(len);
        if (rng() & 1) x = -x;
        v.push_back(x);
    }
    return v;
}

// Tries all ordered pairs of the 73 values, 13 fixed and 60 random. An ASSERT failure returns from
// this helper only, so the calls for the other widths still run.
template <int N>
void check_arithmetic_against_mpz(unsigned seed) {
    std::mt19937_64 rng(seed);
    const auto values = interesting_values<N>(rng, 60);
    for (const mpz_class& a : values) {
        for (const mpz_class& b : values) {
            const WideInt<N> wa = from_mpz<N>(a), wb = from_mpz<N>(b);
            ASSERT_EQ(to_mpz(wa), a);
            // The named type forces evaluation here; auto would keep GMP's unevaluated expression
            // objects.
            const mpz_class sum = a + b, diff = a - b, prod = a * b;
            const auto s = checked_add(wa, wb);
            const auto d = checked_sub(wa, wb);
            const auto p = checked_mul(wa, wb);
            // Overflow must be reported exactly when the true result is out of range: a missing
            // value for a result that fits fails just like a wrapped one.
            ASSERT_EQ(s.has_value(), in_range<N>(sum)) << a << " + " << b;
            ASSERT_EQ(d.has_value(), in_range<N>(diff)) << a << " - " << b;
            ASSERT_EQ(p.has_value(), in_range<N>(prod)) << a << " * " << b;
            if (s) {
                ASSERT_EQ(to_mpz(*s), sum);
            }
            if (d) {
                ASSERT_EQ(to_mpz(*d), diff);
            }
            if (p) {
                ASSERT_EQ(to_mpz(*p), prod);
            }
            ASSERT_EQ(wa.sign(), sgn(a));
            ASSERT_EQ(wa < wb, a < b);
        }
    }
}

TEST(WideInt, ArithmeticMatchesMpzIncludingRangeEnds) {
    check_arithmetic_against_mpz<4>(1);
    check_arithmetic_against_mpz<8>(2);
    check_arithmetic_against_mpz<16>(3);
    check_arithmetic_against_mpz<32>(4);
}

TEST(WideInt, ProductsJustInsideAndOutsideTheRange) {
    // -2^255 = 2^128 * -2^127 fits; 2^255 = 2^128 * 2^127 does not.
    const I256 a = from_mpz<4>(mpz_class(1) << 128);
    EXPECT_TRUE(checked_mul(a, from_mpz<4>(-(mpz_class(1) << 127))).has_value());
    EXPECT_FALSE(checked_mul(a, from_mpz<4>(mpz_class(1) << 127)).has_value());
    // The minimum has no positive counterpart: -2^255 times -1 is 2^255, one past the maximum.
    // Negating it fails for the same reason.
    EXPECT_FALSE(checked_mul(I256::min_value(), I256::from_i64(-1)).has_value());
    EXPECT_TRUE(checked_mul(I256::min_value(), I256::from_i64(1)).has_value());
    EXPECT_FALSE(checked_neg(I256::min_value()).has_value());
    EXPECT_FALSE(checked_add(I256::max_value(), I256::from_i64(1)).has_value());
    EXPECT_FALSE(checked_sub(I256::min_value(), I256::from_i64(1)).has_value());
}

double mpfr_nearest(const mpz_class& v) {
    mpfr_t r;
    mpfr_init2(r, 53);
    // The only rounding happens here, at the 53 bits of an f64 significand. The later mpfr_get_d
    // is exact for the magnitudes used, which stay within 2^1023, so nothing is rounded twice.
    mpfr_set_z(r, v.get_mpz_t(), MPFR_RNDN);
    const double d = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clear(r);
    return d;
}

TEST(WideInt, ConversionToF64RoundsToNearestTiesToEven) {
    struct Case {
        mpz_class value;
        double expected;
    };
    const mpz_class two53 = mpz_class(1) << 53;
    // At 2^200 neighbouring f64 values are 2^148 apart, so adding 2^147 is a tie and goes to the
    // even 2^200. One more unit in the lowest limb breaks the tie upwards, so bits far below the
    // cut must count too.
    const std::vector<Case> cases = {
        {0, 0.0},
        {-1, -1.0},
        {two53 + 1, 9007199254740992.0},  // tie, rounds to even
        {two53 + 3, 9007199254740996.0},  // tie, rounds up to even
        {-(mpz_class(1) << 511), -std::ldexp(1.0, 511)},
        {(mpz_class(1) << 200) + (mpz_class(1) << 147), std::ldexp(1.0, 200)},  // tie at bit 147
        {(mpz_class(1) << 200) + (mpz_class(1) << 147) + 1, std::ldexp(1.0, 200) + std::ldexp(1.0, 148)},
    };
    for (const Case& c : cases) {
        const double d = i512_to_f64(from_mpz<8>(c.value));
        EXPECT_EQ(d, c.expected) << c.value;
        // Negative zero compares equal to 0.0 and would pass the check above, so the sign bit is
        // tested separately.
        EXPECT_FALSE(std::signbit(d) && c.value == 0);
    }
    // The magnitude 2^511 does not fit in I512 as a positive number, which makes this the hard
    // case for code that negates first.
    EXPECT_EQ(i512_to_f64(I512::min_value()), -std::ldexp(1.0, 511));
    EXPECT_EQ(i1024_to_f64(I1024::min_value()), -std::ldexp(1.0, 1023));
    // The maximum 2^1023 - 1 rounds up to 2^1023, still below the f64 limit near 2^1024.
    EXPECT_TRUE(std::isfinite(i1024_to_f64(I1024::max_value())));

    std::mt19937_64 rng(7);
    for (const mpz_class& v : interesting_values<16>(rng, 3000))
        ASSERT_EQ(i1024_to_f64(from_mpz<16>(v)), mpfr_nearest(v)) << v;
    // Random values right at halfway points between two f64 values.
    for (int i = 0; i < 2000; ++i) {
        const int shift = static_cast<int>(rng() % 400);
        mpz_class v = (mpz_class(static_cast<unsigned long>(rng() | (1ull << 63))) >> 10) << shift;  // 53 bits
        v = (v << 1) + 1;                                                                            // odd: a tie below
        // After this shift the value has at most 503 bits, so it fits the 511 value bits of I512
        // and from_mpz loses nothing.
        v <<= static_cast<unsigned>(rng() % 50);
        ASSERT_EQ(i512_to_f64(from_mpz<8>(v)), mpfr_nearest(v)) << v;
    }
}

}  // namespace
}  // namespace brisel::geometry::kernel
