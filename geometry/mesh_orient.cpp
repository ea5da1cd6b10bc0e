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
    std::vector<std::uint32_t> shared_of;  // per vertex: its shared vertex
    std::vector<std::array<double, 3>> shared_positions;
    std::vector<std::uint32_t> shared_indices;
    FlatTable<std::uint64_t, std::uint32_t, U64KeyHash> edge_ids;  // position in `edges`
    std::vector<EdgeRecord> edges;
    std::vector<std::uint32_t> corner_edge;  // per corner: the edge that starts there, or kNoEdge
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
constexpr std::uint32_t kNoEdge = UINT32_MAX;

// saturating_cast<int64_t>(std::round(v)) without the libm call where |v| < 2^62: the
// truncation and the remainder are exact there, and halves round away from zero as round does.
std::int64_t grid_coord(double v) {
    constexpr double kExactRange = 4611686018427387904.0;  // 2^62
    if (!(std::fabs(v) < kExactRange)) return core::saturating_cast<std::int64_t>(std::round(v));
    std::int64_t i = static_cast<std::int64_t>(v);
    const double rest = v - static_cast<double>(i);
    if (rest >= 0.5) ++i;
    else if (rest <= -0.5) --i;
    return i;
}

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
    s->shared_of.resize(vc);
    s->shared_indices.resize(ni);

    // Vertices that round to the same 1e-5 grid point share a vertex for adjacency. Only which
    // corners share one matters below, not the numbering, so vertices are keyed once each.
    for (std::size_t j = 0; j < vc; ++j) {
        GridKey q;
        for (std::size_t a = 0; a < 3; ++a) q[a] = grid_coord(static_cast<double>(mesh.positions[3 * j + a]) * kGrid);
        auto [id, fresh] = s->vertex_keys.try_emplace(q, static_cast<std::uint32_t>(s->shared_positions.size()));
        if (fresh)
            s->shared_positions.push_back({static_cast<double>(q[0]) / kGrid, static_cast<double>(q[1]) / kGrid,
                                           static_cast<double>(q[2]) / kGrid});
        s->shared_of[j] = *id;
    }
    for (std::size_t k = 0; k < ni; ++k) s->shared_indices[k] = s->shared_of[mesh.indices[k]];

    // Each corner keeps the edge it starts, so the walk below looks no edge up again.
    s->edge_ids.reset(2 * tc);
    s->edges.clear();
    s->corner_edge.resize(ni);
    const std::uint32_t* si = s->shared_indices.data();
    for (std::size_t t = 0; t < tc; ++t) {
        const std::uint32_t* c = si + 3 * t;
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t u = c[e], v = c[(e + 1) % 3];
            if (u == v) {
                s->corner_edge[3 * t + static_cast<std::size_t>(e)] = kNoEdge;
                continue;
            }
            auto [id, fresh] = s->edge_ids.try_emplace(undirected_edge_key(u, v),
                                                       static_cast<std::uint32_t>(s->edges.size()));
            if (fresh) s->edges.emplace_back();
            s->corner_edge[3 * t + static_cast<std::size_t>(e)] = *id;
            EdgeRecord& r = s->edges[*id];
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
            const std::uint32_t* ce = s->corner_edge.data() + 3 * static_cast<std::size_t>(f);
            // Flipped, the triangle walks (c0, c2), (c2, c1), (c1, c0): its stored edges 2, 1, 0.
            const bool flipped_f = s->flip[f] != 0;
            const std::array<std::uint32_t, 3> cur = flipped_f ? std::array<std::uint32_t, 3>{c[0], c[2], c[1]}
                                                               : std::array<std::uint32_t, 3>{c[0], c[1], c[2]};
            for (int e = 0; e < 3; ++e) {
                const std::uint32_t u = cur[static_cast<std::size_t>(e)],
                                    v = cur[static_cast<std::size_t>((e + 1) % 3)];
                if (u == v) continue;
                const EdgeRecord& r = s->edges[ce[flipped_f ? 2 - e : e]];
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
