#pragma once
// A bound on the total number of curve and profile entities one top-level resolution may visit.
// Depth limits stop cycles, but a file can still fan out (a composite listing the same nested
// composite many times over), which multiplies work with every level; the budget ends that.

#include <cstdint>

namespace brisel::geometry {

inline constexpr std::uint64_t kMaxReferenceVisits = 100000;

// The outermost scope on a thread opens a fresh budget; nested scopes share it.
class VisitScope {
public:
    VisitScope();
    ~VisitScope();
    VisitScope(const VisitScope&) = delete;
    VisitScope& operator=(const VisitScope&) = delete;
    // Counts one visit; false once the budget is used up.
    bool spend();

private:
    bool owner_ = false;
};

}  // namespace brisel::geometry
