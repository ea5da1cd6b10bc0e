#include "geometry/csg/facet_weld.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/csg/grids.h"
#include "geometry/csg/ring_cleaning.h"
#include "geometry/key_hash.h"

namespace brisel::geometry::csg {

namespace {

constexpr double kCell = 0.0001;
constexpr double kRunGap = 0.00005;
constexpr double kMaxMove = 0.0002;

std::int64_t quantise(double v) { return core::saturating_cast<std::int64_t>(std::round(v)); }

double snap(double c) { return std::round(kMeshGridScale * c) / kMeshGridScale; }

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

Vec3 divide(const Vec3& v, double s) { return {v[0] / s, v[1] / s, v[2] / s}; }

// The projections a welded vertex collected, summed in the order they came.
struct Projections {
    Vec3 sum{0, 0, 0};
    std::size_t count = 0;
};

struct Welded {
    std::vector<Vec3> w;            // one position per welded vertex
    std::vector<std::uint32_t> id;  // welded id of every input vertex
};

// The first vertex of a 0.0001 cell gives the cell its position. A vertex with a non-finite
// coordinate keeps an id of its own: its key would saturate or read as 0 and pull unrelated
// finite vertices onto it.
Welded weld_cells(const Mesh& mesh) {
    Welded out;
    const std::size_t nv = mesh.vertex_count();
    out.id.reserve(nv);
    WeldMap keys;
    for (std::size_t j = 0; j < nv; ++j) {
        const Vec3 p{mesh.positions[3 * j], mesh.positions[3 * j + 1], mesh.positions[3 * j + 2]};
        const auto next = static_cast<std::uint32_t>(out.w.size());
        if (!finite3(p)) {
            out.id.push_back(next);
            out.w.push_back(p);
            continue;
        }
        const std::array<std::int64_t, 3> key{quantise(p[0] / kCell), quantise(p[1] / kCell), quantise(p[2] / kCell)};
        const auto [it, fresh] = keys.try_emplace(key, next);
        if (fresh) out.w.push_back(p);
        out.id.push_back(it->second);
    }
    return out;
}

struct WeldFacet {
    std::array<std::uint32_t, 3> ids;
    Vec3 n;         // unit normal
    double d;       // n . W[ids[0]]
    double weight;  // |N|, twice the area
};

using DirectionKey = std::array<std::int64_t, 3>;

DirectionKey direction_key(const Vec3& n) {
    DirectionKey k{quantise(1000.0 * n[0]), quantise(1000.0 * n[1]), quantise(1000.0 * n[2])};
    std::int64_t sign = 1;
    for (std::int64_t c : k) {
        if (c != 0) {
            sign = c < 0 ? -1 : 1;
            break;
        }
    }
    for (std::int64_t& c : k) c *= sign;
    return k;
}

bool faces_away(const Vec3& n, const Vec3& r) { return (n[0] * r[0] + n[1] * r[1]) + n[2] * r[2] < 0; }

// (offset, facet position) per facet: the plane offset, negated for facets facing away from r,
// so that both sides of a plate measure along one axis.
std::vector<std::pair<double, std::uint64_t>> collect_signed_offsets(const std::vector<std::uint64_t>& positions,
                                                                     const std::vector<WeldFacet>& facets,
                                                                     const Vec3& r) {
    std::vector<std::pair<double, std::uint64_t>> out;
    out.reserve(positions.size());
    for (std::uint64_t p : positions) {
        const WeldFacet& f = facets[p];
        out.emplace_back(faces_away(f.n, r) ? -f.d : f.d, p);
    }
    return out;
}

// IEEE 754 total order as a signed integer (-0 before +0).
std::int64_t total_order_key(double v) {
    auto i = std::bit_cast<std::int64_t>(v);
    return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}

void fit_cluster_plane(std::vector<std::uint64_t> run, const Vec3& n0, const std::vector<WeldFacet>& facets,
                       const std::vector<Vec3>& w, std::vector<Projections>& projections,
                       std::vector<std::uint8_t>& handled) {
    std::sort(run.begin(), run.end());
    double total = 0.0;
    Vec3 s_sum{0, 0, 0};
    double d_sum = 0.0;
    for (std::uint64_t p : run) {
        const WeldFacet& f = facets[p];
        const double s = faces_away(f.n, n0) ? -1.0 : 1.0;
        total += f.weight;
        s_sum = add(s_sum, scale(f.n, s * f.weight));
        d_sum += s * f.weight * f.d;
    }
    if (!(total > 0.0)) return;
    if (s_sum[0] == 0.0 && s_sum[1] == 0.0 && s_sum[2] == 0.0) return;
    const Vec3 n_star = divide(s_sum, length(s_sum));
    const double d_star = d_sum / total;
    // handled marks this run's vertices and is cleared again on the way out.
    std::vector<std::uint32_t> seen;
    for (std::uint64_t p : run) {
        for (std::uint32_t i : facets[p].ids) {
            if (handled[i]) continue;
            handled[i] = 1;
            seen.push_back(i);
            const double t = dot(n_star, w[i]) - d_star;
            if (std::fabs(t) > kMaxMove) continue;
            projections[i].sum = add(projections[i].sum, sub(w[i], scale(n_star, t)));
            ++projections[i].count;
        }
    }
    for (std::uint32_t i : seen) handled[i] = 0;
}

Vec3 edge_vec(const std::vector<Vec3>& w, std::uint32_t a, std::uint32_t b) { return sub(w[b], w[a]); }

}  // namespace

Mesh weld_coplanar_facets(const Mesh& mesh) {
    if (mesh.positions.size() < 9 || mesh.indices.size() < 6) return mesh;
    const Welded welded = weld_cells(mesh);
    const std::vector<Vec3>& w = welded.w;
    const std::size_t nv = mesh.vertex_count();

    std::vector<WeldFacet> facets;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const std::array<std::uint32_t, 3> ids{welded.id[i0], welded.id[i1], welded.id[i2]};
        if (ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2]) continue;
        const Vec3 big_n = cross(edge_vec(w, ids[0], ids[1]), edge_vec(w, ids[0], ids[2]));
        if (big_n[0] == 0.0 && big_n[1] == 0.0 && big_n[2] == 0.0) continue;
        // A facet on a non-finite vertex has no plane; fitted with the others it would turn
        // their projections into NaN.
        if (!finite3(big_n)) continue;
        const double weight = length(big_n);
        const Vec3 n = divide(big_n, weight);
        facets.push_back({ids, n, dot(n, w[ids[0]]), weight});
    }
    if (facets.size() < 2) return mesh;

    std::map<DirectionKey, std::vector<std::uint64_t>> groups;
    for (std::uint64_t p = 0; p < facets.size(); ++p) groups[direction_key(facets[p].n)].push_back(p);

    std::vector<Projections> projections(w.size());
    std::vector<std::uint8_t> handled(w.size(), 0);
    for (const auto& [key, members] : groups) {
        if (members.size() < 2) continue;
        const Vec3 n0 = facets[members.front()].n;
        auto offsets = collect_signed_offsets(members, facets, n0);
        std::sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) {
            const std::int64_t ka = total_order_key(a.first), kb = total_order_key(b.first);
            return ka != kb ? ka < kb : a.second < b.second;
        });
        std::vector<std::uint64_t> run{offsets.front().second};
        for (std::size_t k = 1; k <= offsets.size(); ++k) {
            if (k == offsets.size() || offsets[k].first - offsets[k - 1].first > kRunGap) {
                if (run.size() >= 2) fit_cluster_plane(run, n0, facets, w, projections, handled);
                run.clear();
            }
            if (k < offsets.size()) run.push_back(offsets[k].second);
        }
    }

    std::vector<Vec3> v = w;
    bool changed = false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (projections[i].count == 0) continue;
        const Vec3 m = divide(projections[i].sum, static_cast<double>(projections[i].count));
        const Vec3 d = sub(m, w[i]);
        if (dot(d, d) > 4e-8) continue;  // a move of more than 0.0002
        v[i] = {snap(m[0]), snap(m[1]), snap(m[2])};
        changed = true;
    }
    if (!changed) return mesh;
    Mesh out = mesh;
    for (std::size_t j = 0; j < nv; ++j) {
        const Vec3& p = v[welded.id[j]];
        for (std::size_t a = 0; a < 3; ++a) out.positions[3 * j + a] = static_cast<float>(p[a]);
    }
    return out;
}

namespace {

using IdTriangle = std::array<std::uint32_t, 3>;

struct EdgeLengths {
    std::array<double, 3> e;  // (t0, t1), (t1, t2), (t2, t0)
    bool sliver;
    double longest;
};

EdgeLengths measure(const std::vector<Vec3>& w, const IdTriangle& t) {
    EdgeLengths m{};
    for (std::size_t k = 0; k < 3; ++k) m.e[k] = length(edge_vec(w, t[k], t[(k + 1) % 3]));
    const bool nan = std::isnan(m.e[0]) || std::isnan(m.e[1]) || std::isnan(m.e[2]);
    const double shortest = std::min({m.e[0], m.e[1], m.e[2]});
    m.longest = std::max({m.e[0], m.e[1], m.e[2]});
    m.sliver = nan || shortest <= 1e-9 || m.longest > 8.0 * shortest;
    return m;
}

// The midpoint of edge (a, b) on the mesh grid.
Vec3 split_point(const std::vector<Vec3>& w, std::uint32_t a, std::uint32_t b) {
    const Vec3& wa = w[a];
    const Vec3& wb = w[b];
    return {snap((wa[0] + wb[0]) / 2.0), snap((wa[1] + wb[1]) / 2.0), snap((wa[2] + wb[2]) / 2.0)};
}

// The vertex positions, gathered and sorted when the first midpoint is asked about (most meshes
// split nothing); the midpoints added since then are kept apart.
class TakenPoints {
public:
    explicit TakenPoints(const std::vector<Vec3>& w) : w_(w) {}
    bool has(const Vec3& p) {
        if (!sorted_) {
            sorted_ = w_;
            std::sort(sorted_->begin(), sorted_->end());
        }
        return std::binary_search(sorted_->begin(), sorted_->end(), p) ||
               std::find(added_.begin(), added_.end(), p) != added_.end();
    }
    // Called after `p` joined the positions.
    void add(const Vec3& p) {
        if (sorted_) added_.push_back(p);
    }

private:
    const std::vector<Vec3>& w_;
    std::optional<std::vector<Vec3>> sorted_;
    std::vector<Vec3> added_;  // at most one per split
};

// The first edge, in ascending (smaller id, larger id) order, that is used by one or two
// triangles and whose first or else second triangle is a sliver with this edge as its longest,
// and whose midpoint lands on no vertex there is. Splitting the long side of a needle leaves a
// needle whose other long side has nearly the same midpoint: on the grid it can be the very
// point the first split made, and a second vertex there folds the surface (two fans over one
// spot, closed by ids but not by positions).
// Only edges of slivers within 1e-9 of their longest can qualify; they are visited smallest
// first by repeated scans (the first one nearly always qualifies), which keeps a mesh made of
// slivers from being sorted on every pass.
std::optional<std::uint64_t> choose_split_edge(const std::vector<Vec3>& w, const std::vector<IdTriangle>& tris,
                                               const std::vector<EdgeLengths>& measures, TakenPoints& taken) {
    auto next_candidate = [&](std::optional<std::uint64_t> after) -> std::optional<std::uint64_t> {
        std::optional<std::uint64_t> best;
        for (std::size_t p = 0; p < tris.size(); ++p) {
            const EdgeLengths& m = measures[p];
            if (!m.sliver) continue;
            for (std::size_t k = 0; k < 3; ++k) {
                if (!(std::fabs(m.longest - m.e[k]) < 1e-9)) continue;
                const std::uint64_t key = undirected_edge_key(tris[p][k], tris[p][(k + 1) % 3]);
                if (after && key <= *after) continue;
                if (!best || key < *best) best = key;
            }
        }
        return best;
    };
    auto longest_here = [&](std::size_t p, std::uint64_t key) {
        const EdgeLengths& m = measures[p];
        if (!m.sliver) return false;
        const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key);
        return std::fabs(m.longest - length(edge_vec(w, a, b))) < 1e-9;
    };
    for (auto key = next_candidate(std::nullopt); key; key = next_candidate(key)) {
        std::size_t users[3];
        std::size_t count = 0;
        for (std::size_t p = 0; p < tris.size() && count < 3; ++p) {
            const IdTriangle& t = tris[p];
            if (undirected_edge_key(t[0], t[1]) == *key || undirected_edge_key(t[1], t[2]) == *key ||
                undirected_edge_key(t[2], t[0]) == *key) {
                users[count++] = p;
            }
        }
        if (count == 0 || count > 2) continue;
        if (!longest_here(users[0], *key) && !(count == 2 && longest_here(users[1], *key))) continue;
        if (taken.has(split_point(w, static_cast<std::uint32_t>(*key >> 32), static_cast<std::uint32_t>(*key))))
            continue;
        return key;
    }
    return std::nullopt;
}

// Two triangles on the same three vertices, wound opposite ways, bound nothing: merging the
// vertices of one cell can fold a thin fan into such a flap, which leaves four triangles on its
// edges. Each pair goes; what stays keeps its order.
void drop_opposite_pairs(std::vector<IdTriangle>& tris) {
    struct Keyed {
        IdTriangle sorted;
        bool odd;  // wound against the sorted order
        std::size_t at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(tris.size());
    for (std::size_t p = 0; p < tris.size(); ++p) {
        const IdTriangle& t = tris[p];
        const std::size_t m = t[0] < t[1] ? (t[0] < t[2] ? 0 : 2) : (t[1] < t[2] ? 1 : 2);
        const std::uint32_t x = t[(m + 1) % 3], y = t[(m + 2) % 3];
        keyed.push_back({{t[m], std::min(x, y), std::max(x, y)}, x > y, p});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed& a, const Keyed& b) { return a.sorted != b.sorted ? a.sorted < b.sorted : a.at < b.at; });
    std::vector<std::uint8_t> gone(tris.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t j = i;
        std::size_t odd = 0;
        while (j < keyed.size() && keyed[j].sorted == keyed[i].sorted) odd += keyed[j++].odd ? 1 : 0;
        std::size_t pairs = std::min(odd, j - i - odd), taken_odd = 0, taken_even = 0;
        for (std::size_t k = i; k < j && pairs > 0; ++k) {
            std::size_t& taken = keyed[k].odd ? taken_odd : taken_even;
            if (taken < pairs) {
                gone[keyed[k].at] = 1;
                ++taken;
                any = true;
            }
        }
        i = j;
    }
    if (!any) return;
    std::size_t out = 0;
    for (std::size_t p = 0; p < tris.size(); ++p)
        if (!gone[p]) tris[out++] = tris[p];
    tris.resize(out);
}

}  // namespace

Mesh weld_vertices_split_edges(const Mesh& mesh) {
    if (mesh.positions.size() < 9 || mesh.indices.size() < 6) return mesh;
    Welded welded = weld_cells(mesh);
    std::vector<Vec3>& w = welded.w;
    const std::size_t nv = mesh.vertex_count();
    std::vector<IdTriangle> tris;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const IdTriangle ids{welded.id[i0], welded.id[i1], welded.id[i2]};
        if (ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2]) continue;
        tris.push_back(ids);
    }
    std::vector<EdgeLengths> measures;
    measures.reserve(tris.size());
    for (const IdTriangle& t : tris) measures.push_back(measure(w, t));
    bool split = false;
    TakenPoints taken(w);
    for (int pass = 0; pass < 64; ++pass) {
        const auto chosen = choose_split_edge(w, tris, measures, taken);
        if (!chosen) break;
        const auto a = static_cast<std::uint32_t>(*chosen >> 32), b = static_cast<std::uint32_t>(*chosen);
        const Vec3 mid = split_point(w, a, b);
        const auto m = static_cast<std::uint32_t>(w.size());
        w.push_back(mid);
        taken.add(mid);
        // Each triangle on the edge becomes two in its place; the measures move along.
        for (std::size_t p = 0; p < tris.size(); ++p) {
            const IdTriangle t = tris[p];
            std::size_t k = 0;
            while (k < 3 && undirected_edge_key(t[k], t[(k + 1) % 3]) != *chosen) ++k;
            if (k == 3) continue;
            const std::uint32_t q0 = t[k], q1 = t[(k + 1) % 3], r = t[(k + 2) % 3];
            tris[p] = {q0, m, r};
            measures[p] = measure(w, tris[p]);
            const IdTriangle second{m, q1, r};
            tris.insert(tris.begin() + static_cast<std::ptrdiff_t>(p) + 1, second);
            measures.insert(measures.begin() + static_cast<std::ptrdiff_t>(p) + 1, measure(w, second));
            ++p;
        }
        split = true;
    }
    if (!split) return mesh;
    drop_opposite_pairs(tris);

    Mesh out;
    out.origin = mesh.origin;
    out.transform = mesh.transform;
    out.local_bounds = mesh.local_bounds;
    out.origin_shift_applied = mesh.origin_shift_applied;
    out.positions.reserve(tris.size() * 9);
    out.normals.reserve(tris.size() * 9);
    out.indices.reserve(tris.size() * 3);
    for (const IdTriangle& t : tris) {
        const Vec3 c = cross(edge_vec(w, t[0], t[1]), edge_vec(w, t[0], t[2]));
        const Vec3 n = c[0] == 0.0 && c[1] == 0.0 && c[2] == 0.0 ? Vec3{0, 0, 1} : divide(c, length(c));
        for (std::uint32_t id : t) {
            out.indices.push_back(static_cast<std::uint32_t>(out.vertex_count()));
            push_vertex(out, w[id], n);
        }
    }
    return out;
}

}  // namespace brisel::geometry::csg
