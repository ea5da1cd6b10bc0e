#include "geometry/voids/rect_fast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "geometry/csg/consolidate.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/tolerances.h"

namespace brisel::geometry::voids {
namespace {

constexpr double kGrid = kGridScale;
constexpr double kMinExtent = 1.0 / kGridScale;

double snap(double x) { return std::round(x * kGrid) / kGrid; }

struct Box {
    Vec3 lo, hi;
};

// Every triangle lies flat on one of the six faces of the host's bounds, and every face is used.
bool host_is_box(const Mesh& host, const Box& b) {
    std::array<bool, 6> marked{};
    const std::size_t nv = host.positions.size();
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        Vec3 c[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = static_cast<std::size_t>(host.indices[t + k]) * 3;
            if (i + 2 >= nv) return false;  // never read past the positions
            c[k] = {host.positions[i], host.positions[i + 1], host.positions[i + 2]};
        }
        const Vec3 n = cross(sub(c[1], c[0]), sub(c[2], c[0]));
        const double n2 = dot(n, n);
        if (n2 == 0.0) continue;
        const double ln = std::sqrt(n2);
        int axis = -1;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(n[k]) / ln > 0.999) axis = k;
        if (axis < 0) return false;
        bool at_min = true, at_max = true;
        for (const Vec3& p : c) {
            at_min = at_min && p[axis] <= b.lo[axis] + 0.0001;
            at_max = at_max && p[axis] >= b.hi[axis] - 0.0001;
        }
        if (at_min) marked[static_cast<std::size_t>(2 * axis)] = true;
        else if (at_max) marked[static_cast<std::size_t>(2 * axis + 1)] = true;
        else return false;
    }
    return std::all_of(marked.begin(), marked.end(), [](bool m) { return m; });
}

// The sorted, de-duplicated grid lines of one axis; none when two lie closer than tol.
std::optional<std::vector<double>> grid_lines(std::vector<double> values, double tol) {
    for (double v : values)
        if (!std::isfinite(v)) return std::nullopt;
    std::sort(values.begin(), values.end());
    std::vector<double> kept{values.front()};
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double diff = values[i] - kept.back();
        if (diff == 0.0) continue;
        if (std::fabs(diff) < tol) return std::nullopt;
        kept.push_back(values[i]);
    }
    if (kept.size() < 2) return std::nullopt;
    return kept;
}

// The cut boxes of one region of the host, with the sides of the region where the host's surface
// lies (a side between two regions gets no faces).
struct Region {
    Box box;
    std::array<bool, 3> outer_lo{true, true, true}, outer_hi{true, true, true};
    std::vector<const Box*> cuts;
};

enum class Emitted { Done, NearEdge, TooManyCells };

// The outer surface of the region's solid cells, appended to `out` as quads (with `merge`, the
// quads of each plane merged into rectangles, which meet with T-junctions), unless two grid lines
// lie closer than tol or the grid would have more cells than `cells_left` (which the grid's cells
// are taken from).
Emitted emit_region(const Region& region, double tol, std::size_t& cells_left, bool merge, Mesh& out) {
    std::array<std::vector<double>, 3> g;
    for (int k = 0; k < 3; ++k) {
        std::vector<double> values{region.box.lo[k], region.box.hi[k]};
        values.reserve(2 + 2 * region.cuts.size());
        for (const Box* c : region.cuts) {
            values.push_back(c->lo[k]);
            values.push_back(c->hi[k]);
        }
        auto lines = grid_lines(std::move(values), tol);
        if (!lines) return Emitted::NearEdge;
        g[static_cast<std::size_t>(k)] = std::move(*lines);
    }

    // Which cells are removed, classified once: every cut boundary is a grid line, so a cut
    // covers exactly the cells between the lines of its two sides (the cells whose centre lies
    // strictly inside it).
    const std::size_t nx = g[0].size() - 1, ny = g[1].size() - 1, nz = g[2].size() - 1;
    if (nx * ny > cells_left / nz) return Emitted::TooManyCells;
    cells_left -= nx * ny * nz;
    std::vector<std::uint8_t> removed(nx * ny * nz, 0);
    auto cell = [&](std::size_t x, std::size_t y, std::size_t z) { return (x * ny + y) * nz + z; };
    for (const Box* c : region.cuts) {
        std::array<std::size_t, 3> from{}, to{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& lines = g[k];
            from[k] = static_cast<std::size_t>(std::lower_bound(lines.begin(), lines.end(), c->lo[k]) - lines.begin());
            to[k] = static_cast<std::size_t>(std::lower_bound(lines.begin(), lines.end(), c->hi[k]) - lines.begin());
        }
        for (std::size_t x = from[0]; x < to[0]; ++x)
            for (std::size_t y = from[1]; y < to[1]; ++y)
                for (std::size_t z = from[2]; z < to[2]; ++z) removed[cell(x, y, z)] = 1;
    }

    const std::array<std::size_t, 3> n{nx, ny, nz};
    // The quad on grid line `line` of `axis` over the cells u0 .. u1 - 1 and v0 .. v1 - 1 of the
    // two other axes.
    auto rect = [&](int axis, bool plus, std::size_t line, std::size_t iu0, std::size_t iu1, std::size_t iv0,
                    std::size_t iv1) {
        const int u = axis == 0 ? 1 : 0;
        const int v = axis == 2 ? 1 : 2;
        const auto ua = static_cast<std::size_t>(u), va = static_cast<std::size_t>(v),
                   aa = static_cast<std::size_t>(axis);
        const double face = g[aa][line];
        const double u0 = g[ua][iu0], u1 = g[ua][iu1];
        const double v0 = g[va][iv0], v1 = g[va][iv1];
        auto point = [&](double pu, double pv) {
            Vec3 p{};
            p[aa] = face;
            p[ua] = pu;
            p[va] = pv;
            return p;
        };
        const Vec3 c0 = point(u0, v0), c1 = point(u1, v0), c2 = point(u1, v1), c3 = point(u0, v1);
        Vec3 normal{0, 0, 0};
        normal[aa] = plus ? 1.0 : -1.0;
        const double w = dot(cross(sub(c1, c0), sub(c2, c0)), normal);
        const bool flip = !(w >= 0.0);
        const auto base = static_cast<std::uint32_t>(out.vertex_count());
        for (const Vec3* p :
             flip ? std::array<const Vec3*, 4>{&c0, &c3, &c2, &c1} : std::array<const Vec3*, 4>{&c0, &c1, &c2, &c3})
            push_vertex(out, *p, normal);
        out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    };
    // Merged faces: per plane (axis, side, line) the cells (v, u) that show a face there.
    using Plane = std::tuple<int, bool, std::size_t>;
    std::map<Plane, std::vector<std::pair<std::size_t, std::size_t>>> planes;
    auto quad = [&](int axis, bool plus, const std::array<std::size_t, 3>& idx) {
        const auto aa = static_cast<std::size_t>(axis), ua = std::size_t{axis == 0 ? 1u : 0u},
                   va = std::size_t{axis == 2 ? 1u : 2u};
        const std::size_t line = plus ? idx[aa] + 1 : idx[aa];
        if (merge) planes[{axis, plus, line}].push_back({idx[va], idx[ua]});
        else rect(axis, plus, line, idx[ua], idx[ua] + 1, idx[va], idx[va] + 1);
    };
    for (std::size_t x = 0; x < nx; ++x) {
        for (std::size_t y = 0; y < ny; ++y) {
            for (std::size_t z = 0; z < nz; ++z) {
                if (removed[cell(x, y, z)]) continue;
                const std::array<std::size_t, 3> idx{x, y, z};
                for (int axis = 0; axis < 3; ++axis) {
                    const auto a = static_cast<std::size_t>(axis);
                    for (bool plus : {false, true}) {
                        const bool edge = plus ? idx[a] + 1 == n[a] : idx[a] == 0;
                        bool open;
                        if (edge) {
                            open = plus ? region.outer_hi[a] : region.outer_lo[a];
                        } else {
                            std::array<std::size_t, 3> nb = idx;
                            nb[a] = plus ? nb[a] + 1 : nb[a] - 1;
                            open = removed[cell(nb[0], nb[1], nb[2])] != 0;
                        }
                        if (open) quad(axis, plus, idx);
                    }
                }
            }
        }
    }
    // Each plane's cells as rectangles: runs along u, stacked along v while they match.
    for (auto& [plane, cells] : planes) {
        const auto [axis, plus, line] = plane;
        std::sort(cells.begin(), cells.end());
        struct Open {
            std::size_t u0, u1, v0, v1;  // cells u0 .. u1 - 1, v0 .. v1 - 1
        };
        std::vector<Open> open, next;
        // Copied in: clang 14 cannot capture structured bindings.
        auto close_all = [&, axis = axis, plus = plus, line = line](std::vector<Open>& list) {
            for (const Open& o : list) rect(axis, plus, line, o.u0, o.u1, o.v0, o.v1);
            list.clear();
        };
        for (std::size_t i = 0; i < cells.size();) {
            const std::size_t v = cells[i].first;
            next.clear();
            std::size_t k = 0;  // open rectangles are in u order, as the runs are
            while (i < cells.size() && cells[i].first == v) {
                const std::size_t u0 = cells[i].second;
                std::size_t u1 = u0 + 1;
                ++i;
                while (i < cells.size() && cells[i].first == v && cells[i].second == u1) {
                    ++u1;
                    ++i;
                }
                for (; k < open.size() && open[k].u0 < u0; ++k)
                    rect(axis, plus, line, open[k].u0, open[k].u1, open[k].v0, open[k].v1);
                if (k < open.size() && open[k].u0 == u0 && open[k].u1 == u1 && open[k].v1 == v) {
                    next.push_back({u0, u1, open[k].v0, v + 1});
                    ++k;
                } else {
                    next.push_back({u0, u1, v, v + 1});
                }
            }
            for (; k < open.size(); ++k) rect(axis, plus, line, open[k].u0, open[k].u1, open[k].v0, open[k].v1);
            open.swap(next);
        }
        close_all(open);
    }
    return Emitted::Done;
}

// What steps 1 to 5 leave: the host box, the tolerance and the kept (clamped, snapped) cuts;
// none after counting why the path does not apply.
struct Prepared {
    Box host;  // snapped
    double tol = 0.0;
    std::vector<Box> kept;
};

std::optional<Prepared> prepare(const Mesh& host, const std::vector<RectCut>& cuts, RectFastCounters& summary) {
    if (host.indices.size() < 36) {
        ++summary.defer_host_not_box;
        return std::nullopt;
    }
    const auto fb = positions_bounds(host.positions);
    const Box hb{{fb[0], fb[1], fb[2]}, {fb[3], fb[4], fb[5]}};
    for (int k = 0; k < 3; ++k) {
        if (!(hb.hi[k] - hb.lo[k] > kMinExtent)) {
            ++summary.defer_host_not_box;
            return std::nullopt;
        }
    }
    if (!host_is_box(host, hb)) {
        ++summary.defer_host_not_box;
        return std::nullopt;
    }
    double largest = 0.0;
    for (int k = 0; k < 3; ++k) largest = std::fmax(largest, std::fmax(std::fabs(hb.lo[k]), std::fabs(hb.hi[k])));
    Prepared p;
    p.tol = std::fmax(4.76837158203125e-07 * largest, kMinExtent);
    for (int k = 0; k < 3; ++k) {
        p.host.lo[k] = snap(hb.lo[k]);
        p.host.hi[k] = snap(hb.hi[k]);
    }
    p.kept.reserve(cuts.size());
    for (const RectCut& cut : cuts) {
        Box c;
        bool swallows = true, thin = false;
        for (int k = 0; k < 3; ++k) {
            c.lo[k] = snap(std::fmax(cut.min[k], hb.lo[k]));
            c.hi[k] = snap(std::fmin(cut.max[k], hb.hi[k]));
            // A side flush with a host face can round to the grid line next to the face's (the
            // host's corners are f32, the cut's sides are not): taken as the face, else a skin one
            // step thick closes the opening. (With a coarser tol such a side defers below.)
            if (p.tol <= kMinExtent) {
                if (c.lo[k] - p.host.lo[k] <= kMinExtent) c.lo[k] = p.host.lo[k];
                if (p.host.hi[k] - c.hi[k] <= kMinExtent) c.hi[k] = p.host.hi[k];
            }
            swallows = swallows && c.lo[k] <= p.host.lo[k] + p.tol && c.hi[k] >= p.host.hi[k] - p.tol;
            thin = thin || !(c.hi[k] - c.lo[k] > p.tol);
        }
        if (swallows) {
            ++summary.defer_off_face;
            return std::nullopt;
        }
        if (!thin) p.kept.push_back(c);
    }
    if (p.kept.empty()) {
        ++summary.defer_off_face;
        return std::nullopt;
    }
    return p;
}

// The whole host's grid (one region): quads, or with `merge` each plane's rectangles.
bool emit_whole(const Prepared& p, bool merge, Mesh& out) {
    Region whole;
    whole.box = p.host;
    for (const Box& c : p.kept) whole.cuts.push_back(&c);
    std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    return emit_region(whole, p.tol, unlimited, merge, out) == Emitted::Done;
}

// Cuts a piece of the host may hold before it is split again at a gap between its cuts: each
// piece's grid stays small whatever the host holds.
constexpr std::size_t kPieceCuts = 16;
// Cells all pieces' grids may have together: past it the cuts are too entangled to cut this way.
constexpr std::size_t kMaxCells = std::size_t{1} << 24;

// The host in pieces of at most `per_piece` boxes where gaps allow: a piece is split across the
// axis whose gap halves its boxes best, at a seam on the 2^-16 grid at least `clearance` clear of
// every box (so no box touches a seam, and the host is solid on both sides of it).
std::vector<Region> pieces(const Box& host, const std::vector<Box>& boxes, double clearance, std::size_t per_piece) {
    std::vector<Region> leaves, todo(1);
    todo[0].box = host;
    for (const Box& c : boxes) todo[0].cuts.push_back(&c);
    while (!todo.empty()) {
        Region r = std::move(todo.back());
        todo.pop_back();
        const std::size_t n = r.cuts.size();
        std::size_t best_axis = 3, best_balance = n;
        double best_seam = 0.0;
        if (n > per_piece) {
            for (std::size_t a = 0; a < 3; ++a) {
                std::vector<const Box*> order = r.cuts;
                std::stable_sort(order.begin(), order.end(),
                                 [&](const Box* x, const Box* y) { return x->lo[a] < y->lo[a]; });
                double reach = order.front()->hi[a];
                for (std::size_t i = 1; i < n; ++i) {
                    const double lo = order[i]->lo[a];
                    const double seam = snap(0.5 * (reach + lo));
                    const std::size_t balance = i > n - i ? i - (n - i) : (n - i) - i;
                    if (seam - reach >= clearance && lo - seam >= clearance && seam > r.box.lo[a] &&
                        seam < r.box.hi[a] && balance < best_balance) {
                        best_axis = a;
                        best_balance = balance;
                        best_seam = seam;
                    }
                    reach = std::fmax(reach, order[i]->hi[a]);
                }
            }
        }
        if (best_axis == 3) {
            leaves.push_back(std::move(r));
            continue;
        }
        Region lo_side, hi_side;
        lo_side.box = hi_side.box = r.box;
        lo_side.outer_lo = hi_side.outer_lo = r.outer_lo;
        lo_side.outer_hi = hi_side.outer_hi = r.outer_hi;
        lo_side.box.hi[best_axis] = hi_side.box.lo[best_axis] = best_seam;
        lo_side.outer_hi[best_axis] = hi_side.outer_lo[best_axis] = false;
        for (const Box* c : r.cuts) (c->lo[best_axis] > best_seam ? hi_side : lo_side).cuts.push_back(c);
        todo.push_back(std::move(hi_side));
        todo.push_back(std::move(lo_side));
    }
    return leaves;
}

}  // namespace

void stitch_t_junctions(Mesh& m) {
    const std::size_t nv = m.vertex_count();
    auto pos = [&](std::uint32_t i, std::size_t k) { return m.positions[3 * std::size_t{i} + k]; };
    // Per line (running axis and the two other coordinates) its vertices by position along it.
    struct Entry {
        std::uint32_t axis;
        float c1, c2, t;
        std::uint32_t vertex;
        auto key() const { return std::tie(axis, c1, c2, t); }
    };
    std::vector<Entry> entries;
    entries.reserve(3 * nv);
    for (std::uint32_t i = 0; i < nv; ++i)
        for (std::uint32_t r = 0; r < 3; ++r)
            entries.push_back({r, pos(i, (r + 1) % 3), pos(i, (r + 2) % 3), pos(i, r), i});
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.key() < y.key(); });
    entries.erase(
        std::unique(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.key() == y.key(); }),
        entries.end());
    std::vector<std::uint32_t> mid;
    // The vertices strictly inside the edge p -> q, in order from p, when it is axis-aligned.
    auto inside = [&](std::uint32_t p, std::uint32_t q) {
        mid.clear();
        int differ = 0;
        std::uint32_t r = 0;
        for (std::uint32_t k = 0; k < 3; ++k)
            if (pos(p, k) != pos(q, k)) ++differ, r = k;
        if (differ != 1) return;
        const float c1 = pos(p, (r + 1) % 3), c2 = pos(p, (r + 2) % 3);
        const float lo = std::min(pos(p, r), pos(q, r)), hi = std::max(pos(p, r), pos(q, r));
        auto it = std::upper_bound(entries.begin(), entries.end(), std::make_tuple(r, c1, c2, lo),
                                   [](const auto& key, const Entry& e) { return key < e.key(); });
        for (; it != entries.end() && it->axis == r && it->c1 == c1 && it->c2 == c2 && it->t < hi; ++it)
            mid.push_back(it->vertex);
        if (pos(p, r) > pos(q, r)) std::reverse(mid.begin(), mid.end());
    };
    std::vector<std::uint32_t> indices;
    indices.reserve(m.indices.size());
    std::vector<std::array<std::uint32_t, 3>> work;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        work.push_back({m.indices[t], m.indices[t + 1], m.indices[t + 2]});
        while (!work.empty()) {
            const std::array<std::uint32_t, 3> tri = work.back();
            work.pop_back();
            bool split = false;
            for (int e = 0; e < 3 && !split; ++e) {
                const std::uint32_t p = tri[e], q = tri[(e + 1) % 3], r = tri[(e + 2) % 3];
                if (p >= nv || q >= nv || r >= nv) break;
                inside(p, q);
                if (mid.empty()) continue;
                // A fan from the opposite corner over the pieces of the edge.
                std::uint32_t from = p;
                for (std::uint32_t k : mid) {
                    work.push_back({from, k, r});
                    from = k;
                }
                work.push_back({from, q, r});
                split = true;
            }
            if (!split) indices.insert(indices.end(), tri.begin(), tri.end());
        }
    }
    m.indices = std::move(indices);
}

std::optional<Mesh> rect_fast_subtract(const Mesh& host, const std::vector<RectCut>& cuts, RectFastCounters& summary) {
    if (cuts.empty()) {
        ++summary.defer_no_openings;
        return std::nullopt;
    }
    if (cuts.size() > kMaxRectCuts) {
        ++summary.defer_too_many_openings;
        return std::nullopt;
    }
    auto p = prepare(host, cuts, summary);
    if (!p) return std::nullopt;
    Mesh out;
    if (!emit_whole(*p, false, out)) {
        ++summary.defer_near_edge;
        return std::nullopt;
    }
    ++summary.fired;
    summary.openings_cut += p->kept.size();
    return out;
}

std::optional<Mesh> rect_fast_cut(const Mesh& host, const std::vector<RectCut>& cuts, RectFastCounters& summary) {
    if (cuts.size() <= kMaxRectCuts) {
        auto r = rect_fast_subtract(host, cuts, summary);
        if (!r) return std::nullopt;
        Mesh merged = csg::consolidate_mesh(std::move(*r));
        if (is_closed_oriented_mesh(merged)) return merged;
        // Consolidation drops pieces of a face below its area share (a pillar a millimetre wide
        // between two cuts) while the pillar's sides stay: the grid's own rectangles, stitched,
        // are closed whatever their size.
        RectFastCounters again;
        auto p = prepare(host, cuts, again);
        Mesh out;
        if (!p || !emit_whole(*p, true, out)) return merged;
        stitch_t_junctions(out);
        return out;
    }
    auto p = prepare(host, cuts, summary);
    if (!p) return std::nullopt;
    const std::vector<Region> parts = pieces(p->host, p->kept, p->tol, kPieceCuts);
    // Each piece's grid stays small; its faces are merged plane by plane into rectangles, and
    // the T-junctions that leaves, inside a piece and along its seams, are stitched at the end.
    Mesh out;
    std::size_t cells_left = kMaxCells;
    for (const Region& part : parts) {
        const Emitted e = emit_region(part, p->tol, cells_left, true, out);
        if (e != Emitted::Done) {
            ++(e == Emitted::NearEdge ? summary.defer_near_edge : summary.defer_too_many_openings);
            return std::nullopt;
        }
    }
    stitch_t_junctions(out);
    ++summary.fired;
    summary.openings_cut += p->kept.size();
    return out;
}

bool mesh_is_axis_box(const Mesh& host) {
    if (host.indices.size() < 36) return false;
    const auto fb = positions_bounds(host.positions);
    const Box hb{{fb[0], fb[1], fb[2]}, {fb[3], fb[4], fb[5]}};
    for (int k = 0; k < 3; ++k)
        if (!(hb.hi[k] - hb.lo[k] > kMinExtent)) return false;
    return host_is_box(host, hb);
}

std::vector<HostPiece> split_host_at_gaps(const Vec3& lo, const Vec3& hi,
                                          const std::vector<std::pair<Vec3, Vec3>>& boxes, double clearance,
                                          std::size_t per_piece) {
    std::vector<Box> b;
    b.reserve(boxes.size());
    for (const auto& [l, h] : boxes) b.push_back({l, h});
    std::vector<HostPiece> out;
    for (const Region& r : pieces({lo, hi}, b, clearance, per_piece)) {
        HostPiece piece{r.box.lo, r.box.hi, r.outer_lo, r.outer_hi, {}};
        for (const Box* c : r.cuts) piece.members.push_back(static_cast<std::size_t>(c - b.data()));
        std::sort(piece.members.begin(), piece.members.end());
        out.push_back(std::move(piece));
    }
    return out;
}

bool any_cuts_overlap(const std::vector<RectCut>& cuts, double margin) {
    auto overlap = [&](const RectCut& a, const RectCut& b) {
        for (int k = 0; k < 3; ++k)
            if (!(b.max[k] - margin > a.min[k] && a.max[k] - margin > b.min[k])) return false;
        return true;
    };
    bool finite = true;
    for (const RectCut& c : cuts)
        for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(c.min[k]) && std::isfinite(c.max[k]);
    if (!finite) {
        for (std::size_t i = 0; i < cuts.size(); ++i)
            for (std::size_t j = i + 1; j < cuts.size(); ++j)
                if (overlap(cuts[i], cuts[j])) return true;
        return false;
    }
    // Swept along the axis where the cuts spread furthest, so few of them are open at once.
    std::size_t axis = 0;
    double spread = -1.0;
    for (std::size_t k = 0; k < 3; ++k) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const RectCut& c : cuts) {
            lo = std::fmin(lo, c.min[k]);
            hi = std::fmax(hi, c.min[k]);
        }
        if (!cuts.empty() && hi - lo > spread) {
            spread = hi - lo;
            axis = k;
        }
    }
    std::vector<std::size_t> order(cuts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cuts[a].min[axis] < cuts[b].min[axis]; });
    std::vector<std::size_t> open;
    for (std::size_t j : order) {
        const RectCut& c = cuts[j];
        // A cut that ends (less the margin) at or before this one starts overlaps none after it.
        std::size_t kept = 0;
        for (std::size_t i : open) {
            if (!(cuts[i].max[axis] - margin <= c.min[axis])) open[kept++] = i;
        }
        open.resize(kept);
        for (std::size_t i : open)
            if (overlap(cuts[i], c)) return true;
        open.push_back(j);
    }
    return false;
}

}  // namespace brisel::geometry::voids
