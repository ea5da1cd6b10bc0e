/*
 * Gives each thread its own escalation counters, created on first use.
 */
#include "geometry/kernel/escalation_budget.h"

namespace brisel::geometry::kernel {

CsgBudget& csg_budget() {
    thread_local CsgBudget budget;
    return budget;
}

}  // namespace brisel::geometry::kernel
