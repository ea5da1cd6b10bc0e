/*
 * Evaluates orientation and ordering signs in GMP rationals, where sums, products and quotients
 * never round. Doubles become rationals first; an implicit point then becomes numerators x, y, z
 * over a common weight w, found without a division. The sign functions clear these weights from
 * their determinants by multiplying through, and signed_result puts back the sign that the scaling
 * may have flipped. Division by w is left to rational_point, which needs real coordinates. Apart
 * from MPFR's exponent range, borrowed and restored in rational_to_f64, no state is shared between
 * calls.
 */
#include "geometry/kernel/rational.h"

#include <mpfr.h>

#include <cmath>

#include "core/util/fatal.h"

namespace brisel::geometry::kernel {
namespace {

int rsgn(const Rational& q) { return mpq_sgn(q.get_mpq_t()); }

RationalVec homogeneous_num(const HomogeneousRational& h) { return {h.x, h.y, h.z}; }

// A determinant built from homogeneous points is the true one times their weights, and a weight
// may be negative, so each weight listed flips the sign back. Weights that enter squared must be
// left out. A zero weight forces the result to zero whatever the determinant is.
Sign signed_result(int det_sign, std::initializer_list<const Rational*> weights) {
    int s = det_sign;
    for (const Rational* w : weights) s *= rsgn(*w);
    return sign_of_int(s);
}

}  // namespace

Rational rational_from_f64(double v) {
    // A rational cannot hold NaN or infinity, so these must be stopped before mpq_set_d sees them.
    if (!std::isfinite(v)) core::fatal("kernel: non-finite coordinate reached the exact predicate");
    Rational q;
    mpq_set_d(q.get_mpq_t(), v);  // exact for every finite f64
    return q;
}

double rational_to_f64(const Rational& q) {
    // Emulate the f64 exponent range so that a subnormal result is rounded only once.
    const mpfr_exp_t old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
    // MPFR significands lie in [1/2, 1), so the smallest subnormal, 2^-1074, has exponent -1073,
    // and finite doubles, all below 2^1024, have exponents up to 1024.
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_t r;
    mpfr_init2(r, 53);
    // t tells on which side of the exact quotient the 53-bit rounding fell. mpfr_subnormalize
    // needs it: a value just below a midpoint between two subnormals may have been rounded onto
    // the midpoint, and only t shows that it must still go down.
    int t = mpfr_set_q(r, q.get_mpq_t(), MPFR_RNDN);
    t = mpfr_check_range(r, t, MPFR_RNDN);
    mpfr_subnormalize(r, t, MPFR_RNDN);
    const double d = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clear(r);
    // The exponent range is MPFR's own setting, not part of r, so leaving it narrowed would change
    // later MPFR work elsewhere.
    mpfr_set_emin(old_min);
    mpfr_set_emax(old_max);
    return d;
}

RationalVec rational_coords(const Vec3& p) {
    return {rational_from_f64(p[0]), rational_from_f64(p[1]), rational_from_f64(p[2])};
}

RationalVec rational_sub3(const RationalVec& a, const RationalVec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Computed as a . (b x c), so swapping two rows flips the sign; callers rely on the row order.
Rational rational_det3(const RationalVec& a, const RationalVec& b, const RationalVec& c) {
    Rational r = a[0] * (b[1] * c[2] - b[2] * c[1]);
    r += a[1] * (b[2] * c[0] - b[0] * c[2]);
    r += a[2] * (b[0] * c[1] - b[1] * c[0]);
    return r;
}

// The normal is (b - a) x (c - a), not scaled to unit length, since a square root would not be
// rational. Collinear points give a zero normal and a zero offset.
RationalPlane rational_plane(const Vec3& a, const Vec3& b, const Vec3& c) {
    const RationalVec ra = rational_coords(a);
    const RationalVec u = rational_sub3(rational_coords(b), ra);
    const RationalVec v = rational_sub3(rational_coords(c), ra);
    RationalPlane pl;
    pl.normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    pl.offset = pl.normal[0] * ra[0] + pl.normal[1] * ra[1] + pl.normal[2] * ra[2];
    return pl;
}

// The line p + s * d meets the plane of a, b, c at s = -t / w; multiplying by w gives the
// numerators w * p - t * d. With p = (0,0,1), q = (0,0,-1) and the plane through (0,0,0), (1,0,0),
// (0,1,0), w = -2 and t = 1, so z = -2 * 1 - 1 * (-2) = 0. w is zero when the line is parallel to
// the plane, p equals q, or a, b, c are collinear.
HomogeneousRational lambda_line_plane(std::span<const double, 15> v) {
    const RationalVec p = rational_coords({v[0], v[1], v[2]});
    const RationalVec q = rational_coords({v[3], v[4], v[5]});
    const RationalVec a = rational_coords({v[6], v[7], v[8]});
    const RationalVec b = rational_coords({v[9], v[10], v[11]});
    const RationalVec c = rational_coords({v[12], v[13], v[14]});
    const RationalVec d = rational_sub3(q, p), e1 = rational_sub3(b, a), e2 = rational_sub3(c, a);
    HomogeneousRational h;
    h.w = rational_det3(d, e1, e2);
    const Rational t = rational_det3(rational_sub3(p, a), e1, e2);
    h.x = h.w * p[0] - t * d[0];
    h.y = h.w * p[1] - t * d[1];
    h.z = h.w * p[2] - t * d[2];
    return h;
}

// Cramer's rule: column coord of the normals is replaced by the offsets. The result is a
// numerator, still to be divided by the determinant of the unchanged normals. For the planes x =
// 1, y = 2, z = 3 and coord 0 the rows are (1,0,0), (2,1,0), (3,0,1), giving 1.
Rational rational_cramer(const std::array<RationalVec, 3>& normals, const std::array<Rational, 3>& offsets, int coord) {
    std::array<RationalVec, 3> rows = normals;
    for (int k = 0; k < 3; ++k) rows[k][coord] = offsets[k];
    return rational_det3(rows[0], rows[1], rows[2]);
}

// Each plane takes nine consecutive values, three points of three coordinates. w is zero when the
// normals are linearly dependent, as with two parallel planes or a degenerate triangle.
HomogeneousRational lambda_three_planes(std::span<const double, 27> v) {
    std::array<RationalVec, 3> n;
    std::array<Rational, 3> o;
    for (int k = 0; k < 3; ++k) {
        const double* p = v.data() + 9 * k;
        RationalPlane pl = rational_plane({p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]});
        n[k] = std::move(pl.normal);
        o[k] = std::move(pl.offset);
    }
    HomogeneousRational h;
    h.w = rational_det3(n[0], n[1], n[2]);
    h.x = rational_cramer(n, o, 0);
    h.y = rational_cramer(n, o, 1);
    h.z = rational_cramer(n, o, 2);
    return h;
}

HomogeneousRational lambda_of(const KernelPoint& p) {
    switch (p.kind) {
        case KernelPointKind::LinePlane: return lambda_line_plane(std::span<const double, 15>(p.v.data(), 15));
        case KernelPointKind::ThreePlanes: return lambda_three_planes(std::span<const double, 27>(p.v.data(), 27));
        default: core::fatal("internal error: entered unreachable code: lambda_of: Explicit point");
    }
}

// Weight 1 lets explicit points share the homogeneous formulas with implicit ones.
HomogeneousRational rational_homogeneous(const KernelPoint& p) {
    if (p.is_explicit()) {
        const RationalVec c = rational_coords(explicit_coord(p));
        return {c[0], c[1], c[2], Rational(1)};
    }
    return lambda_of(p);
}

// n is the divisor and must be nonzero and equal to the number of points for the result to be
// their mean.
RationalVec rational_centroid(std::span<const Vec3> points, std::size_t n) {
    const Rational rn = rational_from_f64(static_cast<double>(n));
    RationalVec sum = {Rational(0), Rational(0), Rational(0)};
    for (const Vec3& p : points) {
        const RationalVec c = rational_coords(p);
        for (int i = 0; i < 3; ++i) sum[i] += c[i];
    }
    for (int i = 0; i < 3; ++i) sum[i] /= rn;
    return sum;
}

RationalVec rational_point(const KernelPoint& p) {
    const HomogeneousRational h = lambda_of(p);
    // Dividing a rational by zero stops the program, so w is tested before the quotients below.
    if (rsgn(h.w) == 0) {
        if (p.kind == KernelPointKind::LinePlane) {
            const Vec3 pts[2] = {p.payload_point(0), p.payload_point(1)};
            return rational_centroid(pts, 2);
        }
        const Vec3 pts[3] = {p.payload_point(0), p.payload_point(1), p.payload_point(2)};
        return rational_centroid(pts, 3);
    }
    return {h.x / h.w, h.y / h.w, h.z / h.w};
}

// Each p is wa times (a - c), so det is wa times the determinant of (a - c, b - c). For a = (1,0)
// held as (-2,0) with wa = -2, b = (0,1) and c = (0,0), det is -2 and the negative weight turns
// the sign back to positive.
Sign rational_orient2d_h(const RationalVec& A, const Rational& wa, const Vec3& b, const Vec3& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const RationalVec rb = rational_coords(b), rc = rational_coords(c);
    const Rational p1 = A[u] - wa * rc[u];
    const Rational p2 = A[v] - wa * rc[v];
    const Rational det = p1 * (rb[v] - rc[v]) - p2 * (rb[u] - rc[u]);
    return signed_result(rsgn(det), {&wa});
}

Sign rational_orient2d_iee(const KernelPoint& a, const Vec3& b, const Vec3& c, std::uint8_t axis) {
    const HomogeneousRational h = lambda_of(a);
    return rational_orient2d_h(homogeneous_num(h), h.w, b, c, axis);
}

Sign rational_orient2d_iie(const KernelPoint& a, const KernelPoint& b, const Vec3& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const HomogeneousRational ha = lambda_of(a), hb = lambda_of(b);
    const RationalVec rc = rational_coords(c);
    const RationalVec A = homogeneous_num(ha), B = homogeneous_num(hb);
    const Rational p1 = A[u] - ha.w * rc[u], p2 = A[v] - ha.w * rc[v];
    const Rational p3 = B[u] - hb.w * rc[u], p4 = B[v] - hb.w * rc[v];
    // Both rows are scaled, by ha.w and hb.w, so both weights count in the sign.
    const Rational det = p1 * p4 - p2 * p3;
    return signed_result(rsgn(det), {&ha.w, &hb.w});
}

Sign rational_orient2d_iii(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const HomogeneousRational ha = lambda_of(a), hb = lambda_of(b), hc = lambda_of(c);
    const RationalVec A = homogeneous_num(ha), B = homogeneous_num(hb), C = homogeneous_num(hc);
    // Taking differences against a gives rows ha.w * hb.w * (b - a) and ha.w * hc.w * (c - a).
    const Rational d1 = ha.w * B[u] - hb.w * A[u], d2 = ha.w * B[v] - hb.w * A[v];
    const Rational d3 = ha.w * C[u] - hc.w * A[u], d4 = ha.w * C[v] - hc.w * A[v];
    const Rational det = d1 * d4 - d2 * d3;
    // ha.w enters det squared, so its sign drops out. If it is zero, both rows are multiples of A
    // and det is zero anyway.
    return signed_result(rsgn(det), {&hb.w, &hc.w});
}

// Only the first row carries wa; the rows of b and c are plain differences against d.
Sign rational_orient3d_h(const RationalVec& A, const Rational& wa, const Vec3& b, const Vec3& c, const Vec3& d) {
    const RationalVec rd = rational_coords(d);
    const RationalVec r1 = {A[0] - wa * rd[0], A[1] - wa * rd[1], A[2] - wa * rd[2]};
    const RationalVec r2 = rational_sub3(rational_coords(b), rd), r3 = rational_sub3(rational_coords(c), rd);
    return signed_result(rsgn(rational_det3(r1, r2, r3)), {&wa});
}

Sign rational_orient3d_ieee(const KernelPoint& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const HomogeneousRational h = lambda_of(a);
    return rational_orient3d_h(homogeneous_num(h), h.w, b, c, d);
}

Sign rational_cmp_xyz(const KernelPoint& a, const KernelPoint& b) {
    if (a.is_explicit() && b.is_explicit()) {
        const RationalVec ra = rational_coords(explicit_coord(a)), rb = rational_coords(explicit_coord(b));
        for (int i = 0; i < 3; ++i) {
            const int s = cmp(ra[i], rb[i]);
            if (s != 0) return sign_of_int(s);
        }
        return kEqual;
    }
    const HomogeneousRational ha = rational_homogeneous(a), hb = rational_homogeneous(b);
    const RationalVec A = homogeneous_num(ha), B = homogeneous_num(hb);
    for (int i = 0; i < 3; ++i) {
        Sign s;
        // Each branch compares A / wa with B / wb after multiplying out the denominators. An
        // explicit side has weight 1, so its factor is omitted. A zero weight makes every axis
        // Equal.
        if (a.is_implicit() && b.is_explicit()) s = signed_result(rsgn(Rational(A[i] - ha.w * B[i])), {&ha.w});
        else if (a.is_explicit()) s = signed_result(rsgn(Rational(A[i] * hb.w - B[i])), {&hb.w});
        else s = signed_result(rsgn(Rational(A[i] * hb.w - B[i] * ha.w)), {&ha.w, &hb.w});
        if (s != kEqual) return s;
    }
    return kEqual;
}

// The dot products carry their points' weights, so diff is (a . dir - b . dir) * ha.w * hb.w. dir
// needs no unit length, as a positive scale leaves the sign alone; a zero dir gives Equal.
Sign rational_cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir) {
    const HomogeneousRational ha = rational_homogeneous(a), hb = rational_homogeneous(b);
    const RationalVec e = rational_coords(dir);
    const Rational ka = ha.x * e[0] + ha.y * e[1] + ha.z * e[2];
    const Rational kb = hb.x * e[0] + hb.y * e[1] + hb.z * e[2];
    const Rational diff = ka * hb.w - kb * ha.w;
    return signed_result(rsgn(diff), {&ha.w, &hb.w});
}

}  // namespace brisel::geometry::kernel
