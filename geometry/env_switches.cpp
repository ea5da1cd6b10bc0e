/*
 * Turns environment variables into typed settings. A lookup ends in one of three states, and a
 * separate parse function maps that state to a value; the parsers treat bytes that are not UTF-8
 * like an unset variable. Most accessors join the two steps and keep the result in a static, so
 * changing the environment after their first call has no effect on them.
 */
#include "geometry/env_switches.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <fast_float/fast_float.h>

#include "core/util/utf8.h"

namespace brisel::geometry::env {

EnvValue read_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return EnvValue::unset();
    std::string text(v);
    if (!core::is_valid_utf8(text)) return EnvValue::not_unicode();
    return EnvValue::of(std::move(text));
}

EnvValue read_env_either(const char* name, const char* alias) {
    EnvValue v = read_env(name);
    // An empty value counts as set, so an empty FERRUNE_CSG_BUDGET hides a valid BRISEL_CSG_BUDGET
    // and the result is nullopt.
    return v.state == EnvValue::State::Unset ? read_env(alias) : v;
}

bool parse_on_when_set(const EnvValue& v) { return v.state == EnvValue::State::Text; }

bool parse_on_when_exactly_one(const EnvValue& v) { return v.state == EnvValue::State::Text && v.text == "1"; }

// The text "0" gives a budget of zero, which is distinct from the nullopt for unset, malformed or
// too large values.
std::optional<std::uint64_t> parse_budget(const EnvValue& v) {
    if (v.state != EnvValue::State::Text) return std::nullopt;
    std::string_view s = v.text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With n =
        // 1844674407370955161 a last digit of 5 passes and gives the largest 64-bit value, while a
        // 6 is rejected.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

double parse_fast_cut_ratio(const EnvValue& v) {
    if (v.state != EnvValue::State::Text) return kDefaultFastCutRatio;
    std::string_view s = v.text;
    // The float parser takes no leading '+'; a second sign after it stays invalid.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return kDefaultFastCutRatio;
    }
    if (s.empty()) return kDefaultFastCutRatio;
    double value = 0.0;
    // Parsing stops at the first character that cannot continue the number, so the end pointer
    // must reach the end of the text: "0.5x" gives the default.
    const auto r = fast_float::from_chars(s.data(), s.data() + s.size(), value);
    // Out-of-range results (overflow to infinity, underflow to zero) fail the range test below.
    if (r.ptr != s.data() + s.size()) return kDefaultFastCutRatio;
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return kDefaultFastCutRatio;
    // NaN fails the first comparison and so ends at the default, as zero and negative values do.
    if (value > 0.0 && value < std::numeric_limits<double>::infinity()) return value;
    return kDefaultFastCutRatio;
}

bool parse_rect_fast(const EnvValue& v) { return !(v.state == EnvValue::State::Text && v.text == "0"); }

bool parse_rect_param(const EnvValue& v, bool rect_fast_on) {
    if (!rect_fast_on) return false;
    return !(v.state == EnvValue::State::Text && v.text == "0");
}

// Function-local statics give the one-time guard: one thread runs the reader, the others wait for
// the stored value.
#define BRISEL_ENV_SWITCH(type, fn, parse, name, alias)            \
    type fn() {                                                    \
        static const type v = parse(read_env_either(name, alias)); \
        return v;                                                  \
    }
// The parser decides what a value means: under parse_on_when_set even FERRUNE_LOCAL_FRAME=0 turns
// the switch on.
BRISEL_ENV_SWITCH(bool, local_frame, parse_on_when_set, "FERRUNE_LOCAL_FRAME", "BRISEL_LOCAL_FRAME")
BRISEL_ENV_SWITCH(bool, dedup_extra, parse_on_when_exactly_one, "FERRUNE_DEDUP_EXTRA", "BRISEL_DEDUP_EXTRA")
BRISEL_ENV_SWITCH(bool, disable_degenerate_backstop, parse_on_when_set, "FERRUNE_DISABLE_DEGENERATE_BACKSTOP",
                  "BRISEL_DISABLE_DEGENERATE_BACKSTOP")
BRISEL_ENV_SWITCH(std::optional<std::uint64_t>, csg_budget, parse_budget, "FERRUNE_CSG_BUDGET", "BRISEL_CSG_BUDGET")
BRISEL_ENV_SWITCH(std::optional<std::uint64_t>, csg_element_budget, parse_budget, "FERRUNE_CSG_ELEMENT_BUDGET",
                  "BRISEL_CSG_ELEMENT_BUDGET")
BRISEL_ENV_SWITCH(double, fast_cut_ratio, parse_fast_cut_ratio, "FERRUNE_FAST_CUT_RATIO", "BRISEL_FAST_CUT_RATIO")
BRISEL_ENV_SWITCH(bool, rect_fast, parse_rect_fast, "FERRUNE_RECT_FAST", "BRISEL_RECT_FAST")
BRISEL_ENV_SWITCH(bool, plane_road, parse_rect_fast, "FERRUNE_PLANE_ROAD", "BRISEL_PLANE_ROAD")
#undef BRISEL_ENV_SWITCH

bool rect_param() {
    static const bool v = [] {
        const bool fast = rect_fast();  // fixed first: it decides this switch's default
        return parse_rect_param(read_env_either("FERRUNE_RECT_PARAM", "BRISEL_RECT_PARAM"), fast);
    }();
    return v;
}
// Tests presence alone, so bytes that are not UTF-8 also turn this on, unlike with
// parse_on_when_set.
bool halfspace_cap_off() {
    return std::getenv("FERRUNE_HALFSPACE_CAP_OFF") != nullptr || std::getenv("BRISEL_HALFSPACE_CAP_OFF") != nullptr;
}

}  // namespace brisel::geometry::env
