#include "geometry/csg/clip_plane.h"

#include <vector>

namespace brisel::geometry::csg {

namespace {

void emit_triangle(Mesh& out, const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 n = cross(sub(b, a), sub(c, a));
    const double l = length(n);
    n = l < 1e-6 ? Vec3{0, 0, 1} : scale(n, 1.0 / l);
    const auto base = static_cast<std::uint32_t>(out.vertex_count());
    push_vertex(out, a, n);
    push_vertex(out, b, n);
    push_vertex(out, c, n);
    out.indices.insert(out.indices.end(), {base, base + 1, base + 2});
}

}  // namespace

Mesh clip_mesh_by_plane(const CsgContext& context, const Mesh& mesh, const Vec3& point, const Vec3& normal) {
    Mesh out;
    const double tol = context.epsilon;
    const std::size_t nv = mesh.vertex_count();
    auto vertex = [&](std::uint32_t i) {
        return Vec3{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
    };
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const std::uint32_t idx[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
        if (idx[0] >= nv || idx[1] >= nv || idx[2] >= nv) continue;
        const Vec3 p[3] = {vertex(idx[0]), vertex(idx[1]), vertex(idx[2])};
        double d[3];
        int inside = 0;
        for (int k = 0; k < 3; ++k) {
            d[k] = dot(sub(p[k], point), normal);
            if (d[k] >= -tol) ++inside;
        }
        if (inside == 3) {
            emit_triangle(out, p[0], p[1], p[2]);
            continue;
        }
        if (inside == 0) continue;
        // Clip the triangle polygon against the plane, keeping corner order (and so winding).
        std::vector<Vec3> poly;
        for (int k = 0; k < 3; ++k) {
            const int j = (k + 1) % 3;
            const bool in_k = d[k] >= -tol;
            const bool in_j = d[j] >= -tol;
            if (in_k) poly.push_back(p[k]);
            if (in_k != in_j) {
                const double f = d[k] / (d[k] - d[j]);
                poly.push_back(add(p[k], scale(sub(p[j], p[k]), f)));
            }
        }
        for (std::size_t k = 1; k + 1 < poly.size(); ++k) emit_triangle(out, poly[0], poly[k], poly[k + 1]);
    }
    return out;
}

}  // namespace brisel::geometry::csg
