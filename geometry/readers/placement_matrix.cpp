/*
 * Builds a right-handed rotation with a translation by fixing Z first, removing the Z part from
 * the reference direction to get X, and taking Y as their cross product.
 */
#include "geometry/readers/placement_matrix.h"

#include <cmath>

namespace brisel::geometry {

namespace {

// Divides by the length when it is above `min_len` (a NaN length counts as above), else fallback.
Vec3 unit_or(const Vec3& v, double min_len, const Vec3& fallback) {
    const double len = length(v);
    if (len <= min_len) return fallback;
    return {v[0] / len, v[1] / len, v[2] / len};
}

Vec3 normalise(const Vec3& v) {
    const double len = length(v);
    return {v[0] / len, v[1] / len, v[2] / len};
}

}  // namespace

Transform placement_matrix(const Vec3& location, const Vec3& axis, const Vec3& ref_direction) {
    const Vec3 z = unit_or(axis, 1e-9, {0.0, 0.0, 1.0});
    const Vec3 r = unit_or(ref_direction, 1e-9, {1.0, 0.0, 0.0});
    // With Z = (0, 0, 1) and r = (0.6, 0, 0.8) this leaves (0.6, 0, 0), so X is (1, 0, 0).
    const Vec3 x0 = sub(r, scale(z, dot(z, r)));
    const double lx = length(x0);
    Vec3 x;
    // A nearly parallel reference leaves too little to normalise. The 0.9 test then picks a world
    // axis well away from Z, which keeps the cross product's length clear of zero.
    if (lx > 1e-6) {
        x = {x0[0] / lx, x0[1] / lx, x0[2] / lx};
    } else if (std::fabs(z[2]) < 0.9) {
        x = normalise({-z[1], z[0], 0.0});  // (0,0,1) x Z
    } else {
        x = normalise({0.0, -z[2], z[1]});  // (1,0,0) x Z
    }
    const Vec3 y = normalise(cross(z, x));
    Transform t = Transform::identity();
    for (int i = 0; i < 3; ++i) {
        t(i, 0) = x[static_cast<std::size_t>(i)];
        t(i, 1) = y[static_cast<std::size_t>(i)];
        t(i, 2) = z[static_cast<std::size_t>(i)];
        t(i, 3) = location[static_cast<std::size_t>(i)];
    }
    return t;
}

}  // namespace brisel::geometry
