#pragma once
// Per-thread limits on the exact arithmetic of one kernel boolean and of one element. The
// counters themselves sit with the kernel, whose predicates charge them.

#include <cstdint>
#include <optional>

#include "geometry/kernel/escalation_budget.h"

namespace brisel::geometry::csg {

using kernel::count_escalation;
using kernel::csg_budget;
using kernel::CsgBudget;

// Start of one kernel boolean: op_limit from FERRUNE_CSG_BUDGET (default 500000, 0 = unlimited).
void begin_op_budget();
// Start of one building element: element_limit from FERRUNE_CSG_ELEMENT_BUDGET (default 100000,
// 0 = unlimited; unlimited also when the per-operation budget is 0).
void begin_element_budget();
bool csg_budget_exhausted();

// The limits that follow from the two settings (nullopt = unset).
std::uint64_t op_limit_from(std::optional<std::uint64_t> op_setting);
std::uint64_t element_limit_from(std::optional<std::uint64_t> op_setting, std::optional<std::uint64_t> element_setting);

}  // namespace brisel::geometry::csg
