/*
 * Answers orientation and ordering questions about explicit and implicit points with an exact
 * sign. When an implicit point takes part, a question climbs a ladder: the interval filter first,
 * then the exact fixed-point stages, then rationals, which always answer; an empty result at one
 * rung means only that the next is asked. The overloads on prepared points climb the same ladder
 * but take intervals and homogeneous forms from the points, and may settle the sign earlier from
 * narrow forms. Orientation code puts implicit points first and corrects the sign for the
 * reordering, while the comparisons give points without position a fixed place in the order.
 */
#include "geometry/kernel/predicates.h"

#include <gmpxx.h>

#include "core/util/fatal.h"
#include "geometry/kernel/escalation_budget.h"
#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/prepared_point.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/robust.h"

namespace brisel::geometry::kernel {
namespace {

// Reads the first three payload slots without looking at the kind. For an implicit point that
// would be one of its defining points, so callers establish that the point is explicit first.
Vec3 coords(const KernelPoint& p) { return {p.v[0], p.v[1], p.v[2]}; }

// Requires an implicit a, since ilambda_of accepts no other kind; b and c are plain coordinates.
// The escalation is counted once, as soon as the filter fails, whichever later rung answers.
Sign orient2d_implicit_first(const KernelPoint& a, const Vec3& b, const Vec3& c, std::uint8_t axis) {
    if (MaybeSign s = interval_orient2d_iee(ilambda_of(a), b, c, axis)) return *s;
    count_escalation();
    if (MaybeSign s = exact_orient2d_iee(a, b, c, axis)) return *s;
    return rational_orient2d_iee(a, b, c, axis);
}

// Orders two points without position by their kind and defining data (finite f64 values).
Sign cmp_definitions(const KernelPoint& a, const KernelPoint& b) {
    // Settling the kind first means both payloads have the same size in the loop below, so a's
    // size serves for both.
    if (a.kind != b.kind) return a.kind < b.kind ? kLess : kGreater;
    // The first differing slot decides. Values are compared, not bit patterns, so -0 and +0 count
    // as the same.
    for (int i = 0; i < a.payload_size(); ++i) {
        if (a.v[i] < b.v[i]) return kLess;
        if (a.v[i] > b.v[i]) return kGreater;
    }
    return kEqual;
}

// Every layer answers Equal whenever a point without position takes part, which is not an
// equivalence; settle those ties so that sorting and searching see a strict weak order.
Sign settle_positionless_tie(const KernelPoint& a, const KernelPoint& b) {
    // Without this, a positionless point would equal both A and B even where A is less than B, and
    // equality would not be transitive.
    const bool pa = has_position(a), pb = has_position(b);
    if (pa && pb) return kEqual;
    // Points with a position sort before those without, whichever argument they come in.
    if (pa != pb) return pa ? kLess : kGreater;
    return cmp_definitions(a, b);
}

}  // namespace

// An implicit point is (x/w, y/w, z/w), so it has a position exactly when w is not zero. The first
// stage that can form the point settles the question.
bool has_position(const KernelPoint& p) {
    if (p.is_explicit()) return true;
    // 512 bits always hold the homogeneous form of an on-grid point.
    if (auto h = Stage2::fixed_lambda_of(p)) return !h->w.is_zero();
    // An empty form says nothing about w, so the next stage is tried, and the rationals last.
    if (auto h = Stage5::fixed_lambda_of(p)) return !h->w.is_zero();
    return mpq_sgn(lambda_of(p).w.get_mpq_t()) != 0;
}

// Accepts an implicit point only as a and stops the program if b or c is one; orient2d_any takes
// the points in any arrangement.
Sign orient2d(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis) {
    if (b.is_implicit() || c.is_implicit())
        core::fatal(
            "not implemented: kernel::orient2d: implicit-point configuration never produced by the arrangement "
            "pipeline");
    if (a.is_explicit()) {
        // An axis of 3 or more projects to (x, y), the same pair as axis 2.
        const int u = proj_u(axis), v = proj_v(axis);
        return sign_of_int(geometry::orient2d({a.v[u], a.v[v]}, {b.v[u], b.v[v]}, {c.v[u], c.v[v]}));
    }
    return orient2d_implicit_first(a, coords(b), coords(c), axis);
}

Sign orient2d_any(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis) {
    // Stable reorder, implicit points first; remember whether it was an odd permutation.
    const KernelPoint* in[3] = {&a, &b, &c};
    // The layers below exist only for implicit points in the leading places, hence the reorder.
    // Each group keeps the caller's relative order.
    const KernelPoint* p[3];
    int n = 0;
    int order[3];
    for (int i = 0; i < 3; ++i)
        if (in[i]->is_implicit()) order[n++] = i;
    const int implicit_count = n;
    for (int i = 0; i < 3; ++i)
        if (in[i]->is_explicit()) order[n++] = i;
    for (int i = 0; i < 3; ++i) p[i] = in[order[i]];
    // Parity of the permutation `order` by counting inversions.
    int inversions = 0;
    // Swapping two points flips an orientation, so an odd order has to flip the result. With only
    // b implicit the order is {1, 0, 2}, one inversion, and the sign is flipped; with b and c
    // implicit it is {1, 2, 0}, two inversions, and the sign stands.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (order[i] > order[j]) ++inversions;
    const int explicit_count = 3 - implicit_count;

    Sign s;
    if (explicit_count >= 2) {
        // With at most one implicit point, now in front, the last two are explicit and the fatal
        // check in orient2d cannot fire.
        s = orient2d(*p[0], *p[1], *p[2], axis);
    } else if (explicit_count == 1) {
        const Vec3 c3 = explicit_coord(*p[2]);
        if (MaybeSign r = interval_orient2d_iie(*p[0], *p[1], c3, axis)) {
            s = *r;
        } else {
            count_escalation();
            if (MaybeSign e = exact_orient2d_iie(*p[0], *p[1], c3, axis)) s = *e;
            else s = rational_orient2d_iie(*p[0], *p[1], c3, axis);
        }
    } else {
        if (MaybeSign r = interval_orient2d_iii(*p[0], *p[1], *p[2], axis)) {
            s = *r;
        } else {
            count_escalation();
            if (MaybeSign e = exact_orient2d_iii(*p[0], *p[1], *p[2], axis)) s = *e;
            else s = rational_orient2d_iii(*p[0], *p[1], *p[2], axis);
        }
    }
    return (inversions % 2 == 1) ? opposite(s) : s;
}

// As in orient2d, only a may be implicit. The check has to come before coords reads b, c and d.
Sign orient3d(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, const KernelPoint& d) {
    if (b.is_implicit() || c.is_implicit() || d.is_implicit())
        core::fatal(
            "not implemented: kernel::orient3d: implicit-point configuration never produced by the arrangement "
            "pipeline");
    const Vec3 vb = coords(b), vc = coords(c), vd = coords(d);
    if (a.is_explicit()) return sign_of_int(geometry::orient3d(coords(a), vb, vc, vd));
    if (MaybeSign s = interval_orient3d_ieee(ilambda_of(a), vb, vc, vd)) return *s;
    count_escalation();
    if (MaybeSign s = exact_orient3d_ieee(a, vb, vc, vd)) return *s;
    return rational_orient3d_ieee(a, vb, vc, vd);
}

Sign cmp_xyz(const KernelPoint& a, const KernelPoint& b) {
    if (MaybeSign s = interval_cmp_xyz(a, b)) return *s;
    count_escalation();
    Sign s;
    if (MaybeSign e = exact_cmp_xyz(a, b)) s = *e;
    else s = rational_cmp_xyz(a, b);
    // Two explicit points always have a position, so their tie is real and needs no settling.
    if (s == kEqual && (a.is_implicit() || b.is_implicit())) return settle_positionless_tie(a, b);
    return s;
}

// Unlike cmp_xyz, this ladder counts no escalation, and an Equal from the interval layer also goes
// through the tie settlement.
Sign cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir) {
    Sign s;
    if (MaybeSign f = interval_cmp_along(a, b, dir)) s = *f;
    else if (MaybeSign e = exact_cmp_along(a, b, dir)) s = *e;
    else s = rational_cmp_along(a, b, dir);
    if (s == kEqual && (a.is_implicit() || b.is_implicit())) return settle_positionless_tie(a, b);
    return s;
}

namespace {

// The ladder of orient2d_any over prepared points, the first interval test skipped when the
// caller already found it undecided.
// `known`, when given, is the exact answer for (a, b, c): it replaces the fixed-point stages.
Sign orient2d_prepared(const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c, std::uint8_t axis,
                       bool iii_filter_failed, MaybeSign known = std::nullopt) {
    const PreparedPoint* in[3] = {&a, &b, &c};
    int n = 0;
    int order[3];
    for (int i = 0; i < 3; ++i)
        if (in[i]->point().is_implicit()) order[n++] = i;
    const int implicit_count = n;
    for (int i = 0; i < 3; ++i)
        if (in[i]->point().is_explicit()) order[n++] = i;
    const PreparedPoint* p[3] = {in[order[0]], in[order[1]], in[order[2]]};
    int inversions = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (order[i] > order[j]) ++inversions;
    const int explicit_count = 3 - implicit_count;
    const KernelPoint& k0 = p[0]->point();
    // The known answer for the reordered points.
    if (known && inversions % 2 == 1) known = opposite(*known);

    // For an odd order known was flipped above and s is flipped back on return. With order {1, 0,
    // 2}, a known Positive becomes Negative here and leaves as Positive again.
    Sign s;
    if (explicit_count == 3) {
        // Three explicit points need no ladder: known and iii_filter_failed are not consulted, and
        // no escalation is counted.
        s = orient2d(k0, p[1]->point(), p[2]->point(), axis);
    } else if (explicit_count == 2) {
        const Vec3 vb = coords(p[1]->point()), vc = coords(p[2]->point());
        if (MaybeSign r = interval_orient2d_iee(p[0]->interval(), vb, vc, axis)) {
            s = *r;
        } else {
            // Counted even when known supplies the sign, so the count depends on the interval test
            // alone and not on which forms happen to exist.
            count_escalation();
            if (known) s = *known;
            else if (MaybeSign e = AllStages::first_decided([&]<class St>() -> MaybeSign {
                         // A point that has no form at this stage leaves the stage undecided, and
                         // the next one is asked.
                         const auto h = p[0]->lambda<St>();
                         if (!h) return std::nullopt;
                         return St::orient2d_iee_h(*h, vb, vc, axis);
                     }))
                s = *e;
            else s = rational_orient2d_iee(k0, vb, vc, axis);
        }
    } else if (explicit_count == 1) {
        const Vec3 c3 = explicit_coord(p[2]->point());
        if (MaybeSign r = interval_orient2d_iie_ipoints(p[0]->interval(), p[1]->interval(), c3, axis)) {
            s = *r;
        } else {
            count_escalation();
            if (known) s = *known;
            else if (MaybeSign e = AllStages::first_decided([&]<class St>() -> MaybeSign {
                         // The second form is requested only once the first exists, so a stage
                         // that cannot hold the first point spends nothing on the second.
                         const auto h1 = p[0]->lambda<St>();
                         if (!h1) return std::nullopt;
                         const auto h2 = p[1]->lambda<St>();
                         if (!h2) return std::nullopt;
                         return St::orient2d_iie_h(*h1, *h2, c3, axis);
                     }))
                s = *e;
            else s = rational_orient2d_iie(k0, p[1]->point(), c3, axis);
        }
    } else {
        // All implicit: the order is the caller's, so its failed filter is this one.
        MaybeSign r;
        // Skipping the test leaves r empty, which leads straight to the escalation. The flag
        // matters only in this branch; the mixed cases run their interval test even when it is
        // set.
        if (!iii_filter_failed)
            r = interval_orient2d_ipoints(p[0]->interval(), p[1]->interval(), p[2]->interval(), axis);
        if (r) {
            s = *r;
        } else {
            count_escalation();
            if (known) s = *known;
            else if (MaybeSign e = AllStages::first_decided([&]<class St>() -> MaybeSign {
                         const auto h1 = p[0]->lambda<St>();
                         if (!h1) return std::nullopt;
                         const auto h2 = p[1]->lambda<St>();
                         if (!h2) return std::nullopt;
                         const auto h3 = p[2]->lambda<St>();
                         if (!h3) return std::nullopt;
                         return St::orient2d_iii_h(*h1, *h2, *h3, axis);
                     }))
                s = *e;
            else s = rational_orient2d_iii(k0, p[1]->point(), p[2]->point(), axis);
        }
    }
    return (inversions % 2 == 1) ? opposite(s) : s;
}

}  // namespace

Sign orient2d_any(const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c, std::uint8_t axis) {
    return orient2d_prepared(a, b, c, axis, false);
}

// Meant for a caller whose interval test on these points, in this order and with this axis, was
// undecided. Calling it without that test gives the same sign but may count an escalation the
// filter would have avoided.
Sign orient2d_after_filter(const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c, std::uint8_t axis) {
    return orient2d_prepared(a, b, c, axis, true);
}

namespace {

// The exact orientation from the points' narrow forms (made here), when all three have one.
MaybeSign orient2d_narrow(const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c, std::uint8_t axis) {
    // Stops at the first point without a narrow form, before the others are made. An empty result
    // only closes this shortcut; the caller still has the stages and the rationals.
    const PreparedPoint::NarrowForm* fa = a.narrow_form();
    if (fa == nullptr) return std::nullopt;
    const PreparedPoint::NarrowForm* fb = b.narrow_form();
    if (fb == nullptr) return std::nullopt;
    const PreparedPoint::NarrowForm* fc = c.narrow_form();
    if (fc == nullptr) return std::nullopt;
    // The approximate forms are tried first and may leave the sign open. The small keys need all
    // three points to have one; otherwise the full narrow keys are used.
    if (const MaybeSign s = orient2d_approx(fa->approx, fb->approx, fc->approx, axis)) return s;
    if (fa->small && fb->small && fc->small)
        if (const MaybeSign s = orient2d_small_keys(fa->small, fb->small, fc->small, axis)) return s;
    return orient2d_narrow_keys(fa->key, fb->key, fc->key, axis);
}

}  // namespace

// The edge must have been built from the intervals of a and b, in that order and with the same
// axis: it decides the interval test, while a and b themselves feed the exact rungs.
Sign orient2d_edge(const IntervalEdge& edge, const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c,
                   std::uint8_t axis) {
    // Narrow forms are only made for points that reached the stages before. Once all three have
    // them, an exact Zero is answered at once; any other answer still needs the interval test,
    // which says whether the call escalates.
    MaybeSign known;
    if (a.narrow_form_made() && b.narrow_form_made() && c.narrow_form_made()) {
        known = orient2d_narrow(a, b, c, axis);
        if (known == Sign::Zero) {
            // An interval that holds a true zero cannot prove a sign, so the skipped test would
            // have escalated. An all-explicit triple is left out because orient2d_prepared counts
            // none for it either.
            if (a.point().is_implicit() || b.point().is_implicit() || c.point().is_implicit()) count_escalation();
            return Sign::Zero;
        }
    }
    // A nonzero known is not returned directly: when the interval decides, the sign is the same
    // and no escalation is counted.
    if (const MaybeSign s = interval_orient2d_edge(edge, c.interval())) return *s;
    if (!known) known = orient2d_narrow(a, b, c, axis);
    // The edge test equals the three-point interval test for this order, so it need not be
    // repeated. If known is still empty, the stages decide.
    return orient2d_prepared(a, b, c, axis, true, known);
}

Sign cmp_xyz(const PreparedPoint& a, const PreparedPoint& b) {
    const KernelPoint& pa = a.point();
    const KernelPoint& pb = b.point();
    if (MaybeSign s = interval_cmp_xyz_forms(pa, &a.interval(), pb, &b.interval())) return *s;
    count_escalation();
    // Narrow keys, made from the narrow stage's forms the stages would use, decide exactly; both
    // points then have a position.
    if (const PreparedPoint::NarrowForm* fa = a.narrow_form())
        if (const PreparedPoint::NarrowForm* fb = b.narrow_form())
            return fa->small && fb->small ? cmp_small_keys(fa->small, fb->small) : cmp_narrow_keys(fa->key, fb->key);
    Sign s;
    if (MaybeSign e = AllStages::first_decided([&]<class St>() -> MaybeSign {
            // Each stage has a variant per mix of kinds, so an explicit point goes in by its
            // coordinates and only implicit ones need a homogeneous form.
            if (pa.is_explicit() && pb.is_explicit()) return St::fixed_cmp_xyz(pa, pb);
            if (pb.is_explicit()) {
                const auto h1 = a.lambda<St>();
                if (!h1) return std::nullopt;
                return St::cmp_xyz_ie_h(*h1, pb);
            }
            if (pa.is_explicit()) {
                const auto h2 = b.lambda<St>();
                if (!h2) return std::nullopt;
                return St::cmp_xyz_ei_h(pa, *h2);
            }
            const auto h1 = a.lambda<St>();
            if (!h1) return std::nullopt;
            const auto h2 = b.lambda<St>();
            if (!h2) return std::nullopt;
            return St::cmp_xyz_ii_h(*h1, *h2);
        }))
        s = *e;
    else s = rational_cmp_xyz(pa, pb);
    // Only the stages and rationals reach this line. Their Equal may come from a point without
    // position, which the narrow keys above rule out.
    if (s == kEqual && (pa.is_implicit() || pb.is_implicit())) return settle_positionless_tie(pa, pb);
    return s;
}

}  // namespace brisel::geometry::kernel
