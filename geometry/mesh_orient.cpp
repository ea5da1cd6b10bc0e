#include "geometry/mesh_orient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/flat_table.h"
#include "geometry/key_hash.h"
#include "geometry/vertex_sources.h"

namespace brisel::geometry {

namespace {

struct EdgeRecord {
    std::uint32_t count = 0;
    std::array<std::uint32_t, 2> tris{};
};

// A closed, consistently wound component with a nonzero volume: its triangles in the component
// list and, once the nesting pass needs it, its box on the 1e-5 grid.
struct ClosedPart {
    std::uint32_t begin = 0, end = 0;
    GridKey lo{}, hi{};
    bool nestable = false;  // box found and small enough for exact containment tests
};

// Per-thread working tables, reused between calls.
struct OrientScratch {
    FlatTable<GridKey, std::uint32_t, GridKeyHash> vertex_keys;
    std::vector<std::uint32_t> shared_of;  // per vertex: its shared vertex
    std::vector<std::array<double, 3>> shared_positions;
    std::vector<std::uint32_t> shared_indices;
    std::vector<std::uint32_t> first_of_source;
    std::vector<std::uint32_t> edge_start;    // per shared vertex: where its corners begin in edge_corners
    std::vector<std::uint32_t> edge_corners;  // corners grouped by their edge's lower shared vertex
    std::vector<std::uint32_t> upper_of;      // per grouped corner: its edge's upper shared vertex
    std::vector<std::uint64_t> sort_keys;     // one lower vertex's many corners, sorted
    std::vector<EdgeRecord> edges;
    std::vector<std::uint32_t> corner_edge;  // per corner: the edge that starts there, or kNoEdge
    std::vector<std::uint8_t> flip;
    std::vector<std::uint8_t> visited;
    std::vector<std::uint32_t> component;  // the triangles of every component, one after the other
    std::vector<std::uint32_t> stack;
    std::vector<ClosedPart> closed;       // the closed, consistent components with a volume
    std::vector<std::uint32_t> by_low_x;  // nesting: `closed` in order of their boxes' low x
    std::vector<std::uint32_t> active;    // nesting: boxes the sweep still overlaps
    std::vector<std::uint32_t> depth;     // nesting: per closed component, how many others hold it
    std::vector<std::uint32_t> corners;   // nesting: one component's distinct shared vertices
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

// ---- adjacency: the edges of the shared-vertex triangles

// Corners of one lower vertex, this many or fewer, are matched pair by pair; more are sorted.
constexpr std::size_t kPairwiseCorners = 24;

// Fills `edges` and `corner_edge`: every corner of a triangle with three distinct shared corners
// gets the edge {u, v} it starts, which counts its corners and keeps the triangles of the first two
// in corner order; the corners of the other triangles get kNoEdge.
// Corners are grouped by the edge's lower vertex with a counting sort, so no edge is hashed.
void build_edges(OrientScratch& s, std::size_t tc) {
    const std::size_t ni = 3 * tc;
    const std::uint32_t* si = s.shared_indices.data();
    const std::size_t sc = s.shared_positions.size();
    s.edge_start.assign(sc + 1, 0);
    s.corner_edge.resize(ni);
    std::uint32_t* start = s.edge_start.data();
    // A triangle two of whose corners share a grid point is a line there: it runs its long edge
    // both ways and would make that edge look non-manifold to its real neighbours, so it links
    // nothing.
    const auto flat = [&](std::size_t t) { return si[t] == si[t + 1] || si[t + 1] == si[t + 2] || si[t + 2] == si[t]; };
    for (std::size_t t = 0; t < ni; t += 3) {
        if (flat(t)) continue;
        const std::uint32_t a = si[t], b = si[t + 1], c = si[t + 2];
        ++start[std::min(a, b) + 1];
        ++start[std::min(b, c) + 1];
        ++start[std::min(c, a) + 1];
    }
    for (std::size_t i = 0; i < sc; ++i) s.edge_start[i + 1] += s.edge_start[i];
    const std::size_t grouped = s.edge_start[sc];
    s.edge_corners.resize(grouped);
    s.upper_of.resize(grouped);
    // The fill moves each vertex's start to its end; the group of vertex i then runs from the
    // end of i - 1 (0 for the first) to the end of i.
    for (std::size_t t = 0; t < ni; t += 3) {
        if (flat(t)) {
            s.corner_edge[t] = s.corner_edge[t + 1] = s.corner_edge[t + 2] = kNoEdge;
            continue;
        }
        for (std::size_t j = 0; j < 3; ++j) {
            const std::uint32_t u = si[t + j], v = si[j == 2 ? t : t + j + 1];
            const std::uint32_t at = start[std::min(u, v)]++;
            s.edge_corners[at] = static_cast<std::uint32_t>(t + j);
            s.upper_of[at] = std::max(u, v);
        }
    }
    s.edges.clear();
    s.edges.reserve(grouped / 2 + 16);
    const auto add_corner = [&](std::uint32_t id, std::uint32_t k) {
        EdgeRecord& r = s.edges[id];
        if (r.count < 2) r.tris[r.count] = k / 3;
        if (r.count < UINT32_MAX) ++r.count;
        s.corner_edge[k] = id;
    };
    std::size_t begin = 0;
    for (std::size_t i = 0; i < sc; ++i) {
        const std::size_t end = s.edge_start[i];
        std::uint32_t* corners = s.edge_corners.data() + begin;
        std::uint32_t* upper = s.upper_of.data() + begin;
        const std::size_t n = end - begin;
        if (n <= kPairwiseCorners) {
            // Corners in order; each takes the edge of the first earlier corner with its upper vertex.
            for (std::size_t a = 0; a < n; ++a) {
                std::size_t b = 0;
                while (upper[b] != upper[a]) ++b;
                if (b == a) {
                    s.edges.emplace_back();
                    add_corner(static_cast<std::uint32_t>(s.edges.size() - 1), corners[a]);
                } else {
                    add_corner(s.corner_edge[corners[b]], corners[a]);
                }
            }
        } else {
            // By upper vertex, then corner: each run is one edge with its corners in order.
            std::vector<std::uint64_t>& keyed = s.sort_keys;
            keyed.resize(n);
            for (std::size_t a = 0; a < n; ++a) keyed[a] = (std::uint64_t{upper[a]} << 32) | corners[a];
            std::sort(keyed.begin(), keyed.end());
            for (std::size_t a = 0; a < n; ++a) {
                if (a == 0 || (keyed[a] >> 32) != (keyed[a - 1] >> 32)) s.edges.emplace_back();
                add_corner(static_cast<std::uint32_t>(s.edges.size() - 1), static_cast<std::uint32_t>(keyed[a]));
            }
        }
        begin = end;
    }
}

// ---- nesting: which closed components lie inside which

// The containment tests run on the 1e-5 grid in exact integer arithmetic. Within a box this many
// grid steps wide, every determinant below stays within 127 bits.
__extension__ typedef __int128 Wide;
constexpr std::int64_t kMaxNestExtent = std::int64_t{1} << 40;
// Shared positions are grid points divided by kGrid; below this they multiply back exactly.
constexpr std::int64_t kMaxNestCoord = std::int64_t{1} << 50;
// Point-against-triangle tests one pair of components may spend, and one mesh: a component with
// more corners than that is tested at an even sample of them, and pairs past the mesh's budget
// are taken as side by side.
constexpr std::uint64_t kPairWork = std::uint64_t{1} << 22;
constexpr std::uint64_t kMeshWork = std::uint64_t{1} << 28;

GridKey grid_of(const std::array<double, 3>& p) {
    return {grid_coord(p[0] * kGrid), grid_coord(p[1] * kGrid), grid_coord(p[2] * kGrid)};
}

// The sign of the turn a -> b -> p' in the xy-plane, where p' is p moved by (e, e^2) for an
// infinitesimal e > 0. The move puts p' on no line through two grid points, so the sign is never
// 0 unless a and b coincide in xy, and the two triangles on either side of an edge always agree
// on which of them p' projects into.
int turn_xy(const GridKey& a, const GridKey& b, const GridKey& p) {
    const Wide bx = b[0] - a[0], by = b[1] - a[1];
    const Wide d = bx * Wide{p[1] - a[1]} - by * Wide{p[0] - a[0]};
    if (d != 0) return d > 0 ? 1 : -1;
    if (by != 0) return by > 0 ? -1 : 1;
    return bx > 0 ? 1 : bx < 0 ? -1 : 0;
}

// What the upward ray from p' does at triangle (a, b, c): 0 misses it, 1 crosses it, -1 starts on it.
int ray_meets(const GridKey& a, const GridKey& b, const GridKey& c, const GridKey& p) {
    // p'.x = p.x + e and p'.y = p.y + e^2: on a box's low side it is inside, on its high side out.
    if (p[0] < std::min({a[0], b[0], c[0]}) || p[0] >= std::max({a[0], b[0], c[0]})) return 0;
    if (p[1] < std::min({a[1], b[1], c[1]}) || p[1] >= std::max({a[1], b[1], c[1]})) return 0;
    const Wide ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const Wide vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const Wide nz = ux * vy - uy * vx;  // twice the projected area, signed
    if (nz == 0) return 0;              // seen edge on from below
    const int s = nz > 0 ? 1 : -1;
    if (turn_xy(a, b, p) != s || turn_xy(b, c, p) != s || turn_xy(c, a, p) != s) return 0;
    const Wide nx = uy * vz - uz * vy, ny = uz * vx - ux * vz;
    const Wide side = nx * Wide{p[0] - a[0]} + ny * Wide{p[1] - a[1]} + nz * Wide{p[2] - a[2]};
    if (side == 0) return -1;
    return (side > 0) != (nz > 0) ? 1 : 0;  // the plane lies above p
}

bool box_holds(const ClosedPart& outer, const ClosedPart& inner) {
    bool same = true;
    for (std::size_t a = 0; a < 3; ++a) {
        if (inner.lo[a] < outer.lo[a] || inner.hi[a] > outer.hi[a]) return false;
        same = same && inner.lo[a] == outer.lo[a] && inner.hi[a] == outer.hi[a];
    }
    return !same;
}

// Does closed component `inner` lie inside closed component `outer`? Every distinct corner of it
// (an even sample when there are many) must be inside by the parity of the upward ray's
// crossings, leaving out corners whose ray starts on an outer face or that are an outer corner
// (the nudge can take such a corner out of the solid, as where a cavity touches an opening's
// side); at least one must remain. A spent budget answers no.
bool lies_inside(OrientScratch& s, const ClosedPart& outer, const ClosedPart& inner, std::uint64_t& work_left) {
    const std::uint32_t* si = s.shared_indices.data();
    s.corners.clear();
    for (std::uint32_t k = inner.begin; k < inner.end; ++k) {
        const std::uint32_t* c = si + 3 * static_cast<std::size_t>(s.component[k]);
        s.corners.insert(s.corners.end(), c, c + 3);
    }
    std::sort(s.corners.begin(), s.corners.end());
    s.corners.erase(std::unique(s.corners.begin(), s.corners.end()), s.corners.end());
    const std::uint64_t outer_tris = outer.end - outer.begin;
    const std::uint64_t tested = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(s.corners.size(), kPairWork / outer_tris));
    bool decided = false;
    for (std::uint64_t n = 0; n < tested; ++n) {
        if (work_left < outer_tris) return false;
        work_left -= outer_tris;
        const GridKey p = grid_of(s.shared_positions[s.corners[n * s.corners.size() / tested]]);
        bool inside = false, on_surface = false;
        for (std::uint32_t k = outer.begin; k < outer.end && !on_surface; ++k) {
            const std::uint32_t* c = si + 3 * static_cast<std::size_t>(s.component[k]);
            const GridKey a = grid_of(s.shared_positions[c[0]]), b = grid_of(s.shared_positions[c[1]]),
                          d = grid_of(s.shared_positions[c[2]]);
            // A corner on an outer corner is on the surface, whichever way the nudge takes it.
            const int m = a == p || b == p || d == p ? -1 : ray_meets(a, b, d, p);
            on_surface = m < 0;
            inside ^= m == 1;
        }
        if (on_surface) continue;
        if (!inside) return false;
        decided = true;
    }
    return decided;
}

// Closed components that lie inside others bound cavities: a component held by an odd number of
// others is turned to face inwards, one held by an even number (none included) stays outwards.
// Components whose boxes overlap along x are found by a sweep, so side-by-side parts cost little.
// Kept out of line: most meshes never come here, and inlined it costs the walk in
// orient_mesh_outward some 2% of its instructions in register pressure.
[[gnu::noinline]] void orient_nested(OrientScratch& s) {
    const std::uint32_t* si = s.shared_indices.data();
    for (ClosedPart& part : s.closed) {
        // The box in the shared positions first: the grid step is monotone, so their ends give the grid box.
        std::array<double, 3> lo = s.shared_positions[si[3 * static_cast<std::size_t>(s.component[part.begin])]];
        std::array<double, 3> hi = lo;
        for (std::uint32_t k = part.begin; k < part.end; ++k) {
            const std::uint32_t* c = si + 3 * static_cast<std::size_t>(s.component[k]);
            for (int e = 0; e < 3; ++e) {
                const std::array<double, 3>& q = s.shared_positions[c[e]];
                for (std::size_t a = 0; a < 3; ++a) lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
            }
        }
        part.lo = grid_of(lo);
        part.hi = grid_of(hi);
        part.nestable = true;
        for (std::size_t a = 0; a < 3; ++a)
            part.nestable = part.nestable && part.lo[a] > -kMaxNestCoord && part.hi[a] < kMaxNestCoord &&
                            part.hi[a] - part.lo[a] < kMaxNestExtent;
    }
    s.by_low_x.clear();
    for (std::uint32_t i = 0; i < s.closed.size(); ++i)
        if (s.closed[i].nestable) s.by_low_x.push_back(i);
    std::sort(s.by_low_x.begin(), s.by_low_x.end(), [&](std::uint32_t a, std::uint32_t b) {
        return s.closed[a].lo[0] != s.closed[b].lo[0] ? s.closed[a].lo[0] < s.closed[b].lo[0] : a < b;
    });
    s.depth.assign(s.closed.size(), 0);
    s.active.clear();
    std::uint64_t work_left = kMeshWork;
    for (const std::uint32_t i : s.by_low_x) {
        const ClosedPart& part = s.closed[i];
        std::erase_if(s.active, [&](std::uint32_t j) { return s.closed[j].hi[0] < part.lo[0]; });
        for (const std::uint32_t j : s.active) {
            const ClosedPart& other = s.closed[j];
            if (box_holds(other, part) && lies_inside(s, other, part, work_left)) ++s.depth[i];
            else if (box_holds(part, other) && lies_inside(s, part, other, work_left)) ++s.depth[j];
        }
        s.active.push_back(i);
    }
    for (std::uint32_t i = 0; i < s.closed.size(); ++i)
        if (s.depth[i] % 2 == 1)
            for (std::uint32_t k = s.closed[i].begin; k < s.closed[i].end; ++k) s.flip[s.component[k]] ^= 1;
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
    s->shared_positions.clear();
    s->shared_of.resize(vc);
    s->shared_indices.resize(ni);

    // Vertices that round to the same 1e-5 grid point share a vertex for adjacency, numbered in
    // order of first appearance. Vertices are keyed once each, or once a source point when the
    // mesh says which point each copies.
    const auto grid_key_of = [&](std::size_t j) {
        GridKey q;
        for (std::size_t a = 0; a < 3; ++a) q[a] = grid_coord(static_cast<double>(mesh.positions[3 * j + a]) * kGrid);
        return q;
    };
    const auto add_shared = [&](std::size_t, const GridKey& q) {
        s->shared_positions.push_back(
            {static_cast<double>(q[0]) / kGrid, static_cast<double>(q[1]) / kGrid, static_cast<double>(q[2]) / kGrid});
    };
    if (first_vertex_of_sources(mesh.positions, mesh.vertex_sources, s->first_of_source)) {
        s->vertex_keys.reset(s->first_of_source.size());
        number_source_classes(std::span<const std::uint32_t>(mesh.vertex_sources), s->first_of_source, s->vertex_keys,
                              s->shared_of, grid_key_of, add_shared);
    } else {
        s->vertex_keys.reset(vc);
        for (std::size_t j = 0; j < vc; ++j) {
            const GridKey q = grid_key_of(j);
            auto [id, fresh] = s->vertex_keys.try_emplace(q, static_cast<std::uint32_t>(s->shared_positions.size()));
            if (fresh) add_shared(j, q);
            s->shared_of[j] = *id;
        }
    }
    for (std::size_t k = 0; k < ni; ++k) s->shared_indices[k] = s->shared_of[mesh.indices[k]];

    // Each corner keeps the edge it starts, so the walk below looks no edge up again.
    build_edges(*s, tc);
    const std::uint32_t* si = s->shared_indices.data();

    s->flip.assign(tc, 0);
    s->visited.assign(tc, 0);
    s->component.clear();
    s->closed.clear();
    for (std::size_t seed = 0; seed < tc; ++seed) {
        if (s->visited[seed]) continue;
        const auto begin = static_cast<std::uint32_t>(s->component.size());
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
                const std::uint32_t edge = ce[flipped_f ? 2 - e : e];
                if (edge == kNoEdge) {  // a triangle flat on the grid bounds nothing
                    closed = false;
                    continue;
                }
                const EdgeRecord& r = s->edges[edge];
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
        const std::span<const std::uint32_t> members(s->component.data() + begin, s->component.size() - begin);
        bool keep = false;
        if (closed && consistent) {
            double six_volume = 0.0;
            for (std::uint32_t f : members) {
                const std::uint32_t* c = si + 3 * static_cast<std::size_t>(f);
                const std::uint32_t q1 = s->flip[f] ? c[2] : c[1], q2 = s->flip[f] ? c[1] : c[2];
                const Vec3& p = s->shared_positions[c[0]];
                six_volume += dot(p, cross(s->shared_positions[q1], s->shared_positions[q2]));
            }
            if (six_volume < 0.0)
                for (std::uint32_t f : members) s->flip[f] ^= 1;
            keep = six_volume != 0.0;
        } else {
            for (std::uint32_t f : members) s->flip[f] = 0;
        }
        if (keep) s->closed.push_back({begin, static_cast<std::uint32_t>(s->component.size())});
        else s->component.resize(begin);
    }
    if (s->closed.size() > 1) orient_nested(*s);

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
