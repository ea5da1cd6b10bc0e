/*
 * Keeps one visit count per thread: the outermost live scope resets it and nested scopes add to
 * it.
 */
#include "geometry/curves/visit_budget.h"

namespace brisel::geometry {
namespace {
struct Budget {
    bool active = false;
    std::uint64_t used = 0;
};
thread_local Budget budget;
}  // namespace

VisitScope::VisitScope() {
    if (!budget.active) {
        budget.active = true;
        budget.used = 0;
        owner_ = true;
    }
}

VisitScope::~VisitScope() {
    if (owner_) budget.active = false;
}

// Call 100000 still returns true.
bool VisitScope::spend() { return ++budget.used <= kMaxReferenceVisits; }

}  // namespace brisel::geometry
