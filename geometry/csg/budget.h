#pragma once
// Per-thread counters that bound the exact arithmetic of one kernel boolean and of one element.
// Counted in exact escalations, not time, so the same input stops at the same point everywhere.

#include <cstdint>
#include <optional>

namespace brisel::geometry::csg {

struct CsgBudget {
    std::uint64_t element_work = 0;
    std::uint64_t op_work = 0;
    std::uint64_t op_limit = UINT64_MAX;
    std::uint64_t element_limit = UINT64_MAX;
};

// The calling thread's counters.
CsgBudget& csg_budget();

// One exact escalation: op_work then element_work grow by 1, saturating.
inline void count_escalation() {
    CsgBudget& b = csg_budget();
    if (b.op_work != UINT64_MAX) ++b.op_work;
    if (b.element_work != UINT64_MAX) ++b.element_work;
}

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
