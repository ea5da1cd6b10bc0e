#include "geometry/solid_check.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace brisel::geometry {

SolidCheck check_solid(const Mesh& mesh) {
    SolidCheck r;
    for (float v : mesh.positions) r.finite = r.finite && std::isfinite(v);
    const std::size_t nv = mesh.vertex_count();
    // Faces carry their own vertices: merge exactly coincident positions first.
    std::map<std::array<float, 3>, std::uint32_t> ids;
    std::vector<std::uint32_t> weld(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        const std::array<float, 3> key{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
        weld[i] = ids.emplace(key, static_cast<std::uint32_t>(ids.size())).first->second;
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
        r.signed_volume += dot(p(a), cross(p(b), p(c))) / 6.0;
        const std::uint32_t w[3] = {weld[a], weld[b], weld[c]};
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = w[k], v = w[(k + 1) % 3];
            if (u == v) continue;
            const std::uint64_t key = u < v ? (std::uint64_t{u} << 32 | v) : (std::uint64_t{v} << 32 | u);
            edges[key] += u < v ? 1 : -1;
        }
    }
    for (const auto& [key, balance] : edges) r.open_edges += static_cast<std::size_t>(std::llabs(balance));
    r.closed = r.open_edges == 0 && whole > 0;
    return r;
}

}  // namespace brisel::geometry
