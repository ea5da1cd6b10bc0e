/*
 * Simplifies closed 2D contours, emits triangles that pass an edge-length test, and measures
 * defects in a finished mesh. A contour goes through the close-vertex pass, then the collinear
 * pass, and is dropped if too few points or too little area remains. Triangle emission and the two
 * mesh counters work separately from that path. Nothing is shared between calls except the mesh or
 * weld map the caller passes in.
 */
#include "geometry/csg/ring_cleaning.h"

#include <bit>
#include <cmath>

#include "core/util/float_cast.h"

namespace brisel::geometry::csg {

namespace {

double squared_distance(const Point2& a, const Point2& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Shoelace sum; the term after the loop joins the last point to the first, so the ring need not
// repeat its start. The absolute value makes winding irrelevant.
double ring_area(const Ring2& r) {
    double s = 0.0;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) s += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
    if (!r.empty()) s += r.back().x * r.front().y - r.front().x * r.back().y;
    return std::fabs(0.5 * s);
}

// Does no bounds check, so callers must compare the indices with the vertex count first. Widening
// to size_t keeps 3 * index from wrapping at 32 bits.
float edge_length_f32(std::span<const float> p, std::uint32_t a, std::uint32_t b) {
    const float dx = p[3 * std::size_t{a}] - p[3 * std::size_t{b}];
    const float dy = p[3 * std::size_t{a} + 1] - p[3 * std::size_t{b} + 1];
    const float dz = p[3 * std::size_t{a} + 2] - p[3 * std::size_t{b} + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// Reads the exponent field directly and masks off the sign: 10.0 gives 3 and 0.75 gives -1. Zero
// gives -1023; infinity and NaN give 1024.
int binary_exponent(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return static_cast<int>((bits >> 52) & 0x7FF) - 1023;
}

Ring2 remove_close_vertices(const Ring2& ring) {
    if (ring.size() <= 3) return ring;
    double min_x = ring[0].x, max_x = ring[0].x, min_y = ring[0].y, max_y = ring[0].y;
    for (const Point2& p : ring) {
        min_x = std::fmin(min_x, p.x);
        max_x = std::fmax(max_x, p.x);
        min_y = std::fmin(min_y, p.y);
        max_y = std::fmax(max_y, p.y);
    }
    const double extent = std::fmax(max_x - min_x, max_y - min_y);
    if (!(extent > 0.0) || !std::isfinite(extent)) return ring;
    // An extent of 0.75 gives 2^-14; from an extent of 2 upwards the cap of 2^-12 applies.
    const double tol = std::fmin(std::ldexp(1.0, binary_exponent(extent) - 13), 0x1p-12);
    const double t2 = tol * tol;
    Ring2 kept;
    kept.reserve(ring.size());
    kept.push_back(ring[0]);
    for (std::size_t i = 1; i < ring.size(); ++i) {
        // Measuring from the last kept point, not the previous input point, lets a run of tiny
        // steps add up until one is kept.
        if (!(t2 > squared_distance(ring[i], kept.back()))) kept.push_back(ring[i]);
    }
    // The loop never compares the last point with the first, although they are neighbours in the
    // closed ring.
    if (kept.size() > 1 && squared_distance(kept.back(), kept.front()) < t2) kept.pop_back();
    // If fewer than three points survive, the input comes back unchanged.
    return kept.size() > 2 ? kept : ring;
}

Ring2 collect_live_points(const Ring2& ring, std::span<const std::uint8_t> live) {
    Ring2 out;
    for (std::size_t i = 0; i < ring.size() && i < live.size(); ++i) {
        if (live[i] != 0) out.push_back(ring[i]);
    }
    return out;
}

Ring2 remove_collinear_vertices(const Ring2& ring) {
    const std::size_t n = ring.size();
    if (n <= 3) return ring;
    // Live points form a doubly linked cycle, so the nearest live neighbours are one step away.
    std::vector<std::uint8_t> live(n, 1);
    std::vector<std::size_t> prev(n), next(n);
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    // Removing a point changes the angles at its neighbours, so passes repeat until one removes
    // nothing.
    bool removed = true;
    while (removed) {
        removed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!live[i]) continue;
            const std::size_t a = prev[i];
            const std::size_t b = next[i];
            // Stops at two live points, so a fully collinear ring of four or more shrinks to two
            // and clean_ring rejects it.
            if (a == i || a == b) continue;
            const double d1x = ring[i].x - ring[a].x, d1y = ring[i].y - ring[a].y;
            const double d2x = ring[b].x - ring[i].x, d2y = ring[b].y - ring[i].y;
            const double h = std::sqrt(d2x * d2x + d2y * d2y) * std::sqrt(d1x * d1x + d1y * d1y);
            const double c = d1x * d2y - d1y * d2x;
            // |c| / h is the sine of the turn angle, so spikes that fold straight back go too.
            // Steps (1, 0) and (1, 0.00005) give about 0.00005, and the point is removed. The test
            // on h comes first to avoid dividing by zero at repeated points.
            if (h < 1e-18 || std::fabs(c) / h < 1e-4) {
                live[i] = 0;
                next[a] = b;
                prev[b] = a;
                removed = true;
            }
        }
    }
    return collect_live_points(ring, live);
}

std::optional<Ring2> clean_ring(const Ring2& ring, double min_area) {
    // Close points go first because very short edges have unreliable directions, which would
    // distort the collinearity test.
    Ring2 r = remove_collinear_vertices(remove_close_vertices(ring));
    if (r.size() < 3) return std::nullopt;
    if (min_area > ring_area(r)) return std::nullopt;
    return r;
}

// Skips the contour at index 0. Rejected rings leave no gap, so output positions need not match
// input positions.
std::vector<Ring2> collect_clean_rings(std::span<const Ring2> contours, double min_area) {
    std::vector<Ring2> out;
    for (std::size_t i = 1; i < contours.size(); ++i) {
        if (auto r = clean_ring(contours[i], min_area)) out.push_back(std::move(*r));
    }
    return out;
}

bool passes_precision_test(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double e0 = length(sub(a, b));
    const double e1 = length(sub(b, c));
    const double e2 = length(sub(c, a));
    // A NaN corner leaves one edge measurable; the triangle must still not be emitted.
    if (std::isnan(e0) || std::isnan(e1) || std::isnan(e2)) return false;
    const double longest = std::fmax(std::fmax(e0, e1), e2);
    if (!(longest > 0.0) || !std::isfinite(longest)) return false;
    const double shortest = std::fmin(std::fmin(e0, e1), e2);
    // The limit scales with the longest edge: for 10 it is 2^-10, about 0.00098. Only lengths
    // count, not area or angles.
    return !(shortest < std::ldexp(1.0, binary_exponent(longest) - 13));
}

void emit_checked_triangle(Mesh& mesh, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& normal) {
    if (!passes_precision_test(a, b, c)) return;
    // Must be read before the pushes, since it is the index the first new vertex will get.
    // Triangles share no vertices here.
    const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
    push_vertex(mesh, a, normal);
    push_vertex(mesh, b, normal);
    push_vertex(mesh, c, normal);
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
}

std::uint64_t count_sliver_triangles(const Mesh& mesh) {
    const std::size_t nv = mesh.vertex_count();
    std::uint64_t count = 0;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const float e0 = edge_length_f32(mesh.positions, i0, i1);
        const float e1 = edge_length_f32(mesh.positions, i1, i2);
        const float e2 = edge_length_f32(mesh.positions, i2, i0);
        const float longest = std::fmax(std::fmax(e0, e1), e2);
        const float shortest = std::fmin(std::fmin(e0, e1), e2);
        // Edges of 1, 1 and 0.01 have a ratio of 100 and count. The lower bound skips collapsed
        // triangles and prevents division by zero.
        if (shortest > 1e-6f && longest / shortest > 50.0f) ++count;
    }
    return count;
}

// Vertices whose coordinates round to the same multiples of 0.001 share an id: 1.0004 becomes 1000
// and 1.0006 becomes 1001. Ids are dense and follow first appearance, provided the map is filled
// only here.
std::uint32_t weld_vertex_id(std::span<const float> positions, WeldMap& map, std::uint32_t v) {
    std::array<std::int64_t, 3> key{};
    for (std::size_t a = 0; a < 3; ++a) {
        const double c = static_cast<double>(positions[3 * std::size_t{v} + a]);
        key[a] = core::saturating_cast<std::int64_t>(std::round(1000.0 * c));
    }
    const auto next_id = static_cast<std::uint32_t>(map.size());
    return map.try_emplace(key, next_id).first->second;
}

std::uint64_t count_open_edges(const Mesh& mesh) {
    if (mesh.positions.size() < 9 || mesh.indices.size() < 3) return 0;
    const std::size_t nv = mesh.vertex_count();
    WeldMap weld;
    std::unordered_map<std::uint64_t, std::int32_t> balance;
    // Adds 1 for one direction and subtracts 1 for the other, so an edge used once each way by two
    // triangles sums to zero. This needs the key to be the same for both directions.
    auto add_edge = [&](std::uint32_t a, std::uint32_t b) { balance[undirected_edge_key(a, b)] += a < b ? 1 : -1; };
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const std::uint32_t a = weld_vertex_id(mesh.positions, weld, i0);
        const std::uint32_t b = weld_vertex_id(mesh.positions, weld, i1);
        const std::uint32_t c = weld_vertex_id(mesh.positions, weld, i2);
        add_edge(a, b);
        add_edge(b, c);
        add_edge(c, a);
    }
    std::uint64_t open = 0;
    for (const auto& [edge, bal] : balance) open += bal != 0 ? 1 : 0;
    return open;
}

}  // namespace brisel::geometry::csg
