/*
 * Turns two optional settings into work limits and tests the running counters against them. Limits
 * are kept per thread, and a thread that never set them gets the defaults.
 */
#include "geometry/csg/budget.h"

namespace brisel::geometry::csg {
namespace {

constexpr std::uint64_t kDefaultOpBudget = 500000;
constexpr std::uint64_t kDefaultElementBudget = 100000;

BudgetLimits& thread_limits() {
    thread_local BudgetLimits limits{kDefaultOpBudget, kDefaultElementBudget};  // two unset settings
    return limits;
}

}  // namespace

std::uint64_t op_limit_from(std::optional<std::uint64_t> op_setting) {
    const std::uint64_t v = op_setting.value_or(kDefaultOpBudget);
    // Zero means unlimited, while an unset value takes the default.
    return v == 0 ? UINT64_MAX : v;
}

std::uint64_t element_limit_from(std::optional<std::uint64_t> op_setting,
                                 std::optional<std::uint64_t> element_setting) {
    // An op setting of 0 lifts the element limit too: settings 0 and 5 give UINT64_MAX, not 5.
    if (op_setting.value_or(kDefaultOpBudget) == 0) return UINT64_MAX;
    const std::uint64_t v = element_setting.value_or(kDefaultElementBudget);
    return v == 0 ? UINT64_MAX : v;
}

BudgetLimits budget_limits_from(std::optional<std::uint64_t> op_setting, std::optional<std::uint64_t> element_setting) {
    return {op_limit_from(op_setting), element_limit_from(op_setting, element_setting)};
}

void set_budget_limits(const BudgetLimits& limits) { thread_limits() = limits; }

// The op counter and its limit stay as they were until begin_op_budget runs, so call that
// afterwards.
void begin_element_budget(const BudgetLimits& limits) {
    set_budget_limits(limits);
    CsgBudget& b = csg_budget();
    b.element_limit = limits.element;
    b.element_work = 0;
}

// Leaves element_work alone, so it keeps adding up across operations and an exhausted element
// stays exhausted.
void begin_op_budget() {
    CsgBudget& b = csg_budget();
    b.op_limit = thread_limits().op;
    b.op_work = 0;
}

bool csg_budget_exhausted() {
    const CsgBudget& b = csg_budget();
    // Reaching a limit already counts: with 500000, work of 499999 passes and 500000 stops.
    return b.op_work >= b.op_limit || b.element_work >= b.element_limit;
}

}  // namespace brisel::geometry::csg
