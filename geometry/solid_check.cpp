/*
 * Merges nearby vertices with a sort along x and union-find, then walks the triangles once, adding
 * up a signed volume and a balance per edge between merged vertices. The weld table has to be
 * final before that walk because the edge keys are built from it, while the volume uses the
 * original positions. After the walk, the balances give open_edges, and closed also needs at least
 * one whole triangle.
 */
#include "geometry/solid_check.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>
#include <unordered_map>

#include "geometry/key_hash.h"

namespace brisel::geometry {

SolidCheck check_solid(const Mesh& mesh) {
    SolidCheck r;
    for (float v : mesh.positions) r.finite = r.finite && std::isfinite(v);
    const std::size_t nv = mesh.vertex_count();
    // Faces carry their own vertices, and rings may repeat a point up to rounding noise: merge
    // vertices closer than a millionth of the mesh's size.
    std::vector<std::uint32_t> weld(nv);
    for (std::size_t i = 0; i < nv; ++i) weld[i] = static_cast<std::uint32_t>(i);
    // A NaN would break the strict ordering std::sort requires, so with non-finite input each
    // vertex stays its own group.
    if (nv > 0 && r.finite) {
        const auto b = positions_bounds(mesh.positions);
        const double diag = std::hypot(double(b[3]) - b[0], double(b[4]) - b[1], double(b[5]) - b[2]);
        const double tol = 1e-6 * diag;
        std::vector<std::uint32_t> order(nv);
        for (std::size_t i = 0; i < nv; ++i) order[i] = static_cast<std::uint32_t>(i);
        auto coord = [&](std::uint32_t v, int k) { return static_cast<double>(mesh.positions[3 * v + k]); };
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b2) {
            return std::make_tuple(coord(a, 0), coord(a, 1), coord(a, 2), a) <
                   std::make_tuple(coord(b2, 0), coord(b2, 1), coord(b2, 2), b2);
        });
        std::function<std::uint32_t(std::uint32_t)> root = [&](std::uint32_t v) {
            while (weld[v] != v) v = weld[v] = weld[weld[v]];
            return v;
        };
        for (std::size_t i = 0; i < nv; ++i) {
            const std::uint32_t a = order[i];
            // The x order lets the scan stop at the first vertex more than tol away.
            for (std::size_t j = i + 1; j < nv && coord(order[j], 0) - coord(a, 0) <= tol; ++j) {
                const std::uint32_t c = order[j];
                if (std::fabs(coord(c, 1) - coord(a, 1)) <= tol && std::fabs(coord(c, 2) - coord(a, 2)) <= tol) {
                    const std::uint32_t ra = root(a), rc = root(c);
                    // Linking to the smaller index makes parent links lead downwards, so they
                    // cannot form a cycle.
                    if (ra != rc) weld[std::max(ra, rc)] = std::min(ra, rc);
                }
            }
        }
        for (std::size_t i = 0; i < nv; ++i) weld[i] = root(static_cast<std::uint32_t>(i));
    }
    std::unordered_map<std::uint64_t, std::int64_t> edges;  // directed (u, v) count minus (v, u)
    const std::size_t whole = mesh.indices.size() - mesh.indices.size() % 3;
    if (whole != mesh.indices.size()) r.indices_in_range = false;
    for (std::size_t t = 0; t < whole; t += 3) {
        const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (a >= nv || b >= nv || c >= nv) {
            r.indices_in_range = false;
            continue;
        }
        auto p = [&](std::uint32_t i) {
            return Vec3{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
        };
        // Signed volume of the tetrahedron from the origin to this triangle; over a closed mesh
        // the parts outside cancel.
        r.signed_volume += dot(p(a), cross(p(b), p(c))) / 6.0;
        const std::uint32_t w[3] = {weld[a], weld[b], weld[c]};
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = w[k], v = w[(k + 1) % 3];
            // An edge whose ends merged would add -1 below and count as open.
            if (u == v) continue;
            // Edge 2-5 met once each way gives 1 - 1 = 0; met twice as 2 to 5 it leaves 2 open
            // edges.
            edges[undirected_edge_key(u, v)] += u < v ? 1 : -1;
        }
    }
    for (const auto& [key, balance] : edges) r.open_edges += static_cast<std::size_t>(std::llabs(balance));
    r.closed = r.open_edges == 0 && whole > 0;
    return r;
}

}  // namespace brisel::geometry
