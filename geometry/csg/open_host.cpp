#include "geometry/csg/open_host.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/csg/classify.h"
#include "geometry/csg/consolidate.h"
#include "geometry/csg/mesh_bridge.h"
#include "geometry/csg/t_junctions.h"
#include "geometry/csg/winding.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry::csg {
namespace {

using csg::KernelTriangle;
using csg::TriangleSoup;

// A host soup as the kernel takes it.
TriangleSoup kernel_soup(const Mesh& m) {
    TriangleSoup s = csg::collect_bridge_triangles(m);
    csg::close_t_junctions(s);
    return s;
}

// Corners numbered by exact position; per undirected edge (smaller id first) the uses running
// from the smaller id minus those running back.
struct EdgeBalance {
    std::map<Vec3, std::uint32_t> ids;
    std::vector<Vec3> points;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> net;

    std::uint32_t id(const Vec3& p) {
        auto [it, fresh] = ids.emplace(p, static_cast<std::uint32_t>(points.size()));
        if (fresh) points.push_back(p);
        return it->second;
    }
    explicit EdgeBalance(const TriangleSoup& soup) {
        for (const KernelTriangle& t : soup) {
            const std::uint32_t c[3] = {id(t[0]), id(t[1]), id(t[2])};
            for (int i = 0; i < 3; ++i) {
                const std::uint32_t u = c[i], v = c[(i + 1) % 3];
                if (u == v) continue;
                if (u < v) ++net[{u, v}];
                else --net[{v, u}];
            }
        }
    }
    std::size_t open() const {
        std::size_t n = 0;
        for (const auto& [e, k] : net) n += k != 0;
        return n;
    }
    int balance(std::uint32_t u, std::uint32_t v) const {
        const auto it = u < v ? net.find({u, v}) : net.find({v, u});
        if (it == net.end()) return 0;
        return u < v ? it->second : -it->second;
    }
};

// EdgeBalance(soup).open() without the maps.
std::size_t open_edges(const TriangleSoup& soup) { return uncancelled_edges(soup).size(); }

Vec3 centroid(const KernelTriangle& t) {
    return {(t[0][0] + t[1][0] + t[2][0]) / 3.0, (t[0][1] + t[1][1] + t[2][1]) / 3.0,
            (t[0][2] + t[1][2] + t[2][2]) / 3.0};
}

Vec3 unit_normal(const KernelTriangle& t, double* area2 = nullptr) {
    const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
    const double l = length(n);
    if (area2) *area2 = l;
    return l > 0.0 ? scale(n, 1.0 / l) : Vec3{0, 0, 0};
}

int dominant_axis(const Vec3& n) {
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    return ax >= ay && ax >= az ? 0 : (ay >= az ? 1 : 2);
}

// g strictly inside t, both taken in t's plane projected along its dominant axis.
bool strictly_inside(const KernelTriangle& t, const Vec3& g, int axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    auto edge = [&](const Vec3& a, const Vec3& b) {
        return (b[u] - a[u]) * (g[v] - a[v]) - (b[v] - a[v]) * (g[u] - a[u]);
    };
    const double e0 = edge(t[0], t[1]), e1 = edge(t[1], t[2]), e2 = edge(t[2], t[0]);
    const double scale2 = std::fabs(edge(t[0], t[1]) + edge(t[1], t[2]) + edge(t[2], t[0])) + 1e-300;
    const double eps = 1e-9 * scale2;
    return (e0 > eps && e1 > eps && e2 > eps) || (e0 < -eps && e1 < -eps && e2 < -eps);
}

// A face written twice (once as a polygon, once more as its own triangles) covers its region
// twice with the same orientation: its outline then counts as open. Of the triangles in the planes
// that carry open edges, those whose centroid lies inside an earlier kept triangle of the same
// plane and orientation are dropped.
TriangleSoup drop_doubled_faces(const TriangleSoup& soup, const EdgeBalance& edges, double plane_tol) {
    std::vector<Vec3> normals(soup.size());
    std::vector<double> offsets(soup.size());
    std::vector<bool> usable(soup.size(), false), on_open(soup.size(), false);
    for (std::size_t i = 0; i < soup.size(); ++i) {
        double a2 = 0;
        normals[i] = unit_normal(soup[i], &a2);
        usable[i] = a2 > 0.0;
        offsets[i] = dot(normals[i], soup[i][0]);
        for (int k = 0; k < 3 && usable[i]; ++k) {
            const auto u = edges.ids.at(soup[i][k]), v = edges.ids.at(soup[i][(k + 1) % 3]);
            if (u != v && edges.balance(u, v) != 0) on_open[i] = true;
        }
    }
    // Triangles grouped by their plane, quantised; only planes that carry open edges are looked
    // at, and a plane with very many triangles is left as it is (the test is quadratic in them).
    using PlaneKey = std::array<std::int64_t, 4>;
    auto key_of = [&](std::size_t i) {
        return PlaneKey{std::llround(normals[i][0] * 1e6), std::llround(normals[i][1] * 1e6),
                        std::llround(normals[i][2] * 1e6), std::llround(offsets[i] / plane_tol)};
    };
    std::map<PlaneKey, std::vector<std::size_t>> planes;
    for (std::size_t i = 0; i < soup.size(); ++i)
        if (on_open[i]) planes.emplace(key_of(i), std::vector<std::size_t>{});
    for (std::size_t i = 0; i < soup.size(); ++i)
        if (usable[i])
            if (auto it = planes.find(key_of(i)); it != planes.end()) it->second.push_back(i);
    constexpr std::size_t kMostPerPlane = 2048;
    std::vector<bool> drop(soup.size(), false);
    for (const auto& [key, members] : planes) {
        if (members.size() > kMostPerPlane) continue;
        const int axis = dominant_axis(normals[members.front()]);
        std::vector<std::size_t> kept;
        for (std::size_t i : members) {
            const Vec3 g = centroid(soup[i]);
            if (std::any_of(kept.begin(), kept.end(), [&](std::size_t k) { return strictly_inside(soup[k], g, axis); }))
                drop[i] = true;
            else kept.push_back(i);
        }
    }
    TriangleSoup out;
    out.reserve(soup.size());
    for (std::size_t i = 0; i < soup.size(); ++i)
        if (!drop[i]) out.push_back(soup[i]);
    return out;
}

// Every loop of open edges that lies in one plane gets a cap running the other way round.
// Loops through a corner with more than one open edge leaving it are left open.
void cap_planar_loops(TriangleSoup& soup, const EdgeBalance& edges) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> out;  // open edge u -> v, as the faces run
    for (const auto& [e, k] : edges.net) {
        for (int i = 0; i < std::abs(k); ++i) {
            if (k > 0) out[e.first].push_back(e.second);
            else out[e.second].push_back(e.first);
        }
    }
    std::map<std::uint32_t, bool> used;
    for (const auto& [start, next] : out) {
        if (used[start] || next.size() != 1) continue;
        std::vector<std::uint32_t> loop{start};
        bool closed = false;
        for (std::uint32_t at = next.front();;) {
            if (at == start) {
                closed = true;
                break;
            }
            const auto it = out.find(at);
            if (it == out.end() || it->second.size() != 1 || used[at] ||
                std::find(loop.begin(), loop.end(), at) != loop.end())
                break;
            loop.push_back(at);
            at = it->second.front();
        }
        for (std::uint32_t v : loop) used[v] = true;
        if (!closed || loop.size() < 3) continue;
        std::reverse(loop.begin(), loop.end());  // the cap runs against the open edges
        std::vector<Vec3> pts;
        for (std::uint32_t v : loop) pts.push_back(edges.points[v]);
        Vec3 n{0, 0, 0}, c{0, 0, 0};
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const Vec3& a = pts[i];
            const Vec3& b = pts[(i + 1) % pts.size()];
            n = add(n, {(a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]), (a[0] - b[0]) * (a[1] + b[1])});
            c = add(c, a);
        }
        c = scale(c, 1.0 / static_cast<double>(pts.size()));
        const double ln = length(n);
        if (!(ln > 0.0)) continue;
        n = scale(n, 1.0 / ln);
        double diameter = 0.0, off_plane = 0.0;
        for (const Vec3& p : pts) {
            diameter = std::fmax(diameter, 2.0 * length(sub(p, c)));
            off_plane = std::fmax(off_plane, std::fabs(dot(sub(p, c), n)));
        }
        // Four steps of the kernel's grid, or a ten-thousandth of the loop's size.
        if (off_plane > std::fmax(4.0 / 65536.0, 1e-4 * diameter)) continue;
        const Vec3 seed = std::fabs(n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        const Vec3 u = scale(cross(n, seed), 1.0 / length(cross(n, seed)));
        const Vec3 v = cross(n, u);  // (u, v, n) right-handed: the ring runs counter-clockwise
        std::vector<Point2> ring;
        ring.reserve(pts.size());
        for (const Vec3& p : pts) ring.push_back({dot(sub(p, c), u), dot(sub(p, c), v)});
        const auto tri = triangulate_polygon(ring);
        if (!tri || tri->size() % 3 != 0) continue;
        for (std::size_t k = 0; k + 2 < tri->size(); k += 3) {
            KernelTriangle t{pts[(*tri)[k]], pts[(*tri)[k + 1]], pts[(*tri)[k + 2]]};
            if (dot(cross(sub(t[1], t[0]), sub(t[2], t[0])), n) < 0.0) std::swap(t[1], t[2]);
            soup.push_back(t);
        }
    }
}

struct SoupBounds {
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
};
SoupBounds soup_bounds(const TriangleSoup& soup) {
    SoupBounds b;
    for (const KernelTriangle& t : soup)
        for (const Vec3& p : t)
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::fmin(b.lo[k], p[k]);
                b.hi[k] = std::fmax(b.hi[k], p[k]);
            }
    return b;
}

double bounds_volume(const TriangleSoup& soup) {
    const SoupBounds b = soup_bounds(soup);
    return (b.hi[0] - b.lo[0]) * (b.hi[1] - b.lo[1]) * (b.hi[2] - b.lo[2]);
}

double bounds_diagonal(const TriangleSoup& soup) {
    const SoupBounds b = soup_bounds(soup);
    return soup.empty() ? 0.0 : length(sub(b.hi, b.lo));
}

// A closed soup that encloses a volume: a shell folded flat onto itself is no solid.
bool encloses_volume(const TriangleSoup& soup) {
    const double v = std::fabs(csg::soup_signed_volume(soup)) / 6.0;
    return v > 1e-6 * bounds_volume(soup) && v > 1e-15;
}

Vec3 piece_normal(const csg::Arrangement& a, const csg::IdTriangle& t) {
    const Vec3 p0 = csg::point_coords(a, t[0]), p1 = csg::point_coords(a, t[1]), p2 = csg::point_coords(a, t[2]);
    const Vec3 n = cross(sub(p1, p0), sub(p2, p0));
    const double l = length(n);
    return l > 0.0 ? scale(n, 1.0 / l) : Vec3{0, 0, 0};
}

// Cutter pieces whose winding number about the host is at least this far from 0 are enclosed.
constexpr double kEnclosed = 0.75;
// Piece-triangle pairs the winding numbers of one cut may take.
constexpr double kWindingWork = 6e7;

// Whether |w| >= t for every w in the range, for none, or neither.
std::optional<bool> abs_at_least(const WindingRange& r, double t) {
    const double lo = r.lo > 0.0 ? r.lo : (r.hi < 0.0 ? -r.hi : 0.0), hi = std::fmax(-r.lo, r.hi);
    if (lo >= t) return true;
    if (hi < t) return false;
    return std::nullopt;
}

std::optional<bool> abs_at_most(const WindingRange& r, double t) {
    const std::optional<bool> above = abs_at_least(r, std::nextafter(t, HUGE_VAL));
    if (!above) return std::nullopt;
    return !*above;
}

// Both thresholds settled by the range.
bool settled(const WindingRange& r) { return abs_at_least(r, kEnclosed) && abs_at_most(r, 1.0 - kEnclosed); }

enum class Round { open, front, back };

// How the host lies round a piece on the cutter's face, read from its winding numbers just in
// front of and behind it, or none where the ranges leave it open. The rim's ranges are taken
// where they settle the thresholds, the tree's otherwise (none when `tree` gives no tree): any
// range that holds the number gives the same answer once it settles it.
template <class Tree>
std::optional<Round> host_round(const RimWinding& rim, const Tree& tree, const Vec3& front, const Vec3& back) {
    const std::optional<WindingRange> rim_back = rim.range(back);
    WindingRange b;
    if (rim_back && settled(*rim_back)) {
        b = *rim_back;
    } else if (const WindingTree* t = tree()) {
        b = t->range(back);
    } else {
        return std::nullopt;
    }
    // Closed round needs one side enclosed and the other not: with the number behind clear of
    // both thresholds, neither holds for it, and whatever the front's number the host is open
    // round the piece (as the full sums would find too).
    if (abs_at_least(b, kEnclosed) == false && abs_at_most(b, 1.0 - kEnclosed) == false) return Round::open;
    // The front's number is the back's plus the jump across the host between them, which the
    // few triangles near the two decide; only where that leaves a threshold open is it summed
    // in full.
    WindingRange f;
    if (const std::optional<WindingRange> rim_front = rim.range(front); rim_front && settled(*rim_front)) {
        f = *rim_front;
    } else if (const WindingTree* t = tree()) {
        f = t->shifted(b, front, back);
        if (!settled(f)) f = t->range(front);
    } else {
        return std::nullopt;
    }
    const auto f_high = abs_at_least(f, kEnclosed), b_high = abs_at_least(b, kEnclosed);
    const auto f_low = abs_at_most(f, 1.0 - kEnclosed), b_low = abs_at_most(b, 1.0 - kEnclosed);
    if (!f_high || !b_high || !f_low || !b_low) return std::nullopt;
    if (!((*f_high || *b_high) && (*f_low || *b_low))) return Round::open;
    // Closed round: one side is enclosed and the other is not.
    return *f_high ? Round::front : Round::back;
}

// 0 where no winding number in the range is enclosed, its sign where all are, none otherwise.
std::optional<double> enclosed_sign(const WindingRange& r) {
    const std::optional<bool> high = abs_at_least(r, kEnclosed);
    if (!high) return std::nullopt;
    if (!*high) return 0.0;
    return r.lo > 0.0 ? 1.0 : -1.0;
}

}  // namespace

std::size_t host_open_edges(const Mesh& host) { return open_edges(kernel_soup(host)); }

std::optional<Mesh> close_open_host(const Mesh& host) {
    // Corners a hair apart are one corner: weld them before looking for what is missing.
    TriangleSoup soup = kernel_soup(weld_positions(host, 1e-5f));
    if (soup.empty()) return std::nullopt;
    EdgeBalance edges(soup);
    if (edges.open() != 0) {
        TriangleSoup single = drop_doubled_faces(soup, edges, 4.0 / 65536.0);
        EdgeBalance fewer(single);
        if (fewer.open() < edges.open()) {
            soup = std::move(single);
            edges = std::move(fewer);
        }
    }
    if (edges.open() != 0) {
        cap_planar_loops(soup, edges);
        if (open_edges(soup) != 0) return std::nullopt;
    }
    if (!encloses_volume(soup)) return std::nullopt;
    return csg::build_result_mesh(soup);
}

std::optional<Mesh> cut_open_host(const Mesh& host, const Mesh& cutter, bool* over_budget) {
    if (over_budget) *over_budget = false;
    const TriangleSoup h = kernel_soup(host);
    TriangleSoup c = kernel_soup(cutter);
    if (h.empty() || c.empty() || open_edges(c) != 0) return std::nullopt;
    csg::snap_to_host_planes(c, h);
    csg::orient_soup(c);
    csg::begin_op_budget();
    const csg::Arrangement a = csg::build_arrangement(h, c);
    if (csg::csg_budget_exhausted()) {
        if (over_budget) *over_budget = true;
        return std::nullopt;
    }
    const csg::TargetIndex in_cutter(csg::single_target(c));
    std::vector<csg::IdTriangle> kept;
    bool dropped = false;
    auto piece_centroid = [&](const csg::IdTriangle& t) {
        const Vec3 p0 = csg::point_coords(a, t[0]), p1 = csg::point_coords(a, t[1]), p2 = csg::point_coords(a, t[2]);
        return Vec3{(p0[0] + p1[0] + p2[0]) / 3.0, (p0[1] + p1[1] + p2[1]) / 3.0, (p0[2] + p1[2] + p2[2]) / 3.0};
    };
    const double reach = 1e-4 * std::fmax(bounds_diagonal(h), 1e-2);
    // Built on first use; it decides most thresholds without the full sums.
    std::optional<WindingTree> winding_tree;
    auto tree = [&]() -> const WindingTree& {
        if (!winding_tree) winding_tree.emplace(h);
        return *winding_tree;
    };
    // Where the rim leaves a number open the full sum is taken at first: the tree only pays
    // once many are.
    constexpr int kFullSumsFirst = 64;
    int open_numbers = 0;
    auto tree_if_due = [&]() -> const WindingTree* {
        if (!winding_tree && ++open_numbers <= kFullSumsFirst) return nullptr;
        return &tree();
    };
    std::optional<RimWinding> rim_winding;
    auto rim = [&]() -> const RimWinding& {
        if (!rim_winding) rim_winding.emplace(h);
        return *rim_winding;
    };
    // Winding numbers cost a pass over the host each; past the allowance a piece on the cutter's
    // face counts as held by it, and no sides are made. A pass is charged where the tree decides
    // too, so the same pieces are dropped whichever way the number is read.
    double allowance = kWindingWork;
    auto affordable = [&](double passes) {
        allowance -= passes * static_cast<double>(h.size());
        return allowance >= 0.0;
    };
    for (const csg::IdTriangle& t : a.triangles_a) {
        const Vec3 g = piece_centroid(t);
        bool inside = false;
        if (in_cutter.on_face(g)) {
            // On the cutter's boundary: where the host is closed round the piece it goes only if
            // its material lies on the cutter's side, as in a difference of solids; a surface
            // lying on the cutter goes with what the cutter holds.
            if (!affordable(2)) {
                dropped = true;
                continue;
            }
            const Vec3 n = piece_normal(a, t);
            const Vec3 front = add(g, scale(n, reach)), back = sub(g, scale(n, reach));
            const std::optional<Round> round = host_round(rim(), tree_if_due, front, back);
            if (!round) {
                const double wf = std::fabs(winding_number(h, front)), wb = std::fabs(winding_number(h, back));
                const bool closed_round = std::fmax(wf, wb) >= kEnclosed && std::fmin(wf, wb) <= 1.0 - kEnclosed;
                inside = !closed_round || in_cutter.inside(wf > wb ? front : back);
            } else {
                inside = *round == Round::open || in_cutter.inside(*round == Round::front ? front : back);
            }
        } else {
            inside = in_cutter.inside(g);
        }
        if (inside) {
            dropped = true;
            continue;
        }
        kept.push_back(t);
    }
    // The hole's sides: cutter pieces the host wraps round, facing out of the host's material.
    bool sides = false;
    const csg::TargetIndex on_host(csg::single_target(h));
    std::vector<std::pair<csg::IdTriangle, Vec3>> candidates;  // off the host's faces
    for (const csg::IdTriangle& t : a.triangles_b)
        if (const Vec3 g = piece_centroid(t); !on_host.on_face(g)) candidates.emplace_back(t, g);
    // All the sides or none: a hole lined in part would be worse than one not lined.
    if (affordable(static_cast<double>(candidates.size()))) {
        for (const auto& [t, g] : candidates) {
            std::optional<double> w;
            if (const std::optional<WindingRange> r = rim().range(g)) w = enclosed_sign(*r);
            if (!w)
                if (const WindingTree* full = tree_if_due()) w = enclosed_sign(full->range(g));
            if (!w) w = winding_number(h, g);
            if (!(std::fabs(*w) >= kEnclosed)) continue;
            kept.push_back(*w > 0 ? csg::IdTriangle{t[0], t[2], t[1]} : t);
            sides = true;
        }
    }
    if (!dropped && !sides) return std::nullopt;
    const Mesh raw = csg::build_result_mesh(csg::resolve_output_triangles(a, std::move(kept)));
    Mesh tidy = csg::consolidate_mesh(raw);
    if (tidy.positions.empty()) return raw.positions.empty() ? std::nullopt : std::optional<Mesh>(raw);
    if (host_open_edges(tidy) > host_open_edges(raw)) return raw;
    return tidy;
}

}  // namespace brisel::geometry::csg
