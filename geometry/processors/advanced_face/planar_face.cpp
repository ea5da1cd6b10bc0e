/*
 * Turns the edge loops bounding a face into a single triangle mesh without looking at the surface.
 * The bounds are walked once: each usable loop is sampled into 3D points, turned round if its flag
 * says so, and filed as the outer loop or as a hole. The 3D points become the vertices as they
 * are, and only the triangulation works on a 2D projection taken from the outer loop. Triangle
 * indices refer to positions, so the loops must be written and triangulated in the same order:
 * outer first, then holes.
 */
#include "geometry/processors/advanced_face/planar_face.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/processors/advanced_face/edge_loops.h"
#include "geometry/transform.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {
namespace {

using core::AttributeValue;
using Loop = std::vector<Vec3>;

// Turns of the 2D ring all of one sign, ignoring negligible ones.
bool is_convex(const std::vector<Vec2>& p) {
    const std::size_t n = p.size();
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2& a = p[i];
        const Vec2& b = p[(i + 1) % n];
        const Vec2& c = p[(i + 2) % n];
        const double cr = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
        // A nearly straight corner must not fix or contradict the sign; a ring with no other
        // corners counts as convex.
        if (std::fabs(cr) <= 1e-10) continue;
        const int s = cr > 0.0 ? 1 : -1;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

// Triangles sharing vertex 0, which fit a convex ring: n = 5 gives 0 1 2, 0 2 3, 0 3 4. Fewer than
// 3 points give none.
std::vector<std::uint64_t> fan(std::size_t n) {
    std::vector<std::uint64_t> out;
    for (std::size_t k = 2; k < n; ++k) out.insert(out.end(), {0, k - 1, k});
    return out;
}

// Packs outer ring and holes into one flat x, y array; the resulting indices count points across
// all rings. None when the triangulator fails, which leaves the fallback to the caller.
std::optional<std::vector<std::uint64_t>> flat_triangles(const std::vector<Vec2>& outer,
                                                         const std::vector<std::vector<Vec2>>& holes) {
    std::vector<double> coords;
    std::vector<std::size_t> starts;
    std::size_t total = outer.size();
    for (const auto& h : holes) total += h.size();
    coords.reserve(total * 2);
    for (const auto& q : outer) coords.insert(coords.end(), {q[0], q[1]});
    for (const auto& h : holes) {
        // Hole starts count points, not doubles: an outer ring of 4 and holes of 3 and 5 points
        // give starts 4 and 7.
        starts.push_back(coords.size() / 2);
        for (const auto& q : h) coords.insert(coords.end(), {q[0], q[1]});
    }
    auto tri = triangulate_flat(coords, starts, 2);
    if (!tri) return std::nullopt;
    return std::move(*tri);
}

std::vector<std::uint64_t> triangulate_loops(const Loop& outer, const std::vector<Loop>& holes) {
    const std::size_t n = outer.size();
    const Vec3 normal = polygon_normal(outer);
    const PlaneProjection frame = project_to_plane_2d(outer, normal);
    if (!holes.empty()) {
        std::vector<std::vector<Vec2>> projected;
        projected.reserve(holes.size());
        // Holes go through the outer loop's origin and axes, because 2D coordinates from a frame
        // of their own would not line up with the outer ring.
        for (const auto& h : holes) projected.push_back(project_to_plane(h, frame.origin, frame.u_axis, frame.v_axis));
        // If triangulation fails, the fan covers the outer loop only: holes are filled over and
        // their vertices stay in the mesh unreferenced.
        return flat_triangles(frame.points, projected).value_or(fan(n));
    }
    if (n == 3) return {0, 1, 2};
    if (n == 4) return {0, 1, 2, 0, 2, 3};
    if (n <= 8 && is_convex(frame.points)) return fan(n);
    return flat_triangles(frame.points, {}).value_or(fan(n));
}

}  // namespace

GeometryResult<FaceMesh> triangulate_face_bounds(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                                 DetailLevel detail) {
    if (face.attribute_count() == 0) return geometry_fail("AdvancedFace missing Bounds");
    const AttributeValue::List* bounds = face.get(0)->as_list();
    if (!bounds) return geometry_fail("Expected bounds list");

    std::optional<Loop> outer;
    std::vector<Loop> holes;
    for (const auto& item : *bounds) {
        const auto bound_id = item.as_entity_ref();
        if (!bound_id) continue;
        auto bound = decoder.decode_by_id(*bound_id);
        // A bound or loop that cannot be decoded fails the whole face, while an item that is no
        // reference, or a loop of another kind, is just skipped.
        if (!bound) return tl::unexpected<GeometryError>(bound.error());
        if (bound->attribute_count() == 0) return geometry_fail("FaceBound missing Bound");
        const auto loop_id = bound->ref_at(0);
        if (!loop_id) return geometry_fail("Failed to resolve loop");
        auto loop = decoder.decode_by_id(*loop_id);
        if (!loop) return tl::unexpected<GeometryError>(loop.error());
        if (loop->ifc_type.upper_name() != "IFCEDGELOOP") continue;

        Loop points = edge_loop_points(*loop, decoder, detail);
        if (points.size() < 3) continue;
        // Only an enumeration that does not read as true reverses the loop; a missing or
        // differently typed flag keeps the order.
        if (const AttributeValue* o = bound->get(1); o && o->is_enum() && !enum_is_true(*o->as_enum()))
            std::reverse(points.begin(), points.end());

        if (bound->ifc_type.upper_name() == "IFCFACEOUTERBOUND") {
            // The displaced loop becomes a hole behind those already found: plain bounds A and C
            // followed by outer bound B end as outer B with holes C, A.
            if (outer) holes.push_back(std::move(*outer));
            outer = std::move(points);
        } else if (!outer) {
            outer = std::move(points);
        } else {
            holes.push_back(std::move(points));
        }
    }
    // Having no usable loop is a success with an empty mesh, not an error.
    if (!outer) return FaceMesh{};

    std::size_t total = outer->size();
    for (const auto& h : holes) total += h.size();
    FaceMesh mesh;
    mesh.positions.reserve(total * 3);
    auto put = [&](const Loop& loop) {
        for (const auto& p : loop)
            for (double c : p) mesh.positions.push_back(static_cast<float>(c));
    };
    put(*outer);
    for (const auto& h : holes) put(h);

    const std::vector<std::uint64_t> tri = triangulate_loops(*outer, holes);
    mesh.indices.reserve(tri.size());
    // Vertex numbers keep their low 32 bits.
    for (std::uint64_t i : tri) mesh.indices.push_back(static_cast<std::uint32_t>(i));
    return mesh;
}

}  // namespace brisel::geometry
