/*
 * Builds, cleans, merges, refines and welds indexed triangle meshes kept in flat arrays: three
 * floats per position or normal, three indices per triangle. The geometry is worked out in double
 * for lengths and cross products and stored back as float. Removing thin triangles is the one
 * staged path: thin ones are found, their corners numbered by position, and a set chosen that can
 * go without opening an edge. If needles remain, their short edges are collapsed and those same
 * three stages run again on the moved positions. Those stages pass triangles around as offsets
 * into the index array, so the array must not change between them.
 */
#include "geometry/mesh.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/util/float_cast.h"
#include "geometry/flat_table.h"
#include "geometry/key_hash.h"

namespace brisel::geometry {

namespace {

// Seeds an empty box: minima start at this value and maxima at its negative, so the first finite
// coordinate replaces or equals both.
constexpr float kF32Max = std::numeric_limits<float>::max();

// Does no range check, so an index taken from a mesh has to pass `triangle_in_range` first.
// Widening to double keeps later edge vectors and cross products from rounding at float precision.
Vec3 position_at(const std::vector<float>& p, std::uint32_t v) {
    // The cast comes before the multiplication because 3 * v in 32 bits would wrap for ids above
    // about 1.43 billion.
    const std::size_t i = static_cast<std::size_t>(v) * 3;
    return {p[i], p[i + 1], p[i + 2]};
}

bool triangle_in_range(const std::uint32_t* t, std::size_t vertex_count) {
    return t[0] < vertex_count && t[1] < vertex_count && t[2] < vertex_count;
}

// Keeps the complete, in-range triangles that `keep` accepts, in order. In place: a kept
// triangle only ever moves forward, over triangles already judged.
template <class Keep>
void filter_triangles(Mesh& mesh, Keep keep) {
    const std::size_t vc = mesh.vertex_count();
    std::uint32_t* idx = mesh.indices.data();
    std::size_t kept = 0;
    // An incomplete tail is never visited and the final resize cuts it off: of 7 indices, the
    // triples at 0 and 3 are judged and the seventh is lost.
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        const std::uint32_t* t = idx + i;
        // The range test has to come before `keep`, whose callers read positions through these
        // indices.
        if (!triangle_in_range(t, vc)) continue;
        if (!keep(t)) continue;
        if (kept != i) std::copy(t, t + 3, idx + kept);
        kept += 3;
    }
    mesh.indices.resize(kept);
}

}  // namespace

// Only reserves memory. All three arrays still have size zero, so vertices and indices must be
// appended, not assigned by index.
Mesh Mesh::with_capacity(std::size_t vertex_count, std::size_t index_count) {
    Mesh m;
    m.positions.reserve(vertex_count * 3);
    m.normals.reserve(vertex_count * 3);
    m.indices.reserve(index_count);
    return m;
}

// Appends to both arrays together, which keeps normal i beside position i as long as they were
// parallel before.
void push_vertex(Mesh& mesh, const Vec3& position, const Vec3& normal) {
    for (double v : position) mesh.positions.push_back(static_cast<float>(v));
    for (double v : normal) mesh.normals.push_back(static_cast<float>(v));
}

void recompute_vertex_normals(Mesh& mesh) {
    // With no complete vertex the mesh is left as it is, including any normals it already has.
    if (mesh.positions.size() < 3) return;
    const std::size_t vc = mesh.vertex_count();
    std::vector<Vec3> acc(vc, Vec3{0.0, 0.0, 0.0});
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        const std::uint32_t* t = &mesh.indices[i];
        if (!triangle_in_range(t, vc)) continue;
        const Vec3 pa = position_at(mesh.positions, t[0]);
        // The cross product is left unnormalised. Its length is twice the triangle's area, so
        // large faces weigh more in the vertex sum than small ones.
        const Vec3 n = cross(sub(position_at(mesh.positions, t[1]), pa), sub(position_at(mesh.positions, t[2]), pa));
        for (int k = 0; k < 3; ++k) acc[t[k]] = add(acc[t[k]], n);
    }
    mesh.normals.clear();
    mesh.normals.reserve(vc * 3);
    for (const Vec3& a : acc) {
        const double len = length(a);
        // Vertices that no valid triangle uses, or whose face normals cancel, have no direction to
        // normalise and get +Z. The bound applies to the area-weighted sum: a lone right triangle
        // with legs of 0.01 gives 1e-4 and passes.
        if (len <= 1e-6) {
            mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, 1.0f});
        } else {
            for (double v : a) mesh.normals.push_back(static_cast<float>(v / len));
        }
    }
}

// The origin counts as part of the position, so a non-finite origin fails even an empty mesh.
// Normals are not examined.
bool has_finite_positions(const Mesh& mesh) {
    for (double o : mesh.origin)
        if (!std::isfinite(o)) return false;
    for (float v : mesh.positions)
        if (!std::isfinite(v)) return false;
    return true;
}

void drop_invalid_triangles(Mesh& mesh) {
    // Fewer than three floats make no vertex, so no index can be valid.
    if (mesh.positions.size() < 3) {
        mesh.indices.clear();
        return;
    }
    filter_triangles(mesh, [](const std::uint32_t*) { return true; });
}

void merge_mesh(Mesh& mesh, const Mesh& other) {
    // Nothing of `other` is taken in this case, neither its indices nor its origin shift flag.
    if (other.positions.empty()) return;
    // An empty target adopts the other origin, so the equality test below holds and the positions
    // are copied without rounding.
    if (mesh.positions.empty()) mesh.origin = other.origin;
    // Must be read before the positions grow. With 4 vertices already present, index 2 of `other`
    // becomes 6.
    const std::uint32_t base = static_cast<std::uint32_t>(mesh.vertex_count());
    if (mesh.origin == other.origin) {
        mesh.positions.insert(mesh.positions.end(), other.positions.begin(), other.positions.end());
    } else {
        // Positions are relative to their mesh's origin, so the difference of origins is added.
        // With origins 100 and 90 on an axis, the other mesh's coordinate 1 becomes 11.
        const Vec3 d = sub(other.origin, mesh.origin);
        mesh.positions.reserve(mesh.positions.size() + other.positions.size());
        // The sum is formed in double and rounded to float once; i % 3 selects the axis of the
        // offset.
        for (std::size_t i = 0; i < other.positions.size(); ++i)
            mesh.positions.push_back(static_cast<float>(static_cast<double>(other.positions[i]) + d[i % 3]));
    }
    mesh.normals.insert(mesh.normals.end(), other.normals.begin(), other.normals.end());
    mesh.indices.reserve(mesh.indices.size() + other.indices.size());
    for (std::uint32_t i : other.indices) mesh.indices.push_back(i + base);
    // The flag is only ever raised here: a merge never clears one that is already set on the
    // target.
    if (other.origin_shift_applied) mesh.origin_shift_applied = true;
}

// Rewrites the stored, origin-relative coordinates. The mesh's origin and its other fields keep
// their values.
void transform_mesh(Mesh& mesh, const Transform& t) {
    for (std::size_t i = 0; i + 3 <= mesh.positions.size(); i += 3) {
        const Vec3 p = transform_point(t, {mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]});
        mesh.positions[i] = static_cast<float>(p[0]);
        mesh.positions[i + 1] = static_cast<float>(p[1]);
        mesh.positions[i + 2] = static_cast<float>(p[2]);
    }
    transform_normals(mesh.normals, t);
}

// The result holds the three minima, then the three maxima. On an axis where no value compares, as
// when all are NaN, the seeds remain and the minimum is above the maximum.
std::array<float, 6> positions_bounds(std::span<const float> p) {
    if (p.empty()) return {0, 0, 0, 0, 0, 0};
    std::array<float, 6> b{kF32Max, kF32Max, kF32Max, -kF32Max, -kF32Max, -kF32Max};
    for (std::size_t i = 0; i + 3 <= p.size(); i += 3)
        for (std::size_t a = 0; a < 3; ++a) {
            // Comparisons are false for NaN, so a NaN never replaces a bound.
            if (p[i + a] < b[a]) b[a] = p[i + a];
            // This cannot be an else branch: the first value has to set both bounds. A lone 5 is
            // below the first seed and above the second, giving 5 to 5.
            if (p[i + a] > b[a + 3]) b[a + 3] = p[i + a];
        }
    return b;
}

void drop_degenerate_triangles(Mesh& mesh) {
    if (mesh.indices.size() < 3) return;
    const auto& pos = mesh.positions;
    // Compares bit patterns, not values: 0.0 and -0.0 count as different here, while two NaNs with
    // the same bits count as equal.
    auto same_bits = [&](std::uint32_t a, std::uint32_t b) {
        for (std::size_t k = 0; k < 3; ++k)
            if (std::bit_cast<std::uint32_t>(pos[a * 3 + k]) != std::bit_cast<std::uint32_t>(pos[b * 3 + k]))
                return false;
        return true;
    };
    filter_triangles(mesh, [&](const std::uint32_t* t) {
        if (same_bits(t[0], t[1]) || same_bits(t[1], t[2]) || same_bits(t[0], t[2])) return false;
        const Vec3 a = position_at(pos, t[0]), b = position_at(pos, t[1]), c = position_at(pos, t[2]);
        const double e0 = length(sub(b, a)), e1 = length(sub(c, b)), e2 = length(sub(a, c));
        const double shortest = std::min({e0, e1, e2});
        const double longest = std::max({e0, e1, e2});
        if (std::isnan(e0) || std::isnan(e1) || std::isnan(e2)) return true;  // no ratio to judge
        // Edges of 0.001 and 200 have a ratio of 200000, so the triangle goes. The test for a
        // positive shortest edge prevents a division by zero, which corners differing only in the
        // sign of a zero could reach.
        if (shortest > 0.0 && longest / shortest > 100000.0) return false;
        return true;
    });
}

namespace {

// Height of the triangle over its longest edge; NaN when a corner is not finite, -1 when all
// three corners coincide. `shortest` gets the shortest edge.
double triangle_height(const std::vector<float>& pos, const std::uint32_t* t, double& shortest) {
    const Vec3 a = position_at(pos, t[0]), b = position_at(pos, t[1]), c = position_at(pos, t[2]);
    const Vec3 e1 = sub(b, a), e2 = sub(c, a);
    const double l0 = length(e1), l1 = length(sub(c, b)), l2 = length(e2);
    // Set before any return. When a length is NaN this value means nothing, because std::min
    // depends on argument order then.
    shortest = std::min({l0, l1, l2});
    if (std::isnan(l0) || std::isnan(l1) || std::isnan(l2)) return std::numeric_limits<double>::quiet_NaN();
    const double longest = std::max({l0, l1, l2});
    if (!(longest > 0.0)) return -1.0;
    // The cross product's length is twice the area, that is, base times height. A 3-4-5 right
    // triangle gives 12 / 5 = 2.4, the smallest of its three heights.
    return length(cross(e1, e2)) / longest;
}

// The -1 of a triangle with coinciding corners passes as thin for any non-negative bound, while a
// NaN height never does.
bool is_thin(double height, double min_height) { return !std::isnan(height) && height < min_height; }

// Ids count up from zero, so the largest value is free as a marker. In the table below it also
// stands for a key that has no id yet.
constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();

// Ids of the positions the given triangles' corners take, for every vertex at one of them
// (kNoPosition for the others): equal positions share one id, 0.0 and -0.0 alike, and ids count
// up in vertex order.
struct CornerPositions {
    // Indexed by vertex, not by corner, so it can be looked up with any valid mesh index.
    std::vector<std::uint32_t> id;
    std::uint32_t count = 0;
};

// Works in two passes: the given corners register their keys and a bounding box, then all vertices
// are matched against them. Vertices of other triangles at the same spots thus get ids too, which
// `removable` needs to recognise shared edges.
CornerPositions corner_positions(const Mesh& mesh, const std::vector<std::size_t>& triangles) {
    using Key = std::array<std::uint32_t, 3>;
    const auto key = [&](std::size_t v) {
        Key k;
        // Adding 0.0f turns -0.0 into 0.0, so the bit patterns of equal coordinates match.
        for (std::size_t a = 0; a < 3; ++a) k[a] = std::bit_cast<std::uint32_t>(mesh.positions[3 * v + a] + 0.0f);
        return k;
    };
    FlatTable<Key, std::uint32_t, IntTupleHash> table;
    table.reset(3 * triangles.size());
    std::array<float, 6> box{kF32Max, kF32Max, kF32Max, -kF32Max, -kF32Max, -kF32Max};
    for (std::size_t t : triangles)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t v = mesh.indices[t + k];
            // Only a placeholder is stored, because ids handed out here would follow triangle
            // order instead of vertex order.
            table.try_emplace(key(v), kNoPosition);
            for (std::size_t a = 0; a < 3; ++a) {
                box[a] = std::min(box[a], mesh.positions[3 * v + a]);
                box[a + 3] = std::max(box[a + 3], mesh.positions[3 * v + a]);
            }
        }
    // A cheap rejection that saves hashing vertices far from the given triangles. The bounds are
    // inclusive because the corners themselves lie on them.
    const auto in_box = [&](std::size_t v) {
        for (std::size_t a = 0; a < 3; ++a) {
            const float c = mesh.positions[3 * v + a];
            if (!(c >= box[a] && c <= box[a + 3])) return false;
        }
        return true;
    };
    CornerPositions out;
    out.id.assign(mesh.vertex_count(), kNoPosition);
    for (std::size_t v = 0; v < out.id.size(); ++v)
        if (std::uint32_t* slot = in_box(v) ? table.find(key(v)) : nullptr) {
            // If the corners are vertices 5, 2 and 9, with 2 and 9 at one position, vertex 2 gets
            // id 0, vertex 5 gets 1 and vertex 9 gets 0. `collapse_needles` relies on a lower id
            // meaning an earlier vertex.
            if (*slot == kNoPosition) *slot = out.count++;
            out.id[v] = *slot;
        }
    return out;
}

void collapse_needles(std::vector<float>& pos, const CornerPositions& corners,
                      const std::vector<std::array<std::uint32_t, 2>>& needles, double min_height) {
    const std::vector<std::uint32_t>& id = corners.id;
    std::vector<std::uint32_t> where(corners.count, 0);  // per position id: its first vertex
    // Walking backwards lets the lowest vertex of each position write last, so it is the one that
    // remains.
    for (std::size_t v = id.size(); v-- > 0;)
        if (id[v] != kNoPosition) where[id[v]] = static_cast<std::uint32_t>(v);
    std::vector<std::uint32_t> onto(corners.count);  // per position id: the id it moved onto (itself when none)
    for (std::uint32_t i = 0; i < corners.count; ++i) onto[i] = i;
    // Follows the links to the id that stands for the whole group, shortening the chain on the way
    // so later lookups take fewer steps.
    const auto root = [&](std::uint32_t p) {
        while (onto[p] != p) p = onto[p] = onto[onto[p]];
        return p;
    };
    for (const auto& [a, b] : needles) {
        std::uint32_t ra = root(id[a]), rb = root(id[b]);
        if (ra == rb) continue;
        if (rb < ra) std::swap(ra, rb);  // the earlier position stays
        // Measures between the groups' current representatives, not the needle's own ends. With a
        // bound of 1 and points at 0, 0.8 and 1.6, the first pair joins, but the second is
        // measured as 1.6 and left alone.
        if (!(length(sub(position_at(pos, where[ra]), position_at(pos, where[rb]))) < min_height)) continue;
        onto[rb] = ra;
    }
    // Positions are written only after all joins, so the distances above came from unmoved points.
    // Every vertex with a joined id moves, including those of neighbouring faces, which keeps them
    // attached. A representative is never overwritten, so it can be copied from throughout.
    for (std::size_t v = 0; v < id.size(); ++v) {
        if (id[v] == kNoPosition) continue;
        const std::uint32_t r = root(id[v]);
        if (r == id[v]) continue;
        std::copy_n(pos.begin() + 3 * static_cast<std::ptrdiff_t>(where[r]), 3,
                    pos.begin() + 3 * static_cast<std::ptrdiff_t>(v));
    }
}

// Of the candidate triangles (offsets into `indices`), those whose removal leaves no edge of the
// rest of the mesh more open than it was: an edge is open by how many more times it is run one
// way than the other, so a closed solid stays closed and an open surface gets no new slit.
// Edges are taken between positions, so faces with vertices of their own still meet. The set
// shrinks from all candidates until it holds.
std::vector<char> removable(const std::vector<std::uint32_t>& indices, const std::vector<std::uint32_t>& id,
                            const std::vector<std::size_t>& candidates) {
    // The sum of both fields stays constant while candidates move from one to the other: it is the
    // edge's imbalance in the whole mesh.
    struct EdgeUse {
        long removed = 0;  // runs a->b minus runs b->a, a < b, by the candidates still removed
        long rest = 0;     // the same by the triangles that stay
    };
    FlatTable<std::uint64_t, std::uint32_t, U64KeyHash> slots;  // edge -> its entry in `edges`
    slots.reset(3 * candidates.size());
    std::vector<EdgeUse> edges;
    // Per candidate, its three edges' entries (none where two corners coincide).
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::array<std::uint32_t, 3>> uses(candidates.size(), {kNone, kNone, kNone});
    std::vector<std::array<int, 3>> dirs(candidates.size(), {0, 0, 0});
    // Gives +1 or -1 for the direction of the edge relative to its key, and 0 when there is no
    // edge to count. An end without a position id is at no candidate's corner, so that edge cannot
    // be shared with a candidate. The key is written only for a non-zero result.
    const auto edge = [&](std::size_t t, int k, std::uint64_t& key) {
        const std::uint32_t a = id[indices[t + k]], b = id[indices[t + (k + 1) % 3]];
        if (a == b || a == kNoPosition || b == kNoPosition) return 0;
        key = undirected_edge_key(a, b);
        return a < b ? 1 : -1;
    };
    for (std::uint32_t c = 0; c < candidates.size(); ++c)
        for (int k = 0; k < 3; ++k) {
            std::uint64_t key = 0;
            const int dir = edge(candidates[c], k, key);
            if (dir == 0) continue;
            // The value offered is the index the next entry will have, so each fresh slot must be
            // followed at once by one new entry in `edges`.
            const auto [slot, fresh] = slots.try_emplace(key, static_cast<std::uint32_t>(edges.size()));
            if (fresh) edges.emplace_back();
            uses[c][k] = *slot;
            dirs[c][k] = dir;
            // A candidate with two coinciding corners runs its remaining edge both ways, adding +1
            // and -1. It leaves the balance unchanged, which is how a collapsed needle can go.
            edges[*slot].removed += dir;
        }
    // The candidates along each edge, grouped by edge.
    std::vector<std::uint32_t> first(edges.size() + 1, 0), along;
    for (const auto& u : uses)
        for (std::uint32_t e : u)
            if (e != kNone) ++first[e + 1];
    // Turns counts into start offsets: counts of 2, 1 and 3 become 0, 2, 3, 6. The candidates of
    // edge e then lie from first[e] up to first[e + 1].
    for (std::size_t e = 0; e < edges.size(); ++e) first[e + 1] += first[e];
    along.resize(first.back());
    {
        // These copies advance as entries are placed, while `first` keeps the group starts needed
        // later.
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (std::uint32_t c = 0; c < uses.size(); ++c)
            for (std::uint32_t e : uses[c])
                if (e != kNone) along[fill[e]++] = c;
    }
    std::size_t next = 0;
    // Steps through triangles and candidates together, so the candidates must be in ascending
    // order, as `thin_triangles` lists them. Edges that no candidate uses are ignored.
    for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
        if (next < candidates.size() && candidates[next] == t) {
            ++next;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            std::uint64_t key = 0;
            const int dir = edge(t, k, key);
            if (dir == 0) continue;
            if (const std::uint32_t* slot = slots.find(key)) edges[*slot].rest += dir;
        }
    }
    // On a closed edge the sum is 0. Removing one of its two faces leaves a rest of 1 or -1, which
    // is broken; removing both leaves 0, which is fine. A border edge used by one candidate alone
    // goes from 1 to 0 and is fine too.
    const auto broken = [&](std::uint32_t e) {
        return e != kNone && std::labs(edges[e].rest) > std::labs(edges[e].rest + edges[e].removed);
    };
    std::vector<char> gone(candidates.size(), 1);
    std::vector<std::uint32_t> check(candidates.size());
    for (std::uint32_t c = 0; c < candidates.size(); ++c) check[c] = c;
    // Restoring a candidate changes the balance of its edges, so the others still marked on those
    // edges are checked again. A candidate may be queued more than once, but it is restored at
    // most once, so the loop ends.
    while (!check.empty()) {
        const std::uint32_t c = check.back();
        check.pop_back();
        if (!gone[c] || !(broken(uses[c][0]) || broken(uses[c][1]) || broken(uses[c][2]))) continue;
        gone[c] = 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t e = uses[c][k];
            if (e == kNone) continue;
            // Moves this candidate's share from one side to the other with its original sign,
            // which keeps their sum unchanged.
            edges[e].removed -= dirs[c][k];
            edges[e].rest += dirs[c][k];
            for (std::uint32_t i = first[e]; i < first[e + 1]; ++i)
                if (gone[along[i]]) check.push_back(along[i]);
        }
    }
    return gone;
}

}  // namespace

namespace {

// Offsets into `indices` of the thin triangles; `invalid` tells whether any triangle names a
// missing vertex or the list ends in an incomplete one.
std::vector<std::size_t> thin_triangles(const Mesh& mesh, double min_height, bool& invalid) {
    std::vector<std::size_t> thin;
    const std::size_t vc = mesh.vertex_count();
    invalid = mesh.indices.size() % 3 != 0;
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        const std::uint32_t* t = &mesh.indices[i];
        if (!triangle_in_range(t, vc)) {
            invalid = true;
            // The search goes on after an invalid triple because the caller also needs to know
            // whether there are any thin ones.
            continue;
        }
        double shortest = 0;
        if (is_thin(triangle_height(mesh.positions, t, shortest), min_height)) thin.push_back(i);
    }
    return thin;
}

}  // namespace

// Thin triangles go only where that leaves the rest of the mesh welded as it was: dropping a
// sliver of a closed solid on its own would leave a slit. A sliver that has to stay and whose
// shortest edge is below the height bound is a needle: its short edge is collapsed (see
// `collapse_needles`), so the needle and its neighbour across that edge fold flat and go while
// every other edge keeps its partner. Slivers without such an edge stay.
void drop_thin_triangles(Mesh& mesh, double min_height) {
    if (mesh.indices.size() < 3) return;
    auto& pos = mesh.positions;
    bool invalid = false;
    std::vector<std::size_t> thin = thin_triangles(mesh, min_height, invalid);
    if (invalid) {
        // Rare: the incomplete or out-of-range triangles go first, so the offsets hold.
        drop_invalid_triangles(mesh);
        // Dropping triples shifts the ones behind them, so the old offsets no longer fit. An empty
        // list has no offsets to renew.
        if (!thin.empty()) thin = thin_triangles(mesh, min_height, invalid);
    }
    if (thin.empty()) return;
    CornerPositions corners = corner_positions(mesh, thin);
    std::vector<char> gone = removable(mesh.indices, corners.id, thin);
    std::vector<std::array<std::uint32_t, 2>> needles;
    for (std::size_t c = 0; c < thin.size(); ++c) {
        if (gone[c]) continue;
        const std::uint32_t* t = &mesh.indices[thin[c]];
        double shortest = 0;
        triangle_height(pos, t, shortest);
        // A zero edge has nothing left to collapse. A flat sliver with edges 5, 5 and almost 10
        // has no short edge either, so collapsing would move points much farther than the bound.
        if (!(shortest > 0.0) || shortest >= min_height) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            // Exact comparison works here: swapping the ends only flips the signs of the
            // difference, so the same length comes out as in `triangle_height`. Between equal
            // edges the first one is taken.
            if (length(sub(position_at(pos, a), position_at(pos, b))) == shortest) {
                needles.push_back({a, b});
                break;
            }
        }
    }
    if (!needles.empty()) {
        collapse_needles(pos, corners, needles, min_height);
        // Moving positions can make further triangles thin or fold them flat, so the thin list,
        // the ids and the removable set are all rebuilt. The index array has not changed since,
        // only the points.
        thin = thin_triangles(mesh, min_height, invalid);
        corners = corner_positions(mesh, thin);
        gone = removable(mesh.indices, corners.id, thin);
    }
    // The triangles that go, in place: a kept one only ever moves forward.
    std::uint32_t* idx = mesh.indices.data();
    std::size_t kept = 0, next = 0;
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        // `next` advances only on a match, whether or not that triangle goes, so it stays aligned
        // with `thin`. Vertices that lose their last triangle remain in the mesh.
        if (next < thin.size() && thin[next] == i && gone[next++]) continue;
        if (kept != i) std::copy(idx + i, idx + i + 3, idx + kept);
        kept += 3;
    }
    mesh.indices.resize(kept);
}

void drop_thin_triangles_default(Mesh& mesh) { drop_thin_triangles(mesh, kThinTriangleHeight); }

std::size_t keep_triangles_in_box(Mesh& mesh, const std::array<float, 3>& mn, const std::array<float, 3>& mx,
                                  float tol) {
    if (mesh.indices.empty()) return 0;
    const std::size_t vc = mesh.vertex_count();
    const auto& pos = mesh.positions;
    auto inside = [&](std::uint32_t v) {
        for (std::size_t a = 0; a < 3; ++a) {
            const float c = pos[static_cast<std::size_t>(v) * 3 + a];
            // `tol` widens the box on both sides, and a corner exactly on the widened limit counts
            // as inside.
            if (!(mn[a] - tol <= c && c <= mx[a] + tol)) return false;  // NaN fails
        }
        return true;
    };
    std::vector<std::uint32_t> kept;
    kept.reserve(mesh.indices.size());
    const std::size_t total = mesh.triangle_count();
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        const std::uint32_t* t = &mesh.indices[i];
        // A triangle naming a missing vertex is never inside.
        if (!triangle_in_range(t, vc)) continue;
        if (inside(t[0]) && inside(t[1]) && inside(t[2])) kept.insert(kept.end(), t, t + 3);
    }
    const std::size_t kept_count = kept.size() / 3;
    // When nothing lies inside, the mesh is left whole instead of being emptied, so a return of 0
    // means it was not changed.
    if (kept_count == 0 || kept_count == total) return 0;

    const bool with_normals = mesh.has_normals();
    constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    // Vertices are numbered by first use and unused ones are left out: kept indices 7, 2, 9, 2, 7,
    // 4 become 0, 1, 2, 1, 0, 3.
    std::vector<std::uint32_t> renumber(vc, kUnseen);
    std::vector<float> new_pos, new_nrm;
    std::uint32_t next = 0;
    for (std::uint32_t& v : kept) {
        if (renumber[v] == kUnseen) {
            renumber[v] = next++;
            const std::size_t o = static_cast<std::size_t>(v) * 3;
            new_pos.insert(new_pos.end(), pos.begin() + static_cast<std::ptrdiff_t>(o),
                           pos.begin() + static_cast<std::ptrdiff_t>(o + 3));
            if (with_normals)
                new_nrm.insert(new_nrm.end(), mesh.normals.begin() + static_cast<std::ptrdiff_t>(o),
                               mesh.normals.begin() + static_cast<std::ptrdiff_t>(o + 3));
        }
        // The old id is needed for the lookup and the copy above, so it is overwritten last.
        v = renumber[v];
    }
    // `pos` refers to this same array, so the old coordinates must not be read through it from
    // here on.
    mesh.positions = std::move(new_pos);
    mesh.normals = std::move(new_nrm);
    mesh.indices = std::move(kept);
    return total - kept_count;
}

// Each pass turns a valid triangle into four, so 12 triangles become 192 after two passes.
// Existing vertices keep their ids, and zero passes return a plain copy.
Mesh subdivide_mesh(const Mesh& mesh, unsigned passes) {
    Mesh cur = mesh;
    for (unsigned pass = 0; pass < passes; ++pass) {
        const bool with_normals = cur.has_normals();
        const std::size_t vc = cur.vertex_count();
        Mesh next;
        next.positions = cur.positions;
        if (with_normals) next.normals = cur.normals;
        next.indices.reserve(cur.indices.size() * 4);
        next.origin = cur.origin;
        next.transform = cur.transform;
        next.local_bounds = cur.local_bounds;
        next.origin_shift_applied = cur.origin_shift_applied;

        // Starts empty for each pass because the keys are vertex ids of `cur`. Triangles sharing
        // an edge by id get one common midpoint, whichever way each runs along it.
        std::unordered_map<std::uint64_t, std::uint32_t, U64KeyHash> midpoints;
        auto midpoint = [&](std::uint32_t p, std::uint32_t q) {
            const std::uint64_t key = undirected_edge_key(p, q);
            if (auto it = midpoints.find(key); it != midpoints.end()) return it->second;
            // Taken before the push, so it is the index the new vertex will have.
            const std::uint32_t id = static_cast<std::uint32_t>(next.positions.size() / 3);
            const std::size_t ip = static_cast<std::size_t>(p) * 3, iq = static_cast<std::size_t>(q) * 3;
            for (std::size_t k = 0; k < 3; ++k)
                next.positions.push_back((cur.positions[ip + k] + cur.positions[iq + k]) * 0.5f);
            if (with_normals) {
                float m[3];
                for (std::size_t k = 0; k < 3; ++k) m[k] = (cur.normals[ip + k] + cur.normals[iq + k]) * 0.5f;
                const float len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                if (len > 1e-6f) {
                    for (float v : m) next.normals.push_back(v / len);
                } else {
                    // Opposite normals average to almost nothing, so the normal of the end passed
                    // first is used instead of dividing by a tiny length.
                    next.normals.insert(next.normals.end(), cur.normals.begin() + static_cast<std::ptrdiff_t>(ip),
                                        cur.normals.begin() + static_cast<std::ptrdiff_t>(ip + 3));
                }
            }
            midpoints.emplace(key, id);
            return id;
        };
        for (std::size_t i = 0; i + 3 <= cur.indices.size(); i += 3) {
            const std::uint32_t a = cur.indices[i], b = cur.indices[i + 1], c = cur.indices[i + 2];
            if (a >= vc || b >= vc || c >= vc) continue;
            const std::uint32_t ab = midpoint(a, b);
            const std::uint32_t bc = midpoint(b, c);
            const std::uint32_t ca = midpoint(c, a);
            // Three corner triangles and the middle one, each listed in the winding of a, b, c so
            // that they face the same way.
            next.indices.insert(next.indices.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        cur = std::move(next);
    }
    return cur;
}

Mesh weld_positions(const Mesh& mesh, float tol) {
    if (mesh.positions.size() < 3) return Mesh::with_capacity(0, 0);
    // The smallest normal float serves as a floor, so a tolerance of zero or below does not divide
    // by zero.
    const float inv = 1.0f / std::max(tol, std::numeric_limits<float>::min());
    const bool with_normals = mesh.has_normals();
    const std::size_t vc = mesh.vertex_count();

    std::unordered_map<GridKey, std::uint32_t, GridKeyHash> cells;
    cells.reserve(vc);
    std::vector<std::uint32_t> remap(vc);
    Mesh out;
    out.origin = mesh.origin;
    out.transform = mesh.transform;
    out.local_bounds = mesh.local_bounds;
    out.origin_shift_applied = mesh.origin_shift_applied;
    std::vector<Vec3> normal_sums;
    // Rounds to a grid cell: with a tolerance of 0.01, 1.226 and 1.234 both fall in cell 123. A
    // tiny tolerance can push the product beyond 64 bits, where a plain cast would be undefined.
    auto q = [&](float c) { return core::saturating_cast<std::int64_t>(std::round(inv * c)); };
    for (std::size_t v = 0; v < vc; ++v) {
        const float* p = &mesh.positions[v * 3];
        const GridKey key{q(p[0]), q(p[1]), q(p[2])};
        // The offered id is the next output index and is used only when the cell is new. The first
        // vertex in a cell therefore decides the welded position; later ones add only their
        // normals.
        auto [it, fresh] = cells.try_emplace(key, static_cast<std::uint32_t>(out.positions.size() / 3));
        if (fresh) {
            out.positions.insert(out.positions.end(), p, p + 3);
            if (with_normals) normal_sums.push_back({0.0, 0.0, 0.0});
        }
        remap[v] = it->second;
        if (with_normals) {
            const float* n = &mesh.normals[v * 3];
            normal_sums[it->second] = add(normal_sums[it->second], Vec3{n[0], n[1], n[2]});
        }
    }
    if (with_normals) {
        out.normals.reserve(normal_sums.size() * 3);
        for (const Vec3& s : normal_sums) {
            const double sq = dot(s, s);
            // This is the squared length, so the limit corresponds to a length of 1e-12.
            if (sq > 1e-24) {
                const double len = std::sqrt(sq);
                for (double c : s) out.normals.push_back(static_cast<float>(c / len));
            } else {
                out.normals.insert(out.normals.end(), {0.0f, 0.0f, 1.0f});
            }
        }
    }
    out.indices.reserve(mesh.indices.size());
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        const std::uint32_t* t = &mesh.indices[i];
        if (!triangle_in_range(t, vc)) continue;
        const std::uint32_t a = remap[t[0]], b = remap[t[1]], c = remap[t[2]];
        // Welding can bring two corners into one cell, which leaves no area. The welded vertices
        // stay in the output even if no triangle uses them any more.
        if (a == b || b == c || a == c) continue;
        out.indices.insert(out.indices.end(), {a, b, c});
    }
    return out;
}

std::string format_f64_plain(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation writes out every place: the largest double needs 309 digits and the smallest
    // ones over 320 characters, so the buffer holds any finite value.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    // std::to_chars writes no terminating zero, so the end has to come from the returned pointer.
    return std::string(buf, r.ptr);
}

GeometryResult<void> check_positive_length(double value, std::string_view name) {
    // NaN fails the first comparison, so it is rejected along with zero, negatives and infinity. A
    // value of -2 named "width" reads "width must be a positive length, got -2".
    if (value > 0.0 && value < std::numeric_limits<double>::infinity()) return {};
    std::string msg(name);
    msg += " must be a positive length, got ";
    msg += format_f64_plain(value);
    return geometry_fail(std::move(msg));
}

}  // namespace brisel::geometry
