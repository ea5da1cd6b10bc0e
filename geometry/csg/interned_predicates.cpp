#include "geometry/csg/interned_predicates.h"

#include "core/util/fatal.h"
#include "geometry/kernel/predicates.h"

namespace brisel::geometry::csg {

Sign PointInterner::compare(PointId a, PointId b) const {
    if (a >= points_.size()) core::fatal("kernel: point id out of range");
    // Narrow keys always decide, and no rung before the counted one charges anything: an exact
    // answer from them up front changes neither the order nor the budget.
    if (narrow_.at(b) && narrow_[a]) {
        if (small_[a] && small_[b]) return kernel::cmp_small_keys(small_[a], small_[b]);
        return kernel::cmp_narrow_keys(*keys_[a], *keys_[b]);
    }
    return compare_candidate(a, points_.at(b), keys_.at(b), intervals_.at(b));
}

Sign PointInterner::orient2d(PointId a, PointId b, PointId c, std::uint8_t axis) const {
    // No rung before the last counts an escalation, and the key rung decides whenever the keys
    // are narrow: then any exact method may answer first without changing sign or budget.
    // The approximate test first: it settles most triples off a line for a few products.
    if (narrow_[a] && narrow_[b] && narrow_[c]) {
        if (approx_[a] && approx_[b] && approx_[c])
            if (auto s = kernel::orient2d_approx(*approx_[a], *approx_[b], *approx_[c], axis)) return *s;
        if (small_[a] && small_[b] && small_[c])
            if (auto s = kernel::orient2d_small_keys(small_[a], small_[b], small_[c], axis)) return *s;
        return kernel::orient2d_narrow_keys(*keys_[a], *keys_[b], *keys_[c], axis);
    }
    const KernelPoint& pa = points_.at(a);
    const KernelPoint& pb = points_.at(b);
    const KernelPoint& pc = points_.at(c);
    // Three explicit points: the adaptive predicate is exact on its own.
    if (pa.is_explicit() && pb.is_explicit() && pc.is_explicit()) return kernel::orient2d(pa, pb, pc, axis);
    if (auto s = kernel::interval_orient2d_ipoints(intervals_[a], intervals_[b], intervals_[c], axis)) return *s;
    if (keys_[a] && keys_[b] && keys_[c])
        if (auto s = kernel::orient2d_exact_keys(*keys_[a], *keys_[b], *keys_[c], axis)) return *s;
    return kernel::orient2d_any(pa, pb, pc, axis);
}

bool on_open_segment(const PointInterner& interner, PointId a, PointId b, PointId v, std::uint8_t axis) {
    if (v == a || v == b) return false;
    if (interner.orient2d(a, b, v, axis) != Sign::Zero) return false;
    const Sign c1 = interner.compare(a, v);
    if (c1 == kernel::kEqual) return false;
    return interner.compare(v, b) == c1;
}

}  // namespace brisel::geometry::csg
