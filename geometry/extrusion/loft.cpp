/*
 * Builds the solid between a bottom outline at z = 0 and a top outline at z = depth. loft_profiles
 * checks the depth, has loft_outline mesh the main outlines and then the members of equal
 * position, and transforms the merged mesh at the end. loft_outline first brings each pair of
 * rings to one winding and one point count, since the walls join points purely by index. Caps and
 * walls are then made from those same matched rings, so their edges coincide.
 */
#include "geometry/extrusion/loft.h"

#include <algorithm>
#include <cmath>

#include "geometry/extrusion/extrusion.h"
#include "geometry/extrusion/solid_transform.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {

// Walks the ring by arc length, with cum[i] the distance at which edge i starts. For a unit square
// and n = 8 the samples are 0.5 apart; k = 3 gives t = 1.5, halfway along edge 1, so (1, 0.5).
// Corners survive only where a sample lands on them: with n = 6 the spacing is 0.667 and the
// corner at distance 1 is cut.
Ring2 resample_ring(std::span<const Point2> ring, std::size_t n) {
    const std::size_t m = ring.size();
    if (m == 0 || n == 0) return {};
    std::vector<double> cum(m + 1, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % m];
        cum[i + 1] = cum[i] + std::hypot(b.x - a.x, b.y - a.y);
    }
    const double total = cum[m];
    // The copy has m points rather than n, so callers cannot rely on the requested count for such
    // a ring.
    if (!(total > 0.0)) return Ring2(ring.begin(), ring.end());
    Ring2 out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = (static_cast<double>(k) / static_cast<double>(n)) * total;
        // The last edge is the fallback in case rounding brings t up to the total. In the search,
        // the strict comparison passes over edges without length, because t is never below an end
        // equal to the start it has already reached.
        std::size_t i = m - 1;
        for (std::size_t e = 0; e < m; ++e) {
            if (t < cum[e + 1]) {
                i = e;
                break;
            }
        }
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % m];
        const double s = cum[i + 1] - cum[i];
        const double f = s > 0.0 ? (t - cum[i]) / s : 0.0;
        out.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
    }
    return out;
}

namespace {

// Points are joined by index, so the two rings must turn the same way: otherwise the walls
// twist through each other. The second ring is reversed about its first point when they differ.
Ring2 same_winding(std::span<const Point2> reference, std::span<const Point2> ring) {
    Ring2 out(ring.begin(), ring.end());
    // The product of the two signed areas is negative only for opposite windings; a ring with zero
    // area is left as it is. Starting at begin() + 1 keeps the first point in place, so 0, 1, 2, 3
    // becomes 0, 3, 2, 1 and both rings still start where they did.
    if (shoelace(reference) * shoelace(out) < 0.0 && out.size() > 2) std::reverse(out.begin() + 1, out.end());
    return out;
}

}  // namespace

// Ring a sets the winding, and b is turned before any resampling so that its samples already run
// the right way. Points are added, never removed: a 4-point ring against a 32-point one is
// resampled to 32.
std::pair<Ring2, Ring2> match_ring_counts(std::span<const Point2> a, std::span<const Point2> b_in) {
    const Ring2 b_aligned = same_winding(a, b_in);
    const std::span<const Point2> b(b_aligned);
    if (a.size() == b.size()) return {Ring2(a.begin(), a.end()), Ring2(b.begin(), b.end())};
    if (b.size() < a.size()) return {Ring2(a.begin(), a.end()), resample_ring(b, a.size())};
    return {resample_ring(a, b.size()), Ring2(b.begin(), b.end())};
}

std::vector<std::pair<Ring2, Ring2>> pair_hole_rings(std::span<const Ring2> bottom, std::span<const Ring2> top) {
    std::vector<std::pair<Ring2, Ring2>> out;
    // Holes beyond the shorter list appear in neither caps nor walls, because loft_outline takes
    // its holes from these pairs alone.
    const std::size_t n = std::min(bottom.size(), top.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (bottom[i].size() < 3 || top[i].size() < 3) continue;
        out.push_back(match_ring_counts(bottom[i], top[i]));
    }
    return out;
}

void push_loft_walls(std::span<const Point2> bottom, std::span<const Point2> top, double depth, bool is_hole,
                     Mesh& mesh) {
    const std::size_t n = bottom.size();
    if (top.size() != n || n < 2) return;
    // The sign comes from the bottom ring alone, which is valid only if the top ring turns the
    // same way, as match_ring_counts arranges.
    double sigma = shoelace(bottom) < 0.0 ? -1.0 : 1.0;
    if (is_hole) sigma = -sigma;
    const std::uint64_t base = mesh.vertex_count();
    std::uint64_t q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const Point2 &bi = bottom[i], &bj = bottom[j], &ti = top[i], &tj = top[j];
        const Vec3 e1{bj.x - bi.x, bj.y - bi.y, 0.0};
        const Vec3 e2{ti.x - bi.x, ti.y - bi.y, depth};
        // Cross product of the bottom edge and the rising edge at point i, giving one flat normal
        // for the quad. With bottom edge (1, 0), depth 2 and a top point shifted by (0, 0.5), it
        // is (0, -2, 0.5): outward and tilted up, as a wall leaning inward should be.
        const Vec3 c{e1[1] * depth, -e1[0] * depth, e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = length(c);
        // Without a usable length there is no normal to scale. Leaving before q advances keeps the
        // indices of later quads in step with the vertices pushed.
        if (!(len > 1e-10)) continue;
        const Vec3 normal = scale(c, sigma / len);
        push_vertex(mesh, {bi.x, bi.y, 0.0}, normal);
        push_vertex(mesh, {bj.x, bj.y, 0.0}, normal);
        push_vertex(mesh, {tj.x, tj.y, depth}, normal);
        push_vertex(mesh, {ti.x, ti.y, depth}, normal);
        const auto g = static_cast<std::uint32_t>(base + 4 * q);
        if (sigma > 0.0) {
            mesh.indices.insert(mesh.indices.end(), {g, g + 1, g + 2, g, g + 2, g + 3});
        } else {
            mesh.indices.insert(mesh.indices.end(), {g, g + 2, g + 1, g, g + 3, g + 2});
        }
        ++q;
    }
}

namespace {

GeometryResult<Mesh> loft_outline(const Profile2D& bottom, const Profile2D& top, double depth) {
    if (bottom.outer.size() < 3 || top.outer.size() < 3) {
        return tl::unexpected(
            GeometryError::profile("Lofted extrusion requires both profiles to have \u22653 vertices"));
    }
    auto [b, t] = match_ring_counts(bottom.outer, top.outer);
    const auto pairs = pair_hole_rings(bottom.holes, top.holes);
    // The caps are rebuilt from the matched rings, not the input profiles; otherwise points added
    // by resampling would exist on the walls but not on the cap borders.
    Profile2D bottom_cap{b, {}, {}}, top_cap{t, {}, {}};
    for (const auto& [hb, ht] : pairs) {
        bottom_cap.holes.push_back(hb);
        top_cap.holes.push_back(ht);
    }
    auto tb = triangulate_profile(bottom_cap);
    if (!tb) return tl::unexpected(tb.error());
    auto tt = triangulate_profile(top_cap);
    if (!tt) return tl::unexpected(tt.error());
    std::size_t hole_points = 0;
    for (const auto& p : pairs) hole_points += p.first.size();
    Mesh mesh = Mesh::with_capacity(tb->points.size() + 4 * b.size() + tt->points.size() + 4 * hole_points,
                                    tb->indices.size() + 6 * b.size() + tt->indices.size());
    push_cap(*tb, 0.0, {0.0, 0.0, -1.0}, mesh);
    push_cap(*tt, depth, {0.0, 0.0, 1.0}, mesh);
    push_loft_walls(b, t, depth, false, mesh);
    for (const auto& [hb, ht] : pairs) push_loft_walls(hb, ht, depth, true, mesh);
    return mesh;
}

}  // namespace

GeometryResult<Mesh> loft_profiles(const Profile2D& bottom, const Profile2D& top, double depth,
                                   const std::optional<Transform>& transform) {
    if (!(depth > 0.0)) return tl::unexpected(GeometryError::parameter("Depth must be positive"));
    auto mesh = loft_outline(bottom, top, depth);
    if (!mesh) return mesh;
    // Further composite outlines are lofted to the outline of the same position.
    const std::size_t members = std::min(bottom.members.size(), top.members.size());
    for (std::size_t i = 0; i < members; ++i) {
        if (bottom.members[i].outer.size() < 3 || top.members[i].outer.size() < 3) continue;
        auto part = loft_outline(bottom.members[i], top.members[i], depth);
        if (!part) return part;
        merge_mesh(*mesh, *part);
    }
    if (transform) transform_solid(*mesh, *transform);
    return mesh;
}

}  // namespace brisel::geometry
