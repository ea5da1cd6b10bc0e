// Seeded randomized comparison of every predicate layer with an independent GMP evaluation, over
// random and degenerate constructions (parallel line and plane, coincident planes, implicit points
// landing on grid points, one position built three ways). A model of the fixed-point stages in
// unbounded integers says when each stage must decline: a coordinate off its grid or out of range,
// or an intermediate value that leaves its width. Set BRISEL_KERNEL_DIFF_CASES for a longer run.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/prepared_point.h"
#include "geometry/kernel/rational.h"

namespace brisel::geometry::kernel {
namespace {

// Text that is not a number makes atoi return 0, which is raised to one case, so a mistyped
// setting shortens the run instead of emptying it.
int case_count() {
    if (const char* v = std::getenv("BRISEL_KERNEL_DIFF_CASES")) return std::max(1, std::atoi(v));
    return 2500;
}

// ---------------------------------------------------------------- independent oracle

using Q = mpq_class;
using QVec = std::array<Q, 3>;

// The conversion is exact: the double 0.1 becomes its binary fraction over 2^55, not one tenth.
// The argument must be finite, since a rational cannot hold NaN or infinity.
Q q_of(double d) {
    Q r;
    mpq_set_d(r.get_mpq_t(), d);
    return r;
}
QVec qv(const Vec3& p) { return {q_of(p[0]), q_of(p[1]), q_of(p[2])}; }
QVec qsub(const QVec& a, const QVec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
QVec qcross(const QVec& a, const QVec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Q qdot(const QVec& a, const QVec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The exact position, found by a parameter along the line or by Gaussian elimination; none when
// the point has no single position.
std::optional<QVec> oracle_position(const KernelPoint& k) {
    // An explicit point keeps its coordinates as the first payload point and has a position
    // without further work.
    if (k.is_explicit()) return qv(k.payload_point(0));
    if (k.kind == KernelPointKind::LinePlane) {
        // The payload order is two points of the line, then three points of the plane. The stage
        // model below reads the same order.
        const QVec p = qv(k.payload_point(0)), q = qv(k.payload_point(1)), a = qv(k.payload_point(2));
        const QVec n = qcross(qsub(qv(k.payload_point(3)), a), qsub(qv(k.payload_point(4)), a));
        const Q den = qdot(n, qsub(q, p));
        // A zero denominator covers a line parallel to the plane, a line whose two points
        // coincide, and a plane whose three points are collinear.
        if (sgn(den) == 0) return std::nullopt;
        // For the line from (0,0,0) to (0,0,2) and the plane z = 1 with normal (0,0,1), den is 2
        // and t is 1/2, which gives (0,0,1). The parameter is not limited to 0..1, as the line is
        // unbounded.
        const Q t = qdot(n, qsub(a, p)) / den;
        const QVec d = qsub(q, p);
        return QVec{p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]};
    }
    // Each row holds one plane as normal times x equals normal times a, with the right side in
    // column 3.
    Q m[3][4];
    for (int i = 0; i < 3; ++i) {
        const QVec a = qv(k.payload_point(3 * i));
        const QVec n = qcross(qsub(qv(k.payload_point(3 * i + 1)), a), qsub(qv(k.payload_point(3 * i + 2)), a));
        for (int j = 0; j < 3; ++j) m[i][j] = n[j];
        m[i][3] = qdot(n, a);
    }
    for (int col = 0; col < 3; ++col) {
        // The arithmetic is exact, so a nonzero pivot of whatever size will do and no search for
        // the largest is needed. A column without one means the normals are dependent and the
        // planes share no single point.
        int piv = -1;
        for (int r = col; r < 3; ++r)
            if (sgn(m[r][col]) != 0) piv = r;
        if (piv < 0) return std::nullopt;
        for (int j = 0; j < 4; ++j) std::swap(m[col][j], m[piv][j]);
        // Rows above and below the pivot are cleared, so only the diagonal is left and the last
        // line can divide without back substitution.
        for (int r = 0; r < 3; ++r) {
            if (r == col || sgn(m[r][col]) == 0) continue;
            const Q f = m[r][col] / m[col][col];
            for (int j = 0; j < 4; ++j) m[r][j] -= f * m[col][j];
        }
    }
    return QVec{m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
}

Sign sign_q(const Q& v) { return sign_of_int(sgn(v)); }

// A missing position makes the answer Zero, which is also what the layers must return. Otherwise
// the sign is that of the cross product of a - c and b - c in the projected axes: u,v values
// a=(1,0), b=(0,1), c=(0,0) give 1, so positive.
Sign oracle_orient2d(const std::vector<std::optional<QVec>>& p, std::uint8_t axis) {
    for (const auto& x : p)
        if (!x) return Sign::Zero;
    const int u = proj_u(axis), v = proj_v(axis);
    const QVec &a = *p[0], &b = *p[1], &c = *p[2];
    return sign_q((a[u] - c[u]) * (b[v] - c[v]) - (a[v] - c[v]) * (b[u] - c[u]));
}
// Evaluates (a-d) dot ((b-d) cross (c-d)). With d at the origin, b=(1,0,0), c=(0,1,0) and
// a=(0,0,1) it is 1, so positive. A missing position again gives Zero.
Sign oracle_orient3d(const std::vector<std::optional<QVec>>& p) {
    for (const auto& x : p)
        if (!x) return Sign::Zero;
    return sign_q(qdot(qsub(*p[0], *p[3]), qcross(qsub(*p[1], *p[3]), qsub(*p[2], *p[3]))));
}
// Layer semantics: a point without position makes every coordinate Equal.
Sign oracle_cmp_xyz_layers(const std::optional<QVec>& a, const std::optional<QVec>& b, int* deciding_axis) {
    *deciding_axis = 2;
    // The deciding axis stays 2 here and when the positions are equal, because a stage then has to
    // look at each of the three axes before it can answer Equal.
    if (!a || !b) return kEqual;
    for (int i = 0; i < 3; ++i) {
        const int c = cmp((*a)[i], (*b)[i]);
        if (c != 0) {
            *deciding_axis = i;
            return sign_of_int(c);
        }
    }
    return kEqual;
}
// The sign of (a - b) dot dir, so a zero direction makes any two points Equal.
Sign oracle_cmp_along(const std::optional<QVec>& a, const std::optional<QVec>& b, const Vec3& dir) {
    if (!a || !b) return kEqual;
    return sign_q(qdot(qsub(*a, *b), qv(dir)));
}
// The entry point's order: positionless points after all others, among themselves by definition.
Sign definition_order(const KernelPoint& a, const KernelPoint& b) {
    // Different kinds follow their enum values. Within a kind the first differing payload number
    // decides, so two points are Equal here only if they are built from equal numbers.
    if (a.kind != b.kind) return a.kind < b.kind ? kLess : kGreater;
    for (int i = 0; i < a.payload_size(); ++i)
        if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? kLess : kGreater;
    return kEqual;
}
// Turns the answer of a layer into that of the entry point. When the layers say Equal and both
// points have positions, Equal stands. If one lacks a position the other comes first, and if both
// lack it their definitions decide, which keeps the order usable for sorting.
Sign with_positionless_rule(Sign layers, const KernelPoint& a, const KernelPoint& b, bool pa, bool pb) {
    if (layers != kEqual || (pa && pb)) return layers;
    if (pa != pb) return pa ? kLess : kGreater;
    return definition_order(a, b);
}

// ---------------------------------------------------------------- fixed-stage model

// Evaluates a stage's formulas in unbounded integers, recording the widest intermediate and
// whether every coordinate read passes the grid rule.
struct StageModel {
    // Coordinates are multiplied by 2^scale_bits before use. The checks run the model with 16 and
    // with 36.
    int scale_bits;
    bool grid_ok = true;
    int max_bits = 0;  // two's-complement bits needed by the widest intermediate

    // Records the signed width of v and hands it back, so it can wrap each step of a formula.
    // Negative values use -v - 1: 255 and -256 both need 9 bits, 256 needs 10. A step left
    // unwrapped here could hide an overflow that the real stage reports.
    mpz_class t(mpz_class v) {
        const mpz_class m = v < 0 ? mpz_class(-v - 1) : v;
        const int need = (m == 0 ? 0 : static_cast<int>(mpz_sizeinbase(m.get_mpz_t(), 2))) + 1;
        max_bits = std::max(max_bits, need);
        return v;
    }
    // Scales the exact value and accepts it only if it is whole and below 9e18 in magnitude. With
    // 16 bits, 0.5 becomes 32768, while the double 0.1 is rejected because a denominator remains.
    mpz_class coord(double x) {
        const Q v = q_of(std::isfinite(x) ? x : 0.0) * Q(mpz_class(1) << scale_bits);
        if (!std::isfinite(x) || v.get_den() != 1 || abs(v) >= Q(9e18)) {
            grid_ok = false;
            // Zero is a filler that lets the formula run on. grid_ok already forces a decline, so
            // the widths recorded afterwards no longer matter.
            return 0;
        }
        return t(v.get_num());
    }
    using Z3 = std::array<mpz_class, 3>;
    Z3 pt(const Vec3& p) { return {coord(p[0]), coord(p[1]), coord(p[2])}; }
    Z3 sub3(const Z3& a, const Z3& b) { return {t(a[0] - b[0]), t(a[1] - b[1]), t(a[2] - b[2])}; }
    // Computes a*b - c*d and measures both products as well as the difference, since a product can
    // be the widest value even when the difference is small.
    mpz_class ms(const mpz_class& a, const mpz_class& b, const mpz_class& c, const mpz_class& d) {
        return t(t(a * b) - t(c * d));
    }
    // Expands along the first row and adds from left to right. The grouping matters, because
    // another order of the sums could have a different widest intermediate.
    mpz_class det3(const Z3& a, const Z3& b, const Z3& c) {
        const mpz_class X = ms(b[1], c[2], b[2], c[1]), Y = ms(b[2], c[0], b[0], c[2]), Z = ms(b[0], c[1], b[1], c[0]);
        return t(t(t(a[0] * X) + t(a[1] * Y)) + t(a[2] * Z));
    }
    // A homogeneous point: its position in grid units is n / w. A w of zero means no position, and
    // w may be negative, so signs taken from n alone need correcting by the sign of w.
    struct H {
        Z3 n;
        mpz_class w;
    };
    H lambda(const KernelPoint& k) {
        // With w = 1 an explicit point fits the same formulas as an implicit one.
        if (k.is_explicit()) return {pt(k.payload_point(0)), 1};
        if (k.kind == KernelPointKind::LinePlane) {
            const Z3 P = pt(k.payload_point(0)), Qp = pt(k.payload_point(1)), A = pt(k.payload_point(2)),
                     B = pt(k.payload_point(3)), C = pt(k.payload_point(4));
            const Z3 d = sub3(Qp, P), e1 = sub3(B, A), e2 = sub3(C, A), r = sub3(P, A);
            // The parameter along the line is -tt / w, so w*P - tt*d over w is the position
            // without a division. For P=(0,0,0), d=(0,0,2) and the plane z = 1 with unit edges, w
            // is 2, tt is -1 and the z entry is 2, so z = 1.
            const mpz_class w = det3(d, e1, e2), tt = det3(r, e1, e2);
            return {{ms(w, P[0], tt, d[0]), ms(w, P[1], tt, d[1]), ms(w, P[2], tt, d[2])}, w};
        }
        Z3 n[3];
        mpz_class o[3];
        for (int i = 0; i < 3; ++i) {
            const Z3 A = pt(k.payload_point(3 * i)), B = pt(k.payload_point(3 * i + 1)),
                     C = pt(k.payload_point(3 * i + 2));
            const Z3 u = sub3(B, A), v = sub3(C, A);
            // Plane i becomes a normal n[i] and an offset o[i] = n[i] dot A, as in the elimination
            // above but kept in integers.
            n[i] = {ms(u[1], v[2], u[2], v[1]), ms(u[2], v[0], u[0], v[2]), ms(u[0], v[1], u[1], v[0])};
            o[i] = t(t(t(n[i][0] * A[0]) + t(n[i][1] * A[1])) + t(n[i][2] * A[2]));
        }
        // Gives row i of the matrix of normals, with column rep replaced by the offsets. A rep of
        // -1 leaves the matrix as it is.
        auto row = [&](int i, int rep) {
            Z3 r = n[i];
            if (rep >= 0) r[rep] = o[i];
            return r;
        };
        H h;
        // Cramer's rule: the plain determinant is w, and replacing column c by the offsets gives
        // entry c of n. Dependent normals give w = 0.
        h.w = det3(row(0, -1), row(1, -1), row(2, -1));
        for (int c = 0; c < 3; ++c) h.n[c] = det3(row(0, c), row(1, c), row(2, c));
        return h;
    }
    // The stage methods from here on are run for the widths and grid reads they record, so their
    // last value is dropped. They do not stop at w = 0.
    void orient2d_iee(const KernelPoint& a, const Vec3& b, const Vec3& c, std::uint8_t axis) {
        const int u = proj_u(axis), v = proj_v(axis);
        const H h = lambda(a);
        // Each point is read in full, so an off-grid coordinate on the axis that the projection
        // drops still makes the stage decline.
        const Z3 B = pt(b), C = pt(c);
        // Au and Av are w times (a - c), which avoids a division. The determinant built from them
        // carries the sign of w.
        const mpz_class Au = t(h.n[u] - t(h.w * C[u])), Av = t(h.n[v] - t(h.w * C[v]));
        ms(Au, t(B[v] - C[v]), Av, t(B[u] - C[u]));
    }
    void orient2d_iie(const KernelPoint& a, const KernelPoint& b, const Vec3& c, std::uint8_t axis) {
        const int u = proj_u(axis), v = proj_v(axis);
        const H h1 = lambda(a), h2 = lambda(b);
        const Z3 C = pt(c);
        // Both points are taken relative to c, giving w1*(a - c) and w2*(b - c), so the
        // determinant is scaled by w1*w2.
        const mpz_class Au = t(h1.n[u] - t(h1.w * C[u])), Av = t(h1.n[v] - t(h1.w * C[v]));
        const mpz_class Bu = t(h2.n[u] - t(h2.w * C[u])), Bv = t(h2.n[v] - t(h2.w * C[v]));
        ms(Au, Bv, Av, Bu);
    }
    void orient2d_iii(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis) {
        const int u = proj_u(axis), v = proj_v(axis);
        const H h1 = lambda(a), h2 = lambda(b), h3 = lambda(c);
        // Everything is relative to a: the factors are w1*w2*(b - a) and w1*w3*(c - a). The
        // product carries w1 squared, so only the signs of w2 and w3 can turn the result. These
        // are the widest values among the orientation formulas.
        ms(ms(h1.w, h2.n[u], h2.w, h1.n[u]), ms(h1.w, h3.n[v], h3.w, h1.n[v]), ms(h1.w, h2.n[v], h2.w, h1.n[v]),
           ms(h1.w, h3.n[u], h3.w, h1.n[u]));
    }
    void orient3d_ieee(const KernelPoint& a, const Vec3& b, const Vec3& c, const Vec3& d) {
        const H h = lambda(a);
        const Z3 B = pt(b), C = pt(c), D = pt(d);
        // The first row is w*(a - d), and the other two rows are plain differences from d.
        const Z3 r1 = {t(h.n[0] - t(h.w * D[0])), t(h.n[1] - t(h.w * D[1])), t(h.n[2] - t(h.w * D[2]))};
        det3(r1, sub3(B, D), sub3(C, D));
    }
    // Only the axes up to the deciding one are evaluated.
    void cmp_xyz(const KernelPoint& a, const KernelPoint& b, int last_axis) {
        if (a.is_explicit() && b.is_explicit()) {
            // Reading stops at the deciding axis. When x already differs, an off-grid z is not
            // read and the stage must still answer.
            for (int i = 0; i <= last_axis; ++i) t(coord(a.v[i]) - coord(b.v[i]));
            return;
        }
        // An explicit operand's coordinates are read lazily, axis by axis.
        if (a.is_implicit() && b.is_explicit()) {
            // The implicit point is built completely whatever axis decides, so its widths and grid
            // reads always count. Only the explicit side is lazy.
            const H ha = lambda(a);
            for (int i = 0; i <= last_axis; ++i) t(ha.n[i] - t(ha.w * coord(b.v[i])));
            return;
        }
        if (a.is_explicit()) {
            const H hb = lambda(b);
            for (int i = 0; i <= last_axis; ++i) t(t(coord(a.v[i]) * hb.w) - hb.n[i]);
            return;
        }
        const H ha = lambda(a), hb = lambda(b);
        // Compares the fractions n_a / w_a and n_b / w_b by cross multiplication.
        for (int i = 0; i <= last_axis; ++i) ms(ha.n[i], hb.w, hb.n[i], ha.w);
    }
    void cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir) {
        // Unlike the lexicographic comparison, explicit points go through lambda too, and the
        // whole direction is read. A component of 0.1 in dir is therefore enough to make the stage
        // decline.
        const H ha = lambda(a), hb = lambda(b);
        const Z3 D = pt(dir);
        auto dot = [&](const H& h) { return t(t(t(h.n[0] * D[0]) + t(h.n[1] * D[1])) + t(h.n[2] * D[2])); };
        const mpz_class sa = dot(ha), sb = dot(hb);
        ms(sa, hb.w, sb, ha.w);
    }
};

// ---------------------------------------------------------------- constructions

struct Regime {
    const char* name;
    double unit;    // grid step of the values drawn
    double spread;  // magnitude of base coordinates, in units
    double offset;  // added to base coordinates (to sit near a range limit)
    bool off_grid;  // occasionally draw 0.1-multiples
};

const Regime kRegimes[] = {
    {"coarse", std::ldexp(1.0, -16), std::ldexp(1.0, 22), 0, false},
    {"fine", std::ldexp(1.0, -36), std::ldexp(1.0, 40), 0, false},
    {"small integers", 1, 3, 0, false},
    {"off grid", std::ldexp(1.0, -16), std::ldexp(1.0, 20), 0, true},
    {"large coarse", 1, std::ldexp(1.0, 45), 0, false},
    {"near fine limit", std::ldexp(1.0, -16), std::ldexp(1.0, 20), 1.3e8, false},
};

class Generator {
public:
    Generator(std::uint64_t seed) : rng_(seed) {}

    // Must run before the draws of a case. The regime comes first because point and small_vec take
    // their unit and spread from it, and base_, u_ and v_ then define the plane that pool points
    // share.
    void start_case() {
        regime_ = &kRegimes[rng_() % std::size(kRegimes)];
        base_ = point();
        u_ = small_vec();
        v_ = small_vec();
    }
    const Regime& regime() const { return *regime_; }

    // Both ends are included: small_int(-2, 2) can give five values.
    int small_int(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<std::uint64_t>(hi - lo + 1)); }
    double coord() {
        // Multiples such as 0.1 and 0.3 have no exact place on either grid, while 0 and 1 do, so
        // this draw does not always leave the grid.
        if (regime_->off_grid && rng_() % 5 == 0) return 0.1 * small_int(-30, 30);
        // The top 53 bits of the draw make a uniform value in [0, 1), which is stretched to
        // [-spread, spread) and floored. For a spread of 3 that leaves the whole numbers -3 to 2,
        // and k * unit is therefore on the regime's grid.
        const double k = std::floor(std::ldexp(static_cast<double>(rng_() >> 11), -53) * 2 * regime_->spread -
                                    regime_->spread);
        // With an offset, half of the draws sit near the negative limit. Coordinates of one point
        // choose their sides separately.
        const double sign = (regime_->offset != 0 && rng_() % 2) ? -1.0 : 1.0;
        return sign * regime_->offset + k * regime_->unit;
    }
    Vec3 point() { return {coord(), coord(), coord()}; }
    Vec3 small_vec() {
        Vec3 r;
        do {
            // Steps are one unit in the integer regimes and 64 units elsewhere, for example 2^-10
            // when the unit is 2^-16. The loop rejects the zero vector, which would give
            // coincident points.
            for (double& c : r) c = small_int(-3, 3) * regime_->unit * (regime_->unit == 1 ? 1 : 64);
        } while (r[0] == 0 && r[1] == 0 && r[2] == 0);
        return r;
    }
    static Vec3 add(const Vec3& a, const Vec3& b, double m = 1) {
        return {a[0] + m * b[0], a[1] + m * b[1], a[2] + m * b[2]};
    }

    // Pool points: on a common plane through the base, often collinear.
    Vec3 pool_point() { return add(add(base_, u_, small_int(-2, 2)), v_, rng_() % 3 == 0 ? 0 : small_int(-2, 2)); }
    // Three draws in four come from the pool, because independent random points would hardly ever
    // be collinear or coincident and the Zero answers would go untested.
    Vec3 explicit_point() { return rng_() % 4 == 0 ? point() : pool_point(); }

    // The line runs through g because both its points are g plus a multiple of r, and the plane
    // contains g as its first point. The crossing is therefore g, unless the random vectors make
    // the plane degenerate or put the line into it.
    KernelPoint line_plane_through(const Vec3& g) {
        const Vec3 r = small_vec();
        int m1 = small_int(-3, 3), m2;
        // Equal multiples would make the two line points the same, so m2 is redrawn until it
        // differs from m1.
        do m2 = small_int(-3, 3);
        while (m2 == m1);
        return KernelPoint::LinePlane(add(g, r, m1), add(g, r, m2), g, add(g, small_vec()), add(g, small_vec()));
    }
    // Each plane contains g, in a different slot of its triple, so three planes with independent
    // normals meet exactly there while their definitions look unlike.
    KernelPoint three_planes_through(const Vec3& g) {
        return KernelPoint::ThreePlanes(g, add(g, small_vec()), add(g, small_vec()), add(g, small_vec()), g,
                                        add(g, small_vec()), add(g, small_vec()), add(g, small_vec()), g);
    }
    KernelPoint implicit_point() {
        // Half of the draws aim at a pool point (4 to 7), two in eight are unrelated random
        // points, and two in eight are built to have no position.
        switch (rng_() % 8) {
            case 0: return KernelPoint::LinePlane(point(), point(), point(), point(), point());
            case 1: {  // line parallel to the plane
                // The direction b - a lies in the plane through a and b, so the denominator is
                // zero. With off-grid values the sum may round and leave the line only nearly
                // parallel. The oracle judges the rounded points, so the expected answer still
                // holds.
                const Vec3 a = point(), b = point(), p = point();
                return KernelPoint::LinePlane(p, add(p, {b[0] - a[0], b[1] - a[1], b[2] - a[2]}), a, b, point());
            }
            case 2:
                return KernelPoint::ThreePlanes(point(), point(), point(), point(), point(), point(), point(), point(),
                                                point());
            case 3: {  // plane 1 coincides with plane 0
                const Vec3 a = point(), b = point(), c = point();
                // The second triple is the first one rotated, so two normals are equal and the
                // determinant is zero whatever the third plane is.
                return KernelPoint::ThreePlanes(a, b, c, b, c, a, point(), point(), point());
            }
            case 4:
            case 5: return line_plane_through(pool_point());  // lands on a grid point
            default: return three_planes_through(pool_point());
        }
    }
    // Any kind; one position is often built three ways (explicit, line-plane, three planes).
    KernelPoint any_point() {
        const int k = static_cast<int>(rng_() % 3);
        if (k == 0) return KernelPoint::Explicit(explicit_point());
        if (rng_() % 2) return implicit_point();
        // Points of different kinds often land on the same pool position, which tests that
        // equality depends on the position and not on how it was built.
        const Vec3 g = pool_point();
        return k == 1 ? line_plane_through(g) : three_planes_through(g);
    }
    Vec3 direction() {
        // The zero direction makes every comparison Equal, and 0.1 is off both grids, so each
        // fixed stage must decline and leave the answer to the filter or the rationals.
        switch (rng_() % 6) {
            case 0: return {0, 0, 0};
            case 1: return {0.1, 0, 0};
            default: return small_vec();
        }
    }
    std::uint8_t axis() { return static_cast<std::uint8_t>(rng_() % 3); }
    std::mt19937_64& rng() { return rng_; }

private:
    std::mt19937_64 rng_;
    const Regime* regime_ = &kRegimes[0];
    Vec3 base_{}, u_{}, v_{};
};

// ---------------------------------------------------------------- checks

struct StageTally {
    long decided = 0, declined = 0;
};

// Runs the seven stages on one case. A stage must decline exactly when the model says so, and must
// otherwise return the oracle's sign. model_fn applies the formula to a StageModel, and run_fn
// takes a stage index from 0.
template <class Model, class Run>
void check_stages(const Model& model_fn, const Run& run_fn, Sign expected, std::array<StageTally, 7>& tally,
                  const std::string& what) {
    // Signed widths in bits. The first three stages use the 2^16 grid and the last four the 2^36
    // grid, so two model runs serve all seven.
    const int widths[7] = {256, 512, 1024, 256, 512, 1024, 2048};
    StageModel coarse{16}, fine{36};
    model_fn(coarse);
    model_fn(fine);
    for (int s = 0; s < 7; ++s) {
        const StageModel& m = s < 3 ? coarse : fine;
        const bool must_decline = !m.grid_ok || m.max_bits > widths[s];
        const MaybeSign got = run_fn(s);
        // Checked in both directions: answering after an overflow is as wrong as declining without
        // need. A failure returns from this helper only, so the calling test goes on with its
        // other checks.
        ASSERT_EQ(!got.has_value(), must_decline)
            << what << " stage " << s + 1 << " grid " << m.grid_ok << " bits " << m.max_bits;
        if (got) {
            ASSERT_EQ(*got, expected) << what << " stage " << s + 1;
            ++tally[s].decided;
        } else {
            ++tally[s].declined;
        }
        // On the grid, the widest stage has to be enough for every formula. With coordinates below
        // 2^63, three implicit points of three planes each need roughly 1,700 bits, which fits in
        // 2048.
        if (s == 6 && m.grid_ok) {
            ASSERT_TRUE(got.has_value()) << what << ": the widest stage declined";
        }
    }
}

// Turns the run-time index into a stage type, which must be known at compile time: index 0 calls f
// with Stage1 and index 6 with Stage7.
template <class F>
MaybeSign on_stage(int s, const F& f) {
    switch (s) {
        case 0: return f.template operator()<Stage1>();
        case 1: return f.template operator()<Stage2>();
        case 2: return f.template operator()<Stage3>();
        case 3: return f.template operator()<Stage4>();
        case 4: return f.template operator()<Stage5>();
        case 5: return f.template operator()<Stage6>();
        default: return f.template operator()<Stage7>();
    }
}

// Reads a running counter, so the tests compare the values before and after a call and do not rely
// on where it starts.
std::uint64_t escalations() { return csg::csg_budget().op_work; }

class KernelDifferential : public ::testing::Test {
protected:
    // Records decided/total for each stage, then requires that each has both answered and declined
    // at least once. A run of one case cannot satisfy both, so a very small case count fails here
    // even when the predicates agree.
    void report(const char* name, const std::array<StageTally, 7>& t) {
        std::string line = std::string(name) + " decided per stage:";
        for (const auto& s : t) line += " " + std::to_string(s.decided) + "/" + std::to_string(s.decided + s.declined);
        RecordProperty(name, line);
        for (int s = 0; s < 7; ++s) {
            EXPECT_GT(t[s].decided, 0) << name << " stage " << s + 1 << " never decided";
        }
        for (int s = 0; s < 7; ++s) {
            EXPECT_GT(t[s].declined, 0) << name << " stage " << s + 1 << " never declined";
        }
    }
    const int n_ = case_count();
};

TEST_F(KernelDifferential, Orient2dImplicitFirst) {
    Generator g(101);
    std::array<StageTally, 7> tally{};
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint a = g.implicit_point();
        const Vec3 b = g.explicit_point(), c = g.explicit_point();
        const std::uint8_t axis = g.axis();
        // The oracle takes positions, not definitions, so its answer does not depend on how the
        // implicit point was built.
        const Sign expected = oracle_orient2d({oracle_position(a), qv(b), qv(c)}, axis);
        const std::string what = std::string("iee ") + g.regime().name + " case " + std::to_string(i);
        check_stages(
            [&](StageModel& m) { m.orient2d_iee(a, b, c, axis); },
            [&](int s) { return on_stage(s, [&]<class St>() { return St::fixed_orient2d_iee(a, b, c, axis); }); },
            expected, tally, what);
        // The rational layer has no way to decline, so it is compared in every case.
        ASSERT_EQ(rational_orient2d_iee(a, b, c, axis), expected) << what;
        const MaybeSign filter = interval_orient2d_iee(ilambda_of(a), b, c, axis);
        // The interval filter may leave a case open, but when it does answer, the sign has to be
        // right.
        if (filter) {
            ASSERT_EQ(*filter, expected) << what;
        }
        const std::uint64_t before = escalations();
        ASSERT_EQ(orient2d(a, KernelPoint::Explicit(b), KernelPoint::Explicit(c), axis), expected) << what;
        // The entry point charges one unit of work when the filter leaves the case open and none
        // when it decides, so a lost filter or a double charge shows up here.
        ASSERT_EQ(escalations() - before, filter ? 0u : 1u) << what;
    }
    report("orient2d_iee", tally);
}

TEST_F(KernelDifferential, Orient2dTwoImplicit) {
    Generator g(202);
    std::array<StageTally, 7> tally{};
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint a = g.implicit_point(), b = g.implicit_point();
        const Vec3 c = g.explicit_point();
        const std::uint8_t axis = g.axis();
        const Sign expected = oracle_orient2d({oracle_position(a), oracle_position(b), qv(c)}, axis);
        const std::string what = std::string("iie ") + g.regime().name + " case " + std::to_string(i);
        check_stages(
            [&](StageModel& m) { m.orient2d_iie(a, b, c, axis); },
            [&](int s) { return on_stage(s, [&]<class St>() { return St::fixed_orient2d_iie(a, b, c, axis); }); },
            expected, tally, what);
        ASSERT_EQ(rational_orient2d_iie(a, b, c, axis), expected) << what;
        const MaybeSign filter = interval_orient2d_iie(a, b, c, axis);
        if (filter) {
            ASSERT_EQ(*filter, expected) << what;
        }
        const std::uint64_t before = escalations();
        // Goes through orient2d_any, the entry for an arbitrary mix of kinds, and checks the same
        // charge as for one implicit point.
        ASSERT_EQ(orient2d_any(a, b, KernelPoint::Explicit(c), axis), expected) << what;
        ASSERT_EQ(escalations() - before, filter ? 0u : 1u) << what;
    }
    report("orient2d_iie", tally);
}

TEST_F(KernelDifferential, Orient2dThreeImplicit) {
    Generator g(303);
    std::array<StageTally, 7> tally{};
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint a = g.implicit_point(), b = g.implicit_point(), c = g.implicit_point();
        const std::uint8_t axis = g.axis();
        const Sign expected = oracle_orient2d({oracle_position(a), oracle_position(b), oracle_position(c)}, axis);
        const std::string what = std::string("iii ") + g.regime().name + " case " + std::to_string(i);
        check_stages(
            [&](StageModel& m) { m.orient2d_iii(a, b, c, axis); },
            [&](int s) { return on_stage(s, [&]<class St>() { return St::fixed_orient2d_iii(a, b, c, axis); }); },
            expected, tally, what);
        ASSERT_EQ(rational_orient2d_iii(a, b, c, axis), expected) << what;
        // With three implicit points the bounds grow wider and the filter may decide less often.
        // The charge below follows the filter's actual answer, so no rate is assumed.
        const MaybeSign filter = interval_orient2d_iii(a, b, c, axis);
        if (filter) {
            ASSERT_EQ(*filter, expected) << what;
        }
        const std::uint64_t before = escalations();
        ASSERT_EQ(orient2d_any(a, b, c, axis), expected) << what;
        ASSERT_EQ(escalations() - before, filter ? 0u : 1u) << what;
    }
    report("orient2d_iii", tally);
}

TEST_F(KernelDifferential, Orient2dAnyMixture) {
    Generator g(404);
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint a = g.any_point(), b = g.any_point(), c = g.any_point();
        const std::uint8_t axis = g.axis();
        const Sign expected = oracle_orient2d({oracle_position(a), oracle_position(b), oracle_position(c)}, axis);
        ASSERT_EQ(orient2d_any(a, b, c, axis), expected) << g.regime().name << " case " << i;
        // Swapping two points must flip the sign and leave Zero as it is. The swap also puts the
        // kinds in another order, which exercises the argument reordering.
        ASSERT_EQ(orient2d_any(b, a, c, axis), opposite(expected)) << g.regime().name << " case " << i;
    }
}

// The predicates on prepared points answer as those on plain points and charge the same
// escalations, also when the stage forms were already made by an earlier call, in every order
// of the three points.
TEST_F(KernelDifferential, PreparedPointsMatchPlainPredicates) {
    Generator g(414);
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint pts[3] = {g.any_point(), g.any_point(), g.any_point()};
        const PreparedPoint prepared[3] = {PreparedPoint(pts[0]), PreparedPoint(pts[1]), PreparedPoint(pts[2])};
        const std::uint8_t axis = g.axis();
        const std::string what = std::string(g.regime().name) + " case " + std::to_string(i);
        static constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        // The same three prepared objects serve all six orders, so later rounds meet points that
        // earlier calls have already used. A stored form that depended on argument order would
        // show as a different sign.
        for (const auto& o : kOrders) {
            const KernelPoint &a = pts[o[0]], &b = pts[o[1]], &c = pts[o[2]];
            const PreparedPoint &pa = prepared[o[0]], &pb = prepared[o[1]], &pc = prepared[o[2]];
            std::uint64_t before = escalations();
            const Sign plain = orient2d_any(a, b, c, axis);
            const std::uint64_t plain_cost = escalations() - before;
            before = escalations();
            ASSERT_EQ(orient2d_any(pa, pb, pc, axis), plain) << what;
            ASSERT_EQ(escalations() - before, plain_cost) << what;
            // orient2d_after_filter is for callers that have already run the interval test, so it
            // is called only when that test gave no answer. It must charge as much as the full
            // predicate does.
            if (!interval_orient2d_ipoints(pa.interval(), pb.interval(), pc.interval(), axis)) {
                before = escalations();
                ASSERT_EQ(orient2d_after_filter(pa, pb, pc, axis), plain) << what;
                ASSERT_EQ(escalations() - before, plain_cost) << what;
            }
            before = escalations();
            const Sign plain_cmp = cmp_xyz(a, b);
            const std::uint64_t cmp_cost = escalations() - before;
            before = escalations();
            ASSERT_EQ(cmp_xyz(pa, pb), plain_cmp) << what;
            ASSERT_EQ(escalations() - before, cmp_cost) << what;
        }
    }
}

TEST_F(KernelDifferential, Orient3dImplicitFirst) {
    Generator g(505);
    std::array<StageTally, 7> tally{};
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        // One case in eight has four explicit points, which takes the path that needs no implicit
        // form.
        const bool implicit = g.rng()() % 8 != 0;
        const KernelPoint a = implicit ? g.implicit_point() : KernelPoint::Explicit(g.explicit_point());
        const Vec3 b = g.explicit_point(), c = g.explicit_point(), d = g.explicit_point();
        const Sign expected = oracle_orient3d({oracle_position(a), qv(b), qv(c), qv(d)});
        const std::string what = std::string("ieee ") + g.regime().name + " case " + std::to_string(i);
        const std::uint64_t before = escalations();
        ASSERT_EQ(orient3d(a, KernelPoint::Explicit(b), KernelPoint::Explicit(c), KernelPoint::Explicit(d)), expected)
            << what;
        // Explicit points alone are settled without charging an escalation. The stage functions
        // that follow take an implicit first point, so such a case ends here.
        if (!implicit) {
            ASSERT_EQ(escalations(), before) << what;
            continue;
        }
        const MaybeSign filter = interval_orient3d_ieee(ilambda_of(a), b, c, d);
        if (filter) {
            ASSERT_EQ(*filter, expected) << what;
        }
        // The filter was called again since before was read, so this also holds the filter itself
        // to charging nothing.
        ASSERT_EQ(escalations() - before, filter ? 0u : 1u) << what;
        check_stages(
            [&](StageModel& m) { m.orient3d_ieee(a, b, c, d); },
            [&](int s) { return on_stage(s, [&]<class St>() { return St::fixed_orient3d_ieee(a, b, c, d); }); },
            expected, tally, what);
        ASSERT_EQ(rational_orient3d_ieee(a, b, c, d), expected) << what;
    }
    report("orient3d_ieee", tally);
}

TEST_F(KernelDifferential, CompareLexicographically) {
    Generator g(606);
    std::array<StageTally, 7> tally{};
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint a = g.any_point(), b = g.any_point();
        const auto pa = oracle_position(a), pb = oracle_position(b);
        // The oracle sets this to the axis that decides, and the model uses it to know how many
        // coordinates the stage will read.
        int last_axis = 2;
        const Sign expected = oracle_cmp_xyz_layers(pa, pb, &last_axis);
        const std::string what = std::string("cmp_xyz ") + g.regime().name + " case " + std::to_string(i);
        check_stages([&](StageModel& m) { m.cmp_xyz(a, b, last_axis); },
                     [&](int s) { return on_stage(s, [&]<class St>() { return St::fixed_cmp_xyz(a, b); }); }, expected,
                     tally, what);
        ASSERT_EQ(rational_cmp_xyz(a, b), expected) << what;
        const MaybeSign filter = interval_cmp_xyz(a, b);
        if (filter) {
            ASSERT_EQ(*filter, expected) << what;
        }
        const std::uint64_t before = escalations();
        const Sign entry = cmp_xyz(a, b);
        ASSERT_EQ(escalations() - before, filter ? 0u : 1u) << what;
        // The layers report Equal for a point without a position, while the entry point ranks it.
        // The expected sign therefore passes through the positionless rule first.
        ASSERT_EQ(entry, with_positionless_rule(expected, a, b, pa.has_value(), pb.has_value())) << what;
        // Swapping the operands must reverse the answer, also for points without a position. A
        // sort or an ordered container relies on that.
        ASSERT_EQ(cmp_xyz(b, a), opposite(entry)) << what;
        // Keys and approximate coordinates agree with the exact position.
        const auto ka = exact_key(a), kb = exact_key(b);
        // A key is a promise that the position exists. The reverse is not required, because a
        // point with a position can be too wide for a key.
        if (ka) {
            ASSERT_TRUE(pa.has_value()) << what;
        }
        if (ka && kb) {
            const MaybeSign by_keys = cmp_exact_keys(*ka, *kb);
            // Comparing keys may decline, and only an answer it does give is checked.
            if (by_keys) {
                ASSERT_EQ(*by_keys, expected) << what;
            }
        }
        if (const auto ap = approx_coords(a)) {
            ASSERT_TRUE(pa.has_value()) << what;
            for (int k = 0; k < 3; ++k) {
                const double exact = (*pa)[k].get_d();
                // The bound is relative, and the tiny absolute term leaves a little room when the
                // exact coordinate is zero.
                ASSERT_LE(std::fabs((*ap)[k] - exact), 1e-12 * std::fabs(exact) + 1e-300) << what;
            }
        }
    }
    report("cmp_xyz", tally);
}

TEST_F(KernelDifferential, CompareAlongDirection) {
    Generator g(707);
    std::array<StageTally, 7> tally{};
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint a = g.any_point(), b = g.any_point();
        const Vec3 dir = g.direction();
        const auto pa = oracle_position(a), pb = oracle_position(b);
        const Sign expected = oracle_cmp_along(pa, pb, dir);
        const std::string what = std::string("cmp_along ") + g.regime().name + " case " + std::to_string(i);
        check_stages([&](StageModel& m) { m.cmp_along(a, b, dir); },
                     [&](int s) { return on_stage(s, [&]<class St>() { return St::fixed_cmp_along(a, b, dir); }); },
                     expected, tally, what);
        ASSERT_EQ(rational_cmp_along(a, b, dir), expected) << what;
        const MaybeSign filter = interval_cmp_along(a, b, dir);
        if (filter) {
            ASSERT_EQ(*filter, expected) << what;
        }
        const std::uint64_t before = escalations();
        ASSERT_EQ(cmp_along(a, b, dir), with_positionless_rule(expected, a, b, pa.has_value(), pb.has_value())) << what;
        // Unlike cmp_xyz, this comparison charges nothing even when the filter leaves the case
        // open.
        ASSERT_EQ(escalations(), before) << what;
    }
    report("cmp_along", tally);
}

// The key is the 512-bit form on the 2^16 grid made positive, divided through when w divides
// every coordinate: built here straight from the wide stages with rationals, it must match
// limb for limb (the key's layout decides which fast paths later comparisons take).
TEST_F(KernelDifferential, ExactKeyIsTheNormalisedWideForm) {
    // Joins eight 64-bit limbs from the highest, limb[7], down to limb[0]. A set sign bit means
    // two's complement, so 2^512 is subtracted: limbs of all ones give -1.
    const auto wide = [](const I512& v) {
        mpz_class m = 0;
        for (int i = 7; i >= 0; --i) {
            m <<= 64;
            m += mpz_class(std::to_string(v.limb[i]));
        }
        if (v.is_negative()) m -= mpz_class(1) << 512;
        return m;
    };
    Generator g(909);
    int divided = 0, kept = 0;
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint p = g.any_point();
        const std::string what = std::string(g.regime().name) + " case " + std::to_string(i);
        // The 2^16 grid is tried first, and the 2^36 grid only when that form declines. The order
        // matters because the two forms of one point have different limbs.
        std::optional<Stage2::Point> h = Stage2::fixed_lambda_of(p);
        mpz_class scale = 1;
        if (!h) {
            h = Stage5::fixed_lambda_of(p);
            // This is 2^20, the ratio of the two grids. Multiplying w by it brings the position
            // back to 2^16 units: 0.5 is 2^35 on the fine grid, and 2^35 / 2^20 is 32768.
            scale = 1048576;
        }
        const auto key = exact_key(p);
        if (!h) {
            ASSERT_FALSE(key.has_value()) << what;
            continue;
        }
        mpz_class x = wide(h->x), y = wide(h->y), z = wide(h->z), w = wide(h->w) * scale;
        // Negating all four values keeps the position and makes w positive, so comparisons of keys
        // need not look at its sign.
        if (w < 0) {
            x = -x, y = -y, z = -z, w = -w;
        }
        if (w == 0) {
            ASSERT_FALSE(key.has_value()) << what;
            continue;
        }
        ASSERT_TRUE(key.has_value()) << what;
        // It is all or nothing: (6,4,8,2) becomes (3,2,4,1), while (6,4,7,2) stays as it is, and
        // so does (6,4,8,4) although 2 is a common factor.
        if (w != 1 && x % w == 0 && y % w == 0 && z % w == 0) {
            x /= w, y /= w, z /= w, w = 1;
            ++divided;
        } else if (w != 1) {
            ++kept;
        }
        // Comparing positions would accept a key scaled by a common factor, so each of the four
        // numbers is compared by itself.
        ASSERT_EQ(wide(key->x), x) << what;
        ASSERT_EQ(wide(key->y), y) << what;
        ASSERT_EQ(wide(key->z), z) << what;
        ASSERT_EQ(wide(key->w), w) << what;
    }
    // Both outcomes must occur in the run, or one branch of the normalisation would go unchecked.
    EXPECT_GT(divided, 0);
    EXPECT_GT(kept, 0);
}

TEST_F(KernelDifferential, KeyOrientation) {
    Generator g(808);
    for (int i = 0; i < n_; ++i) {
        g.start_case();
        const KernelPoint a = g.any_point(), b = g.any_point(), c = g.any_point();
        const auto ka = exact_key(a), kb = exact_key(b), kc = exact_key(c);
        // Keys are optional, so a case counts only when all three points have one. The axis is
        // drawn after this test, so skipped cases use up no draw for it.
        if (!ka || !kb || !kc) continue;
        const std::uint8_t axis = g.axis();
        const MaybeSign s = orient2d_exact_keys(*ka, *kb, *kc, axis);
        // The key predicate may decline as well. An answer must match the oracle, which works from
        // the points' definitions and not from the keys.
        if (s) {
            ASSERT_EQ(*s, oracle_orient2d({oracle_position(a), oracle_position(b), oracle_position(c)}, axis)) << i;
        }
    }
}

}  // namespace
}  // namespace brisel::geometry::kernel
