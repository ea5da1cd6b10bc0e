#pragma once
// The engine's environment switches. Each is read once per process, at first use, and kept;
// FERRUNE_HALFSPACE_CAP_OFF is the one exception and is read at every use. Every FERRUNE_ name
// may also be given with the project's own prefix (BRISEL_CSG_BUDGET); when both are set, the
// FERRUNE_ one counts.

#include <cstdint>
#include <optional>
#include <string>

namespace brisel::geometry::env {

// One environment lookup: not set, set to valid UTF-8 text, or set to bytes that are not.
struct EnvValue {
    enum class State : std::uint8_t { Unset, Text, NotUnicode };
    State state = State::Unset;
    std::string text;  // the value when state is Text

    static EnvValue unset() { return {}; }
    static EnvValue of(std::string t) { return {State::Text, std::move(t)}; }
    static EnvValue not_unicode() { return {State::NotUnicode, {}}; }
};

EnvValue read_env(const char* name);
// `name` when it is set (even to bytes that are not UTF-8), else `alias`.
EnvValue read_env_either(const char* name, const char* alias);

// Value rules, one per kind of switch (exposed so they can be checked without the environment).
bool parse_on_when_set(const EnvValue& v);                     // any valid text, the empty text included
bool parse_on_when_exactly_one(const EnvValue& v);             // exactly "1"
std::optional<std::uint64_t> parse_budget(const EnvValue& v);  // digits, optionally after one '+'
double parse_fast_cut_ratio(const EnvValue& v);                // 0 < value < inf, else 0.1
bool parse_rect_fast(const EnvValue& v);                       // off only for exactly "0" (also the plane road)
bool parse_rect_param(const EnvValue& v, bool rect_fast);

inline constexpr double kDefaultFastCutRatio = 0.1;

// Accessors; the first call reads the variable, later calls return the kept value.
bool local_frame();                                 // FERRUNE_LOCAL_FRAME
bool dedup_extra();                                 // FERRUNE_DEDUP_EXTRA
bool disable_degenerate_backstop();                 // FERRUNE_DISABLE_DEGENERATE_BACKSTOP
std::optional<std::uint64_t> csg_budget();          // FERRUNE_CSG_BUDGET
std::optional<std::uint64_t> csg_element_budget();  // FERRUNE_CSG_ELEMENT_BUDGET
double fast_cut_ratio();                            // FERRUNE_FAST_CUT_RATIO
bool rect_fast();                                   // FERRUNE_RECT_FAST
bool rect_param();                                  // FERRUNE_RECT_PARAM (fixes FERRUNE_RECT_FAST first)
bool plane_road();                                  // FERRUNE_PLANE_ROAD (off only for exactly "0")
bool halfspace_cap_off();                           // FERRUNE_HALFSPACE_CAP_OFF, read at every call

}  // namespace brisel::geometry::env
