/*
 * Does the arithmetic behind placements: composing, transposing and inverting 4x4 matrices,
 * carrying normals through them, and building plane axes around a normal. Elements are reached as
 * (row, column), so the formulas do not depend on the column-major storage. The determinant and
 * the inverse share one set of 2x2 minors and therefore agree on which matrices are singular; the
 * normal transform builds on that inverse. The functions keep no state between calls, and only the
 * normal transform writes to its argument.
 */
#include "geometry/transform.h"

#include <cmath>

namespace brisel::geometry {

// The two layouts are transposes of each other in memory, so a plain copy of the 16 values would
// be wrong: the x translation is rows[3] here and m[12] in the Transform.
Transform Transform::from_row_major(const RowMajorMatrix& rows) {
    Transform t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t(r, c) = rows[static_cast<std::size_t>(4 * r + c)];
    return t;
}

RowMajorMatrix Transform::to_row_major() const {
    RowMajorMatrix rows{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) rows[static_cast<std::size_t>(4 * r + c)] = (*this)(r, c);
    return rows;
}

// The result is built in a separate matrix, so it may be assigned back to a or b.
Transform multiply_transforms(const Transform& a, const Transform& b) {
    Transform out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += a(r, k) * b(k, c);
            out(r, c) = s;
        }
    return out;
}

// The translation column becomes the bottom row, so a transposed placement passed to
// transform_point would feed the point's coordinates into w.
Transform transpose_transform(const Transform& t) {
    Transform out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out(r, c) = t(c, r);
    return out;
}

namespace {

// 2x2 minors of the upper (s) and lower (c) row pairs; a zero row or column makes one whole
// family zero, so structurally singular matrices give a determinant of exactly 0.0.
struct Minors {
    // Both arrays index the column pairs 01, 02, 03, 12, 13, 23 in that order, so pairs k and 5 -
    // k together cover all four columns.
    double s[6];
    double c[6];
};

Minors minors(const Transform& t) {
    auto m = [&](int r, int c) { return t(r, c); };
    Minors x;
    x.s[0] = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    x.s[1] = m(0, 0) * m(1, 2) - m(0, 2) * m(1, 0);
    x.s[2] = m(0, 0) * m(1, 3) - m(0, 3) * m(1, 0);
    x.s[3] = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    x.s[4] = m(0, 1) * m(1, 3) - m(0, 3) * m(1, 1);
    x.s[5] = m(0, 2) * m(1, 3) - m(0, 3) * m(1, 2);
    x.c[5] = m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2);
    x.c[4] = m(2, 1) * m(3, 3) - m(2, 3) * m(3, 1);
    x.c[3] = m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1);
    x.c[2] = m(2, 0) * m(3, 3) - m(2, 3) * m(3, 0);
    x.c[1] = m(2, 0) * m(3, 2) - m(2, 2) * m(3, 0);
    x.c[0] = m(2, 0) * m(3, 1) - m(2, 1) * m(3, 0);
    return x;
}

// Laplace expansion along the top two rows: each upper minor meets the lower minor of the two
// remaining columns. For diag(2, 3, 4, 1), s[0] = 6 and c[5] = 4 are the only non-zero minors that
// meet, giving 24.
double det_from(const Minors& x) {
    return x.s[0] * x.c[5] - x.s[1] * x.c[4] + x.s[2] * x.c[3] + x.s[3] * x.c[2] - x.s[4] * x.c[1] + x.s[5] * x.c[0];
}

}  // namespace

double determinant(const Transform& t) { return det_from(minors(t)); }

std::optional<Transform> invert_transform(const Transform& t) {
    const Minors x = minors(t);
    const double det = det_from(x);
    // Compared with exactly zero because small determinants are ordinary: a uniform scale of 0.001
    // has a determinant of 1e-9 and inverts well.
    if (det == 0.0) return std::nullopt;
    const double* s = x.s;
    const double* c = x.c;
    auto m = [&](int r, int col) { return t(r, col); };
    Transform inv;
    // These are the entries of the adjugate. Columns 0 and 1 use the lower minors and columns 2
    // and 3 the upper ones, because each cofactor leaves out one row of the opposite pair. For
    // diag(2, 3, 4, 1) this entry is 3 * 4 = 12, and the final division by 24 makes it 0.5.
    inv(0, 0) = m(1, 1) * c[5] - m(1, 2) * c[4] + m(1, 3) * c[3];
    inv(0, 1) = -m(0, 1) * c[5] + m(0, 2) * c[4] - m(0, 3) * c[3];
    inv(0, 2) = m(3, 1) * s[5] - m(3, 2) * s[4] + m(3, 3) * s[3];
    inv(0, 3) = -m(2, 1) * s[5] + m(2, 2) * s[4] - m(2, 3) * s[3];
    inv(1, 0) = -m(1, 0) * c[5] + m(1, 2) * c[2] - m(1, 3) * c[1];
    inv(1, 1) = m(0, 0) * c[5] - m(0, 2) * c[2] + m(0, 3) * c[1];
    inv(1, 2) = -m(3, 0) * s[5] + m(3, 2) * s[2] - m(3, 3) * s[1];
    inv(1, 3) = m(2, 0) * s[5] - m(2, 2) * s[2] + m(2, 3) * s[1];
    inv(2, 0) = m(1, 0) * c[4] - m(1, 1) * c[2] + m(1, 3) * c[0];
    inv(2, 1) = -m(0, 0) * c[4] + m(0, 1) * c[2] - m(0, 3) * c[0];
    inv(2, 2) = m(3, 0) * s[4] - m(3, 1) * s[2] + m(3, 3) * s[0];
    inv(2, 3) = -m(2, 0) * s[4] + m(2, 1) * s[2] - m(2, 3) * s[0];
    inv(3, 0) = -m(1, 0) * c[3] + m(1, 1) * c[1] - m(1, 2) * c[0];
    inv(3, 1) = m(0, 0) * c[3] - m(0, 1) * c[1] + m(0, 2) * c[0];
    inv(3, 2) = -m(3, 0) * s[3] + m(3, 1) * s[1] - m(3, 2) * s[0];
    inv(3, 3) = m(2, 0) * s[3] - m(2, 1) * s[1] + m(2, 2) * s[0];
    for (double& v : inv.m) v /= det;
    return inv;
}

bool is_approx_identity(const Transform& t) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const double e = t(r, c);
            const double i = r == c ? 1.0 : 0.0;
            if (e == i) continue;
            // Must come before the tolerance test: an infinite element makes both d and tol
            // infinite, and the comparison would then accept it.
            if (std::isinf(e)) return false;
            const double d = std::fabs(e - i);
            const double tol = std::fmax(std::fabs(i), std::fabs(e)) * 2.220446049250313e-16;
            if (!(d <= 1e-9 || d <= tol)) return false;  // NaN fails here
        }
    return true;
}

void transform_normals(std::span<float> normals, const Transform& t) {
    // The inverse transpose keeps normals perpendicular under uneven scaling. With x doubled, a
    // normal along (1, 1, 0) becomes (0.5, 1, 0), still at right angles to the surface direction
    // (1, -1, 0), which has become (2, -1, 0).
    const Transform n = invert_transform(t).value_or(t);
    for (std::size_t i = 0; i + 3 <= normals.size(); i += 3) {
        const double x = normals[i], y = normals[i + 1], z = normals[i + 2];
        Vec3 out;
        // Reading n by column applies its transpose without building it. Only the upper 3x3 is
        // used, so a placement's translation does not affect normals.
        for (int j = 0; j < 3; ++j) out[static_cast<std::size_t>(j)] = n(0, j) * x + n(1, j) * y + n(2, j) * z;
        const double len = length(out);
        if (len == 0.0) {
            // Degenerate normal (zero input, or flattened by a singular map): keep a usable axis.
            out = {0.0, 0.0, 1.0};
        } else {
            out = {out[0] / len, out[1] / len, out[2] / len};
        }
        normals[i] = static_cast<float>(out[0]);
        normals[i + 1] = static_cast<float>(out[1]);
        normals[i + 2] = static_cast<float>(out[2]);
    }
}

// u and v are used as given: the coordinates are true distances only when both are unit length and
// perpendicular.
std::vector<Vec2> project_to_plane(std::span<const Vec3> points, const Vec3& origin, const Vec3& u, const Vec3& v) {
    std::vector<Vec2> out;
    out.reserve(points.size());
    for (const Vec3& p : points) {
        const Vec3 d = sub(p, origin);
        out.push_back({dot(d, u), dot(d, v)});
    }
    return out;
}

PlaneProjection project_to_plane_2d(std::span<const Vec3> points, const Vec3& n) {
    PlaneProjection out;
    if (points.empty()) return out;
    out.origin = points[0];
    // Crossing with the axis where n is smallest keeps the product well away from zero. For n =
    // (0, 0, 1) that is x, giving u = (0, 1, 0) and v = (-1, 0, 0).
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    Vec3 aux;
    if (ax <= ay && ax <= az) aux = {1.0, 0.0, 0.0};
    else if (ay <= az) aux = {0.0, 1.0, 0.0};
    else aux = {0.0, 0.0, 1.0};
    Vec3 u = cross(n, aux);
    const double lu = length(u);
    u = {u[0] / lu, u[1] / lu, u[2] / lu};
    Vec3 v = cross(n, u);
    const double lv = length(v);
    v = {v[0] / lv, v[1] / lv, v[2] / lv};
    out.u_axis = u;
    out.v_axis = v;
    out.points = project_to_plane(points, out.origin, u, v);
    return out;
}

std::optional<OrthonormalFrame> orthonormal_frame(const Vec3& n) {
    const double ln = length(n);
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(ln > 1e-12)) return std::nullopt;
    const Vec3 m = {n[0] / ln, n[1] / ln, n[2] / ln};
    // z serves as helper until n comes within about 26 degrees of it, then y takes over. For n =
    // (0, 0, 5) this gives u = x and v = y, a different pair from project_to_plane_2d's, so
    // coordinates from the two must not be mixed.
    const Vec3 h = std::fabs(m[2]) < 0.9 ? Vec3{0.0, 0.0, 1.0} : Vec3{0.0, 1.0, 0.0};
    Vec3 u = cross(h, m);
    const double lu = length(u);
    if (!(lu > 1e-12)) return std::nullopt;
    u = {u[0] / lu, u[1] / lu, u[2] / lu};
    Vec3 v = cross(m, u);
    const double lv = length(v);
    if (!(lv > 1e-12)) return std::nullopt;
    v = {v[0] / lv, v[1] / lv, v[2] / lv};
    return OrthonormalFrame{m, u, v};
}

Transform direction_to_transform(double dx, double dy) {
    const double len = std::sqrt(dx * dx + dy * dy);
    // A zero direction has no angle; the x axis stays put instead of filling the matrix with NaN.
    if (len == 0.0) return Transform::identity();
    const double ux = dx / len, uy = dy / len;
    // The second column is the first turned by 90 degrees, divided by its own length to take out
    // rounding. For (3, 4) the columns are (0.6, 0.8) and (-0.8, 0.6).
    const double ly = std::sqrt(uy * uy + ux * ux);
    Transform t = Transform::identity();
    t(0, 0) = ux;
    t(1, 0) = uy;
    t(0, 1) = -uy / ly;
    t(1, 1) = ux / ly;
    return t;
}

}  // namespace brisel::geometry
