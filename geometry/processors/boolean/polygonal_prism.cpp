#include "geometry/processors/boolean/polygonal_prism.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "geometry/csg/csg.h"
#include "geometry/curves/polygon_normal.h"
#include "geometry/env_switches.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/solid_check.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

tl::unexpected<GeometryError> core_error(core::CoreError e) {
    return tl::unexpected<GeometryError>(GeometryError(std::move(e)));
}

double coordinate(const AttributeValue::List& items, std::size_t i) {
    if (i >= items.size()) return 0.0;
    return core::attribute_as_f64(items[i]).value_or(0.0);
}

Vec3 unit(const Vec3& v) {
    const double l = length(v);
    return {v[0] / l, v[1] / l, v[2] / l};
}

Vec3 column(const Transform& t, int c) { return {t(0, c), t(1, c), t(2, c)}; }

}  // namespace

GeometryResult<std::vector<Point2>> read_polygonal_boundary(const DecodedEntity& polyline, EntityDecoder& decoder) {
    if (polyline.ifc_type != IfcType::IfcPolyline)
        return geometry_fail("Expected IfcPolyline for PolygonalBoundary, got " +
                             std::string(polyline.ifc_type.name()));
    if (polyline.attribute_count() == 0) return geometry_fail("IfcPolyline missing Points");
    auto points = decoder.decode_ref_list(*polyline.get(0));
    if (!points) return core_error(std::move(points.error()));
    std::vector<Point2> out;
    out.reserve(points->size());
    for (const DecodedEntity& p : *points) {
        if (p.ifc_type != IfcType::IfcCartesianPoint)
            return geometry_fail("Expected IfcCartesianPoint in PolygonalBoundary, got " +
                                 std::string(p.ifc_type.name()));
        if (p.attribute_count() == 0) return geometry_fail("IfcCartesianPoint missing coordinates");
        const AttributeValue::List* coords = p.get(0)->as_list();
        if (!coords) return geometry_fail("Expected point coordinate list");
        out.push_back({coordinate(*coords, 0), coordinate(*coords, 1)});
    }
    if (out.size() >= 2 && std::fabs(out.front().x - out.back().x) < 1e-9 &&
        std::fabs(out.front().y - out.back().y) < 1e-9)
        out.pop_back();
    if (out.size() < 3) return geometry_fail("PolygonalBoundary must contain at least 3 distinct points");
    return out;
}

namespace {

// The extrusion of the boundary from t_lo to t_hi along Z, clipped to the material side of the
// base plane (point b, normal n into the material) and capped; none unless that is closed.
std::optional<Mesh> bounded_prism(std::vector<Point2> contour, const Vec3& location, const Vec3& x_axis,
                                  const Vec3& y_axis, const Vec3& z_axis, const Vec3& dir, double t_lo, double t_hi,
                                  const Vec3& b, const Vec3& n) {
    std::vector<Vec3> lo, hi;
    for (const Point2& q : contour) {
        const Vec3 p = add(add(location, scale(x_axis, q.x)), scale(y_axis, q.y));
        lo.push_back(add(p, scale(z_axis, t_lo)));
        hi.push_back(add(p, scale(z_axis, t_hi)));
    }
    const bool up = dot(dir, z_axis) > 0.0;
    std::vector<Vec3> base = up ? lo : hi, far = up ? hi : lo;
    if (dot(newell_normal(base).first, dir) < 0.0) {
        std::reverse(base.begin(), base.end());
        std::reverse(far.begin(), far.end());
        std::reverse(contour.begin(), contour.end());
    }
    auto prism = build_polygonal_prism(contour, base, far);
    if (!prism) return std::nullopt;
    const csg::CsgContext context;
    Mesh clipped = csg::clip_mesh_by_plane(context, *prism, b, scale(n, 1.0 / length(n)));
    if (clipped.positions.empty()) return std::nullopt;
    if (!env::halfspace_cap_off()) csg::cap_half_space_cut(clipped, b, n);
    if (!check_solid(clipped).ok()) return std::nullopt;
    return clipped;
}

}  // namespace

GeometryResult<Mesh> build_polygonal_bounded_half_space(const DecodedEntity& half_space, EntityDecoder& decoder,
                                                        std::span<const float> host_positions, const Vec3& b,
                                                        const Vec3& c, bool agreement, PrismBound bound) {
    if (half_space.attribute_count() <= 2) return geometry_fail("PolygonalBoundedHalfSpace missing Position");
    const auto position_ref = half_space.get(2)->as_entity_ref();
    if (!position_ref) return geometry_fail("Failed to resolve bounded half-space Position");
    auto placement = parse_axis2_placement_3d(*position_ref, decoder);
    if (!placement) return tl::unexpected(std::move(placement.error()));
    if (half_space.attribute_count() <= 3) return geometry_fail("PolygonalBoundedHalfSpace missing PolygonalBoundary");
    const auto boundary_ref = half_space.get(3)->as_entity_ref();
    if (!boundary_ref) return geometry_fail("Failed to resolve PolygonalBoundary");
    auto boundary_entity = decoder.decode_by_id(*boundary_ref);
    if (!boundary_entity) return core_error(std::move(boundary_entity.error()));
    auto boundary = read_polygonal_boundary(*boundary_entity, decoder);
    if (!boundary) return tl::unexpected(std::move(boundary.error()));

    const Vec3 x_axis = unit(column(*placement, 0));
    const Vec3 y_axis = unit(column(*placement, 1));
    const Vec3 z_axis = unit(column(*placement, 2));
    const Vec3 location = column(*placement, 3);

    // The prism grows from the base plane into the material, which lies against the normal when
    // the agreement flag is set.
    const Vec3 n = agreement ? scale(c, -1.0) : c;
    const double ln = length(n);
    Vec3 dir = scale(z_axis, -1.0);
    if (ln > 0.0 && std::isfinite(ln) && dot(z_axis, scale(n, 1.0 / ln)) >= 0.0) dir = z_axis;

    std::vector<Vec3> base;
    base.reserve(boundary->size());
    for (const Point2& q : *boundary) base.push_back(add(add(location, scale(x_axis, q.x)), scale(y_axis, q.y)));
    const double g = dot(c, z_axis);
    if (std::fabs(g) > 1e-9)
        for (Vec3& p : base) p = add(p, scale(z_axis, dot(sub(b, p), c) / g));

    const auto box = positions_bounds(host_positions);
    const double dx = static_cast<double>(box[3] - box[0]);
    const double dy = static_cast<double>(box[4] - box[1]);
    const double dz = static_cast<double>(box[5] - box[2]);
    const double diagonal = std::hypot(std::hypot(dx, dy), dz);
    Vec3 centroid{0.0, 0.0, 0.0};
    for (const Vec3& p : base) centroid = add(centroid, p);
    centroid = scale(centroid, 1.0 / static_cast<double>(base.size()));
    double reach = 0.0;
    for (int k = 0; k < 8; ++k) {
        const Vec3 q = {static_cast<double>(box[(k & 1) ? 3 : 0]), static_cast<double>(box[(k & 2) ? 4 : 1]),
                        static_cast<double>(box[(k & 4) ? 5 : 2])};
        reach = std::fmax(reach, dot(sub(q, centroid), dir));
    }
    const double depth = std::fmax(reach, diagonal) + 1.0;

    // A plane that runs nearly along the Position's Z axis sends the base ring far beyond the
    // host (1e4 units for a roof plane 1e-4 rad off vertical), and every tolerance of the kernel
    // grows with the operand's coordinates.
    double t_lo = std::numeric_limits<double>::infinity(), t_hi = -t_lo;
    for (int k = 0; k < 8; ++k) {
        const Vec3 q = {static_cast<double>(box[(k & 1) ? 3 : 0]), static_cast<double>(box[(k & 2) ? 4 : 1]),
                        static_cast<double>(box[(k & 4) ? 5 : 2])};
        const double t = dot(sub(q, location), z_axis);
        t_lo = std::fmin(t_lo, t);
        t_hi = std::fmax(t_hi, t);
    }
    const double margin = diagonal + 1.0;
    bool far_off = false;
    for (const Vec3& p : base) {
        const double t = dot(sub(p, location), z_axis);
        if (!(t >= t_lo - margin && t <= t_hi + margin)) far_off = true;
    }
    if (bound == PrismBound::WithinHost && far_off && ln > 0.0 && std::isfinite(t_lo) && std::isfinite(t_hi)) {
        if (auto bounded = bounded_prism(*boundary, location, x_axis, y_axis, z_axis, dir, t_lo - margin, t_hi + margin,
                                         b, n))
            return std::move(*bounded);
    }

    std::vector<Vec3> far;
    far.reserve(base.size());
    for (const Vec3& p : base) far.push_back(add(p, scale(dir, depth)));

    std::vector<Point2> contour = std::move(*boundary);
    if (dot(newell_normal(base).first, dir) < 0.0) {
        std::reverse(base.begin(), base.end());
        std::reverse(far.begin(), far.end());
        std::reverse(contour.begin(), contour.end());
    }
    return build_polygonal_prism(contour, base, far);
}

bool inside_polygonal_boundary(const DecodedEntity& half_space, EntityDecoder& decoder, std::span<const Vec3> points,
                               double tol) {
    if (half_space.attribute_count() <= 3) return false;
    const auto position_ref = half_space.get(2)->as_entity_ref();
    const auto boundary_ref = half_space.get(3)->as_entity_ref();
    if (!position_ref || !boundary_ref) return false;
    auto placement = parse_axis2_placement_3d(*position_ref, decoder);
    auto entity = decoder.decode_by_id(*boundary_ref);
    if (!placement || !entity) return false;
    auto ring = read_polygonal_boundary(*entity, decoder);
    if (!ring) return false;
    const Vec3 x_axis = unit(column(*placement, 0)), y_axis = unit(column(*placement, 1));
    const Vec3 location = column(*placement, 3);
    const std::size_t m = ring->size();
    for (const Vec3& p : points) {
        const Vec3 d = sub(p, location);
        const double x = dot(d, x_axis), y = dot(d, y_axis);
        bool in = false;
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < m; ++j) {
            const Point2& a = (*ring)[j];
            const Point2& b = (*ring)[(j + 1) % m];
            if ((y < a.y) != (y < b.y) && x < (y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) in = !in;
            const double ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
            const double t = len2 > 0.0 ? std::clamp(((x - a.x) * ex + (y - a.y) * ey) / len2, 0.0, 1.0) : 0.0;
            nearest = std::fmin(nearest, std::hypot(x - (a.x + t * ex), y - (a.y + t * ey)));
        }
        if (!in && !(nearest <= tol)) return false;
    }
    return true;
}

GeometryResult<Mesh> build_polygonal_prism(const std::vector<Point2>& contour, const std::vector<Vec3>& base_ring,
                                           const std::vector<Vec3>& far_ring) {
    const std::size_t len = contour.size();
    if (base_ring.size() != len || far_ring.size() != len)
        return geometry_fail("Polygonal bounded half-space cap arrays must match contour length");
    Profile2D profile;
    profile.outer = contour;
    auto tri = triangulate_profile(profile);
    if (!tri) return tl::unexpected(std::move(tri.error()));

    // Triangulation points back to contour vertices.
    std::vector<std::size_t> to_contour(tri->points.size(), 0);
    for (std::size_t i = 0; i < tri->points.size(); ++i) {
        const Point2& p = tri->points[i];
        double best = 0.0;
        bool have = false;
        for (std::size_t k = 0; k < len; ++k) {
            const double ddx = p.x - contour[k].x, ddy = p.y - contour[k].y;
            const double d = ddx * ddx + ddy * ddy;
            if (!have ? !std::isnan(d) : d < best) {
                best = d;
                to_contour[i] = k;
                have = true;
            }
        }
    }
    double a2 = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
        const Point2& p = contour[i];
        const Point2& q = contour[(i + 1) % len];
        a2 += p.x * q.y - q.x * p.y;
    }
    bool flag = false;
    for (std::size_t t = 0; t + 3 <= tri->indices.size(); t += 3) {
        const Point2& A = tri->points[tri->indices[t]];
        const Point2& B = tri->points[tri->indices[t + 1]];
        const Point2& C = tri->points[tri->indices[t + 2]];
        const double cr = (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
        if (cr != 0.0 || std::isnan(cr)) {
            flag = (cr > 0.0) != (a2 > 0.0);
            break;
        }
    }

    const std::size_t triangles = tri->indices.size() / 3 * 2 + 2 * len;
    Mesh mesh = Mesh::with_capacity(3 * triangles, 3 * triangles);
    const Vec3 zero{0.0, 0.0, 0.0};
    auto emit = [&](const Vec3& p, const Vec3& q, const Vec3& r) {
        const auto v = static_cast<std::uint32_t>(mesh.vertex_count());
        push_vertex(mesh, p, zero);
        push_vertex(mesh, q, zero);
        push_vertex(mesh, r, zero);
        mesh.indices.insert(mesh.indices.end(), {v, v + 1, v + 2});
    };
    for (std::size_t t = 0; t + 3 <= tri->indices.size(); t += 3) {
        const std::size_t I = to_contour[tri->indices[t]];
        const std::size_t J = to_contour[tri->indices[t + 1]];
        const std::size_t K = to_contour[tri->indices[t + 2]];
        if (flag) {
            emit(base_ring[I], base_ring[J], base_ring[K]);
            emit(far_ring[K], far_ring[J], far_ring[I]);
        } else {
            emit(base_ring[K], base_ring[J], base_ring[I]);
            emit(far_ring[I], far_ring[J], far_ring[K]);
        }
    }
    for (std::size_t m = 0; m < len; ++m) {
        const std::size_t n = (m + 1) % len;
        emit(base_ring[m], base_ring[n], far_ring[n]);
        emit(base_ring[m], far_ring[n], far_ring[m]);
    }
    recompute_vertex_normals(mesh);
    return mesh;
}

}  // namespace brisel::geometry
