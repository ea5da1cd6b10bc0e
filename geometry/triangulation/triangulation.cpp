/*
 * Turns polygon rings into index triples, mostly through ear_clip, with direct answers for small
 * single rings and a constrained triangulation tried first in the robust variant. The ring and
 * profile entry points flatten their points into one x, y list, outer ring first, and note where
 * each hole starts. triangulate_flat then drops repeated points, sorts hole rings into cut, filled
 * or ignored, and maps packed indices back to input numbers. Indices only make sense against that
 * point order, so flattening and point output must change together. polygon_normal stands apart
 * and works on 3D rings.
 */
#include "geometry/triangulation/triangulation.h"

#include <cmath>

#include "geometry/cdt/cdt.h"
#include "geometry/kernel/robust.h"
#include "geometry/triangulation/ear_clip.h"

namespace brisel::geometry {

namespace {

// The two arrays move in step: one entry in vertices for each pair in coords. Indices into the
// cleaned ring mean nothing to the caller until they are looked up in vertices.
struct CleanRing {
    std::vector<double> coords;           // kept x, y pairs
    std::vector<std::uint64_t> vertices;  // input vertex number of each kept point
    std::size_t size() const { return vertices.size(); }
    Point2 at(std::size_t i) const { return {coords[2 * i], coords[2 * i + 1]}; }
};

struct Box {
    double min_x, min_y, max_x, max_y;
};

// Needs at least one point, since the box grows from point 0; triangulate_flat skips rings under 3
// points before calling it.
Box box_of(const CleanRing& r) {
    Box b{r.coords[0], r.coords[1], r.coords[0], r.coords[1]};
    for (std::size_t i = 1; i < r.size(); ++i) {
        b.min_x = std::fmin(b.min_x, r.coords[2 * i]);
        b.max_x = std::fmax(b.max_x, r.coords[2 * i]);
        b.min_y = std::fmin(b.min_y, r.coords[2 * i + 1]);
        b.max_y = std::fmax(b.max_y, r.coords[2 * i + 1]);
    }
    return b;
}

// The comparisons are strict, so boxes that merely share an edge or corner are not disjoint and
// their ring goes on to the vertex test instead of being filled.
bool disjoint(const Box& h, const Box& o) {
    return h.max_x < o.min_x || h.min_x > o.max_x || h.max_y < o.min_y || h.min_y > o.max_y;
}

// Crossing-number rule, odd count inside.
bool inside_ring(const CleanRing& ring, double x, double y) {
    bool inside = false;
    const std::size_t n = ring.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = ring.coords[2 * i], yi = ring.coords[2 * i + 1];
        const double xj = ring.coords[2 * j], yj = ring.coords[2 * j + 1];
        // The half-open test counts a vertex on the ray's height once and skips horizontal edges,
        // which also keeps yj - yi from being zero. In the square (0,0) (4,0) (4,4) (0,4), the
        // point (1,0) on the bottom edge counts as inside, while (1,4) on the top edge does not.
        if ((yi > y) != (yj > y) && x < xi + (y - yi) * (xj - xi) / (yj - yi)) inside = !inside;
    }
    return inside;
}

// Compares each point exactly with the last one kept, so a run of equal points leaves its first. A
// square given as vertices 0 to 4, with 4 repeating 0, keeps vertices 0, 1, 2, 3.
CleanRing clean_ring(std::span<const double> coords, std::size_t begin, std::size_t end) {
    CleanRing r;
    for (std::size_t v = begin; v < end; ++v) {
        const double x = coords[2 * v], y = coords[2 * v + 1];
        const std::size_t k = r.size();
        if (k > 0 && r.coords[2 * k - 2] == x && r.coords[2 * k - 1] == y) continue;
        r.coords.push_back(x);
        r.coords.push_back(y);
        r.vertices.push_back(v);
    }
    const std::size_t k = r.size();
    // One removal is enough: the loop left no equal neighbours, so the point before the closing
    // one differs from the first. The k > 1 guard stops a single point from being matched with
    // itself.
    if (k > 1 && r.coords[0] == r.coords[2 * k - 2] && r.coords[1] == r.coords[2 * k - 1]) {
        r.coords.resize(2 * k - 2);
        r.vertices.pop_back();
    }
    return r;
}

// The last line also catches a ring closed by repeating its first point. A lone point compares
// equal to itself and gives true, and n = 0 must leave early because 2 * n - 2 would wrap.
bool has_consecutive_duplicate(std::span<const double> coords, std::size_t n) {
    if (n == 0) return false;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (coords[2 * k] == coords[2 * k + 2] && coords[2 * k + 1] == coords[2 * k + 3]) return true;
    }
    return coords[0] == coords[2 * n - 2] && coords[1] == coords[2 * n - 1];
}

GeometryError triangulation_error(std::string text) { return GeometryError::triangulation(std::move(text)); }

void append_ring(std::vector<double>& flat, std::span<const Point2> ring) {
    for (const Point2& p : ring) {
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
}

// The holes that can bound an area (more than 2 points), in input order.
std::vector<const Ring2*> collect_valid_holes(std::span<const Ring2> holes) {
    std::vector<const Ring2*> out;
    for (const Ring2& h : holes) {
        if (h.size() > 2) out.push_back(&h);
    }
    return out;
}

}  // namespace

FlatTriangulation triangulate_flat(std::span<const double> coords, std::span<const std::size_t> hole_starts,
                                   std::size_t dimension) {
    if (dimension == 0) dimension = 2;
    const std::size_t n = std::min(coords.size() / dimension, coords.size() / 2);
    // Runs before the exact comparisons, box tests and crossing tests below, which give no
    // meaningful answer for NaN.
    for (double c : coords) {
        if (!std::isfinite(c)) return tl::unexpected(std::string(kNonFiniteRingMessage));
    }
    // With a single ring and nothing to drop, packed and input numbering coincide, so the result
    // needs no mapping back.
    if (hole_starts.empty() && !has_consecutive_duplicate(coords, n)) {
        return ear_clip(coords.first(2 * n), {});
    }
    // Cut the rings at the hole starts and clean each.
    std::vector<CleanRing> rings;
    std::size_t begin = 0;
    for (std::size_t h = 0; h <= hole_starts.size(); ++h) {
        std::size_t end = h < hole_starts.size() ? hole_starts[h] : n;
        // Clamping keeps the rings in order and within n. With starts 4, 3 and n = 8 the rings are
        // [0, 4), the empty [4, 4) and [4, 8).
        end = std::min(std::max(end, begin), n);
        rings.push_back(clean_ring(coords, begin, end));
        begin = end;
    }
    const CleanRing& outer = rings.front();
    if (outer.size() < 3) return std::vector<std::uint64_t>{};
    const Box outer_box = box_of(outer);
    // These pointers refer to elements of rings, which must not grow from here on.
    std::vector<const CleanRing*> real_holes, pieces;
    for (std::size_t h = 1; h < rings.size(); ++h) {
        const CleanRing& ring = rings[h];
        if (ring.size() < 3) continue;
        if (disjoint(box_of(ring), outer_box)) {
            pieces.push_back(&ring);
            continue;
        }
        // One vertex inside the outer ring is enough to make this a hole. A ring whose box meets
        // the outer box but has no vertex inside is neither cut nor filled.
        for (std::size_t i = 0; i < ring.size(); ++i) {
            if (inside_ring(outer, ring.coords[2 * i], ring.coords[2 * i + 1])) {
                real_holes.push_back(&ring);
                break;
            }
        }
    }
    std::vector<double> main_coords = outer.coords;
    std::vector<std::uint64_t> main_vertices = outer.vertices;
    std::vector<std::size_t> starts;
    for (const CleanRing* hole : real_holes) {
        // The start is counted in kept points, not input vertices. If the outer ring lost its
        // closing point 4 and the hole began at input vertex 5, the hole starts at 4 here and
        // main_vertices[4] is 5.
        starts.push_back(main_vertices.size());
        main_coords.insert(main_coords.end(), hole->coords.begin(), hole->coords.end());
        main_vertices.insert(main_vertices.end(), hole->vertices.begin(), hole->vertices.end());
    }
    auto main = ear_clip(main_coords, starts);
    if (!main) return main;
    std::vector<std::uint64_t> out;
    out.reserve(main->size());
    for (std::uint64_t i : *main) out.push_back(main_vertices[i]);
    for (const CleanRing* piece : pieces) {
        auto tri = ear_clip(piece->coords, {});
        if (!tri) return tri;
        for (std::uint64_t i : *tri) out.push_back(piece->vertices[i]);
    }
    return out;
}

GeometryResult<std::vector<std::uint64_t>> triangulate_polygon(std::span<const Point2> ring) {
    const std::size_t n = ring.size();
    if (n == 4) {
        // Split along the diagonal that stays inside: the one through the reflex corner, if any.
        double area2 = 0.0;
        for (std::size_t i = 0, j = 3; i < 4; j = i++) area2 += ring[j].x * ring[i].y - ring[i].x * ring[j].y;
        // Gives the ring's turning direction, so that a corner turning the other way is reflex for
        // either orientation. A quad with zero area has no reflex corner and is split along 0-2.
        const int sense = area2 > 0.0 ? 1 : (area2 < 0.0 ? -1 : 0);
        auto reflex = [&](std::size_t k) {
            return sense != 0 && orient2d(ring[(k + 3) % 4], ring[k], ring[(k + 1) % 4]) == -sense;
        };
        // For (4,0) (1,1) (0,4) (0,0) the corner 1 is reflex, so the cut runs 1-3; a cut 0-2 would
        // leave the polygon. Both index lists follow the ring's cyclic order and so keep its
        // orientation.
        if (reflex(1) || reflex(3)) return std::vector<std::uint64_t>{1, 2, 3, 1, 3, 0};
        return std::vector<std::uint64_t>{0, 1, 2, 0, 2, 3};
    }
    if (n == 3) return std::vector<std::uint64_t>{0, 1, 2};
    if (n >= 5 && n <= 8) {
        int first_sign = 0;
        bool convex = true;
        for (std::size_t i = 0; i < n && convex; ++i) {
            const Point2& a = ring[i];
            const Point2& b = ring[(i + 1) % n];
            const Point2& c = ring[(i + 2) % n];
            const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
            // Nearly straight corners have no reliable sign and do not vote. If every corner is
            // this flat, convex stays true and the fan is still returned.
            if (std::fabs(cross) <= 1e-10) continue;
            const int s = cross > 0.0 ? 1 : -1;
            if (first_sign == 0) first_sign = s;
            else if (s != first_sign) convex = false;
        }
        if (convex) {
            std::vector<std::uint64_t> fan;
            fan.reserve(3 * (n - 2));
            // The fan from vertex 0 has n - 2 triangles; five points give 0 1 2, 0 2 3 and 0 3 4.
            for (std::uint64_t k = 1; k + 1 < n; ++k) {
                fan.push_back(0);
                fan.push_back(k);
                fan.push_back(k + 1);
            }
            return fan;
        }
    }
    std::vector<double> flat;
    flat.reserve(2 * n);
    append_ring(flat, ring);
    auto r = triangulate_flat(flat, {}, 2);
    if (!r) return tl::unexpected(triangulation_error(r.error()));
    return std::move(*r);
}

GeometryResult<std::vector<std::uint64_t>> triangulate_polygon_with_holes(std::span<const Point2> outer,
                                                                          std::span<const Ring2> holes) {
    if (outer.size() < 3) return tl::unexpected(triangulation_error("Need at least 3 points in outer boundary"));
    // Skipped holes take no numbers. With 4 outer points and holes of 2 and 3 points, the second
    // hole's points are numbered 4, 5 and 6.
    const auto valid = collect_valid_holes(holes);
    if (valid.empty()) return triangulate_polygon(outer);
    std::vector<double> flat;
    std::vector<std::size_t> starts;
    append_ring(flat, outer);
    for (const Ring2* h : valid) {
        starts.push_back(flat.size() / 2);
        append_ring(flat, *h);
    }
    auto r = triangulate_flat(flat, starts, 2);
    if (!r) return tl::unexpected(triangulation_error(r.error()));
    return std::move(*r);
}

GeometryResult<Triangulation2D> triangulate_polygon_robust(std::span<const Point2> outer,
                                                           std::span<const Ring2> holes) {
    if (outer.size() < 3) return tl::unexpected(triangulation_error("Need at least 3 points in outer boundary"));
    std::vector<Ring2> kept;
    for (const Ring2* h : collect_valid_holes(holes)) kept.push_back(*h);
    if (auto cdt = cdt_triangulate(outer, kept)) return std::move(*cdt);
    Triangulation2D result;
    result.points.assign(outer.begin(), outer.end());
    for (const Ring2& h : kept) result.points.insert(result.points.end(), h.begin(), h.end());
    // kept is already filtered, so filtering it again changes nothing and the indices line up with
    // the points assembled above.
    auto indices = kept.empty() ? triangulate_polygon(outer) : triangulate_polygon_with_holes(outer, kept);
    if (!indices) return tl::unexpected(indices.error());
    result.indices = std::move(*indices);
    return result;
}

GeometryResult<Triangulation2D> triangulate_profile(const Profile2D& profile) {
    if (profile.outer.size() < 3)
        return tl::unexpected(GeometryError::profile("Profile must have at least 3 vertices"));
    std::vector<double> flat;
    std::vector<std::size_t> starts;
    append_ring(flat, profile.outer);
    // Small holes are appended too, so later points keep their place; triangulate_flat ignores
    // such rings but still counts their vertices.
    for (const Ring2& h : profile.holes) {
        starts.push_back(flat.size() / 2);
        append_ring(flat, h);
    }
    auto r = triangulate_flat(flat, starts, 2);
    if (!r) return tl::unexpected(triangulation_error(r.error()));
    Triangulation2D t;
    t.points.reserve(flat.size() / 2);
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) t.points.push_back({flat[i], flat[i + 1]});
    t.indices = std::move(*r);
    return t;
}

std::array<double, 3> polygon_normal(std::span<const std::array<double, 3>> p) {
    using V = std::array<double, 3>;
    auto sub3 = [](const V& a, const V& b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    auto cross3 = [](const V& a, const V& b) {
        return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto unit = [](const V& v, V& out) {
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Written as a negated comparison so that a NaN length is refused as well.
        if (!(len > 1e-10)) return false;
        out = {v[0] / len, v[1] / len, v[2] / len};
        return true;
    };
    const V up{0.0, 0.0, 1.0};
    const std::size_t n = p.size();
    if (n < 3) return up;
    V out;
    if (n <= 4) {
        if (unit(cross3(sub3(p[1], p[0]), sub3(p[2], p[0])), out)) return out;
        // If the first three points are collinear or coincide, the other half of the quad, 0 2 3,
        // may still give a direction.
        if (n == 4 && unit(cross3(sub3(p[2], p[0]), sub3(p[3], p[0])), out)) return out;
        return up;
    }
    // Newell's method: each component sums to twice the ring's signed area projected along that
    // axis, so collinear corners do no harm. The ring (0,0) (1,0) (1,1) (0.5,1) (0,1) at z = 0
    // gives (0, 0, 2), which becomes (0, 0, 1).
    V sum{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        const V& a = p[i];
        const V& b = p[(i + 1) % n];
        sum[0] += (a[1] - b[1]) * (a[2] + b[2]);
        sum[1] += (a[2] - b[2]) * (a[0] + b[0]);
        sum[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return unit(sum, out) ? out : up;
}

}  // namespace brisel::geometry
