#pragma once
// The 4x4 matrix that holds every placement, mapping and world transform, and the small geometric
// operations shared by the geometry code.

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace brisel::geometry {

using Vec3 = std::array<double, 3>;
using Vec2 = std::array<double, 2>;
// 16 f64 stored row by row: the order used inside mesh and instance records.
using RowMajorMatrix = std::array<double, 16>;

// Column-major: element (r, c) lives at index 4c + r; columns 0..2 are the axis images, column 3
// the translation.
struct Transform {
    std::array<double, 16> m{};

    static constexpr Transform identity() {
        Transform t;
        t.m[0] = t.m[5] = t.m[10] = t.m[15] = 1.0;
        return t;
    }
    static constexpr Transform translation(double x, double y, double z) {
        Transform t = identity();
        t.m[12] = x;
        t.m[13] = y;
        t.m[14] = z;
        return t;
    }
    static Transform from_row_major(const RowMajorMatrix& rows);
    RowMajorMatrix to_row_major() const;

    constexpr double& operator()(int r, int c) { return m[static_cast<std::size_t>(4 * c + r)]; }
    constexpr double operator()(int r, int c) const { return m[static_cast<std::size_t>(4 * c + r)]; }

    bool operator==(const Transform&) const = default;
};

// T x (x, y, z, 1), divided by w unless w is exactly zero. Inline: meshes call it per vertex.
inline Vec3 transform_point(const Transform& t, const Vec3& p) {
    const double x = t(0, 0) * p[0] + t(0, 1) * p[1] + t(0, 2) * p[2] + t(0, 3);
    const double y = t(1, 0) * p[0] + t(1, 1) * p[1] + t(1, 2) * p[2] + t(1, 3);
    const double z = t(2, 0) * p[0] + t(2, 1) * p[1] + t(2, 2) * p[2] + t(2, 3);
    const double w = t(3, 0) * p[0] + t(3, 1) * p[1] + t(3, 2) * p[2] + t(3, 3);
    if (w == 0.0) return {x, y, z};
    return {x / w, y / w, z / w};
}

// a x b: b applies first.
Transform multiply_transforms(const Transform& a, const Transform& b);

Transform transpose_transform(const Transform& t);

// None exactly when the determinant is 0.0.
std::optional<Transform> invert_transform(const Transform& t);
double determinant(const Transform& t);

// Every element equal to the identity's, or within 1e-9 absolute or one ulp-scale relative.
bool is_approx_identity(const Transform& t);

// Transforms f32 normal triples by the inverse transpose of t (t's own transpose when t is
// singular) and renormalises them; a normal that maps to zero length becomes (0, 0, 1).
void transform_normals(std::span<float> normals, const Transform& t);

struct PlaneProjection {
    std::vector<Vec2> points;
    Vec3 u_axis{};
    Vec3 v_axis{};
    Vec3 origin{};
};

// Projects points onto the plane through the first point with the given (non-zero) normal.
PlaneProjection project_to_plane_2d(std::span<const Vec3> points, const Vec3& normal);

// For each point p: ((p - origin) . u, (p - origin) . v).
std::vector<Vec2> project_to_plane(std::span<const Vec3> points, const Vec3& origin, const Vec3& u, const Vec3& v);

struct OrthonormalFrame {
    Vec3 normal{};
    Vec3 u_axis{};
    Vec3 v_axis{};
};

// A right-handed unit frame around n, or none when n (or a derived axis) is too short.
std::optional<OrthonormalFrame> orthonormal_frame(const Vec3& n);

// Rotation about z taking the x axis onto the 2D direction (a zero direction gives the identity).
Transform direction_to_transform(double dx, double dy);

// Small vector helpers shared by the geometry code.
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

}  // namespace brisel::geometry
