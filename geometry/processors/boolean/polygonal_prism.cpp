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

namespace {

// The half-space's Position and polygon.
struct BoundedFrame {
    Vec3 x_axis, y_axis, z_axis, location;
    std::vector<Point2> boundary;
};

GeometryResult<BoundedFrame> read_bounded_frame(const DecodedEntity& half_space, EntityDecoder& decoder) {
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
    return BoundedFrame{unit(column(*placement, 0)), unit(column(*placement, 1)), unit(column(*placement, 2)),
                        column(*placement, 3), std::move(*boundary)};
}

// Direction the prism grows in: along the Position's Z axis, into the material (which lies
// against the normal when the agreement flag is set).
Vec3 sweep_direction(const BoundedFrame& f, const Vec3& c, bool agreement) {
    const Vec3 n = agreement ? scale(c, -1.0) : c;
    const double ln = length(n);
    if (ln > 0.0 && std::isfinite(ln) && dot(f.z_axis, scale(n, 1.0 / ln)) >= 0.0) return f.z_axis;
    return scale(f.z_axis, -1.0);
}

// The polygon placed on the base plane along the Position's Z axis.
std::vector<Vec3> base_ring(const BoundedFrame& f, const Vec3& b, const Vec3& c) {
    std::vector<Vec3> base;
    base.reserve(f.boundary.size());
    for (const Point2& q : f.boundary) base.push_back(add(add(f.location, scale(f.x_axis, q.x)), scale(f.y_axis, q.y)));
    const double g = dot(c, f.z_axis);
    if (std::fabs(g) > 1e-9)
        for (Vec3& p : base) p = add(p, scale(f.z_axis, dot(sub(b, p), c) / g));
    return base;
}

double box_diagonal(const std::array<float, 6>& box) {
    const double dx = static_cast<double>(box[3] - box[0]);
    const double dy = static_cast<double>(box[4] - box[1]);
    const double dz = static_cast<double>(box[5] - box[2]);
    return std::hypot(std::hypot(dx, dy), dz);
}

// How far the swept prism reaches from its base: past every corner of the host's box.
double sweep_depth(const std::vector<Vec3>& base, const Vec3& dir, const std::array<float, 6>& box) {
    Vec3 centroid{0.0, 0.0, 0.0};
    for (const Vec3& p : base) centroid = add(centroid, p);
    centroid = scale(centroid, 1.0 / static_cast<double>(base.size()));
    double reach = 0.0;
    for (int k = 0; k < 8; ++k) {
        const Vec3 q = {static_cast<double>(box[(k & 1) ? 3 : 0]), static_cast<double>(box[(k & 2) ? 4 : 1]),
                        static_cast<double>(box[(k & 4) ? 5 : 2])};
        reach = std::fmax(reach, dot(sub(q, centroid), dir));
    }
    return std::fmax(reach, box_diagonal(box)) + 1.0;
}

}  // namespace

GeometryResult<Mesh> build_polygonal_bounded_half_space(const DecodedEntity& half_space, EntityDecoder& decoder,
                                                        std::span<const float> host_positions, const Vec3& b,
                                                        const Vec3& c, bool agreement, PrismBound bound) {
    auto frame = read_bounded_frame(half_space, decoder);
    if (!frame) return tl::unexpected(std::move(frame.error()));
    const Vec3& x_axis = frame->x_axis;
    const Vec3& y_axis = frame->y_axis;
    const Vec3& z_axis = frame->z_axis;
    const Vec3& location = frame->location;

    const Vec3 n = agreement ? scale(c, -1.0) : c;
    const double ln = length(n);
    const Vec3 dir = sweep_direction(*frame, c, agreement);
    const std::vector<Vec3> base = base_ring(*frame, b, c);

    const auto box = positions_bounds(host_positions);
    const double diagonal = box_diagonal(box);
    const double depth = sweep_depth(base, dir, box);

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
        if (auto bounded = bounded_prism(frame->boundary, location, x_axis, y_axis, z_axis, dir, t_lo - margin,
                                         t_hi + margin, b, n))
            return std::move(*bounded);
    }

    std::vector<Vec3> far;
    far.reserve(base.size());
    for (const Vec3& p : base) far.push_back(add(p, scale(dir, depth)));

    std::vector<Point2> contour = std::move(frame->boundary);
    std::vector<Vec3> near = base;
    if (dot(newell_normal(near).first, dir) < 0.0) {
        std::reverse(near.begin(), near.end());
        std::reverse(far.begin(), far.end());
        std::reverse(contour.begin(), contour.end());
    }
    return build_polygonal_prism(contour, near, far);
}

namespace {

// Whether the ring is convex and winds once: every turn the same way (straight runs allowed),
// the turns adding up to one full circle. Its signed area's sign, or 0 when it is not convex.
int convex_orientation(const std::vector<Point2>& ring) {
    const std::size_t m = ring.size();
    double area = 0.0, turning = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % m];
        const Point2& c = ring[(i + 2) % m];
        area += a.x * b.y - b.x * a.y;
        const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
        turning += std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    }
    if (!(std::fabs(area) > 0.0) || !std::isfinite(area)) return 0;
    const int o = area > 0.0 ? 1 : -1;
    if (!(std::fabs(turning - o * 2.0 * 3.141592653589793) < 1e-6)) return 0;
    for (std::size_t i = 0; i < m; ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % m];
        const Point2& c = ring[(i + 2) % m];
        if (o * ((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x)) < 0.0) return 0;
    }
    return o;
}

// Whether (x, y) lies inside the convex ring of orientation o, or within tol of it.
bool inside_convex(const std::vector<Point2>& ring, int o, double x, double y, double tol) {
    const std::size_t m = ring.size();
    for (std::size_t i = 0; i < m; ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % m];
        const double ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
        if (len == 0.0) continue;
        if (!(o * (ex * (y - a.y) - ey * (x - a.x)) >= -tol * len)) return false;
    }
    return true;
}

// One polygonal half-space's prism in a host's frame, as the plane road tests points against it.
struct PrismView {
    BoundedFrame frame;
    int orientation = 0;
    Vec3 removed{};  // unit normal of the plane towards the material
    Vec3 plane_point{};
    double slope = 0.0;  // cosine between the sweep and `removed`
    double depth = 0.0;
    Vec3 origin{};  // the host's
    double tol = 0.0;

    Vec3 local_plane_point() const { return sub(plane_point, origin); }

    // Whether a point (in the host's frame) lies in the prism, or within tol of it.
    bool holds(const Vec3& local) const {
        const Vec3 p = add(local, origin);
        const double s = dot(sub(p, plane_point), removed) / slope;
        if (!(s >= -tol && s <= depth - tol)) return false;
        const Vec3 q = sub(p, frame.location);
        return inside_convex(frame.boundary, orientation, dot(q, frame.x_axis), dot(q, frame.y_axis), tol);
    }
};

// Below a grid step of the kernel (or the f32 rounding of the corners), a corner on a face of
// the prism is on it.
double corner_tolerance(const Mesh& host) {
    double largest = 1.0;
    for (float v : host.positions) largest = std::fmax(largest, std::fabs(static_cast<double>(v)));
    return std::fmax(1.52587890625e-5, 2.384185791015625e-7 * largest);
}

std::optional<PrismView> prism_view(const DecodedEntity& half_space, EntityDecoder& decoder, const Mesh& host,
                                    const Vec3& b, const Vec3& c, bool agreement) {
    auto frame = read_bounded_frame(half_space, decoder);
    if (!frame) return std::nullopt;
    const double lc = length(c);
    if (!(lc > 0.0) || !std::isfinite(lc)) return std::nullopt;
    const Vec3 unit_c = scale(c, 1.0 / lc);
    PrismView v;
    v.removed = agreement ? scale(unit_c, -1.0) : unit_c;
    // A plane nearly along the sweep sends the prism's base far off; its depth is then no
    // longer plain to bound.
    const Vec3 dir = sweep_direction(*frame, c, agreement);
    v.slope = dot(dir, v.removed);
    if (!(v.slope >= 1e-3)) return std::nullopt;
    v.orientation = convex_orientation(frame->boundary);
    if (v.orientation == 0) return std::nullopt;
    v.depth = sweep_depth(base_ring(*frame, b, c), dir, positions_bounds(host.positions));
    v.plane_point = b;
    v.origin = host.origin;
    v.tol = corner_tolerance(host);
    v.frame = std::move(*frame);
    return v;
}

Vec3 corner_of(const Mesh& m, std::uint32_t i) {
    return Vec3{m.positions[3 * std::size_t{i}], m.positions[3 * std::size_t{i} + 1],
                m.positions[3 * std::size_t{i} + 2]};
}

// A plane bounding a prism: the prism lies on the side `normal` points away from.
struct Wall {
    Vec3 at, normal;  // unit normal, out of the prism
};

// The walls over the edges of a prism's polygon, in the host's frame, in the polygon's order
// (edges of no length have none).
std::vector<Wall> edge_walls(const PrismView& p) {
    std::vector<Wall> walls;
    const std::vector<Point2>& ring = p.frame.boundary;
    for (std::size_t e = 0; e < ring.size(); ++e) {
        const Point2& a = ring[e];
        const Point2& z = ring[(e + 1) % ring.size()];
        const double ex = z.x - a.x, ey = z.y - a.y, len = std::hypot(ex, ey);
        if (len == 0.0) continue;
        // The edge's outward normal, seen along the Position's Z axis.
        const double ox = p.orientation * ey / len, oy = -p.orientation * ex / len;
        walls.push_back(
            {sub(add(p.frame.location, add(scale(p.frame.x_axis, a.x), scale(p.frame.y_axis, a.y))), p.origin),
             add(scale(p.frame.x_axis, ox), scale(p.frame.y_axis, oy))});
    }
    return walls;
}

// Whether what each plane takes from the host lies in its own prism over its polygon and whole in
// one other prism beyond each edge of it.
bool each_cut_in_one_prism(const std::vector<PrismView>& prisms, const Mesh& host) {
    const double tol = prisms.front().tol;
    const csg::CsgContext context;
    auto corners_hold = [&](const Mesh& part, const PrismView& p) {
        for (std::size_t i = 0; i < part.vertex_count(); ++i)
            if (!p.holds(corner_of(part, static_cast<std::uint32_t>(i)))) return false;
        return true;
    };
    // What plane k removes lies in prism k where it is over polygon k; beyond each of that
    // polygon's edges, it must lie in one other prism whole. The prisms are convex, so the
    // corners of each part decide (those of a part of a closed surface cut by two planes lie on
    // the surface, where the clips below put them).
    for (std::size_t k = 0; k < prisms.size(); ++k) {
        const PrismView& p = prisms[k];
        const Mesh removed = csg::clip_mesh_by_plane(context, host, p.local_plane_point(), p.removed);
        // Each edge clips the removed part again; a polygon of very many edges goes the prism road.
        constexpr std::size_t kClipWork = std::size_t{1} << 22;
        if (p.frame.boundary.size() * removed.triangle_count() > kClipWork) return false;
        for (std::size_t i = 0; i < removed.vertex_count(); ++i) {
            const Vec3 q = add(corner_of(removed, static_cast<std::uint32_t>(i)), p.origin);
            if (!(dot(sub(q, p.plane_point), p.removed) / p.slope <= p.depth - tol)) return false;
        }
        for (const Wall& wall : edge_walls(p)) {
            const Vec3& at = wall.at;
            const Vec3& out = wall.normal;
            const Mesh beyond = csg::clip_mesh_by_plane(context, removed, at, out);
            bool reaches = false;
            for (std::size_t i = 0; i < beyond.vertex_count() && !reaches; ++i)
                reaches = dot(sub(corner_of(beyond, static_cast<std::uint32_t>(i)), at), out) > tol;
            if (!reaches) continue;
            bool held = false;
            for (std::size_t j = 0; j < prisms.size() && !held; ++j) held = j != k && corners_hold(beyond, prisms[j]);
            if (!held) return false;
        }
    }
    return true;
}

// Whether every vertex lies on the inner side of every face's plane (within tol): a convex solid.
bool is_convex(const Mesh& m, double tol) {
    const std::size_t n = m.vertex_count();
    if (m.triangle_count() * n > (std::size_t{1} << 22)) return false;
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
        const Vec3 a = corner_of(m, m.indices[t]), b = corner_of(m, m.indices[t + 1]),
                   c = corner_of(m, m.indices[t + 2]);
        const Vec3 nrm = cross(sub(b, a), sub(c, a));
        const double l = length(nrm);
        if (!(l > 0.0) || !std::isfinite(l)) continue;
        const Vec3 u = scale(nrm, 1.0 / l);
        for (std::size_t i = 0; i < n; ++i)
            if (dot(sub(corner_of(m, static_cast<std::uint32_t>(i)), a), u) > tol) return false;
    }
    return true;
}

// The planes that bound a prism, in the host's frame: the walls over its polygon's edges, its
// base plane and its far end.
std::vector<Wall> walls_of(const PrismView& p) {
    std::vector<Wall> walls = edge_walls(p);
    walls.push_back({p.local_plane_point(), scale(p.removed, -1.0)});
    walls.push_back({add(p.local_plane_point(), scale(p.removed, p.depth * p.slope)), p.removed});
    return walls;
}

// A convex part as its faces, each a ring of corners.
using Polytope = std::vector<std::vector<Vec3>>;

Polytope polytope_of(const Mesh& m) {
    Polytope p;
    p.reserve(m.triangle_count());
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3)
        p.push_back({corner_of(m, m.indices[t]), corner_of(m, m.indices[t + 1]), corner_of(m, m.indices[t + 2])});
    return p;
}

// The part of a convex polytope on the side of the plane that `normal` (a unit vector) points
// to, with the face along the cut: every face ring clipped, the cut's corners ringed about their
// centre. Corners within `eps` behind the plane are kept, as the mesh clip keeps them.
Polytope clip_polytope(const Polytope& part, const Vec3& at, const Vec3& normal, double eps) {
    Polytope out;
    out.reserve(part.size() + 1);
    std::vector<Vec3> cut;
    for (const std::vector<Vec3>& face : part) {
        std::vector<Vec3> ring;
        const std::size_t m = face.size();
        for (std::size_t i = 0; i < m; ++i) {
            const Vec3& p = face[i];
            const Vec3& q = face[(i + 1) % m];
            const double dp = dot(sub(p, at), normal), dq = dot(sub(q, at), normal);
            const bool kp = dp >= -eps, kq = dq >= -eps;
            if (kp) ring.push_back(p);
            if (kp && dp <= eps) cut.push_back(p);
            if (kp != kq) {
                const double t = dp / (dp - dq);
                const Vec3 x = add(p, scale(sub(q, p), std::clamp(t, 0.0, 1.0)));
                ring.push_back(x);
                cut.push_back(x);
            }
        }
        if (ring.size() >= 3) out.push_back(std::move(ring));
    }
    if (cut.size() >= 3) {
        Vec3 c{0.0, 0.0, 0.0};
        for (const Vec3& p : cut) c = add(c, p);
        c = scale(c, 1.0 / static_cast<double>(cut.size()));
        const Vec3 helper = std::fabs(normal[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
        const Vec3 u = unit(cross(normal, helper));
        const Vec3 v = cross(normal, u);
        std::vector<std::pair<double, Vec3>> around;
        around.reserve(cut.size());
        for (const Vec3& p : cut) around.push_back({std::atan2(dot(sub(p, c), v), dot(sub(p, c), u)), p});
        std::sort(around.begin(), around.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<Vec3> cap;
        for (const auto& [angle, p] : around)
            if (cap.empty() || length(sub(p, cap.back())) > eps) cap.push_back(p);
        if (cap.size() >= 2 && length(sub(cap.front(), cap.back())) <= eps) cap.pop_back();
        if (cap.size() >= 3) out.push_back(std::move(cap));
    }
    return out;
}

// Covers convex parts of the host by a union of convex prisms, part by part: what of a part
// lies in a prism is covered; what lies beyond each of its bounding planes in turn is a convex
// part again, for the prisms after it. The corners of a convex part decide where it lies.
struct Cover {
    const std::vector<PrismView>& prisms;
    std::vector<std::vector<Wall>> walls;
    double tol;
    std::size_t work = 0;  // face corners clipped so far
    static constexpr std::size_t kWork = std::size_t{1} << 22;
    static constexpr double kEps = 1e-6;  // the mesh clip's side tolerance

    // Whether some corner lies beyond the plane by more than tol.
    bool reaches(const Polytope& part, const Vec3& at, const Vec3& normal) const {
        for (const std::vector<Vec3>& face : part)
            for (const Vec3& p : face)
                if (dot(sub(p, at), normal) > tol) return true;
        return false;
    }

    Polytope clip(const Polytope& part, const Vec3& at, const Vec3& normal) {
        for (const std::vector<Vec3>& face : part) work += face.size();
        return clip_polytope(part, at, normal, kEps);
    }

    bool held(const Polytope& part, const PrismView& p) const {
        for (const std::vector<Vec3>& face : part)
            for (const Vec3& q : face)
                if (!p.holds(q)) return false;
        return true;
    }

    // Whether `part` lies in the union of the prisms order[next], order[next + 1], ...
    bool covered(Polytope part, const std::vector<std::size_t>& order, std::size_t next) {
        if (next == order.size()) return false;
        const std::size_t j = order[next];
        if (held(part, prisms[j])) return true;
        // A part wholly beyond one wall of the prism meets none of it.
        for (const Wall& w : walls[j])
            if (!reaches(part, w.at, scale(w.normal, -1.0))) return covered(std::move(part), order, next + 1);
        for (const Wall& w : walls[j]) {
            if (work > kWork) return false;
            if (!reaches(part, w.at, w.normal)) continue;
            if (!covered(clip(part, w.at, w.normal), order, next + 1)) return false;
            // What is left lies on the prism's side of every wall met so far.
            if (!reaches(part, w.at, scale(w.normal, -1.0))) return true;
            part = clip(part, w.at, scale(w.normal, -1.0));
        }
        return true;
    }
};

// Whether what each plane takes from a convex host lies in the union of the prisms.
bool each_cut_in_the_prisms(const std::vector<PrismView>& prisms, const Mesh& host) {
    // The cover nests one call per prism; a vault has a dozen facets, not hundreds.
    constexpr std::size_t kMostPrisms = 64;
    if (prisms.size() > kMostPrisms) return false;
    const double tol = prisms.front().tol;
    if (!is_convex(host, tol)) return false;
    Cover cover{prisms, {}, tol};
    for (const PrismView& p : prisms) cover.walls.push_back(walls_of(p));
    const Polytope whole = polytope_of(host);
    for (std::size_t k = 0; k < prisms.size(); ++k) {
        const PrismView& p = prisms[k];
        if (!cover.reaches(whole, p.local_plane_point(), p.removed)) continue;
        std::vector<std::size_t> order{k};
        for (std::size_t j = 0; j < prisms.size(); ++j)
            if (j != k) order.push_back(j);
        if (!cover.covered(cover.clip(whole, p.local_plane_point(), p.removed), order, 0)) return false;
    }
    return true;
}

}  // namespace

bool plane_cuts_inside_prisms(std::span<const core::DecodedEntity> half_spaces, std::span<const HalfSpace> planes,
                              EntityDecoder& decoder, const Mesh& host) {
    if (half_spaces.empty() || planes.size() != half_spaces.size()) return false;
    std::vector<PrismView> prisms;
    for (std::size_t k = 0; k < half_spaces.size(); ++k) {
        auto v = prism_view(half_spaces[k], decoder, host, planes[k].point, planes[k].normal, planes[k].agreement);
        if (!v) return false;
        prisms.push_back(std::move(*v));
    }
    if (each_cut_in_one_prism(prisms, host)) return true;
    // A chain, as under a barrel roof: a plane takes beyond its polygon what several others hold.
    return prisms.size() >= 2 && each_cut_in_the_prisms(prisms, host);
}

namespace {

// The world axis a unit vector runs along, with its sign; none when it runs along none.
std::optional<std::pair<int, double>> world_axis(const Vec3& v) {
    std::optional<std::pair<int, double>> found;
    for (int k = 0; k < 3; ++k) {
        const double a = std::fabs(v[k]);
        if (a >= 1.0 - 1e-12 && a <= 1.0 + 1e-12 && !found) found = std::pair{k, v[k] > 0.0 ? 1.0 : -1.0};
        else if (!(a <= 1e-12)) return std::nullopt;
    }
    return found;
}

// The ring's bounds when it is a rectangle with sides along x and y (points on its sides
// between the corners allowed): lo x, lo y, hi x, hi y.
std::optional<std::array<double, 4>> axis_rectangle(const std::vector<Point2>& ring) {
    const std::size_t m = ring.size();
    std::vector<Point2> corners;
    for (std::size_t i = 0; i < m; ++i) {
        const Point2& a = ring[(i + m - 1) % m];
        const Point2& b = ring[i];
        const Point2& c = ring[(i + 1) % m];
        if (!std::isfinite(b.x) || !std::isfinite(b.y)) return std::nullopt;
        if (!(a.x == b.x || a.y == b.y) || !(b.x == c.x || b.y == c.y)) return std::nullopt;
        // A point on a side, strictly between its neighbours, is no corner.
        const bool along_x = a.y == b.y && b.y == c.y && (a.x - b.x) * (c.x - b.x) < 0.0;
        const bool along_y = a.x == b.x && b.x == c.x && (a.y - b.y) * (c.y - b.y) < 0.0;
        if (!along_x && !along_y) corners.push_back(b);
    }
    if (corners.size() != 4) return std::nullopt;
    std::array<double, 4> r{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const Point2& p : corners) {
        r[0] = std::fmin(r[0], p.x);
        r[1] = std::fmin(r[1], p.y);
        r[2] = std::fmax(r[2], p.x);
        r[3] = std::fmax(r[3], p.y);
    }
    if (!(r[2] > r[0]) || !(r[3] > r[1])) return std::nullopt;
    // Four corners joined by sides along the axes, each a corner of the bounds: the rectangle.
    for (const Point2& p : corners)
        if (!((p.x == r[0] || p.x == r[2]) && (p.y == r[1] || p.y == r[3]))) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i)
        if (corners[i].x == corners[(i + 1) % 4].x && corners[i].y == corners[(i + 1) % 4].y) return std::nullopt;
    return r;
}

}  // namespace

std::optional<std::array<Vec3, 2>> polygonal_half_space_box(const DecodedEntity& half_space, EntityDecoder& decoder,
                                                            const HalfSpace& plane, const Vec3& lo, const Vec3& hi,
                                                            const Vec3& origin) {
    auto frame = read_bounded_frame(half_space, decoder);
    if (!frame) return std::nullopt;
    const auto ax = world_axis(frame->x_axis), ay = world_axis(frame->y_axis), az = world_axis(frame->z_axis);
    const auto normal = world_axis(plane.normal);
    if (!ax || !ay || !az || !normal || normal->first != az->first || ax->first == ay->first ||
        ax->first == az->first || ay->first == az->first)
        return std::nullopt;
    const auto rect = axis_rectangle(frame->boundary);
    if (!rect) return std::nullopt;
    // The rectangle's corners placed as the prism places them; the plane bounds the third axis.
    const double inf = std::numeric_limits<double>::infinity();
    Vec3 w_lo{-inf, -inf, -inf}, w_hi{inf, inf, inf};
    for (const int k : {ax->first, ay->first}) {
        w_lo[k] = inf;
        w_hi[k] = -inf;
    }
    for (const double u : {(*rect)[0], (*rect)[2]})
        for (const double v : {(*rect)[1], (*rect)[3]}) {
            const Vec3 p = add(add(frame->location, scale(frame->x_axis, u)), scale(frame->y_axis, v));
            for (const int k : {ax->first, ay->first}) {
                w_lo[k] = std::fmin(w_lo[k], p[k]);
                w_hi[k] = std::fmax(w_hi[k], p[k]);
            }
        }
    for (const int k : {ax->first, ay->first})
        if (!std::isfinite(w_lo[k]) || !std::isfinite(w_hi[k])) return std::nullopt;
    // The material lies against the normal when the agreement flag is set.
    const int n = normal->first;
    const double material = plane.agreement ? -normal->second : normal->second;
    if (material > 0.0) w_lo[n] = plane.point[n];
    else w_hi[n] = plane.point[n];
    std::array<Vec3, 2> box;
    for (int k = 0; k < 3; ++k) {
        box[0][k] = std::fmax(w_lo[k] - origin[k], lo[k]);
        box[1][k] = std::fmin(w_hi[k] - origin[k], hi[k]);
        if (!(box[1][k] > box[0][k])) return std::nullopt;
    }
    return box;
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
