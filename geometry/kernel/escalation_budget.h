#pragma once
// The calling thread's count of exact escalations, charged by the predicates and bounded by the
// boolean drivers (their limits and settings live with the drivers). Counted in escalations,
// not time, so the same input stops at the same point everywhere.

#include <cstdint>

namespace brisel::geometry::kernel {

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

}  // namespace brisel::geometry::kernel
