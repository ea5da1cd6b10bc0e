/*
 * Cuts a mesh one triangle at a time: the corners' signed distances to the plane decide whether a
 * triangle is dropped, copied or cut, and cut edges get new points by linear interpolation. Both
 * kinds of output go through emit_triangle, which takes the normal from corner order, so the split
 * has to preserve winding.
 */
#include "geometry/csg/clip_plane.h"

#include <algorithm>
#include <cmath>

namespace brisel::geometry::csg {

namespace {

// From corner x towards corner y; t is clamped so that a kept corner within tol behind the plane
// never sends the crossing past itself.
Vec3 crossing(const Vec3& x, const Vec3& y, double dx, double dy) {
    double t = 0.0;
    // With dx = 3 and dy = -1, t is 3 / 4. Nearly equal distances would make the quotient blow up,
    // so the crossing then stays at x.
    if (!(std::fabs(dx - dy) < 1e-12)) t = std::clamp(dx / (dx - dy), 0.0, 1.0);
    return add(x, scale(sub(y, x), t));
}

void emit_triangle(Mesh& out, const std::array<Vec3, 3>& t) {
    const Vec3 m = cross(sub(t[1], t[0]), sub(t[2], t[0]));
    const double mm = dot(m, m);
    const double l = std::sqrt(mm);
    const Vec3 n = mm > 0 ? Vec3{m[0] / l, m[1] / l, m[2] / l} : Vec3{0, 0, 1};
    const auto base = static_cast<std::uint32_t>(out.vertex_count());
    for (const Vec3& p : t) push_vertex(out, p, n);
    out.indices.insert(out.indices.end(), {base, base + 1, base + 2});
}

}  // namespace

TriangleSplit split_triangle_by_plane(const std::array<Vec3, 3>& v, const Vec3& point, const Vec3& normal, double tol) {
    std::array<double, 3> d{};
    std::array<bool, 3> kept{};
    int count = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // Scaled by the normal's length, which shrinks or stretches tol: with length 2, a tol of
        // 0.001 reaches only 0.0005 behind the plane.
        d[i] = dot(sub(v[i], point), normal);
        kept[i] = d[i] >= -tol;
        count += kept[i] ? 1 : 0;
    }
    TriangleSplit out;
    if (count == 0) return out;
    if (count == 3) {
        out.whole = true;
        return out;
    }
    if (count == 1) {
        const std::size_t k = kept[0] ? 0 : kept[1] ? 1 : 2;
        const std::size_t s = (k + 1) % 3, r = (k + 2) % 3;
        out.pieces.push_back({v[k], crossing(v[k], v[s], d[k], d[s]), crossing(v[k], v[r], d[k], d[r])});
        return out;
    }
    // What remains is the quad a, b, pb, pa, cut along b-pa. With corner 0 dropped, a = 1 and b =
    // 2, which follows the input's cyclic order.
    const std::size_t dropped = !kept[0] ? 0 : !kept[1] ? 1 : 2;
    const std::size_t a = (dropped + 1) % 3, b = (a + 1) % 3;
    const Vec3 pa = crossing(v[a], v[dropped], d[a], d[dropped]);
    const Vec3 pb = crossing(v[b], v[dropped], d[b], d[dropped]);
    out.pieces.push_back({v[a], v[b], pa});
    out.pieces.push_back({v[b], pb, pa});
    return out;
}

Mesh clip_mesh_by_plane(const CsgContext& context, const Mesh& mesh, const Vec3& point, const Vec3& normal) {
    Mesh out;
    const std::size_t nv = mesh.vertex_count();
    auto vertex = [&](std::uint32_t i) {
        return Vec3{mesh.positions[3 * std::size_t{i}], mesh.positions[3 * std::size_t{i} + 1],
                    mesh.positions[3 * std::size_t{i} + 2]};
    };
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        // Must precede vertex(), which reads positions without a range check.
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const std::array<Vec3, 3> tri{vertex(i0), vertex(i1), vertex(i2)};
        const TriangleSplit split = split_triangle_by_plane(tri, point, normal, context.epsilon);
        if (split.whole) emit_triangle(out, tri);
        for (const auto& piece : split.pieces) emit_triangle(out, piece);
    }
    return out;
}

}  // namespace brisel::geometry::csg
