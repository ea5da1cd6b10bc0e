#include "geometry/csg/tri_tri.h"

#include <gmpxx.h>

#include <algorithm>
#include <cmath>

#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/robust.h"

namespace brisel::geometry::csg {
namespace {

using kernel::KernelPoint;
using kernel::Sign;

Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross3(const Vec3& u, const Vec3& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
double max_abs3(const Vec3& v) { return std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2]))); }

Vec3 normal_of(const KernelTriangle& t) { return cross3(sub3(t[1], t[0]), sub3(t[2], t[0])); }

// Bound on |computed normal - exact normal| per component: the edge differences and the products
// each round once (relative 2^-53), the difference once more; 8 units cover it with room, and
// the absolute term covers underflow.
constexpr double kEps = 0x1p-53;
constexpr double kTiny = 0x1p-1070;

Vec3 normal_error(const KernelTriangle& t) {
    const Vec3 u = sub3(t[1], t[0]), v = sub3(t[2], t[0]);
    const auto perm = [&](int i, int j) { return std::fabs(u[i] * v[j]) + std::fabs(u[j] * v[i]); };
    return {8 * kEps * perm(1, 2) + kTiny, 8 * kEps * perm(2, 0) + kTiny, 8 * kEps * perm(0, 1) + kTiny};
}

// True when the f64 cross product d of the two computed normals lies within |d| of the exact
// one, so that d . exact > 0: ordering along d (or along d rounded to 2^20) then orders along
// the common line in the sense of na x nb.
bool direction_reliable(const Vec3& na, const Vec3& nb, const Vec3& ea, const Vec3& eb, const Vec3& d) {
    double bound = 0.0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;  // d_i = na_j nb_k - na_k nb_j
        const double products = std::fabs(na[j] * nb[k]) + std::fabs(na[k] * nb[j]);
        bound += 3 * kEps * products + (ea[j] * (std::fabs(nb[k]) + eb[k]) + std::fabs(na[j]) * eb[k]) +
                 (ea[k] * (std::fabs(nb[j]) + eb[j]) + std::fabs(na[k]) * eb[j]) + kTiny;
    }
    const double m = max_abs3(d);
    return std::isfinite(bound) && std::isfinite(m) && 2.0 * bound < m;
}

Vec3 round_to_grid_direction(const Vec3& d) {
    const double m = max_abs3(d);
    if (m == 0.0) return d;
    const double f = 1048576.0 / m;
    return {std::round(d[0] * f), std::round(d[1] * f), std::round(d[2] * f)};
}

kernel::RationalVec exact_normal(const KernelTriangle& t) {
    const kernel::RationalVec p0 = kernel::rational_coords(t[0]);
    const kernel::RationalVec u = kernel::rational_sub3(kernel::rational_coords(t[1]), p0);
    const kernel::RationalVec v = kernel::rational_sub3(kernel::rational_coords(t[2]), p0);
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// round(q) with halves away from zero, for |q| <= 2^20.
double round_half_away(const mpq_class& q) {
    const mpz_class num = q.get_num(), den = q.get_den();    // den > 0
    const mpz_class mag = (2 * abs(num) + den) / (2 * den);  // floor, both non-negative
    return (sgn(num) < 0 ? -1.0 : 1.0) * mag.get_d();
}

Vec3 exact_direction(const KernelTriangle& a, const KernelTriangle& b) {
    const kernel::RationalVec na = exact_normal(a), nb = exact_normal(b);
    const kernel::RationalVec d = {na[1] * nb[2] - na[2] * nb[1], na[2] * nb[0] - na[0] * nb[2],
                                   na[0] * nb[1] - na[1] * nb[0]};
    mpq_class m = abs(d[0]);
    if (abs(d[1]) > m) m = abs(d[1]);
    if (abs(d[2]) > m) m = abs(d[2]);
    if (sgn(m) == 0) return {0.0, 0.0, 0.0};
    Vec3 out;
    for (int i = 0; i < 3; ++i) out[i] = round_half_away(d[i] * 1048576 / m);
    return out;
}

Vec3 direction_from(const KernelTriangle& a, const KernelTriangle& b, const Vec3& na, const Vec3& nb) {
    const Vec3 d = cross3(na, nb);
    if (direction_reliable(na, nb, normal_error(a), normal_error(b), d)) return round_to_grid_direction(d);
    return exact_direction(a, b);
}

struct Cut {
    KernelPoint p, q;
};

}  // namespace

TriTriResult triangle_plane_cut(const KernelTriangle& t, const KernelTriangle& o) {
    Sign s[3];
    int zeros[3];
    int nz = 0;
    for (int i = 0; i < 3; ++i) {
        // kernel::orient3d of four explicit points, without making them.
        s[i] = kernel::sign_of_int(geometry::orient3d(o[0], o[1], o[2], t[i]));
        if (s[i] == Sign::Zero) zeros[nz++] = i;
    }
    if (nz == 3) return TriTriResult::coplanar();
    if (nz == 2) return TriTriResult::segment(KernelPoint::Explicit(t[zeros[0]]), KernelPoint::Explicit(t[zeros[1]]));
    if (nz == 1) {
        const int z = zeros[0], j = (z + 1) % 3, k = (z + 2) % 3;
        if (s[j] == s[k]) return TriTriResult::point(KernelPoint::Explicit(t[z]));
        return TriTriResult::segment(KernelPoint::Explicit(t[z]), KernelPoint::LinePlane(t[j], t[k], o[0], o[1], o[2]));
    }
    if (s[0] == s[1] && s[1] == s[2]) return TriTriResult::disjoint();
    const int lone = s[0] == s[1] ? 2 : (s[0] == s[2] ? 1 : 0);
    return TriTriResult::segment(KernelPoint::LinePlane(t[lone], t[(lone + 1) % 3], o[0], o[1], o[2]),
                                 KernelPoint::LinePlane(t[lone], t[(lone + 2) % 3], o[0], o[1], o[2]));
}

Vec3 tritri_direction(const KernelTriangle& a, const KernelTriangle& b) {
    return direction_from(a, b, normal_of(a), normal_of(b));
}

TriTriResult tritri_intersect(const KernelTriangle& a, const KernelTriangle& b) {
    using Kind = TriTriResult::Kind;
    // Only exactly coplanar pairs are clipped in their plane. Taking a pair within a tolerance of
    // each other's plane for coplanar would clip each by the other's edges projected, in place of
    // the crossing they have: a box side 1e-5 inside a facet that crosses the next facet, a cut a
    // fraction of a milliradian off an end face, then comes out with its crossing missing.
    // A triangle wholly to one side of the other's plane leaves the pair disjoint whatever the
    // other cut is (coplanar on one side alone is disjoint too), so that cut is not made then.
    const TriTriResult cut_b = triangle_plane_cut(b, a);
    if (cut_b.kind == Kind::Disjoint) return TriTriResult::disjoint();
    const TriTriResult cut_a = triangle_plane_cut(a, b);
    // A triangle whose corners are collinear (a sliver the grid laid flat) has no plane: every
    // point lies on it. One cut alone says coplanar just when the other triangle is such a sliver
    // with a corner off this one's plane. Its edges clipped to this triangle were constraints off
    // the plane, as far off as the sliver lies, which split the true crossings at points off it,
    // and the pieces were dropped with them. The sliver has no area to cut, and where its line
    // meets this triangle the faces beside it meet it too.
    if ((cut_a.kind == Kind::Coplanar) != (cut_b.kind == Kind::Coplanar)) return TriTriResult::disjoint();
    if (cut_a.kind == Kind::Coplanar || cut_b.kind == Kind::Coplanar) return TriTriResult::coplanar();
    if (cut_a.kind == Kind::Disjoint || cut_b.kind == Kind::Disjoint) return TriTriResult::disjoint();
    const auto as_cut = [](const TriTriResult& r) {
        return r.kind == Kind::Point ? Cut{r.start, r.start} : Cut{r.start, r.end};
    };
    const Cut ca = as_cut(cut_a), cb = as_cut(cut_b);

    // Both planes are crossed, so the exact normals are not parallel and the direction is never
    // zero here; a direction lost to f64 rounding (e.g. a sliver whose computed normal vanished)
    // would make every end compare equal and drop the contact.
    const Vec3 d = direction_from(a, b, normal_of(a), normal_of(b));
    // The five comparisons below share four ends: their interval forms are made once. Every end
    // has a single position (a vertex, or an edge crossing a plane it straddles), so an interval
    // answer is final, as it is in cmp_along.
    const KernelPoint* ends[4] = {&ca.p, &ca.q, &cb.p, &cb.q};
    kernel::IntervalPoint iv[4];
    for (int i = 0; i < 4; ++i) iv[i] = kernel::interval_form(*ends[i]);
    // The narrow stage's forms of the ends, made when an interval test first leaves one open.
    std::optional<kernel::Stage1::Point> narrow[4];
    bool narrow_made[4] = {false, false, false, false};
    const auto narrow_of = [&](int i) -> const std::optional<kernel::Stage1::Point>& {
        if (!narrow_made[i]) {
            narrow[i] = kernel::Stage1::fixed_lambda_of(*ends[i]);
            narrow_made[i] = true;
        }
        return narrow[i];
    };
    // cmp_along's ladder with its interval test made above; its tie rule for points without a
    // position never applies here.
    const auto cmp = [&](int i, int j) {
        // One definition (a corner both cuts end at) is one point, whatever the filter says.
        if (ends[i]->kind == ends[j]->kind &&
            std::equal(ends[i]->v.begin(), ends[i]->v.begin() + ends[i]->payload_size(), ends[j]->v.begin()))
            return kernel::kEqual;
        if (kernel::MaybeSign s = kernel::interval_cmp_along_ipoints(iv[i], iv[j], d)) return *s;
        const auto& hi = narrow_of(i);
        const auto& hj = narrow_of(j);
        if (hi && hj)
            if (kernel::MaybeSign s = kernel::Stage1::cmp_along_h(*hi, *hj, d)) return *s;
        using Wider = kernel::StageList<kernel::Stage2, kernel::Stage3, kernel::Stage4, kernel::Stage5, kernel::Stage6,
                                        kernel::Stage7>;
        if (kernel::MaybeSign s = Wider::first_decided(
                [&]<class St>() { return St::fixed_cmp_along(*ends[i], *ends[j], d); }))
            return *s;
        return kernel::rational_cmp_along(*ends[i], *ends[j], d);
    };
    // (lo, hi) of each cut, as indices into ends.
    const bool swap_a = cmp(0, 1) == kernel::kGreater, swap_b = cmp(2, 3) == kernel::kGreater;
    const int lo_a = swap_a ? 1 : 0, hi_a = swap_a ? 0 : 1, lo_b = swap_b ? 3 : 2, hi_b = swap_b ? 2 : 3;
    const int start = cmp(lo_a, lo_b) == kernel::kGreater ? lo_a : lo_b;
    const int end = cmp(hi_a, hi_b) == kernel::kLess ? hi_a : hi_b;
    const Sign s = cmp(start, end);
    if (s == kernel::kLess) return {Kind::Segment, *ends[start], *ends[end], iv[start], iv[end]};
    if (s == kernel::kEqual) return TriTriResult::point(*ends[start]);
    return TriTriResult::disjoint();
}

}  // namespace brisel::geometry::csg
