/*
 * Turns an outer ring and its holes into a constrained Delaunay triangulation, then adds extra
 * points to thin triangles inside the region. cdt_triangulate drives one Cdt object through a
 * fixed order: insert the ring points into a huge enclosing triangle, flip edges until the ring
 * edges are present, restore the Delaunay property, classify inside and outside, refine, and
 * classify again. The steps share one triangle array linked by neighbour indices, a parallel array
 * of inside flags and a set of constraint edges. Work budgets bound the flipping, and exhausting
 * most of them makes the whole call yield nothing rather than a partial mesh.
 */
#include "geometry/cdt/cdt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/kernel/robust.h"

namespace brisel::geometry {

namespace {

// Stands for "no triangle": an adjacency slot with nothing across it, or a search that found
// nothing. Test for it before indexing tris.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr double kMinAngleCosine = 0.9271838545667874;  // cos 22 degrees
// Limit for a single legalize call. Each flip is completed before the next pop, so stopping here
// leaves the neighbour links as consistent as they were, only with some edges possibly not
// Delaunay.
constexpr std::size_t kMaxLegalizePops = 4'000'000;
// All legalization runs of one call together: a well-formed polygon needs a small multiple of
// its point count; hostile input can make flips chase each other, and then the call yields
// nothing (the caller falls back to ear clipping) instead of appearing to hang.
constexpr std::size_t kMaxTotalLegalizePops = 8'000'000;
// Counted per constraint edge. The counter starts at 1 and is tested after each increment, so the
// 100,000th flip spent on one edge already ends recovery with failure.
constexpr std::size_t kMaxRecoveryFlips = 100'001;
constexpr std::size_t kMaxSteinerPoints = 20'000;
// Recovery rescans the triangles after every flip; on hostile input the flips can chase each
// other for a very long time. Past this many triangle visits in all (growing with the square of
// the point count, capped), recovery gives up and the caller falls back to ear clipping.
std::size_t max_recovery_visits(std::size_t points) {
    // Clamping the point count first keeps 20 * p * p at 2e13 or less, which fits in 64 bits. For
    // 100 points the budget is 200,000 + 200,000 = 400,000 visits; from 995 points up the
    // 20,000,000 cap applies.
    const std::size_t p = std::min<std::size_t>(points, 1'000'000);
    return std::min<std::size_t>(200'000 + 20 * p * p, 20'000'000);
}

using Edge = std::pair<std::uint64_t, std::uint64_t>;

// Puts the smaller index first so that a-b and b-a are the same key in the constraint set.
Edge edge_key(std::uint64_t a, std::uint64_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

// Vertices are kept counter-clockwise, which locate, walk and the incircle tests rely on. Dead
// triangles stay in the array, so a triangle index remains valid for the life of the mesh.
struct CdtTriangle {
    std::array<std::uint64_t, 3> v{};
    std::array<std::size_t, 3> adj{kNone, kNone, kNone};  // adj[k] lies across v[k] -> v[k+1]
    std::uint8_t alive = 1;
};

using Stack = std::vector<std::pair<std::size_t, int>>;

// Mesh state and the operations on it. tris and inside grow together in add_triangle and must stay
// the same length. Vertex indices below real are input or Steiner points; the three from real
// upward are the corners of the enclosing triangle. Once failed is set the mesh must not be used
// for output.
class Cdt {
public:
    std::vector<Point2> points;
    std::vector<CdtTriangle> tris;
    std::vector<std::uint8_t> inside;
    std::set<Edge> constraints;
    std::size_t real = 0;
    // Candidates for refinement, by triangle index. Entries can go stale when a triangle dies, so
    // refine_mesh checks each one again before using it.
    std::set<std::size_t> bad;
    double min_cos = kMinAngleCosine;
    bool refine = false;
    bool failed = false;
    std::size_t total_pops = 0;

    bool is_constraint(std::uint64_t a, std::uint64_t b) const { return constraints.count(edge_key(a, b)) != 0; }
    bool alive(std::size_t t) const { return t != kNone && tris[t].alive; }
    const Point2& pt(std::uint64_t i) const { return points[i]; }

    // Finds the edge in either direction, because two neighbours walk their shared edge in
    // opposite senses. Gives -1 if t does not have that edge.
    int slot_of(std::size_t t, std::uint64_t a, std::uint64_t b) const {
        const auto& v = tris[t].v;
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t x = v[k], y = v[(k + 1) % 3];
            if ((x == a && y == b) || (x == b && y == a)) return k;
        }
        return -1;
    }

    // Points the neighbour's slot for edge a-b at t (when the neighbour exists and has that edge).
    void relink(std::size_t neighbour, std::uint64_t a, std::uint64_t b, std::size_t t) {
        if (neighbour == kNone) return;
        const int k = slot_of(neighbour, a, b);
        if (k >= 0) tris[neighbour].adj[k] = t;
    }

    std::size_t neighbour_across(std::size_t t, std::uint64_t a, std::uint64_t b) const {
        const int k = slot_of(t, a, b);
        return k >= 0 ? tris[t].adj[k] : kNone;
    }

    std::size_t add_triangle(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint8_t flag) {
        CdtTriangle t;
        t.v = {a, b, c};
        tris.push_back(t);
        inside.push_back(flag);
        return tris.size() - 1;
    }

    // The first vertex of u (in slot order) that is neither a nor b.
    std::optional<std::uint64_t> apex(std::size_t u, std::uint64_t a, std::uint64_t b) const {
        for (std::uint64_t x : tris[u].v) {
            if (x != a && x != b) return x;
        }
        return std::nullopt;
    }

    // Linear search over live triangles. A triangle holding p strictly inside wins at once;
    // otherwise the first one with p on its border is returned, which is how points on an edge
    // reach the splitting branch of insert_point. Gives kNone if p is outside the mesh.
    std::size_t locate(const Point2& p) const {
        std::size_t on_edge = kNone;
        for (std::size_t i = 0; i < tris.size(); ++i) {
            if (!tris[i].alive) continue;
            const auto& v = tris[i].v;
            const Point2 &a = pt(v[0]), &b = pt(v[1]), &c = pt(v[2]);
            // Outside the corners' box means outside the closed triangle: no orientation needed.
            if ((p.x < a.x && p.x < b.x && p.x < c.x) || (p.x > a.x && p.x > b.x && p.x > c.x) ||
                (p.y < a.y && p.y < b.y && p.y < c.y) || (p.y > a.y && p.y > b.y && p.y > c.y))
                continue;
            const int o1 = orient2d(a, b, p);
            const int o2 = orient2d(b, c, p);
            const int o3 = orient2d(c, a, p);
            if (o1 > 0 && o2 > 0 && o3 > 0) return i;
            if (on_edge == kNone && o1 >= 0 && o2 >= 0 && o3 >= 0) on_edge = i;
        }
        return on_edge;
    }

    bool is_bad_triangle(std::size_t t) const {
        const auto& v = tris[t].v;
        auto dist = [&](std::uint64_t a, std::uint64_t b) {
            const double dx = pt(a).x - pt(b).x, dy = pt(a).y - pt(b).y;
            return std::sqrt(dx * dx + dy * dy);
        };
        std::array<double, 3> e{dist(v[0], v[1]), dist(v[1], v[2]), dist(v[2], v[0])};
        std::sort(e.begin(), e.end());
        const double s = e[0], m = e[1], l = e[2];
        // Keeps the divisions below away from zero; a triangle with such a short side is not
        // treated as refinable.
        if (s <= 1e-15) return false;
        // A shortcut before the cosine: by the sine rule a ratio above 7 means a smallest angle
        // under about 8.3 degrees, well below the 22 degree limit.
        if (l / s > 7.0) return true;
        // Law of cosines for the angle facing the shortest side, which is the smallest angle. A
        // larger cosine means a sharper angle: sides 1, 3, 3 give 17/18 = 0.944 and are bad, while
        // 1, 2, 2 give 7/8 = 0.875 and pass.
        return (l * l + m * m - s * s) / (2.0 * m * l) > min_cos;
    }

    bool touches_super(std::size_t t) const {
        const auto& v = tris[t].v;
        return v[0] >= real || v[1] >= real || v[2] >= real;
    }

    // Brings t's membership in bad up to date. Call it after t's vertices change and its inside
    // flag is set, since both decide the answer.
    void refresh(std::size_t t) {
        if (tris[t].alive && inside[t] == 1 && !touches_super(t) && is_bad_triangle(t)) {
            bad.insert(t);
        } else {
            bad.erase(t);
        }
    }

    // Replaces the diagonal a-b of the quadrilateral formed by t = (a, b, c) and u = (a, b, d)
    // with c-d, reusing both array slots. Callers must have checked that c-d strictly separates a
    // from b. In legalize a-b is never a constraint, so both triangles belong to the same region
    // and their inside flags stay right.
    void flip(std::size_t t, std::size_t u, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
              Stack& stack) {
        // All four outer neighbours have to be read before the vertices are overwritten, because
        // the lookup goes by vertex pair.
        const std::size_t n_ac = neighbour_across(t, a, c), n_bc = neighbour_across(t, b, c);
        const std::size_t n_ad = neighbour_across(u, a, d), n_bd = neighbour_across(u, b, d);
        // Picks the vertex order that keeps each new triangle counter-clockwise.
        tris[t].v = orient2d(pt(c), pt(d), pt(a)) >= 0 ? std::array<std::uint64_t, 3>{c, d, a}
                                                       : std::array<std::uint64_t, 3>{c, a, d};
        tris[u].v = orient2d(pt(c), pt(d), pt(b)) >= 0 ? std::array<std::uint64_t, 3>{c, d, b}
                                                       : std::array<std::uint64_t, 3>{c, b, d};
        tris[t].alive = tris[u].alive = 1;
        auto assign = [&](std::size_t tri, std::uint64_t x, std::uint64_t y, std::size_t n) {
            const int k = slot_of(tri, x, y);
            if (k >= 0) tris[tri].adj[k] = n;
        };
        assign(t, c, d, u);
        assign(t, a, c, n_ac);
        assign(t, a, d, n_ad);
        assign(u, c, d, t);
        assign(u, b, c, n_bc);
        assign(u, b, d, n_bd);
        relink(n_ac, a, c, t);
        relink(n_ad, a, d, t);
        relink(n_bc, b, c, u);
        relink(n_bd, b, d, u);
        // The four outer edges now face different apexes, so each may have stopped being Delaunay
        // and is queued for testing.
        stack.emplace_back(t, slot_of(t, c, a));
        stack.emplace_back(t, slot_of(t, d, a));
        stack.emplace_back(u, slot_of(u, c, b));
        stack.emplace_back(u, slot_of(u, d, b));
        if (refine) {
            refresh(t);
            refresh(u);
        }
    }

    // Tests queued edges, last in first out, and flips those that break the empty-circle rule;
    // each flip queues more. A slot may have come to mean another edge since it was queued, which
    // only means that a different edge is tested.
    void legalize(Stack stack) {
        std::size_t pops = 0;
        while (!stack.empty()) {
            if (pops++ >= kMaxLegalizePops) return;  // give up quietly on a runaway cascade
            if (++total_pops > kMaxTotalLegalizePops) {
                failed = true;
                return;
            }
            const auto [t, k] = stack.back();
            stack.pop_back();
            if (!tris[t].alive || k < 0) continue;
            const auto v = tris[t].v;
            const std::uint64_t a = v[k], b = v[(k + 1) % 3], c = v[(k + 2) % 3];
            if (is_constraint(a, b)) continue;
            const std::size_t u = tris[t].adj[k];
            if (!alive(u)) continue;
            const auto d = apex(u, a, b);
            if (!d) continue;
            // Only a strictly positive result leads to a flip. With four points on one circle, as
            // in a square, both diagonals are equally good and flipping on zero could go back and
            // forth forever.
            if (incircle(pt(v[0]), pt(v[1]), pt(v[2]), pt(*d)) > 0) {
                // c-d must have a and b strictly on opposite sides. In a quadrilateral that is not
                // strictly convex the flip would produce a flat or overlapping triangle.
                const int o1 = orient2d(pt(c), pt(*d), pt(a));
                const int o2 = orient2d(pt(c), pt(*d), pt(b));
                if (o2 == 0) continue;
                if (o1 != 0 && o1 != o2) flip(t, u, a, b, c, *d, stack);
            }
        }
    }

    // New triangles (a, b, p) share the edges b-p (slot 1) and p-a (slot 2) with each other: per
    // insertion, the first triangle met on the spoke to each other vertex, marked by the stamp.
    struct Spokes {
        // Taking a new stamp makes every older spoke entry invalid at once, so the arrays need no
        // clearing between insertions.
        explicit Spokes(Cdt& c) : cdt(c), stamp(++c.spoke_stamp) {}
        Cdt& cdt;
        std::uint64_t stamp;
        void link(std::size_t t, int slot, std::uint64_t x, std::uint64_t y, std::uint64_t p) {
            const std::uint64_t other = x == p ? y : x;
            if (cdt.spoke_seen.size() <= other) {
                cdt.spoke_seen.resize(other + 1, 0);
                cdt.spoke_first.resize(other + 1);
            }
            if (cdt.spoke_seen[other] != stamp) {
                cdt.spoke_seen[other] = stamp;
                cdt.spoke_first[other] = {t, slot};
                return;
            }
            // The second triangle to reach this spoke: join it with the first in both directions.
            // A spoke met only once keeps kNone.
            const auto [u, k] = cdt.spoke_first[other];
            cdt.tris[t].adj[slot] = u;
            cdt.tris[u].adj[k] = t;
        }
    };
    std::uint64_t spoke_stamp = 0;
    std::vector<std::uint64_t> spoke_seen;
    std::vector<std::pair<std::size_t, int>> spoke_first;
    // Per insertion: triangles queued (stamp) and taken into the cavity (stamp + 1).
    std::uint64_t visit_stamp = 0;
    std::vector<std::uint64_t> visit_mark;

    // Adds vertex p, given a triangle s that contains it. Normally the triangles whose circles
    // hold P are removed and the hole is fanned from P. If none qualifies, P lies on the border of
    // s and either an edge is split or s alone is fanned. New triangles take the inside flag of s.
    void insert_point(std::uint64_t p, std::size_t s) {
        if (failed) return;
        const Point2 P = pt(p);
        const std::uint8_t f = inside[s];
        // Cavity: triangles whose circumcircle holds P, never across a constraint, found breadth
        // first.
        std::vector<std::size_t> cavity;
        std::vector<std::size_t> queue{s};
        // Two fresh values per insertion, 2 and 3 for the first, 4 and 5 for the next, so old
        // marks and the zeros of newly added triangles both read as unvisited.
        visit_stamp += 2;
        const std::uint64_t queued = visit_stamp, taken = visit_stamp + 1;
        visit_mark.resize(tris.size(), 0);
        visit_mark[s] = queued;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::size_t t = queue[head];
            if (!tris[t].alive) continue;
            const auto& v = tris[t].v;
            if (incircle(pt(v[0]), pt(v[1]), pt(v[2]), P) <= 0) continue;
            cavity.push_back(t);
            visit_mark[t] = taken;
            for (int k = 0; k < 3; ++k) {
                if (is_constraint(v[k], v[(k + 1) % 3])) continue;
                const std::size_t n = tris[t].adj[k];
                if (n != kNone && visit_mark[n] != queued && visit_mark[n] != taken) {
                    visit_mark[n] = queued;
                    queue.push_back(n);
                }
            }
        }
        if (!cavity.empty()) {
            struct Boundary {
                std::uint64_t a, b;
                std::size_t q;
            };
            std::vector<Boundary> boundary;
            for (std::size_t t : cavity) {
                for (int k = 0; k < 3; ++k) {
                    const std::size_t n = tris[t].adj[k];
                    if (n == kNone || visit_mark[n] != taken) {
                        boundary.push_back({tris[t].v[k], tris[t].v[(k + 1) % 3], n});
                    }
                }
            }
            // Gives new triangles an order that depends on vertex indices instead of on the order
            // in which the cavity was discovered.
            std::sort(boundary.begin(), boundary.end(), [](const Boundary& x, const Boundary& y) {
                return std::tie(x.a, x.b, x.q) < std::tie(y.a, y.b, y.q);  // kNone sorts last
            });
            for (std::size_t t : cavity) tris[t].alive = 0;
            Stack stack;
            Spokes spokes(*this);
            std::vector<std::size_t> created;
            for (const Boundary& e : boundary) {
                // Slot 0 of each new triangle is the old boundary edge, slots 1 and 2 are its
                // spokes. Only slot 0 borders an old triangle, so it alone is queued for
                // legalization.
                const std::size_t t = add_triangle(e.a, e.b, p, f);
                tris[t].adj[0] = e.q;
                relink(e.q, e.a, e.b, t);
                spokes.link(t, 1, e.b, p, p);
                spokes.link(t, 2, p, e.a, p);
                created.push_back(t);
                stack.emplace_back(t, 0);
            }
            legalize(std::move(stack));
            if (refine) {
                for (std::size_t t : created) refresh(t);
            }
            return;
        }
        if (!tris[s].alive) return;
        // A copy, since add_triangle may reallocate tris while these vertices are still needed.
        const auto v = tris[s].v;
        auto lex_less = [](const Point2& x, const Point2& y) { return x.x < y.x || (x.x == y.x && x.y < y.y); };
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = v[k], b = v[(k + 1) % 3];
            if (orient2d(pt(a), pt(b), P) != 0) continue;
            // Comparing by x and then y works for vertical edges too, and being strict it rejects
            // a P that coincides with an end point.
            const bool between = (lex_less(pt(a), P) && lex_less(P, pt(b))) ||
                                 (lex_less(pt(b), P) && lex_less(P, pt(a)));
            if (!between) continue;
            split_edge(s, k, p);
            return;
        }
        // P on the hull of s without a splittable edge: fan from P over the edges it is off.
        const auto adj = tris[s].adj;
        tris[s].alive = 0;
        Stack stack;
        Spokes spokes(*this);
        std::vector<std::size_t> created;
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = v[k], b = v[(k + 1) % 3];
            if (orient2d(pt(a), pt(b), P) == 0) continue;
            const std::size_t t = add_triangle(a, b, p, f);
            tris[t].adj[0] = adj[k];
            relink(adj[k], a, b, t);
            spokes.link(t, 1, b, p, p);
            spokes.link(t, 2, p, a, p);
            created.push_back(t);
            stack.emplace_back(t, 0);
        }
        legalize(std::move(stack));
        if (refine) {
            for (std::size_t t : created) refresh(t);
        }
    }

    // P lies strictly inside edge k of s: split s and the triangle across that edge.
    void split_edge(std::size_t s, int k, std::uint64_t p) {
        const auto v = tris[s].v;
        const std::uint64_t a = v[k], b = v[(k + 1) % 3], c = v[(k + 2) % 3];
        const std::size_t u = tris[s].adj[k];
        std::optional<std::uint64_t> d;
        // Settled before anything is changed, so this failure leaves the mesh as it was.
        if (u != kNone) {
            d = apex(u, a, b);
            if (!d) {
                failed = true;
                return;
            }
        }
        // The two halves take over from the whole edge, keeping the ring closed for classify and
        // keeping later flips from crossing it.
        if (is_constraint(a, b)) {
            constraints.erase(edge_key(a, b));
            constraints.insert(edge_key(a, p));
            constraints.insert(edge_key(p, b));
        }
        const std::size_t s_bc = neighbour_across(s, b, c), s_ca = neighbour_across(s, c, a);
        const std::uint8_t fs = inside[s];
        tris[s].alive = 0;
        std::size_t u_db = kNone, u_ad = kNone;
        std::uint8_t fu = 0;
        if (u != kNone) {
            u_db = neighbour_across(u, *d, b);
            u_ad = neighbour_across(u, a, *d);
            // The far side has its own flag, because a-b may be a constraint with inside on one
            // side and outside on the other.
            fu = inside[u];
            tris[u].alive = 0;
        }
        const std::size_t t1 = add_triangle(p, b, c, fs);
        const std::size_t t2 = add_triangle(a, p, c, fs);
        // Slots follow the vertex order: t1 = (p, b, c) has p-b, b-c, c-p, and t2 = (a, p, c) has
        // a-p, p-c, c-a. Slot 0 stays empty unless there is a triangle on the far side.
        tris[t1].adj = {kNone, s_bc, t2};
        tris[t2].adj = {kNone, t1, s_ca};
        relink(s_bc, b, c, t1);
        relink(s_ca, c, a, t2);
        Stack stack{{t1, 1}, {t2, 2}};
        std::vector<std::size_t> created{t1, t2};
        if (u != kNone) {
            const std::size_t t3 = add_triangle(b, p, *d, fu);
            const std::size_t t4 = add_triangle(p, a, *d, fu);
            tris[t1].adj[0] = t3;
            tris[t2].adj[0] = t4;
            tris[t3].adj = {t1, t4, u_db};
            tris[t4].adj = {t2, u_ad, t3};
            relink(u_db, *d, b, t3);
            relink(u_ad, a, *d, t4);
            stack.emplace_back(t3, 2);
            stack.emplace_back(t4, 1);
            created.push_back(t3);
            created.push_back(t4);
        }
        legalize(std::move(stack));
        if (refine) {
            for (std::size_t t : created) refresh(t);
        }
    }

    bool edge_present(std::uint64_t a, std::uint64_t b) const {
        for (const CdtTriangle& t : tris) {
            if (!t.alive) continue;
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t x = t.v[k], y = t.v[(k + 1) % 3];
                if ((x == a && y == b) || (x == b && y == a)) return true;
            }
        }
        return false;
    }

    // True only for strictly different sides; a zero, meaning collinear, does not count as a
    // crossing.
    static bool opposite(int x, int y) { return x != 0 && y != 0 && x != y; }

    // Forces each missing constraint into the mesh by flipping edges that cross it. Run it after
    // all ring points are inserted, since it works from a snapshot of the constraint set. It gives
    // false when no crossing edge can be flipped or a budget runs out.
    bool recover_constraints() {
        const std::vector<Edge> list(constraints.begin(), constraints.end());
        std::size_t visits = 0;
        const std::size_t visit_limit = max_recovery_visits(real);
        for (const auto& [a, b] : list) {
            if (edge_present(a, b)) continue;
            std::size_t flips = 1;
            while (!edge_present(a, b)) {
                visits += tris.size();  // the presence test walks every record too
                bool flipped = false;
                for (std::size_t t = 0; t < tris.size() && !flipped; ++t) {
                    if (++visits > visit_limit) return false;
                    if (!tris[t].alive) continue;
                    for (int k = 0; k < 3 && !flipped; ++k) {
                        const auto v = tris[t].v;
                        const std::uint64_t e1 = v[k], e2 = v[(k + 1) % 3], c = v[(k + 2) % 3];
                        if (e1 == a || e1 == b || e2 == a || e2 == b) continue;
                        if (is_constraint(e1, e2)) continue;
                        // Together these two tests demand a proper crossing: a and b on opposite
                        // sides of the edge, and the edge's ends on opposite sides of a-b.
                        if (!opposite(orient2d(pt(e1), pt(e2), pt(a)), orient2d(pt(e1), pt(e2), pt(b)))) continue;
                        if (!opposite(orient2d(pt(a), pt(b), pt(e1)), orient2d(pt(a), pt(b), pt(e2)))) continue;
                        const std::size_t u = tris[t].adj[k];
                        if (!alive(u)) continue;
                        const auto d = apex(u, e1, e2);
                        if (!d) continue;
                        if (orient2d(pt(e1), pt(c), pt(*d)) == 0 || orient2d(pt(e2), pt(c), pt(*d)) == 0) continue;
                        if (!opposite(orient2d(pt(c), pt(*d), pt(e1)), orient2d(pt(c), pt(*d), pt(e2)))) continue;
                        // The edges queued by flip are dropped on purpose: legalizing now could
                        // undo progress toward a-b. The caller legalizes the whole mesh
                        // afterwards, when the constraint itself is protected.
                        Stack scratch;
                        flip(t, u, e1, e2, c, *d, scratch);
                        flipped = true;
                    }
                }
                if (!flipped) return false;
                if (++flips >= kMaxRecoveryFlips) return false;
            }
        }
        return true;
    }

    // Floods from the enclosing triangle's corners, adding one to the depth at each constraint
    // crossed; odd depth is inside. Outside is 0, past the outer ring 1, within a hole 2, and
    // within a ring nested in that hole 3, which is inside again.
    void classify() {
        constexpr std::int64_t kUnset = -1;
        std::vector<std::int64_t> depth(tris.size(), kUnset);
        std::deque<std::size_t> queue;
        auto flood = [&]() {
            while (!queue.empty()) {
                const std::size_t t = queue.front();
                queue.pop_front();
                for (int k = 0; k < 3; ++k) {
                    const std::size_t n = tris[t].adj[k];
                    if (!alive(n) || depth[n] != kUnset) continue;
                    const bool wall = is_constraint(tris[t].v[k], tris[t].v[(k + 1) % 3]);
                    depth[n] = depth[t] + (wall ? 1 : 0);
                    queue.push_back(n);
                }
            }
        };
        for (std::size_t t = 0; t < tris.size(); ++t) {
            if (tris[t].alive && touches_super(t)) {
                depth[t] = 0;
                queue.push_back(t);
            }
        }
        flood();
        // Live triangles the first flood could not reach start new floods at depth 0, as if they
        // were outside.
        for (std::size_t t = 0; t < tris.size(); ++t) {
            if (tris[t].alive && depth[t] == kUnset) {
                depth[t] = 0;
                queue.push_back(t);
                flood();
            }
        }
        std::vector<std::uint8_t> flags(tris.size(), 0);
        for (std::size_t t = 0; t < tris.size(); ++t) flags[t] = depth[t] > 0 && depth[t] % 2 == 1 ? 1 : 0;
        inside = std::move(flags);
    }

    // Finds the triangle holding u by stepping over an edge that has u on its outer side. The move
    // limit guards against going round in circles; on reaching it, or on a missing neighbour, the
    // full search in locate decides.
    std::size_t walk(std::size_t from, const Point2& u) const {
        const std::size_t max_moves = 2 * tris.size() + 15;
        std::size_t t = from;
        for (std::size_t moves = 0; moves <= max_moves; ++moves) {
            const auto& v = tris[t].v;
            int slot = -1;
            if (orient2d(pt(v[0]), pt(v[1]), u) < 0) slot = 0;
            else if (orient2d(pt(v[1]), pt(v[2]), u) < 0) slot = 1;
            else if (orient2d(pt(v[2]), pt(v[0]), u) < 0) slot = 2;
            if (slot < 0) return t;
            const std::size_t n = tris[t].adj[slot];
            if (!alive(n)) break;
            t = n;
        }
        return locate(u);
    }

    // Tells whether u lies inside the circle that has some constraint as its diameter. For a
    // constraint from (0,0) to (2,0) the squared radius is 1: u = (1,0.5) has squared distance
    // 0.25 and encroaches, while u = (1,1) lies on the circle and, thanks to the factor just below
    // one, does not.
    bool encroaches(const Point2& u) const {
        for (const auto& [i, j] : constraints) {
            const Point2& a = pt(i);
            const Point2& b = pt(j);
            const double dx = a.x - b.x, dy = a.y - b.y;
            const double mx = (a.x + b.x) / 2.0 - u.x, my = (a.y + b.y) / 2.0 - u.y;
            if ((dx * dx + dy * dy) * 0.25 * 0.999999999999 > mx * mx + my * my) return true;
        }
        return false;
    }

    // Inserts u as the next Steiner point, ahead of the three super-triangle vertices.
    void insert_steiner(const Point2& u, std::size_t located) {
        const std::size_t old = real;
        points.insert(points.begin() + static_cast<std::ptrdiff_t>(old), u);
        ++real;
        // With real = 10 the corners 10, 11, 12 become 11, 12, 13 and the new point takes 10.
        // Constraints need no shift because their indices are all below the old real.
        for (CdtTriangle& t : tris) {
            for (std::uint64_t& x : t.v) {
                if (x >= old) ++x;
            }
        }
        insert_point(old, located);
    }

    // Inserts circumcentres of thin inside triangles until none is left or the limit is reached.
    // Needs the flags from classify. Each turn either drops a candidate or uses up one insertion,
    // so the loop ends.
    void refine_mesh(std::size_t input_points) {
        min_cos = kMinAngleCosine;
        refine = true;
        bad.clear();
        for (std::size_t t = 0; t < tris.size(); ++t) refresh(t);
        // 4 input points allow 32 insertions, 100 allow 300, and from 6,667 points the cap of
        // 20,000 holds.
        const std::size_t limit = std::min(std::max<std::size_t>(32, 3 * input_points), kMaxSteinerPoints);
        std::size_t inserted = 0;
        while (inserted < limit) {
            if (bad.empty()) return;
            const std::size_t g = *bad.begin();
            if (!tris[g].alive || inside[g] != 1 || touches_super(g) || !is_bad_triangle(g)) {
                bad.erase(g);
                continue;
            }
            const auto& v = tris[g].v;
            const Point2 p0 = pt(v[0]), p1 = pt(v[1]), p2 = pt(v[2]);
            const double bx = p1.x - p0.x, by = p1.y - p0.y, cx = p2.x - p0.x, cy = p2.y - p0.y;
            const double D = 2.0 * (bx * cy - by * cx);
            // D is four times the signed area, so a nearly flat triangle has no usable
            // circumcentre.
            if (std::fabs(D) < 1e-20) {
                bad.erase(g);
                continue;
            }
            const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
            // Circumcentre computed relative to p0. For (0,0), (2,0), (0,2): D = 8, b2 = c2 = 4,
            // giving (1,1).
            const Point2 u{p0.x + (cy * b2 - by * c2) / D, p0.y + (bx * c2 - cx * b2) / D};
            // A centre too close to a constraint is given up, leaving the thin triangle in place;
            // the constraint is not split to make room.
            if (!std::isfinite(u.x) || !std::isfinite(u.y) || encroaches(u)) {
                bad.erase(g);
                continue;
            }
            const std::size_t at = walk(g, u);
            if (at == kNone || inside[at] == 0) {
                bad.erase(g);
                continue;
            }
            insert_steiner(u, at);
            ++inserted;
            if (failed) return;
        }
    }
};

}  // namespace

std::optional<Triangulation2D> cdt_triangulate(std::span<const Point2> outer, std::span<const Ring2> holes) {
    Cdt cdt;
    auto add_ring = [&](std::span<const Point2> ring) {
        // A ring too short to enclose area is left out entirely, so its points take no indices in
        // the result.
        if (ring.size() < 3) return;
        const std::uint64_t s = cdt.points.size();
        const std::uint64_t h = ring.size();
        cdt.points.insert(cdt.points.end(), ring.begin(), ring.end());
        for (std::uint64_t l = 0; l + 1 < h; ++l) cdt.constraints.insert(edge_key(s + l, s + l + 1));
        cdt.constraints.insert(edge_key(s, s + h - 1));
    };
    add_ring(outer);
    for (const Ring2& h : holes) add_ring(h);
    const std::size_t n = cdt.points.size();
    if (n < 3) return std::nullopt;
    double min_x = cdt.points[0].x, max_x = min_x, min_y = cdt.points[0].y, max_y = min_y;
    for (const Point2& p : cdt.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    const double extent = std::max(max_x - min_x, max_y - min_y);
    if (!std::isfinite(extent) || !(extent > 0.0)) return std::nullopt;
    // The enclosing triangle is far larger than the input so that its corners disturb the mesh
    // little. For the unit square d is 32, and the corners are (-31.5,-31.5), (32.5,-31.5) and
    // (0.5,32.5), in counter-clockwise order.
    const double cx = (min_x + max_x) / 2.0, cy = (min_y + max_y) / 2.0, d = 32.0 * extent;
    cdt.points.push_back({cx - d, cy - d});
    cdt.points.push_back({cx + d, cy - d});
    cdt.points.push_back({cx, cy + d});
    cdt.real = n;
    cdt.add_triangle(n, n + 1, n + 2, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::size_t s = cdt.locate(cdt.points[i]);
        if (s != kNone) cdt.insert_point(i, s);
    }
    if (cdt.failed) return std::nullopt;
    if (!cdt.recover_constraints()) return std::nullopt;
    // Recovery flipped edges without regard to the Delaunay rule, so every edge of every live
    // triangle is tested once more before classification.
    Stack all;
    for (std::size_t t = 0; t < cdt.tris.size(); ++t) {
        if (!cdt.tris[t].alive) continue;
        all.emplace_back(t, 0);
        all.emplace_back(t, 1);
        all.emplace_back(t, 2);
    }
    cdt.legalize(std::move(all));
    if (cdt.failed) return std::nullopt;
    cdt.classify();
    cdt.refine_mesh(n);
    if (cdt.failed) return std::nullopt;
    // Refinement added triangles and may have split constraints, so the flags are rebuilt from the
    // final mesh.
    cdt.classify();
    Triangulation2D out;
    for (std::size_t t = 0; t < cdt.tris.size(); ++t) {
        const CdtTriangle& tri = cdt.tris[t];
        if (!tri.alive || cdt.inside[t] != 1 || cdt.touches_super(t)) continue;
        const auto& v = tri.v;
        if (orient2d(cdt.pt(v[0]), cdt.pt(v[1]), cdt.pt(v[2])) >= 0) {
            out.indices.insert(out.indices.end(), {v[0], v[1], v[2]});
        } else {
            out.indices.insert(out.indices.end(), {v[0], v[2], v[1]});
        }
    }
    if (out.indices.empty()) return std::nullopt;
    // Drops the three enclosing corners at the end. Indices need no remapping: ring points come
    // first in input order, then the Steiner points.
    out.points.assign(cdt.points.begin(), cdt.points.begin() + static_cast<std::ptrdiff_t>(cdt.real));
    return out;
}

}  // namespace brisel::geometry
