#include "geometry/voids/prism_cut.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "geometry/curves/point2.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/robust.h"
#include "geometry/triangulation/triangulation.h"
#include "geometry/voids/differences.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/oriented_box.h"
#include "geometry/voids/synthesis.h"
#include "geometry/voids/tolerances.h"

// Why the 2D difference is exact: every coordinate the road reads is an f32 of the meshes,
// held exactly in an f64; the turn of three such points is decided by the project's exact
// orientation predicate. A crossing of two edges is computed in rationals and kept only when it
// is itself an f32 (a door jamb meeting a wall's foot, an edge through a corner); any other
// crossing declines, so every vertex of the result is a number of the input or an exact
// crossing, and no decision rests on a rounded value. Midpoints used to classify pieces of edges
// are checked to be exact in f64. (An integer clipper would have to round crossings onto its
// grid, and the grid fine enough for every f32 of a model overflows its integer range.)

namespace brisel::geometry::voids {
namespace {

thread_local bool t_road_off = false;
std::atomic<std::uint64_t> g_fired{0}, g_openings{0}, g_declined{0};
thread_local PrismCutCounts t_counts;

using P2 = Point2;

bool lex_less(const P2& a, const P2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }
struct P2Less {
    bool operator()(const P2& a, const P2& b) const { return lex_less(a, b); }
};

struct Edge {
    P2 a, b;
};

// A closed mesh that is a prism along axis k: the outline of its cap at `hi` (interior on the
// left, seen from +k) and its extent along k.
struct Prism {
    std::vector<Edge> outline;
    double lo = 0, hi = 0;
    P2 min{}, max{};
};

// The lowest and highest level along axis k of a mesh whose indices and positions are sound;
// none when they are not, or when the mesh has no extent along k.
std::optional<std::pair<double, double>> prism_levels(const Mesh& m, int k) {
    if (m.indices.empty() || m.indices.size() % 3 != 0) return std::nullopt;
    const std::size_t nv = m.vertex_count();
    for (std::uint32_t i : m.indices)
        if (i >= nv) return std::nullopt;
    if (!has_finite_positions(m)) return std::nullopt;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::uint32_t i : m.indices) {
        lo = std::fmin(lo, static_cast<double>(m.positions[3 * i + k]));
        hi = std::fmax(hi, static_cast<double>(m.positions[3 * i + k]));
    }
    if (!(hi > lo)) return std::nullopt;
    return std::pair{lo, hi};
}

// What read_prism asks of the triangles before it reads the outline: every one a side along the
// axis or part of a cap at the lowest or highest level, facing out. Cheap, with no table.
bool prism_shaped(const Mesh& m, int k) {
    const auto levels = prism_levels(m, k);
    if (!levels) return false;
    const auto [lo, hi] = *levels;
    const int iu = (k + 1) % 3, iv = (k + 2) % 3;
    auto uv = [&](std::uint32_t i) { return P2{m.positions[3 * i + iu] + 0.0, m.positions[3 * i + iv] + 0.0}; };
    auto h = [&](std::uint32_t i) { return static_cast<double>(m.positions[3 * i + k]); };
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        const std::uint32_t c[3] = {m.indices[t], m.indices[t + 1], m.indices[t + 2]};
        const int o = orient2d(uv(c[0]), uv(c[1]), uv(c[2]));
        if (o == 0) continue;
        const double z = h(c[0]);
        if (h(c[1]) != z || h(c[2]) != z) return false;
        if (!(z == hi && o > 0) && !(z == lo && o < 0)) return false;
    }
    return true;
}

std::optional<Prism> read_prism(const Mesh& m, int k) {
    const auto levels = prism_levels(m, k);
    if (!levels) return std::nullopt;
    const int iu = (k + 1) % 3, iv = (k + 2) % 3;
    // Adding 0.0 makes -0 and +0 one number.
    auto uv = [&](std::uint32_t i) { return P2{m.positions[3 * i + iu] + 0.0, m.positions[3 * i + iv] + 0.0}; };
    auto h = [&](std::uint32_t i) { return static_cast<double>(m.positions[3 * i + k]); };
    Prism p;
    p.lo = levels->first;
    p.hi = levels->second;
    // One counter per undirected edge of the top cap: +1 running from the smaller point.
    std::map<std::pair<P2, P2>, int, decltype([](const std::pair<P2, P2>& x, const std::pair<P2, P2>& y) {
                 return lex_less(x.first, y.first) || (x.first == y.first && lex_less(x.second, y.second));
             })>
        balance;
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        const std::uint32_t c[3] = {m.indices[t], m.indices[t + 1], m.indices[t + 2]};
        const P2 q[3] = {uv(c[0]), uv(c[1]), uv(c[2])};
        const int o = orient2d(q[0], q[1], q[2]);
        if (o == 0) continue;  // a side, parallel to the axis
        const double z = h(c[0]);
        if (h(c[1]) != z || h(c[2]) != z) return std::nullopt;
        if (z == p.hi && o > 0) {
            for (int e = 0; e < 3; ++e) {
                const P2 &a = q[e], &b = q[(e + 1) % 3];
                if (lex_less(a, b)) ++balance[{a, b}];
                else --balance[{b, a}];
            }
        } else if (!(z == p.lo && o < 0)) {
            return std::nullopt;
        }
    }
    p.min = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    p.max = {-p.min.x, -p.min.y};
    for (const auto& [e, v] : balance) {
        if (v == 0) continue;
        if (v != 1 && v != -1) return std::nullopt;
        p.outline.push_back(v > 0 ? Edge{e.first, e.second} : Edge{e.second, e.first});
        for (const P2& q : {e.first, e.second}) {
            p.min = {std::fmin(p.min.x, q.x), std::fmin(p.min.y, q.y)};
            p.max = {std::fmax(p.max.x, q.x), std::fmax(p.max.y, q.y)};
        }
    }
    // Closedness last: it costs most, and most meshes that are no prism fail before.
    if (p.outline.size() < 3 || !is_closed_oriented_mesh(m)) return std::nullopt;
    return p;
}

// The solid the general road subtracts for a cutter; none when that road would treat it in a
// way of its own (an oriented box fitted to an open body).
std::optional<Mesh> general_cutter_solid(const VoidCutter& c, const Mesh& host, const Bounds& hb) {
    if (c.kind == VoidCutter::Kind::Box) {
        if (!c.box.direction) return box_mesh(c.box.min, c.box.max);
        const Bounds b = extend_box_through_host(c.box.min, c.box.max, hb, *c.box.direction, &host);
        return box_mesh(b.min, b.max);
    }
    if (c.mesh.positions.empty()) return std::nullopt;
    if (c.kind == VoidCutter::Kind::Mesh && fit_oriented_box(c.mesh)) return std::nullopt;
    const std::optional<Vec3> d = c.kind == VoidCutter::Kind::Framed ? std::optional<Vec3>(c.axes[0]) : c.box.direction;
    const Vec3 dir = d && length(*d) > 1e-12 ? *d : thinnest_axis_direction(c.mesh);
    return extend_cutter_through_host(c.mesh, host, dir);
}

// Cutters the general road passes over as too small are left to it.
bool big_enough(const Mesh& m) {
    const Bounds b = mesh_bounds(m);
    return (b.max[0] - b.min[0]) * (b.max[1] - b.min[1]) * (b.max[2] - b.min[2]) >= 0.0001;
}

bool between(const P2& a, const P2& b, const P2& p) {  // p strictly inside the collinear segment ab
    if (a.x != b.x) return std::fmin(a.x, b.x) < p.x && p.x < std::fmax(a.x, b.x);
    return std::fmin(a.y, b.y) < p.y && p.y < std::fmax(a.y, b.y);
}

// The crossing of ab and cd when it is exactly an f32 pair.
std::optional<P2> exact_crossing(const P2& a, const P2& b, const P2& c, const P2& d) {
    if (a.x == b.x && c.y == d.y) return P2{a.x, c.y};
    if (a.y == b.y && c.x == d.x) return P2{c.x, a.y};
    using kernel::Rational;
    using kernel::rational_from_f64;
    const Rational ax = rational_from_f64(a.x), ay = rational_from_f64(a.y), bx = rational_from_f64(b.x),
                   by = rational_from_f64(b.y), cx = rational_from_f64(c.x), cy = rational_from_f64(c.y),
                   dx = rational_from_f64(d.x), dy = rational_from_f64(d.y);
    const Rational oa = (dx - cx) * (ay - cy) - (dy - cy) * (ax - cx);
    const Rational ob = (dx - cx) * (by - cy) - (dy - cy) * (bx - cx);
    const Rational t = oa / (oa - ob);
    const Rational px = ax + t * (bx - ax), py = ay + t * (by - ay);
    const float fx = static_cast<float>(kernel::rational_to_f64(px)),
                fy = static_cast<float>(kernel::rational_to_f64(py));
    if (!std::isfinite(fx) || !std::isfinite(fy)) return std::nullopt;
    if (rational_from_f64(fx) != px || rational_from_f64(fy) != py) return std::nullopt;
    return P2{fx + 0.0, fy + 0.0};
}

bool exact_sum(double a, double b) {
    const double s = a + b, bb = s - a;
    return (a - (s - bb)) + (b - bb) == 0.0;
}

struct Piece {
    int polygon;
    int segment;
    bool forward;  // runs from the smaller point of its key to the larger
};

// The 2D difference: the outline (interior left) of the host region minus the cutter regions,
// as directed edges; none when in doubt.
std::optional<std::vector<Edge>> difference_outline(const std::vector<const Prism*>& polys) {
    std::vector<Edge> segs;
    std::vector<int> owner, first;
    for (std::size_t p = 0; p < polys.size(); ++p) {
        first.push_back(static_cast<int>(segs.size()));
        for (const Edge& e : polys[p]->outline) {
            segs.push_back(e);
            owner.push_back(static_cast<int>(p));
        }
    }
    first.push_back(static_cast<int>(segs.size()));
    const std::size_t n = segs.size();
    std::vector<std::vector<P2>> cuts(n);
    // Pairs in order of their smallest x, each against those whose x range can still reach it.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    auto xmin = [&](std::size_t i) { return std::fmin(segs[i].a.x, segs[i].b.x); };
    auto xmax = [&](std::size_t i) { return std::fmax(segs[i].a.x, segs[i].b.x); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return xmin(a) < xmin(b); });
    for (std::size_t oi = 0; oi < n; ++oi) {
        const std::size_t i = order[oi];
        const Edge& s = segs[i];
        for (std::size_t oj = oi + 1; oj < n && xmin(order[oj]) <= xmax(i); ++oj) {
            const std::size_t j = order[oj];
            const Edge& t = segs[j];
            if (owner[i] == owner[j] && owner[i] != 0) continue;  // one cutter's own edges meet only at corners
            if (std::fmax(s.a.y, s.b.y) < std::fmin(t.a.y, t.b.y) || std::fmax(t.a.y, t.b.y) < std::fmin(s.a.y, s.b.y))
                continue;
            const int o1 = orient2d(s.a, s.b, t.a), o2 = orient2d(s.a, s.b, t.b);
            if (o1 == 0 && o2 == 0) {
                for (const P2& q : {t.a, t.b})
                    if (between(s.a, s.b, q)) cuts[i].push_back(q);
                for (const P2& q : {s.a, s.b})
                    if (between(t.a, t.b, q)) cuts[j].push_back(q);
                continue;
            }
            const int o3 = orient2d(t.a, t.b, s.a), o4 = orient2d(t.a, t.b, s.b);
            if (o1 * o2 > 0 || o3 * o4 > 0) continue;
            if (o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0) {
                const auto x = exact_crossing(s.a, s.b, t.a, t.b);
                if (!x) return std::nullopt;
                cuts[i].push_back(*x);
                cuts[j].push_back(*x);
                continue;
            }
            if (o1 == 0 && between(s.a, s.b, t.a)) cuts[i].push_back(t.a);
            if (o2 == 0 && between(s.a, s.b, t.b)) cuts[i].push_back(t.b);
            if (o3 == 0 && between(t.a, t.b, s.a)) cuts[j].push_back(s.a);
            if (o4 == 0 && between(t.a, t.b, s.b)) cuts[j].push_back(s.b);
        }
    }
    // Pieces between consecutive split points, grouped by their two end points.
    std::map<std::pair<P2, P2>, std::vector<Piece>, decltype([](const std::pair<P2, P2>& x, const std::pair<P2, P2>& y) {
                 return lex_less(x.first, y.first) || (x.first == y.first && lex_less(x.second, y.second));
             })>
        pieces;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<P2>& pts = cuts[i];
        const Edge& e = segs[i];
        pts.push_back(e.a);
        pts.push_back(e.b);
        const bool along_x = e.a.x != e.b.x;
        const bool rising = along_x ? e.a.x < e.b.x : e.a.y < e.b.y;
        std::sort(pts.begin(), pts.end(), [&](const P2& p, const P2& q) {
            const double a = along_x ? p.x : p.y, b = along_x ? q.x : q.y;
            return rising ? a < b : a > b;
        });
        pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const P2 &a = pts[k], &b = pts[k + 1];
            const bool fwd = lex_less(a, b);
            pieces[fwd ? std::pair{a, b} : std::pair{b, a}].push_back({owner[i], static_cast<int>(i), fwd});
        }
    }
    std::vector<Edge> out;
    std::vector<int> winding(polys.size()), mult(polys.size());
    for (const auto& [key, group] : pieces) {
        P2 a = key.first, b = key.second;
        if (!exact_sum(a.x, b.x) || !exact_sum(a.y, b.y)) return std::nullopt;
        const P2 mid{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
        // The winding numbers just left of the piece, by a ray to +x (to +y for an upright piece:
        // the points are turned a quarter, which keeps every winding number).
        const bool upright = a.x == b.x;
        auto turn = [&](const P2& p) { return upright ? P2{p.y, -p.x} : p; };
        const P2 m = turn(mid), ta = turn(a), tb = turn(b);
        const double dx = tb.x - ta.x, dy = tb.y - ta.y;
        std::fill(winding.begin(), winding.end(), 0);
        std::fill(mult.begin(), mult.end(), 0);
        for (std::size_t p = 0; p < polys.size(); ++p) {
            const Prism& poly = *polys[p];
            if (mid.x < poly.min.x || mid.x > poly.max.x || mid.y < poly.min.y || mid.y > poly.max.y) continue;
            int w = 0;
            for (int s = first[p]; s < first[p + 1]; ++s) {
                bool on_piece = false;
                for (const Piece& pc : group) on_piece = on_piece || pc.segment == s;
                if (on_piece) continue;
                const P2 c = turn(segs[static_cast<std::size_t>(s)].a), d = turn(segs[static_cast<std::size_t>(s)].b);
                // A vertex level with the ray counts as above when the left side lies below it.
                const bool ac = c.y > m.y || (c.y == m.y && dx < 0), ad = d.y > m.y || (d.y == m.y && dx < 0);
                if (ac == ad) continue;
                const int o = orient2d(c, d, m);
                if (o == 0) return std::nullopt;
                if (ad && o > 0) ++w;
                else if (ac && o < 0) --w;
            }
            for (const Piece& pc : group) {
                if (pc.polygon != static_cast<int>(p)) continue;
                mult[p] += pc.forward ? 1 : -1;
                if (dy > 0) w += pc.forward ? 1 : -1;
            }
            winding[p] = w;
        }
        bool left = true, right = true;
        for (std::size_t p = 0; p < polys.size(); ++p) {
            const int wl = winding[p], wr = winding[p] - mult[p];
            if (wl < 0 || wl > 1 || wr < 0 || wr > 1) return std::nullopt;
            const bool want = p == 0;
            left = left && ((wl == 1) == want);
            right = right && ((wr == 1) == want);
        }
        if (left && !right) out.push_back({a, b});
        else if (right && !left) out.push_back({b, a});
    }
    return out;
}

// The outline's edges joined into rings with no vertex where three edges meet, without points
// in the middle of straight runs.
std::optional<std::vector<std::vector<P2>>> join_rings(const std::vector<Edge>& edges) {
    std::map<P2, P2, P2Less> next;
    for (const Edge& e : edges)
        if (!next.emplace(e.a, e.b).second) return std::nullopt;
    std::vector<std::vector<P2>> rings;
    while (!next.empty()) {
        std::vector<P2> ring;
        P2 at = next.begin()->first;
        while (true) {
            auto it = next.find(at);
            if (it == next.end()) break;
            ring.push_back(at);
            at = it->second;
            next.erase(it);
        }
        if (!(at == ring.front())) return std::nullopt;
        bool changed = true;
        while (changed && ring.size() >= 3) {
            changed = false;
            for (std::size_t i = 0; i < ring.size() && ring.size() >= 3; ++i) {
                const P2 &p = ring[(i + ring.size() - 1) % ring.size()], &q = ring[i], &r = ring[(i + 1) % ring.size()];
                if (orient2d(p, q, r) != 0) continue;
                if (!between(p, r, q)) return std::nullopt;  // a spike
                ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
        }
        if (ring.size() < 3) return std::nullopt;
        rings.push_back(std::move(ring));
    }
    return rings;
}

// Counter-clockwise by the turn at the lowest, then leftmost, vertex of a simple ring.
bool counter_clockwise(const std::vector<P2>& r) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < r.size(); ++i)
        if (r[i].y < r[k].y || (r[i].y == r[k].y && r[i].x < r[k].x)) k = i;
    return orient2d(r[(k + r.size() - 1) % r.size()], r[k], r[(k + 1) % r.size()]) > 0;
}

// +1 inside, -1 outside, 0 on the ring.
int point_in_ring(const std::vector<P2>& r, const P2& p) {
    bool inside = false;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const P2 &c = r[i], &d = r[(i + 1) % r.size()];
        const int o = orient2d(c, d, p);
        if (o == 0 && (between(c, d, p) || p == c)) return 0;
        if ((c.y > p.y) != (d.y > p.y)) {
            if ((d.y > c.y) == (o > 0)) inside = !inside;
        }
    }
    return inside ? 1 : -1;
}

double ring_area(const std::vector<P2>& r) {
    double s = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const P2 &c = r[i], &d = r[(i + 1) % r.size()];
        s += c.x * d.y - d.x * c.y;
    }
    return 0.5 * s;
}

// The general road leaves its vertices on the 1/65536 grid (the host's facets are welded onto
// it before the cut, the kernel's output after), and so does this road, to make the same solid.
constexpr double kGrid = kGridScale;
double snap(double v) { return static_cast<float>(std::round(v * kGrid) / kGrid) + 0.0; }

// Moves every ring point onto the grid, when no point lies so near an edge it is not an end of
// that the move (at most half a cell on each axis) could change how the rings run.
bool snap_rings(std::vector<std::vector<P2>>& rings) {
    constexpr double kClear = 3.0 / kGrid;
    std::vector<Edge> edges;
    for (const auto& r : rings)
        for (std::size_t i = 0; i < r.size(); ++i) edges.push_back({r[i], r[(i + 1) % r.size()]});
    for (const auto& r : rings) {
        for (const P2& p : r) {
            for (const Edge& e : edges) {
                if (p == e.a || p == e.b) continue;
                if (p.x < std::fmin(e.a.x, e.b.x) - kClear || p.x > std::fmax(e.a.x, e.b.x) + kClear ||
                    p.y < std::fmin(e.a.y, e.b.y) - kClear || p.y > std::fmax(e.a.y, e.b.y) + kClear)
                    continue;
                const double ex = e.b.x - e.a.x, ey = e.b.y - e.a.y, l2 = ex * ex + ey * ey;
                const double t = std::clamp(((p.x - e.a.x) * ex + (p.y - e.a.y) * ey) / l2, 0.0, 1.0);
                if (std::hypot(e.a.x + t * ex - p.x, e.a.y + t * ey - p.y) < kClear) return false;
            }
        }
    }
    for (auto& r : rings)
        for (P2& p : r) p = {snap(p.x), snap(p.y)};
    return true;
}

struct Builder {
    int k, iu, iv;
    Mesh mesh;
    void vertex(const P2& p, double z, const Vec3& n) {
        Vec3 q{};
        q[static_cast<std::size_t>(iu)] = p.x;
        q[static_cast<std::size_t>(iv)] = p.y;
        q[static_cast<std::size_t>(k)] = z;
        push_vertex(mesh, q, n);
    }
};

std::optional<Mesh> cut(const Mesh& host, const std::vector<VoidCutter>& merged) {
    if (merged.empty()) return std::nullopt;
    const Bounds hb = mesh_bounds(host);
    // The axis: the one along which the first cutter passes through the host, which is a prism
    // along it; the other cutters are built only then.
    std::vector<Mesh> solids;
    auto add_solid = [&](const VoidCutter& c) {
        if (c.kind != VoidCutter::Kind::Box && !big_enough(c.mesh)) return false;
        auto s = general_cutter_solid(c, host, hb);
        if (!s || !big_enough(*s)) return false;
        solids.push_back(std::move(*s));
        return true;
    };
    // A host that is a prism along no axis declines before a body is extended through it (for a
    // terrain's cutter that costs as much as the rest of the road); a box is cheap to make.
    const VoidCutter& first = merged.front();
    if (first.kind != VoidCutter::Kind::Box && big_enough(first.mesh) && !prism_shaped(host, 0) &&
        !prism_shaped(host, 1) && !prism_shaped(host, 2))
        return std::nullopt;
    for (int k = 0; k < 3; ++k) {
        if (solids.empty() && !add_solid(merged.front())) return std::nullopt;
        const Bounds cb = mesh_bounds(solids.front());
        if (!(cb.min[k] <= hb.min[k] && cb.max[k] >= hb.max[k])) continue;
        const auto hp = read_prism(host, k);
        if (!hp) continue;
        for (std::size_t i = solids.size(); i < merged.size(); ++i)
            if (!add_solid(merged[i])) return std::nullopt;
        std::vector<Prism> cps;
        cps.reserve(solids.size());
        for (const Mesh& s : solids) {
            auto cp = read_prism(s, k);
            if (!cp || cp->lo > hp->lo || cp->hi < hp->hi) return std::nullopt;
            cps.push_back(std::move(*cp));
        }
        std::vector<const Prism*> polys{&*hp};
        for (const Prism& cp : cps) polys.push_back(&cp);
        const auto outline = difference_outline(polys);
        if (!outline || outline->empty()) return std::nullopt;
        auto rings = join_rings(*outline);
        if (!rings || !snap_rings(*rings)) return std::nullopt;
        const double lo = snap(hp->lo), hi = snap(hp->hi);
        if (!(hi > lo)) return std::nullopt;
        std::vector<std::size_t> outers;
        std::vector<std::vector<std::size_t>> holes_of;
        std::vector<bool> ccw(rings->size());
        for (std::size_t r = 0; r < rings->size(); ++r) {
            ccw[r] = counter_clockwise((*rings)[r]);
            if (ccw[r]) outers.push_back(r);
        }
        if (outers.empty()) return std::nullopt;
        holes_of.resize(outers.size());
        for (std::size_t r = 0; r < rings->size(); ++r) {
            if (ccw[r]) continue;
            std::size_t best = outers.size();
            for (std::size_t o = 0; o < outers.size(); ++o) {
                int in = 0;
                for (const P2& q : (*rings)[r])
                    if ((in = point_in_ring((*rings)[outers[o]], q)) != 0) break;
                if (in == 0) return std::nullopt;
                if (in > 0 &&
                    (best == outers.size() || ring_area((*rings)[outers[o]]) < ring_area((*rings)[outers[best]])))
                    best = o;
            }
            if (best == outers.size()) return std::nullopt;
            holes_of[best].push_back(r);
        }
        Builder b{k, (k + 1) % 3, (k + 2) % 3, {}};
        Vec3 up{};
        up[static_cast<std::size_t>(k)] = 1.0;
        const Vec3 down = scale(up, -1.0);
        for (std::size_t o = 0; o < outers.size(); ++o) {
            std::vector<P2> pts = (*rings)[outers[o]];
            std::vector<std::size_t> starts;
            for (std::size_t h : holes_of[o]) {
                starts.push_back(pts.size());
                pts.insert(pts.end(), (*rings)[h].begin(), (*rings)[h].end());
            }
            std::vector<double> coords;
            coords.reserve(2 * pts.size());
            for (const P2& p : pts) coords.insert(coords.end(), {p.x, p.y});
            const auto tri = triangulate_flat(coords, starts);
            if (!tri || tri->size() != 3 * (pts.size() + 2 * starts.size() - 2)) return std::nullopt;
            for (std::size_t t = 0; t < tri->size(); t += 3)
                if ((*tri)[t] >= pts.size() || (*tri)[t + 1] >= pts.size() || (*tri)[t + 2] >= pts.size() ||
                    orient2d(pts[(*tri)[t]], pts[(*tri)[t + 1]], pts[(*tri)[t + 2]]) <= 0)
                    return std::nullopt;
            for (const auto& [z, n, flip] : {std::tuple{hi, up, false}, std::tuple{lo, down, true}}) {
                const auto base = static_cast<std::uint32_t>(b.mesh.vertex_count());
                for (const P2& p : pts) b.vertex(p, z, n);
                for (std::size_t t = 0; t < tri->size(); t += 3) {
                    const auto i0 = base + static_cast<std::uint32_t>((*tri)[t]),
                               i1 = base + static_cast<std::uint32_t>((*tri)[t + 1]),
                               i2 = base + static_cast<std::uint32_t>((*tri)[t + 2]);
                    if (flip) b.mesh.indices.insert(b.mesh.indices.end(), {i0, i2, i1});
                    else b.mesh.indices.insert(b.mesh.indices.end(), {i0, i1, i2});
                }
            }
        }
        // Sides: one quad per ring edge, facing right of the edge (away from the region).
        for (const auto& ring : *rings) {
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const P2 &p = ring[i], &q = ring[(i + 1) % ring.size()];
                const double ex = q.x - p.x, ey = q.y - p.y, len = std::hypot(ex, ey);
                Vec3 n{};
                n[static_cast<std::size_t>(b.iu)] = ey / len;
                n[static_cast<std::size_t>(b.iv)] = -ex / len;
                const auto base = static_cast<std::uint32_t>(b.mesh.vertex_count());
                b.vertex(p, lo, n);
                b.vertex(q, lo, n);
                b.vertex(q, hi, n);
                b.vertex(p, hi, n);
                b.mesh.indices.insert(b.mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            }
        }
        if (!is_closed_oriented_mesh(b.mesh) || !(signed_volume(b.mesh) > 0)) return std::nullopt;
        b.mesh.origin = host.origin;
        return std::move(b.mesh);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Mesh> try_prism_cut(const Mesh& host, const std::vector<VoidCutter>& merged) {
    if (t_road_off) return std::nullopt;
    auto r = cut(host, merged);
    if (!r) {
        add_prism_cut_counts({0, 0, 1});
        return std::nullopt;
    }
    add_prism_cut_counts({1, merged.size(), 0});
    return r;
}

void add_prism_cut_counts(const PrismCutCounts& c) {
    g_fired.fetch_add(c.fired, std::memory_order_relaxed);
    g_openings.fetch_add(c.openings_cut, std::memory_order_relaxed);
    g_declined.fetch_add(c.declined, std::memory_order_relaxed);
    t_counts.fired += c.fired;
    t_counts.openings_cut += c.openings_cut;
    t_counts.declined += c.declined;
}

PrismCutCounts thread_prism_cut_counts() { return t_counts; }

PrismCutCounts prism_cut_counts() {
    return {g_fired.load(std::memory_order_relaxed), g_openings.load(std::memory_order_relaxed),
            g_declined.load(std::memory_order_relaxed)};
}

PrismRoadOff::PrismRoadOff() : was_(t_road_off) { t_road_off = true; }
PrismRoadOff::~PrismRoadOff() { t_road_off = was_; }

}  // namespace brisel::geometry::voids
