#include "geometry/mesh_orient.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/flat_table.h"
#include "geometry/key_hash.h"

namespace brisel::geometry {

namespace {

struct EdgeRecord {
    std::uint32_t count = 0;
    std::array<std::uint32_t, 2> tris{};
};

// Per-thread working tables, reused between calls.
struct OrientScratch {
    FlatTable<GridKey, std::uint32_t, GridKeyHash> vertex_keys;
    std::vector<GridKey> grid;  // per vertex
    std::vector<std::array<double, 3>> shared_positions;
    std::vector<std::uint32_t> shared_indices;
    FlatTable<std::uint64_t, EdgeRecord, U64KeyHash> edges;
    std::vector<std::uint8_t> flip;
    std::vector<std::uint8_t> visited;
    std::vector<std::uint32_t> component;
    std::vector<std::uint32_t> stack;
};

thread_local std::unique_ptr<OrientScratch> orient_slot;
// The tables of a larger mesh (some 450 bytes a triangle) are not kept: a model's largest TIN
// would otherwise stay resident on every thread that met one, after the model is closed.
constexpr std::size_t kKeptScratchCorners = std::size_t{1} << 18;

constexpr double kGrid = 100000.0;

// Does triangle t (stored corners) contain the directed edge u -> v?
bool has_directed_edge(const std::uint32_t* t, std::uint32_t u, std::uint32_t v) {
    return (t[0] == u && t[1] == v) || (t[1] == u && t[2] == v) || (t[2] == u && t[0] == v);
}

}  // namespace

bool orient_mesh_outward(Mesh& mesh) {
    const std::size_t ni = mesh.indices.size();
    if (ni < 6 || mesh.positions.size() % 3 != 0) return false;
    const std::size_t vc = mesh.vertex_count();
    for (std::uint32_t i : mesh.indices)
        if (i >= vc) return false;
    const std::size_t tc = ni / 3;

    std::unique_ptr<OrientScratch> s = std::move(orient_slot);
    if (!s) s = std::make_unique<OrientScratch>();
    s->vertex_keys.reset(vc);
    s->shared_positions.clear();
    s->shared_indices.resize(ni);

    // Corners that round to the same 1e-5 grid point share a vertex for adjacency; each vertex
    // is rounded once however many corners use it.
    s->grid.resize(vc);
    for (std::size_t j = 0; j < vc; ++j)
        for (std::size_t a = 0; a < 3; ++a)
            s->grid[j][a] = core::saturating_cast<std::int64_t>(
                std::round(static_cast<double>(mesh.positions[3 * j + a]) * kGrid));
    for (std::size_t k = 0; k < ni; ++k) {
        const GridKey& q = s->grid[mesh.indices[k]];
        auto [id, fresh] = s->vertex_keys.try_emplace(q, static_cast<std::uint32_t>(s->shared_positions.size()));
        if (fresh)
            s->shared_positions.push_back({static_cast<double>(q[0]) / kGrid, static_cast<double>(q[1]) / kGrid,
                                           static_cast<double>(q[2]) / kGrid});
        s->shared_indices[k] = *id;
    }

    s->edges.reset(2 * tc);
    const std::uint32_t* si = s->shared_indices.data();
    for (std::size_t t = 0; t < tc; ++t) {
        const std::uint32_t* c = si + 3 * t;
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t u = c[e], v = c[(e + 1) % 3];
            if (u == v) continue;
            EdgeRecord& r = *s->edges.try_emplace(undirected_edge_key(u, v), EdgeRecord{}).first;
            if (r.count < 2) r.tris[r.count] = static_cast<std::uint32_t>(t);
            if (r.count < UINT32_MAX) ++r.count;
        }
    }

    s->flip.assign(tc, 0);
    s->visited.assign(tc, 0);
    for (std::size_t seed = 0; seed < tc; ++seed) {
        if (s->visited[seed]) continue;
        s->component.clear();
        s->stack.clear();
        s->stack.push_back(static_cast<std::uint32_t>(seed));
        s->visited[seed] = 1;
        bool consistent = true, closed = true;
        while (!s->stack.empty()) {
            const std::uint32_t f = s->stack.back();
            s->stack.pop_back();
            s->component.push_back(f);
            const std::uint32_t* c = si + 3 * static_cast<std::size_t>(f);
            const std::array<std::uint32_t, 3> cur = s->flip[f] ? std::array<std::uint32_t, 3>{c[0], c[2], c[1]}
                                                                : std::array<std::uint32_t, 3>{c[0], c[1], c[2]};
            for (int e = 0; e < 3; ++e) {
                const std::uint32_t u = cur[static_cast<std::size_t>(e)],
                                    v = cur[static_cast<std::size_t>((e + 1) % 3)];
                if (u == v) continue;
                const EdgeRecord& r = *s->edges.find(undirected_edge_key(u, v));
                if (r.count != 2) closed = false;
                if (r.count != 1 && r.count != 2) continue;  // non-manifold edges propagate nothing
                for (std::uint32_t k = 0; k < r.count; ++k) {
                    const std::uint32_t g = r.tris[k];
                    if (g == f) continue;
                    const std::uint8_t needs_flip = has_directed_edge(si + 3 * static_cast<std::size_t>(g), u, v) ? 1
                                                                                                                  : 0;
                    if (s->visited[g]) {
                        if (s->flip[g] != needs_flip) consistent = false;
                    } else {
                        s->visited[g] = 1;
                        s->flip[g] = needs_flip;
                        s->stack.push_back(g);
                    }
                }
            }
        }
        if (closed && consistent) {
            double six_volume = 0.0;
            for (std::uint32_t f : s->component) {
                const std::uint32_t* c = si + 3 * static_cast<std::size_t>(f);
                const std::uint32_t q1 = s->flip[f] ? c[2] : c[1], q2 = s->flip[f] ? c[1] : c[2];
                const Vec3& p = s->shared_positions[c[0]];
                six_volume += dot(p, cross(s->shared_positions[q1], s->shared_positions[q2]));
            }
            if (six_volume < 0.0)
                for (std::uint32_t f : s->component) s->flip[f] ^= 1;
        } else {
            for (std::uint32_t f : s->component) s->flip[f] = 0;
        }
    }

    bool flipped = false;
    for (std::size_t t = 0; t < tc; ++t)
        if (s->flip[t]) {
            std::swap(mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
            flipped = true;
        }
    if (ni <= kKeptScratchCorners) orient_slot = std::move(s);
    return flipped;
}

}  // namespace brisel::geometry
