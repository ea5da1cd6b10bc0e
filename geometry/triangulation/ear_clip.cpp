#include "geometry/triangulation/ear_clip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/kernel/robust.h"
#include "geometry/profiles/profile2d.h"

namespace brisel::geometry {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Node {
    std::uint64_t vertex = 0;  // vertex number in the caller's array
    Point2 p;
    std::size_t prev = kNone;
    std::size_t next = kNone;
};

class EarClipper {
public:
    explicit EarClipper(std::span<const double> coords) : coords_(coords) {}

    // Links vertices [begin, end) as a ring turning the wanted way; returns a node of it, or
    // none when the ring has fewer than 3 points or no area.
    std::size_t link_ring(std::size_t begin, std::size_t end, bool counter_clockwise) {
        if (end < begin + 3) return kNone;
        double area2 = 0.0;
        for (std::size_t i = begin, j = end - 1; i < end; j = i++) {
            area2 += (coords_[2 * j] - coords_[2 * i]) * (coords_[2 * i + 1] + coords_[2 * j + 1]);
        }
        if (area2 == 0.0 || !std::isfinite(area2)) return kNone;
        const bool is_ccw = area2 > 0.0;
        std::size_t first = kNone, last = kNone;
        auto append = [&](std::size_t v) {
            Node n;
            n.vertex = v;
            n.p = {coords_[2 * v], coords_[2 * v + 1]};
            const std::size_t id = nodes_.size();
            nodes_.push_back(n);
            if (last == kNone) {
                first = id;
            } else {
                nodes_[last].next = id;
                nodes_[id].prev = last;
            }
            last = id;
        };
        if (is_ccw == counter_clockwise) {
            for (std::size_t v = begin; v < end; ++v) append(v);
        } else {
            for (std::size_t v = end; v-- > begin;) append(v);
        }
        nodes_[last].next = first;
        nodes_[first].prev = last;
        return first;
    }

    // Cuts a clockwise hole into the polygon through a bridge to a visible polygon vertex.
    void bridge_hole(std::size_t outer, std::size_t hole) {
        const std::size_t m = rightmost(hole);
        const std::size_t p = find_bridge(nodes_[m].p, outer);
        if (p == kNone) return;  // nothing to the right: the hole is not inside, leave it out
        split(p, m);
    }

    std::size_t rightmost(std::size_t start) const {
        std::size_t best = start;
        std::size_t n = nodes_[start].next;
        while (n != start) {
            const Point2& a = nodes_[n].p;
            const Point2& b = nodes_[best].p;
            if (a.x > b.x || (a.x == b.x && a.y < b.y)) best = n;
            n = nodes_[n].next;
        }
        return best;
    }

    void clip(std::size_t start, std::vector<std::uint64_t>& out) {
        std::size_t ear = start;
        std::size_t stop = ear;
        while (nodes_[ear].prev != nodes_[ear].next) {
            const std::size_t prev = nodes_[ear].prev, next = nodes_[ear].next;
            if (is_ear(ear)) {
                emit(prev, ear, next, out);
                remove(ear);
                ear = next;
                stop = next;
                continue;
            }
            ear = next;
            if (ear != stop) continue;
            // A whole round without an ear: the rest is degenerate (touching, collinear or
            // self-overlapping). Each step below removes one vertex, so the loop ends.
            ear = relax(ear, out);
            stop = ear;
        }
    }

private:
    bool same(std::size_t a, std::size_t b) const { return nodes_[a].p == nodes_[b].p; }

    // Inside or on the closed triangle a, b, c (counter-clockwise).
    static bool in_triangle(const Point2& a, const Point2& b, const Point2& c, const Point2& p) {
        return orient2d(a, b, p) >= 0 && orient2d(b, c, p) >= 0 && orient2d(c, a, p) >= 0;
    }

    bool is_ear(std::size_t ear) const {
        const std::size_t a = nodes_[ear].prev, c = nodes_[ear].next;
        const Point2 &pa = nodes_[a].p, &pb = nodes_[ear].p, &pc = nodes_[c].p;
        if (orient2d(pa, pb, pc) <= 0) return false;
        const double min_x = std::fmin(pa.x, std::fmin(pb.x, pc.x)), max_x = std::fmax(pa.x, std::fmax(pb.x, pc.x));
        const double min_y = std::fmin(pa.y, std::fmin(pb.y, pc.y)), max_y = std::fmax(pa.y, std::fmax(pb.y, pc.y));
        for (std::size_t n = nodes_[c].next; n != a; n = nodes_[n].next) {
            const Point2& q = nodes_[n].p;
            if (q.x < min_x || q.x > max_x || q.y < min_y || q.y > max_y) continue;  // cheap reject
            if (q == pa || q == pb || q == pc) continue;
            if (in_triangle(pa, pb, pc, q)) return false;
        }
        return true;
    }

    std::size_t relax(std::size_t at, std::vector<std::uint64_t>& out) {
        std::size_t n = at;
        do {  // a flat or doubled-back vertex carries no area
            if (orient2d(nodes_[nodes_[n].prev].p, nodes_[n].p, nodes_[nodes_[n].next].p) == 0) {
                const std::size_t next = nodes_[n].next;
                remove(n);
                return next;
            }
            n = nodes_[n].next;
        } while (n != at);
        n = at;
        do {  // any convex corner, even with something in it
            const std::size_t prev = nodes_[n].prev, next = nodes_[n].next;
            if (orient2d(nodes_[prev].p, nodes_[n].p, nodes_[next].p) > 0) {
                emit(prev, n, next, out);
                remove(n);
                return next;
            }
            n = nodes_[n].next;
        } while (n != at);
        const std::size_t next = nodes_[at].next;  // only reflex corners left: nothing to fill
        remove(at);
        return next;
    }

    void emit(std::size_t a, std::size_t b, std::size_t c, std::vector<std::uint64_t>& out) const {
        out.push_back(nodes_[a].vertex);
        out.push_back(nodes_[b].vertex);
        out.push_back(nodes_[c].vertex);
    }

    void remove(std::size_t n) {
        nodes_[nodes_[n].prev].next = nodes_[n].next;
        nodes_[nodes_[n].next].prev = nodes_[n].prev;
        nodes_[n].prev = nodes_[n].next = n;
    }

    // Whether the direction towards p leaves vertex n into the polygon's interior.
    bool locally_inside(std::size_t n, const Point2& p) const {
        const Point2& a = nodes_[nodes_[n].prev].p;
        const Point2& b = nodes_[n].p;
        const Point2& c = nodes_[nodes_[n].next].p;
        if (orient2d(a, b, c) >= 0) return orient2d(a, b, p) >= 0 && orient2d(b, c, p) >= 0;
        return orient2d(a, b, p) >= 0 || orient2d(b, c, p) >= 0;
    }

    // The polygon vertex that the hole point m connects to: cast a ray towards +x, take the
    // nearest edge it meets, then the vertex in the wedge between m, the hit and that edge's
    // far end with the smallest angle to the ray.
    std::size_t find_bridge(const Point2& m, std::size_t outer) const {
        double best_x = std::numeric_limits<double>::infinity();
        std::size_t hit = kNone;
        std::size_t n = outer;
        do {
            const std::size_t nx = nodes_[n].next;
            const Point2& a = nodes_[n].p;
            const Point2& b = nodes_[nx].p;
            if (a.y <= m.y && m.y <= b.y && a.y != b.y) {
                const double x = a.x + (m.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x >= m.x && x < best_x) {
                    best_x = x;
                    if (a.y == m.y) hit = n;
                    else if (b.y == m.y) hit = nx;
                    else hit = a.x >= b.x ? n : nx;
                }
            }
            n = nx;
        } while (n != outer);
        if (hit == kNone) return kNone;
        const Point2 i{best_x, m.y};
        const Point2& far = nodes_[hit].p;
        // Wedge triangle m, i, far (or its mirror when far lies below the ray).
        const bool above = far.y >= m.y;
        std::size_t best = kNone;
        double best_tan = std::numeric_limits<double>::infinity();
        double best_dist = std::numeric_limits<double>::infinity();
        n = outer;
        do {
            const Point2& q = nodes_[n].p;
            bool candidate = n == hit || q == far;
            if (!candidate && q.x >= m.x && !(q == m)) {
                candidate = above ? in_triangle(m, i, far, q) : in_triangle(m, far, i, q);
            }
            if (candidate && q.x > m.x && locally_inside(n, m)) {
                const double t = std::fabs(q.y - m.y) / (q.x - m.x);
                const double d = (q.x - m.x) * (q.x - m.x) + (q.y - m.y) * (q.y - m.y);
                if (t < best_tan || (t == best_tan && d < best_dist)) {
                    best = n;
                    best_tan = t;
                    best_dist = d;
                }
            }
            n = nodes_[n].next;
        } while (n != outer);
        if (best == kNone && far.x > m.x) best = hit;
        return best;
    }

    // Joins polygon vertex a to hole vertex b with a two-way bridge (both ends duplicated).
    void split(std::size_t a, std::size_t b) {
        const std::size_t a2 = nodes_.size();
        nodes_.push_back(nodes_[a]);
        const std::size_t b2 = nodes_.size();
        nodes_.push_back(nodes_[b]);
        const std::size_t an = nodes_[a].next, bp = nodes_[b].prev;
        nodes_[a].next = b;
        nodes_[b].prev = a;
        nodes_[a2].next = an;
        nodes_[an].prev = a2;
        nodes_[b2].next = a2;
        nodes_[a2].prev = b2;
        nodes_[bp].next = b2;
        nodes_[b2].prev = bp;
    }

    std::span<const double> coords_;
    std::vector<Node> nodes_;

public:
    const Point2& point(std::size_t n) const { return nodes_[n].p; }
};

}  // namespace

tl::expected<std::vector<std::uint64_t>, std::string> ear_clip(std::span<const double> coords,
                                                               std::span<const std::size_t> hole_starts) {
    std::vector<std::uint64_t> out;
    const std::size_t n = coords.size() / 2;
    if (n < 3) return out;
    EarClipper clipper(coords);
    const std::size_t outer_end = hole_starts.empty() ? n : std::min(hole_starts.front(), n);
    const std::size_t outer = clipper.link_ring(0, outer_end, true);
    if (outer == kNone) return out;
    struct Hole {
        std::size_t node;
        double x;
        std::size_t order;
    };
    std::vector<Hole> holes;
    for (std::size_t h = 0; h < hole_starts.size(); ++h) {
        const std::size_t begin = std::min(hole_starts[h], n);
        const std::size_t end = h + 1 < hole_starts.size() ? std::min(hole_starts[h + 1], n) : n;
        if (end <= begin) continue;
        const std::size_t node = clipper.link_ring(begin, end, false);
        if (node == kNone) continue;
        const std::size_t right = clipper.rightmost(node);
        holes.push_back({right, clipper.point(right).x, h});
    }
    // Right to left, so each hole bridges to the polygon including the holes already cut in.
    std::stable_sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) { return a.x > b.x; });
    for (const Hole& h : holes) clipper.bridge_hole(outer, h.node);
    out.reserve(3 * (n + 2 * holes.size()));
    clipper.clip(outer, out);
    return out;
}

}  // namespace brisel::geometry
