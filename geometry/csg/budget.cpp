#include "geometry/csg/budget.h"

#include <cstdlib>

namespace brisel::geometry::csg {
namespace {

constexpr std::uint64_t kDefaultOpBudget = 500000;
constexpr std::uint64_t kDefaultElementBudget = 100000;

std::optional<std::uint64_t> read_setting(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return parse_budget_setting(v);
}

struct Settings {
    std::optional<std::uint64_t> op, element;
};

// Read once per process, at first use.
const Settings& settings() {
    static const Settings s{read_setting("FERRUNE_CSG_BUDGET"), read_setting("FERRUNE_CSG_ELEMENT_BUDGET")};
    return s;
}

}  // namespace

CsgBudget& csg_budget() {
    thread_local CsgBudget budget;
    return budget;
}

std::optional<std::uint64_t> parse_budget_setting(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::uint64_t op_limit_from(std::optional<std::uint64_t> op_setting) {
    const std::uint64_t v = op_setting.value_or(kDefaultOpBudget);
    return v == 0 ? UINT64_MAX : v;
}

std::uint64_t element_limit_from(std::optional<std::uint64_t> op_setting, std::optional<std::uint64_t> element_setting) {
    if (op_setting.value_or(kDefaultOpBudget) == 0) return UINT64_MAX;
    const std::uint64_t v = element_setting.value_or(kDefaultElementBudget);
    return v == 0 ? UINT64_MAX : v;
}

void begin_op_budget() {
    CsgBudget& b = csg_budget();
    b.op_limit = op_limit_from(settings().op);
    b.op_work = 0;
}

void begin_element_budget() {
    CsgBudget& b = csg_budget();
    b.element_limit = element_limit_from(settings().op, settings().element);
    b.element_work = 0;
}

bool csg_budget_exhausted() {
    const CsgBudget& b = csg_budget();
    return b.op_work >= b.op_limit || b.element_work >= b.element_limit;
}

}  // namespace brisel::geometry::csg
