#pragma once
// Per-thread limits on the exact arithmetic of one kernel boolean and of one element. The
// counters themselves sit with the kernel, whose predicates charge them; the limits come from
// the caller, which reads them from its settings.

#include <cstdint>
#include <optional>

#include "geometry/kernel/escalation_budget.h"

namespace brisel::geometry::csg {

using kernel::count_escalation;
using kernel::csg_budget;
using kernel::CsgBudget;

// Escalations allowed to one kernel boolean and to one element; UINT64_MAX = unlimited.
struct BudgetLimits {
    std::uint64_t op = 0;
    std::uint64_t element = 0;
    bool operator==(const BudgetLimits&) const = default;
};

// The limits that follow from the two settings (nullopt = unset): the operation's 500000 by
// default, 0 = unlimited; the element's 100000 by default, 0 = unlimited, and unlimited also
// when the operation's setting is 0.
std::uint64_t op_limit_from(std::optional<std::uint64_t> op_setting);
std::uint64_t element_limit_from(std::optional<std::uint64_t> op_setting, std::optional<std::uint64_t> element_setting);
BudgetLimits budget_limits_from(std::optional<std::uint64_t> op_setting, std::optional<std::uint64_t> element_setting);

// The calling thread's limits for the operations and elements begun after it; a thread that
// never set any has those of two unset settings.
void set_budget_limits(const BudgetLimits& limits);
// Start of one building element under `limits` (they stay the thread's limits).
void begin_element_budget(const BudgetLimits& limits);
// Start of one kernel boolean under the thread's operation limit.
void begin_op_budget();
bool csg_budget_exhausted();

}  // namespace brisel::geometry::csg
