/*
 * Tries to settle orientation and ordering predicates with interval bounds, and returns no value
 * when the bounds leave a sign open. Points become IntervalPoint forms (x, y, z, w), explicit ones
 * with w = 1; the predicates then build a determinant or difference scaled by the w intervals, and
 * combine turns its sign into the answer. Variants taking ready-made forms let a caller compute a
 * form once and use it in many tests. Nothing is kept between calls, but an IntervalEdge points at
 * its two endpoints.
 */
#include "geometry/kernel/interval.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/util/fatal.h"

namespace brisel::geometry::kernel {
namespace {

using interval_detail::max_nn;
using interval_detail::min_nn;

Interval point_iv(double v) { return {v, v}; }

// Combines the sign of a main quantity with the signs of weights whose product multiplies it.
MaybeSign combine(MaybeSign main, std::initializer_list<const Interval*> weights) {
    // An open sign wins over everything: if the main sign or one weight is undecided there is no
    // answer, even when another weight is exactly zero. That is why a zero is only noted in the
    // loop and acted on after it. With main Negative and weights Negative and Positive, the result
    // is Positive.
    if (!main) return std::nullopt;
    bool zero = false;
    bool flip = false;
    for (const Interval* w : weights) {
        const MaybeSign s = iv_sign(*w);
        if (!s) return std::nullopt;
        if (*s == Sign::Zero) zero = true;
        if (*s == Sign::Negative) flip = !flip;
    }
    if (zero) return Sign::Zero;
    return flip ? opposite(*main) : *main;
}

Interval det2(const Interval& au, const Interval& av, const Interval& bu, const Interval& bv) {
    return iv_sub(iv_mul(au, bv), iv_mul(av, bu));
}

}  // namespace

namespace {

// The cofactors of idet3's first row, B x C.
IntervalVec icross(const IntervalVec& B, const IntervalVec& C) {
    // Kept apart from idot3 so that two determinants with the same last two rows can share this
    // work.
    return {iv_sub(iv_mul(B[1], C[2]), iv_mul(B[2], C[1])), iv_sub(iv_mul(B[2], C[0]), iv_mul(B[0], C[2])),
            iv_sub(iv_mul(B[0], C[1]), iv_mul(B[1], C[0]))};
}

// idet3(A, B, C) given icross(B, C): the same operations on the same values, so the same bounds.
Interval idot3(const IntervalVec& A, const IntervalVec& cross) {
    return iv_add(iv_add(iv_mul(A[0], cross[0]), iv_mul(A[1], cross[1])), iv_mul(A[2], cross[2]));
}

}  // namespace

Interval idet3(const IntervalVec& A, const IntervalVec& B, const IntervalVec& C) { return idot3(A, icross(B, C)); }

// The plane is n . X = o, with n = (b - a) x (c - a) and o = a . n. The vertex coordinates enter
// as plain doubles, so any width in the result comes from the arithmetic.
IntervalPlane iplane(const Vec3& a, const Vec3& b, const Vec3& c) {
    const IntervalVec e1 = {iv_diff(b[0], a[0]), iv_diff(b[1], a[1]), iv_diff(b[2], a[2])};
    const IntervalVec e2 = {iv_diff(c[0], a[0]), iv_diff(c[1], a[1]), iv_diff(c[2], a[2])};
    IntervalPlane pl;
    pl.n[0] = iv_sub(iv_mul(e1[1], e2[2]), iv_mul(e1[2], e2[1]));
    pl.n[1] = iv_sub(iv_mul(e1[2], e2[0]), iv_mul(e1[0], e2[2]));
    pl.n[2] = iv_sub(iv_mul(e1[0], e2[1]), iv_mul(e1[1], e2[0]));
    pl.o = iv_add(iv_add(iv_scale(a[0], pl.n[0]), iv_scale(a[1], pl.n[1])), iv_scale(a[2], pl.n[2]));
    return pl;
}

// The 15 values are five points in a row: P and Q on the line, then A, B and C on the plane.
IntervalPoint ilambda_line_plane(std::span<const double, 15> v) {
    const double* p = v.data();
    const double* q = p + 3;
    const double* a = p + 6;
    const double* b = p + 9;
    const double* c = p + 12;
    IntervalVec d, e1, e2, r;
    for (int k = 0; k < 3; ++k) {
        d[k] = iv_diff(q[k], p[k]);
        e1[k] = iv_diff(b[k], a[k]);
        e2[k] = iv_diff(c[k], a[k]);
        r[k] = iv_diff(p[k], a[k]);
    }
    // Both determinants share the plane's cofactors.
    const IntervalVec n = icross(e1, e2);
    // The point is P - (t / w) d, kept as a numerator over w because w may straddle zero. For P =
    // (0,0,4), Q = (0,0,0) and the plane z = 1 with normal (0,0,1), w = -4 and t = 3, so z is
    // about -16 + 12 = -4 and z / w is 1.
    const Interval w = idot3(d, n);
    const Interval t = idot3(r, n);
    IntervalPoint out;
    out.x = iv_sub(iv_scale(p[0], w), iv_mul(d[0], t));
    out.y = iv_sub(iv_scale(p[1], w), iv_mul(d[1], t));
    out.z = iv_sub(iv_scale(p[2], w), iv_mul(d[2], t));
    out.w = w;
    return out;
}

// Nine values for each plane, as three points. The common point comes from Cramer's rule.
IntervalPoint ilambda_three_planes(std::span<const double, 27> v) {
    IntervalPlane pl[3];
    for (int k = 0; k < 3; ++k) {
        const double* p = v.data() + 9 * k;
        pl[k] = iplane({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]});
    }
    // Row k is the normal of plane k, with one component replaced by its offset for a numerator,
    // or none (-1) for w.
    auto row = [&](int k, int replaced) {
        IntervalVec r = pl[k].n;
        if (replaced >= 0) r[replaced] = pl[k].o;
        return r;
    };
    IntervalPoint out;
    out.w = idet3(row(0, -1), row(1, -1), row(2, -1));
    out.x = idet3(row(0, 0), row(1, 0), row(2, 0));
    out.y = idet3(row(0, 1), row(1, 1), row(2, 1));
    out.z = idet3(row(0, 2), row(1, 2), row(2, 2));
    return out;
}

// Implicit points only: an explicit one ends in core::fatal. Use interval_form where either kind
// can occur.
IntervalPoint ilambda_of(const KernelPoint& p) {
    switch (p.kind) {
        case KernelPointKind::LinePlane: return ilambda_line_plane(std::span<const double, 15>(p.v.data(), 15));
        case KernelPointKind::ThreePlanes: return ilambda_three_planes(std::span<const double, 27>(p.v.data(), 27));
        default: core::fatal("internal error: entered unreachable code: ilambda_of: Explicit");
    }
}

// An explicit point becomes four intervals of zero width, so it can stand in the formulas written
// for implicit ones.
IntervalPoint interval_form(const KernelPoint& p) {
    if (p.is_explicit()) return {point_iv(p.v[0]), point_iv(p.v[1]), point_iv(p.v[2]), point_iv(1.0)};
    return ilambda_of(p);
}

// Both vectors are taken relative to e2, and the first is scaled by i.w to avoid a division. The
// determinant is thus the orientation of (i, e1, e2) times i.w.
MaybeSign interval_orient2d_iee(const IntervalPoint& i, const Vec3& e1, const Vec3& e2, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const Interval au = iv_sub(i.coord(u), iv_scale(e2[u], i.w));
    const Interval av = iv_sub(i.coord(v), iv_scale(e2[v], i.w));
    const Interval bu = iv_diff(e1[u], e2[u]);
    const Interval bv = iv_diff(e1[v], e2[v]);
    return combine(iv_sign(det2(au, av, bu, bv)), {&i.w});
}

// Both points must be implicit, as ilambda_of requires.
MaybeSign interval_orient2d_iie(const KernelPoint& k1, const KernelPoint& k2, const Vec3& c, std::uint8_t axis) {
    return interval_orient2d_iie_ipoints(ilambda_of(k1), ilambda_of(k2), c, axis);
}

// Each vector from c carries the w of its own point, so both weights take part in the sign.
MaybeSign interval_orient2d_iie_ipoints(const IntervalPoint& p1, const IntervalPoint& p2, const Vec3& c,
                                        std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const Interval a1u = iv_sub(p1.coord(u), iv_scale(c[u], p1.w));
    const Interval a1v = iv_sub(p1.coord(v), iv_scale(c[v], p1.w));
    const Interval a2u = iv_sub(p2.coord(u), iv_scale(c[u], p2.w));
    const Interval a2v = iv_sub(p2.coord(v), iv_scale(c[v], p2.w));
    return combine(iv_sign(det2(a1u, a1v, a2u, a2v)), {&p1.w, &p2.w});
}

MaybeSign interval_orient2d_ipoints(const IntervalPoint& p1, const IntervalPoint& p2, const IntervalPoint& p3,
                                    std::uint8_t axis) {
    return interval_orient2d_edge(interval_edge(p1, p2, axis), p3);
}

// The direction p2 - p1 scaled by both w values, computed once for testing many third points. The
// edge stores the addresses of p1 and p2, so both must outlive it; do not pass temporaries to an
// edge that is kept.
IntervalEdge interval_edge(const IntervalPoint& p1, const IntervalPoint& p2, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    IntervalEdge e{&p1, &p2, axis, {}, {}};
    e.au = iv_sub(iv_mul(p1.w, p2.coord(u)), iv_mul(p2.w, p1.coord(u)));
    e.av = iv_sub(iv_mul(p1.w, p2.coord(v)), iv_mul(p2.w, p1.coord(v)));
    return e;
}

// The determinant holds p1.w twice, so only the weights of p2 and p3 can flip it. p1.w needs no
// check of its own: were it zero, the exact determinant would be zero too, so bounds that exclude
// zero also rule that out.
MaybeSign interval_orient2d_edge(const IntervalEdge& e, const IntervalPoint& p3) {
    const int u = proj_u(e.axis), v = proj_v(e.axis);
    const IntervalPoint& p1 = *e.p1;
    const Interval bu = iv_sub(iv_mul(p1.w, p3.coord(u)), iv_mul(p3.w, p1.coord(u)));
    const Interval bv = iv_sub(iv_mul(p1.w, p3.coord(v)), iv_mul(p3.w, p1.coord(v)));
    return combine(iv_sign(det2(e.au, e.av, bu, bv)), {&e.p2->w, &p3.w});
}

// The three temporary forms live until the end of the full expression, which covers the edge built
// inside the call.
MaybeSign interval_orient2d_iii(const KernelPoint& i1, const KernelPoint& i2, const KernelPoint& i3,
                                std::uint8_t axis) {
    return interval_orient2d_ipoints(ilambda_of(i1), ilambda_of(i2), ilambda_of(i3), axis);
}

// Rows are i - e3 scaled by i.w, then e1 - e3 and e2 - e3, so i.w is the single weight.
MaybeSign interval_orient3d_ieee(const IntervalPoint& i, const Vec3& e1, const Vec3& e2, const Vec3& e3) {
    IntervalVec a, b, c;
    for (int k = 0; k < 3; ++k) {
        a[k] = iv_sub(i.coord(k), iv_scale(e3[k], i.w));
        b[k] = iv_diff(e1[k], e3[k]);
        c[k] = iv_diff(e2[k], e3[k]);
    }
    return combine(iv_sign(idet3(a, b, c)), {&i.w});
}

// Orders by x, then y, then z, from forms alone; the difference is scaled by both weights.
MaybeSign interval_cmp_ipoints(const IntervalPoint& p1, const IntervalPoint& p2) {
    MaybeSign w1, w2;
    for (int k = 0; k < 3; ++k) {
        const Interval d = iv_sub(iv_mul(p2.w, p1.coord(k)), iv_mul(p1.w, p2.coord(k)));
        // An open weight would leave every coordinate undecided, so one check in the first round
        // is enough.
        if (k == 0) {
            w1 = iv_sign(p1.w);
            w2 = iv_sign(p2.w);
            if (!w1 || !w2) return std::nullopt;
        }
        const MaybeSign s = combine(iv_sign(d), {&p1.w, &p2.w});
        // An undecided coordinate ends the comparison: the next one counts only when this one is
        // known to be equal.
        if (!s) return std::nullopt;
        if (*s != kEqual) return s;
    }
    return kEqual;
}

// Computes a form for each implicit argument and passes null for an explicit one.
MaybeSign interval_cmp_xyz(const KernelPoint& a, const KernelPoint& b) {
    if (a.is_explicit() && b.is_explicit()) return interval_cmp_xyz_forms(a, nullptr, b, nullptr);
    if (a.is_explicit()) {
        const IntervalPoint h = ilambda_of(b);
        return interval_cmp_xyz_forms(a, nullptr, b, &h);
    }
    const IntervalPoint ha = ilambda_of(a);
    if (b.is_explicit()) return interval_cmp_xyz_forms(a, &ha, b, nullptr);
    const IntervalPoint hb = ilambda_of(b);
    return interval_cmp_xyz_forms(a, &ha, b, &hb);
}

// ia must point to the form of a when a is implicit, and ib to that of b when b is implicit; they
// are dereferenced without a check. For an explicit point the pointer is not read.
MaybeSign interval_cmp_xyz_forms(const KernelPoint& a, const IntervalPoint* ia, const KernelPoint& b,
                                 const IntervalPoint* ib) {
    // Doubles compare exactly, so this case needs no intervals and is always decided. 0.0 and -0.0
    // count as equal.
    if (a.is_explicit() && b.is_explicit()) {
        for (int k = 0; k < 3; ++k) {
            if (a.v[k] < b.v[k]) return kLess;
            if (a.v[k] > b.v[k]) return kGreater;
        }
        return kEqual;
    }
    if (a.is_implicit() && b.is_explicit()) {
        const IntervalPoint& h = *ia;
        for (int k = 0; k < 3; ++k) {
            const MaybeSign s = combine(iv_sign(iv_sub(h.coord(k), iv_scale(b.v[k], h.w))), {&h.w});
            if (!s) return std::nullopt;
            if (*s != kEqual) return s;
        }
        return kEqual;
    }
    // Here b is the implicit one. The explicit coordinate comes first in the subtraction, so the
    // sign still describes a relative to b.
    if (a.is_explicit()) {
        const IntervalPoint& h = *ib;
        for (int k = 0; k < 3; ++k) {
            const MaybeSign s = combine(iv_sign(iv_sub(iv_scale(a.v[k], h.w), h.coord(k))), {&h.w});
            if (!s) return std::nullopt;
            if (*s != kEqual) return s;
        }
        return kEqual;
    }
    const IntervalPoint &ha = *ia, &hb = *ib;
    for (int k = 0; k < 3; ++k) {
        const Interval d = iv_sub(iv_mul(hb.w, ha.coord(k)), iv_mul(ha.w, hb.coord(k)));
        const MaybeSign s = combine(iv_sign(d), {&ha.w, &hb.w});
        if (!s) return std::nullopt;
        if (*s != kEqual) return s;
    }
    return kEqual;
}

// Accepts both kinds of point, because interval_form gives explicit ones a weight of 1.
MaybeSign interval_cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir) {
    return interval_cmp_along_ipoints(interval_form(a), interval_form(b), dir);
}

// Compares the dot products with dir, each still scaled by its point's own w. Cross-multiplying
// brings them to the common factor ha.w * hb.w, which combine removes from the sign. Positive
// means that ha lies further along dir, whose length does not affect the exact sign.
MaybeSign interval_cmp_along_ipoints(const IntervalPoint& ha, const IntervalPoint& hb, const Vec3& dir) {
    auto dot = [&](const IntervalPoint& h) {
        return iv_add(iv_add(iv_scale(dir[0], h.x), iv_scale(dir[1], h.y)), iv_scale(dir[2], h.z));
    };
    const Interval sa = dot(ha), sb = dot(hb);
    const Interval d = iv_sub(iv_mul(sa, hb.w), iv_mul(sb, ha.w));
    return combine(iv_sign(d), {&ha.w, &hb.w});
}

}  // namespace brisel::geometry::kernel
