#include "geometry/csg/halfspace_cap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/key_hash.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry::csg {

namespace {

std::int64_t weld_key(double v, double tol) { return core::saturating_cast<std::int64_t>(std::round(v / tol)); }

// The position itself, -0 and +0 as one.
std::int64_t float_key(float v) {
    if (v == 0.0f) v = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double weld_tolerance(const Mesh& mesh) {
    const std::size_t whole = mesh.positions.size() / 3 * 3;
    const auto b = positions_bounds(std::span<const float>(mesh.positions.data(), whole));
    const float dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
    const float diagonal = std::sqrt((dx * dx + dy * dy) + dz * dz);
    return std::fmax(static_cast<double>(diagonal) * 1e-5, 1e-6);
}

double signed_area(const std::vector<Point2>& ring) {
    double a = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2& p = ring[i];
        const Point2& q = ring[(i + 1) % ring.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

// Even-odd crossing test of (x, y) against the polygon.
bool inside(const Point2& pt, const std::vector<Point2>& poly) {
    bool in = false;
    const std::size_t m = poly.size();
    for (std::size_t j = 0; j < m; ++j) {
        const Point2& qj = poly[j];
        const Point2& qp = poly[j == 0 ? m - 1 : j - 1];
        if ((pt.y < qj.y) != (pt.y < qp.y) && pt.x < (pt.y - qj.y) * (qp.x - qj.x) / (qp.y - qj.y) + qj.x) in = !in;
    }
    return in;
}

// The cycles of the boundary map (each vertex has at most one successor). A walk that runs off
// the map or into another walk's vertices is a dangling path, not a loop, and gives nothing: only
// the vertices that lead back to themselves along real boundary edges form a loop.
std::vector<std::vector<std::uint32_t>> boundary_cycles(const std::unordered_map<std::uint32_t, std::uint32_t>& next,
                                                        std::size_t vertex_count) {
    std::vector<std::uint32_t> starts;
    starts.reserve(next.size());
    for (const auto& [a, b] : next) starts.push_back(a);
    std::sort(starts.begin(), starts.end());
    enum : std::uint8_t { Unseen, OnWalk, Done };
    std::vector<std::uint8_t> state(vertex_count, Unseen);
    std::vector<std::size_t> walk_pos(vertex_count, 0);
    std::vector<std::vector<std::uint32_t>> loops;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t s : starts) {
        if (state[s] != Unseen) continue;
        chain.clear();
        std::uint32_t cur = s;
        while (true) {
            if (state[cur] == Done) break;
            if (state[cur] == OnWalk) {
                const std::size_t k = walk_pos[cur];
                if (chain.size() - k >= 3)
                    loops.emplace_back(chain.begin() + static_cast<std::ptrdiff_t>(k), chain.end());
                break;
            }
            state[cur] = OnWalk;
            walk_pos[cur] = chain.size();
            chain.push_back(cur);
            const auto it = next.find(cur);
            if (it == next.end()) break;
            cur = it->second;
        }
        for (std::uint32_t v : chain) state[v] = Done;
    }
    return loops;
}

// The mesh's vertices merged by position (the clip gives every triangle vertices of its own):
// weld_tol 0 merges exactly equal positions only.
struct WeldedVertices {
    std::vector<Vec3> positions;
    std::vector<bool> on_plane;        // within plane_tol of the cut plane
    std::vector<std::uint32_t> remap;  // mesh vertex -> welded vertex
};

WeldedVertices weld_vertices(const Mesh& mesh, const Vec3& point, const Vec3& u, double plane_tol, double weld_tol) {
    const std::size_t nv = mesh.vertex_count();
    std::unordered_map<GridKey, std::uint32_t, GridKeyHash> ids;
    ids.reserve(nv);
    WeldedVertices out;
    out.remap.resize(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        const Vec3 p = {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
        const GridKey key = weld_tol > 0.0
                                ? GridKey{weld_key(p[0], weld_tol), weld_key(p[1], weld_tol), weld_key(p[2], weld_tol)}
                                : GridKey{float_key(mesh.positions[3 * i]), float_key(mesh.positions[3 * i + 1]),
                                          float_key(mesh.positions[3 * i + 2])};
        auto [it, fresh] = ids.try_emplace(key, static_cast<std::uint32_t>(out.positions.size()));
        if (fresh) {
            out.positions.push_back(p);
            const double d = (p[0] - point[0]) * u[0] + (p[1] - point[1]) * u[1] + (p[2] - point[2]) * u[2];
            out.on_plane.push_back(std::fabs(d) <= plane_tol);
        }
        out.remap[i] = it->second;
    }
    return out;
}

// At a corner where the outline touches itself (two loops meeting there, or one loop passing
// twice), each edge coming in goes on along the edge leaving that turns first clockwise from
// where it came, seen with `u` towards the viewer: the loops then part there instead of crossing.
// Every pairing after the first gets its own copy of the corner, so each vertex has one successor.
// False when a corner has not as many edges coming in as leaving.
bool part_touching_loops(std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& outs,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& boundary, WeldedVertices& v,
                         const Vec3& u, std::unordered_map<std::uint32_t, std::uint32_t>& next) {
    const Vec3 seed = std::fabs(u[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 c1 = cross(seed, u);
    const Vec3 e1 = scale(c1, 1.0 / std::sqrt(dot(c1, c1))), e2 = cross(u, e1);
    const auto flat = [&](const Vec3& d) { return std::array<double, 2>{dot(d, e1), dot(d, e2)}; };
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> ins;
    for (const auto& [a, b] : boundary)
        if (outs[b].size() > 1) ins[b].push_back(a);
    std::vector<std::uint32_t> pinched;
    for (const auto& [w, list] : ins) pinched.push_back(w);
    std::sort(pinched.begin(), pinched.end());
    // The out edge at w that turns first clockwise from the edge coming in from a.
    const auto turn = [&](std::uint32_t a, std::uint32_t w, const std::vector<std::uint32_t>& out) {
        const auto back = flat(sub(v.positions[a], v.positions[w]));
        double best = INFINITY;
        std::size_t pick = 0;
        for (std::size_t j = 0; j < out.size(); ++j) {
            const auto o = flat(sub(v.positions[out[j]], v.positions[w]));
            // Clockwise angle from `back` to `o`, in (0, 2 pi].
            double angle = std::atan2(-(back[0] * o[1] - back[1] * o[0]), back[0] * o[0] + back[1] * o[1]);
            if (angle <= 0) angle += 2 * M_PI;
            if (angle < best) best = angle, pick = j;
        }
        return pick;
    };
    bool chained = false;
    for (std::uint32_t w : pinched) {
        if (ins[w].size() != outs[w].size()) return false;
        for (std::uint32_t a : ins[w]) chained = chained || outs[a].size() > 1;
    }
    if (chained) {
        // A corner coming in from another such corner: the copies of a corner cannot be keyed by the
        // corner an edge comes from, so the pairings are made per edge and the loops walked. An
        // edge the outline runs along more than once (a flap folded onto it) is lanes side by side
        // that must not cross: at its start the edge coming in nearest its direction takes the lane
        // that leaves at its end turning back the furthest.
        using Edge = std::pair<std::uint32_t, std::uint32_t>;
        std::map<Edge, int> copies;
        for (const Edge& e : boundary) ++copies[e];
        // Counterclockwise angle at w from direction d to the one towards p, in (0, 2 pi].
        const auto ccw = [&](std::uint32_t w, const Vec3& d, std::uint32_t p) {
            const auto f = flat(d);
            const auto o = flat(sub(v.positions[p], v.positions[w]));
            double angle = std::atan2(f[0] * o[1] - f[1] * o[0], f[0] * o[0] + f[1] * o[1]);
            if (angle <= 0) angle += 2 * M_PI;
            return angle;
        };
        std::map<Edge, std::vector<std::uint32_t>> onward;  // (a, w) -> b, one per lane
        for (std::uint32_t w : pinched) {
            std::vector<std::uint32_t> in = ins[w], out = outs[w];
            std::sort(in.begin(), in.end());
            for (std::uint32_t a : in) {
                const std::size_t pick = turn(a, w, out);
                onward[{a, w}].push_back(out[pick]);
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(pick));
            }
        }
        std::map<Edge, std::vector<std::uint32_t>> feeders;  // (a, w) run more than once -> p, one per lane
        for (auto& [e, bs] : onward) {
            if (bs.size() > 1) {
                const Vec3 forward = sub(v.positions[e.second], v.positions[e.first]);
                const std::uint32_t end = e.second;  // a binding itself cannot be captured (clang 14)
                std::sort(bs.begin(), bs.end(), [&](std::uint32_t x, std::uint32_t y) {
                    return ccw(end, forward, x) > ccw(end, forward, y);
                });
            }
            for (std::uint32_t b : bs)
                if (copies[{e.second, b}] > 1) feeders[{e.second, b}].push_back(e.first);
        }
        for (auto& [e, ps] : feeders) {
            if (ps.size() != static_cast<std::size_t>(copies[e])) return false;
            const Vec3 forward = sub(v.positions[e.second], v.positions[e.first]);
            const std::uint32_t start = e.first;
            std::sort(ps.begin(), ps.end(), [&](std::uint32_t x, std::uint32_t y) {
                return ccw(start, forward, x) < ccw(start, forward, y);
            });
        }
        std::vector<Edge> starts = boundary;
        std::sort(starts.begin(), starts.end());
        std::map<Edge, int> left = copies;  // copies of each edge not walked yet
        std::unordered_set<std::uint32_t> met;
        for (const auto& start : starts) {
            if (outs[start.first].size() > 1 || left[start] == 0) continue;
            Edge e = start;
            std::uint32_t from = start.first;  // the id the walk left the last corner by
            std::size_t lane = 0;
            while (left[e] > 0) {
                --left[e];
                const std::uint32_t w = e.second;
                const auto it = outs.find(w);
                const bool pinch = it != outs.end() && it->second.size() > 1;
                std::uint32_t id = w;
                if (pinch && !met.insert(w).second) {
                    id = static_cast<std::uint32_t>(v.positions.size());
                    v.positions.push_back(v.positions[w]);
                    v.on_plane.push_back(true);
                }
                next[from] = id;
                if (it == outs.end() || w == start.first) break;
                std::uint32_t b = it->second.front();
                if (pinch) {
                    const auto& bs = onward[e];
                    if (bs.empty()) return false;
                    b = bs[std::min(lane, bs.size() - 1)];
                }
                lane = 0;
                if (const auto f = feeders.find({w, b}); f != feeders.end())
                    lane = static_cast<std::size_t>(std::find(f->second.begin(), f->second.end(), e.first) -
                                                    f->second.begin());
                e = {w, b};
                from = id;
            }
        }
        // Every edge at a parted corner lies on a walked loop, or the outline stays ambiguous.
        for (const auto& edge : boundary)
            if ((outs[edge.first].size() > 1 || outs[edge.second].size() > 1) && left[edge] != 0) return false;
        return true;
    }
    for (std::uint32_t w : pinched) {
        std::vector<std::uint32_t> in = ins[w], out = outs[w];
        std::sort(in.begin(), in.end());
        for (std::size_t k = 0; k < in.size(); ++k) {
            const std::size_t pick = turn(in[k], w, out);
            std::uint32_t corner = w;
            if (k > 0) {
                corner = static_cast<std::uint32_t>(v.positions.size());
                v.positions.push_back(v.positions[w]);
                v.on_plane.push_back(true);
            }
            next[in[k]] = corner;
            next[corner] = out[pick];
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }
    return true;
}

// The in-plane boundary edges of the welded mesh as a successor map, loops that touch at a
// corner parted there; none when the outline is ambiguous.
std::optional<std::unordered_map<std::uint32_t, std::uint32_t>> in_plane_boundary(const Mesh& mesh, WeldedVertices& v,
                                                                                  const Vec3& u) {
    const std::size_t nv = mesh.vertex_count();
    // Uses of each directed edge: one met twice and its reverse once (a sliver's edges lying over
    // a neighbour's) still leaves one boundary edge.
    std::unordered_map<std::uint64_t, int> edges;
    auto edge_key = [](std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; };
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        std::uint32_t w[3];
        bool in_range = true;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t idx = mesh.indices[t + static_cast<std::size_t>(k)];
            if (idx >= nv) in_range = false;
            else w[k] = v.remap[idx];
        }
        // A triangle that collapses under the weld bounds nothing; its edges would pair off the
        // real boundary edge it lies on (the clip leaves such slivers where a corner sits on the plane).
        if (!in_range || w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) continue;
        for (int k = 0; k < 3; ++k) ++edges[edge_key(w[k], w[(k + 1) % 3])];
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> boundary;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> outs;
    for (const auto& [e, uses] : edges) {
        const auto a = static_cast<std::uint32_t>(e >> 32);
        const auto b = static_cast<std::uint32_t>(e & 0xffffffffu);
        const auto reverse = edges.find(edge_key(b, a));
        if (reverse != edges.end() && reverse->second >= uses) continue;
        if (!v.on_plane[a] || !v.on_plane[b]) continue;
        // Run more often than back (a flap folded onto the edge): as many boundary edges.
        for (int k = reverse == edges.end() ? uses : uses - reverse->second; k > 0; --k) {
            boundary.emplace_back(a, b);
            outs[a].push_back(b);
        }
    }
    std::unordered_map<std::uint32_t, std::uint32_t> next;
    bool pinched = false;
    for (const auto& [a, list] : outs) {
        if (list.size() == 1) next.emplace(a, list.front());
        else pinched = true;
    }
    if (pinched && !part_touching_loops(outs, boundary, v, u, next)) return std::nullopt;
    return next;
}

// Cap triangles over one outline: the loops' own positions, then interior points lifted.
struct Piece {
    std::vector<Vec3> corners;
    std::vector<std::uint32_t> indices;
};

// The loops projected into the cut plane, and how deep each lies inside the others.
struct PlaneLoops {
    std::vector<Vec3> pts;                                    // every loop's positions, loop after loop
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // each loop's span of pts
    PlaneProjection proj;
    std::vector<std::vector<Point2>> polys;
    std::vector<std::size_t> depth;
    // Whether a loop at odd depth is a hole: its boundary turns against the outlines' (seen from
    // the cap's side). A loop that turns like an outline inside another one bounds a part of the
    // cut the host covers twice there (a flap the grid folded over) and needs a cap of its own.
    std::vector<bool> hole;
};

PlaneLoops project_loops(const std::vector<std::vector<std::uint32_t>>& loops, const std::vector<Vec3>& welded,
                         const Vec3& c) {
    PlaneLoops out;
    for (const auto& loop : loops) {
        out.ranges.emplace_back(out.pts.size(), out.pts.size() + loop.size());
        for (std::uint32_t v : loop) out.pts.push_back(welded[v]);
    }
    out.proj = project_to_plane_2d(out.pts, c);
    for (const auto& [b, e] : out.ranges) {
        std::vector<Point2> poly;
        for (std::size_t i = b; i < e; ++i) poly.push_back({out.proj.points[i][0], out.proj.points[i][1]});
        out.polys.push_back(std::move(poly));
    }
    out.depth.assign(out.polys.size(), 0);
    for (std::size_t i = 0; i < out.polys.size(); ++i)
        for (std::size_t j = 0; j < out.polys.size(); ++j) {
            if (i == j) continue;
            // Loops parted where they touched share that corner: it says nothing about nesting.
            const auto probe = std::find_if(out.polys[i].begin(), out.polys[i].end(), [&](const Point2& p) {
                return std::find(out.polys[j].begin(), out.polys[j].end(), p) == out.polys[j].end();
            });
            if (probe != out.polys[i].end() && inside(*probe, out.polys[j])) ++out.depth[i];
        }
    out.hole.assign(out.polys.size(), false);
    for (std::size_t i = 0; i < out.polys.size(); ++i) {
        if (out.depth[i] % 2 == 0) continue;
        // Twice the loop's area seen from c: an outline's boundary runs clockwise (the cap takes
        // each edge reversed and faces along c), a hole's counterclockwise.
        Vec3 twice{0, 0, 0};
        const auto [b, e] = out.ranges[i];
        for (std::size_t k = b + 1; k + 1 < e; ++k)
            twice = add(twice, cross(sub(out.pts[k], out.pts[b]), sub(out.pts[k + 1], out.pts[b])));
        out.hole[i] = !(dot(twice, c) < 0.0);
    }
    return out;
}

// Sliver corners of one boundary loop (indices into the loops' points, in boundary order), taken
// off as cap triangles of their own: a corner whose triangle with its two neighbours is within
// `peel` of its longest edge (and not flat to the bit, unless the ring turns back there) goes,
// and the cap triangle over it takes the reverse of both its boundary edges, whichever way that
// triangle turns. A host folded over by the grid (a ledge one grid step wide) makes the clip's
// outline zigzag across itself there, and no triangulation of a polygon that crosses itself
// meets every edge.
void peel_slivers(const PlaneLoops& l, std::vector<std::size_t>& ring, double peel,
                  std::vector<std::array<std::size_t, 3>>& out) {
    const auto at = [&](std::size_t k) { return l.proj.points[k]; };
    for (bool changed = true; changed && ring.size() > 3;) {
        changed = false;
        for (std::size_t j = 0; j < ring.size() && ring.size() > 3; ++j) {
            const std::size_t u = ring[(j + ring.size() - 1) % ring.size()], v = ring[j],
                              w = ring[(j + 1) % ring.size()];
            const auto a = at(u), b = at(v), d = at(w);
            const double area2 = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
            // A corner flat to the bit stays, unless the ring turns back there: a spike along
            // the cut line (the fold crossed end on), which no triangulation meets either.
            const bool back = (b[0] - a[0]) * (d[0] - b[0]) + (b[1] - a[1]) * (d[1] - b[1]) < 0.0;
            // Likewise a corner the projection puts onto a neighbour: corners of the outline less
            // than a rounding step apart (the trace of a wall of no width, where a section repeats
            // a point up to rounding), which the triangulation would take as one point.
            const bool repeat = (a[0] == b[0] && a[1] == b[1]) || (b[0] == d[0] && b[1] == d[1]);
            if (area2 == 0.0 && !back && !repeat) continue;
            double longest = 0.0;
            for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, d}, std::pair{d, a}})
                longest = std::fmax(longest, (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]));
            if (!(std::fabs(area2) <= peel * std::sqrt(longest))) continue;
            out.push_back({w, v, u});
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(j));
            changed = true;
        }
    }
}

// Whether the piece meets every boundary edge of the given loops once in reverse and its own
// edges pair off: the cap then closes the cut.
bool closes_loops(const Piece& piece, const PlaneLoops& l, const std::vector<std::size_t>& loops) {
    std::vector<std::pair<std::array<double, 6>, int>> edges;
    const auto add = [&](const Vec3& a, const Vec3& b) {
        if (a == b) return;
        if (a < b) edges.push_back({{a[0], a[1], a[2], b[0], b[1], b[2]}, 1});
        else edges.push_back({{b[0], b[1], b[2], a[0], a[1], a[2]}, -1});
    };
    for (std::size_t t = 0; t + 3 <= piece.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            add(piece.corners[piece.indices[t + static_cast<std::size_t>(k)]],
                piece.corners[piece.indices[t + static_cast<std::size_t>(k + 1) % 3]]);
    for (std::size_t r : loops)
        for (std::size_t k = l.ranges[r].first; k < l.ranges[r].second; ++k)
            add(l.pts[k], l.pts[k + 1 == l.ranges[r].second ? l.ranges[r].first : k + 1]);
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size();) {
        int sum = 0;
        std::size_t j = i;
        for (; j < edges.size() && edges[j].first == edges[i].first; ++j) sum += edges[j].second;
        if (sum != 0) return false;
        i = j;
    }
    return true;
}

// The cap over outline i with the loops one level deeper inside it as holes, facing along c;
// none when it does not triangulate. With `peel` above zero, sliver corners are first taken off
// the loops as triangles of their own (see peel_slivers). The loops capped go to `capped`.
std::optional<Piece> cap_outline(const PlaneLoops& l, std::size_t i, const Vec3& c, double peel,
                                 std::vector<std::size_t>& capped) {
    const PlaneProjection& proj = l.proj;
    capped.assign(1, i);
    for (std::size_t j = 0; j < l.polys.size(); ++j)
        if (j != i && l.hole[j] && l.depth[j] == l.depth[i] + 1 && inside(l.polys[j][0], l.polys[i]))
            capped.push_back(j);
    std::vector<std::array<std::size_t, 3>> peeled;
    // The rings' loop positions, in the order the triangulation numbers its input points (a
    // hole it leaves out shifts the rest; the comparison below then lifts them instead).
    std::vector<std::size_t> order;
    auto ring_of = [&](std::size_t r, bool want_ccw) {
        std::vector<std::size_t> idx(l.ranges[r].second - l.ranges[r].first);
        for (std::size_t k = 0; k < idx.size(); ++k) idx[k] = l.ranges[r].first + k;
        if (peel > 0.0) peel_slivers(l, idx, peel, peeled);
        std::vector<Point2> poly;
        for (std::size_t k : idx) poly.push_back({proj.points[k][0], proj.points[k][1]});
        if ((signed_area(poly) >= 0.0) != want_ccw) std::reverse(idx.begin(), idx.end());
        return idx;
    };
    std::vector<std::size_t> outer_idx = ring_of(i, true);
    std::vector<Point2> outer;
    for (std::size_t k : outer_idx) outer.push_back({proj.points[k][0], proj.points[k][1]});
    order = outer_idx;
    std::vector<Ring2> holes;
    for (std::size_t n = 1; n < capped.size(); ++n) {
        std::vector<std::size_t> hole_idx = ring_of(capped[n], false);
        Ring2 h;
        for (std::size_t k : hole_idx) h.push_back({proj.points[k][0], proj.points[k][1]});
        holes.push_back(std::move(h));
        order.insert(order.end(), hole_idx.begin(), hole_idx.end());
    }
    auto tri = triangulate_polygon_robust(outer, holes);
    if (!tri) return std::nullopt;
    Piece piece;
    piece.corners.reserve(tri->points.size());
    for (std::size_t k = 0; k < tri->points.size(); ++k) {
        if (k < order.size() && tri->points[k].x == proj.points[order[k]][0] &&
            tri->points[k].y == proj.points[order[k]][1]) {
            // A loop point keeps its position to the bit, so the cap meets the cut edges exactly.
            piece.corners.push_back(l.pts[order[k]]);
            continue;
        }
        const Point2& q = tri->points[k];
        Vec3 p;
        for (int a = 0; a < 3; ++a) p[a] = (proj.origin[a] + q.x * proj.u_axis[a]) + q.y * proj.v_axis[a];
        piece.corners.push_back(p);
    }
    for (std::size_t t = 0; t + 3 <= tri->indices.size(); t += 3) {
        const auto a = static_cast<std::uint32_t>(tri->indices[t]);
        const auto b = static_cast<std::uint32_t>(tri->indices[t + 1]);
        const auto d = static_cast<std::uint32_t>(tri->indices[t + 2]);
        const Vec3 n = cross(sub(piece.corners[b], piece.corners[a]), sub(piece.corners[d], piece.corners[a]));
        if (dot(n, c) >= 0.0) piece.indices.insert(piece.indices.end(), {a, b, d});
        else piece.indices.insert(piece.indices.end(), {a, d, b});
    }
    // The peeled corners keep the turn their boundary gives them.
    for (const auto& t : peeled)
        for (std::size_t k : t) {
            piece.indices.push_back(static_cast<std::uint32_t>(piece.corners.size()));
            piece.corners.push_back(l.pts[k]);
        }
    return piece;
}

void append_pieces(Mesh& mesh, const std::vector<Piece>& pieces, const Vec3& c) {
    const bool with_normals = mesh.has_normals();
    for (const Piece& piece : pieces) {
        const auto base = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        for (const Vec3& p : piece.corners) {
            if (with_normals) {
                push_vertex(mesh, p, c);
            } else {
                for (int k = 0; k < 3; ++k) mesh.positions.push_back(static_cast<float>(p[k]));
            }
        }
        for (std::uint32_t i : piece.indices) mesh.indices.push_back(base + i);
    }
}

// The cap of one weld: false (mesh untouched) when the in-plane boundary is ambiguous or gives no
// loop, or, with `whole`, when some in-plane boundary edge is left out of every loop or an
// outline does not triangulate (without `whole` that outline alone stays open). weld_tol 0
// merges exactly equal positions only.
bool cap_with_weld(Mesh& mesh, const Vec3& point, const Vec3& u, double plane_tol, double weld_tol, bool whole) {
    WeldedVertices welded = weld_vertices(mesh, point, u, plane_tol, weld_tol);
    const auto next = in_plane_boundary(mesh, welded, u);
    if (!next || next->empty()) return false;

    const auto loops = boundary_cycles(*next, welded.positions.size());
    std::size_t looped = 0;
    for (const auto& loop : loops) looped += loop.size();
    // An in-plane boundary edge outside every loop stays open whatever is capped.
    if (loops.empty() || (whole && looped != next->size())) return false;

    const Vec3 c = {-u[0], -u[1], -u[2]};
    const PlaneLoops plane_loops = project_loops(loops, welded.positions, c);
    // Triangulate every outline first; the mesh changes only when all of them succeed.
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < plane_loops.polys.size(); ++i) {
        if (plane_loops.hole[i]) continue;
        std::vector<std::size_t> capped;
        std::optional<Piece> piece = cap_outline(plane_loops, i, c, 0.0, capped);
        // An outline that crosses itself where the host was folded: its slivers go first.
        if (piece && !closes_loops(*piece, plane_loops, capped))
            if (auto peeled = cap_outline(plane_loops, i, c, plane_tol, capped);
                peeled && closes_loops(*peeled, plane_loops, capped))
                piece = std::move(peeled);
        if (!piece) {
            if (whole) return false;
            continue;
        }
        pieces.push_back(std::move(*piece));
    }
    append_pieces(mesh, pieces, c);
    return true;
}

}  // namespace

void cap_half_space_cut(Mesh& mesh, const Vec3& point, const Vec3& normal) {
    if (mesh.indices.size() < 3 || mesh.positions.size() < 9) return;
    const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(len > 1e-12)) return;
    const Vec3 u = {normal[0] / len, normal[1] / len, normal[2] / len};
    const double tol = weld_tolerance(mesh);
    // The clip computes a crossing shared by two triangles the same way for both, so equal
    // positions chain the cut's outline exactly; merging by a grid instead can fold a short
    // boundary edge into a point and leave it open beside the cap. The grid weld is for hosts
    // whose faces meet only up to rounding.
    if (cap_with_weld(mesh, point, u, tol, 0.0, true)) return;
    cap_with_weld(mesh, point, u, tol, tol, false);
}

}  // namespace brisel::geometry::csg
