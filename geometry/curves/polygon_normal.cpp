/*
 * Adds one cross term per polygon edge, closing the ring through the modulo, and scales the sum to
 * unit length.
 */
#include "geometry/curves/polygon_normal.h"

namespace brisel::geometry {

std::pair<Vec3, bool> newell_normal(const std::vector<Point3>& p) {
    Vec3 s{0.0, 0.0, 0.0};
    const std::size_t m = p.size();
    for (std::size_t i = 0; i < m; ++i) {
        const Vec3& a = p[i];
        const Vec3& b = p[(i + 1) % m];
        s[0] += (a[1] - b[1]) * (a[2] + b[2]);
        s[1] += (a[2] - b[2]) * (a[0] + b[0]);
        s[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const double len = length(s);
    // For a planar polygon this length is twice its area.
    if (len > 1e-12) return {scale(s, 1.0 / len), true};
    return {Vec3{0.0, 0.0, 1.0}, false};
}

}  // namespace brisel::geometry
