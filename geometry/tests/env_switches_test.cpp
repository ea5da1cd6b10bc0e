/*
 * Checks how environment variables become switches, budgets and a ratio. The rule tests hand the
 * parsers an EnvValue that is unset, text or not Unicode, so they need no real variable, and one
 * probe variable ties those three states to read_env. The switch functions, the half-space one
 * excepted, keep the answer from their first use for the life of the process. Their tests
 * therefore set the variables first, call the switches in a forked child and report through its
 * exit code.
 */
#include "geometry/env_switches.h"

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

using namespace brisel::geometry::env;

namespace {

// A missing variable and one whose bytes are not UTF-8 are separate states. The parsers tested
// with both treat them alike, but the alias lookup does not: the second still counts as set.
const EnvValue kUnset = EnvValue::unset();
const EnvValue kBadUtf8 = EnvValue::not_unicode();
EnvValue text(const char* t) { return EnvValue::of(t); }

}  // namespace

TEST(EnvSwitchRules, BooleanSwitches) {
    // FERRUNE_LOCAL_FRAME / FERRUNE_DISABLE_DEGENERATE_BACKSTOP: on when set to any text.
    EXPECT_TRUE(parse_on_when_set(text("")));
    // Being set is what counts, so "0" turns such a switch on; it has to be unset to be off.
    EXPECT_TRUE(parse_on_when_set(text("0")));
    EXPECT_FALSE(parse_on_when_set(kBadUtf8));
    EXPECT_FALSE(parse_on_when_set(kUnset));

    // FERRUNE_DEDUP_EXTRA: exactly "1".
    EXPECT_TRUE(parse_on_when_exactly_one(text("1")));
    // The text is compared whole: no trimming, no synonyms and no reading as a number, so "01"
    // stays off.
    for (const char* v : {"true", "yes", "01", " 1", "1 ", ""}) EXPECT_FALSE(parse_on_when_exactly_one(text(v))) << v;
    EXPECT_FALSE(parse_on_when_exactly_one(kUnset));

    // FERRUNE_RECT_FAST and FERRUNE_RECT_PARAM.
    EXPECT_TRUE(parse_rect_fast(kUnset));
    // This switch is on by default. Even "false" leaves it on, while "0" turns it off.
    EXPECT_TRUE(parse_rect_fast(text("false")));
    EXPECT_TRUE(parse_rect_fast(kBadUtf8));
    EXPECT_FALSE(parse_rect_fast(text("0")));
    // The second argument is the state of the fast switch. When that is off, an explicit "1"
    // cannot turn this one on.
    EXPECT_FALSE(parse_rect_param(text("1"), false));
    EXPECT_TRUE(parse_rect_param(kUnset, true));
    EXPECT_TRUE(parse_rect_param(kBadUtf8, true));
    EXPECT_TRUE(parse_rect_param(text("no"), true));
    EXPECT_FALSE(parse_rect_param(text("0"), true));
}

TEST(EnvSwitchRules, BudgetsAndRatio) {
    struct Budget {
        const char* v;
        std::optional<std::uint64_t> want;
    };
    // One leading plus is allowed, but no spaces, minus or exponent. The largest 64-bit value
    // passes, and one more gives no budget instead of wrapping or clamping. Zero is a real budget,
    // distinct from none.
    const Budget budgets[] = {
        {"+500", 500},
        {"123", 123},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"1e6", std::nullopt},
        {" 5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"5 ", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Budget& b : budgets) EXPECT_EQ(parse_budget(text(b.v)), b.want) << '"' << b.v << '"';
    EXPECT_EQ(parse_budget(kUnset), std::nullopt);
    EXPECT_EQ(parse_budget(kBadUtf8), std::nullopt);

    struct Ratio {
        const char* v;
        double want;
    };
    // A ratio must be finite, positive and use up the whole text, otherwise 0.1 applies. Values
    // above 1 pass, and so does the subnormal 1e-310, although strtod may flag such a result as a
    // range error.
    const Ratio ratios[] = {
        {"0.25", 0.25}, {"+0.5", 0.5}, {"2", 2.0}, {"1e-310", 1e-310}, {"0", 0.1},    {"-0.3", 0.1},  {"inf", 0.1},
        {"nan", 0.1},   {"abc", 0.1},  {"", 0.1},  {" 0.2", 0.1},      {"0.2x", 0.1}, {"1e999", 0.1}, {"+-1", 0.1},
    };
    for (const Ratio& r : ratios) EXPECT_EQ(parse_fast_cut_ratio(text(r.v)), r.want) << '"' << r.v << '"';
    EXPECT_EQ(parse_fast_cut_ratio(kUnset), 0.1);
}

TEST(EnvSwitchRules, ReadEnvSeesInvalidUtf8) {
    ::setenv("BRISEL_TEST_ENV_PROBE", "caf\xc3\xa9", 1);
    EXPECT_EQ(read_env("BRISEL_TEST_ENV_PROBE").state, EnvValue::State::Text);
    ::setenv("BRISEL_TEST_ENV_PROBE", "caf\xe9", 1);
    EXPECT_EQ(read_env("BRISEL_TEST_ENV_PROBE").state, EnvValue::State::NotUnicode);
    ::setenv("BRISEL_TEST_ENV_PROBE", "\xed\xa0\x80", 1);  // an encoded surrogate
    // A surrogate follows the normal lead and continuation byte pattern, so a check of that
    // pattern alone would take it for text.
    EXPECT_EQ(read_env("BRISEL_TEST_ENV_PROBE").state, EnvValue::State::NotUnicode);
    ::unsetenv("BRISEL_TEST_ENV_PROBE");
    EXPECT_EQ(read_env("BRISEL_TEST_ENV_PROBE").state, EnvValue::State::Unset);
}

// Runs in a forked child so the kept values do not leak into other tests.
TEST(EnvSwitchesDeathTest, KeptAfterFirstUseExceptHalfspaceCap) {
    // The fast style forks without starting the program anew, so the child inherits any switch
    // value already kept by the parent. Tests that run earlier in this process must not call those
    // switches.
    GTEST_FLAG_SET(death_test_style, "fast");
    // RECT_FAST is "0" when rect_param() first runs, so param is false despite its own "1", and
    // rect_fast() stays false after the later change. Expectations failing in the child would not
    // reach the parent, so the exit code carries the result.
    EXPECT_EXIT(
        {
            ::setenv("FERRUNE_DEDUP_EXTRA", "1", 1);
            ::setenv("FERRUNE_RECT_FAST", "0", 1);
            ::setenv("FERRUNE_RECT_PARAM", "1", 1);
            const bool first = dedup_extra();
            const bool param = rect_param();
            ::setenv("FERRUNE_DEDUP_EXTRA", "0", 1);
            ::setenv("FERRUNE_RECT_FAST", "1", 1);
            const bool again = dedup_extra();
            const bool fast = rect_fast();  // fixed by rect_param's first use
            ::setenv("FERRUNE_HALFSPACE_CAP_OFF", "", 1);
            const bool cap_on = halfspace_cap_off();
            ::unsetenv("FERRUNE_HALFSPACE_CAP_OFF");
            const bool cap_off = halfspace_cap_off();
            std::exit(first && again && !param && !fast && cap_on && !cap_off ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EnvSwitchesDeathTest, ProjectPrefixWorksBesideTheOldName) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The BRISEL_ name is read only when the FERRUNE_ one is unset: the budget 7 comes from the
    // alias, while the ratio stays 0.25 and not 0.5.
    EXPECT_EXIT(
        {
            ::unsetenv("FERRUNE_CSG_BUDGET");
            ::setenv("BRISEL_CSG_BUDGET", "7", 1);
            ::setenv("FERRUNE_FAST_CUT_RATIO", "0.25", 1);
            ::setenv("BRISEL_FAST_CUT_RATIO", "0.5", 1);
            ::setenv("FERRUNE_LOCAL_FRAME", "caf\xe9", 1);  // set, though not UTF-8: the alias is not read
            ::setenv("BRISEL_LOCAL_FRAME", "1", 1);
            ::unsetenv("FERRUNE_HALFSPACE_CAP_OFF");
            ::setenv("BRISEL_HALFSPACE_CAP_OFF", "", 1);
            const bool ok = csg_budget() == std::optional<std::uint64_t>{7} && fast_cut_ratio() == 0.25 &&
                            !local_frame() && halfspace_cap_off();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
