#include "geometry/router/transforms/mesh_world.h"

#include <cmath>
#include <limits>

#include "geometry/env_switches.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "geometry/router/item_dispatch.h"

namespace brisel::geometry {

namespace {

// L x v for the linear part of T.
Vec3 linear_apply(const Transform& t, const Vec3& v) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i) r[static_cast<std::size_t>(i)] = t(i, 0) * v[0] + t(i, 1) * v[1] + t(i, 2) * v[2];
    return r;
}

// What to add to T(p) so a shifted mesh keeps "true minus offset": L o - o.
Vec3 shift_correction(const Transform& t, const Vec3& o) { return sub(linear_apply(t, o), o); }

// Whether T puts the mesh's first vertex beyond the far-coordinate threshold (metres).
bool lands_far(const Mesh& mesh, const Transform& t) {
    if (mesh.positions.size() < 3) return false;
    const Vec3 p = transform_point(t, {mesh.positions[0], mesh.positions[1], mesh.positions[2]});
    return std::fmax(std::fmax(std::fabs(p[0]), std::fabs(p[1])), std::fabs(p[2])) > kLargeCoordinateThreshold;
}

}  // namespace

WorldPoints mesh_world_points(const std::vector<float>& positions, const Transform& t, const Vec3& offset) {
    WorldPoints w;
    const double inf = std::numeric_limits<double>::infinity();
    w.min = {inf, inf, inf};
    w.max = {-inf, -inf, -inf};
    w.points.reserve(positions.size() / 3);
    for (std::size_t i = 0; i + 3 <= positions.size(); i += 3) {
        const Vec3 p = sub(transform_point(t, {positions[i], positions[i + 1], positions[i + 2]}), offset);
        for (std::size_t a = 0; a < 3; ++a) {
            w.min[a] = std::fmin(w.min[a], p[a]);
            w.max[a] = std::fmax(w.max[a], p[a]);
        }
        w.points.push_back(p);
    }
    return w;
}

std::optional<std::array<float, 6>> unplaced_bounds(const Mesh& mesh) {
    if (mesh.positions.empty()) return std::nullopt;
    const float inf = std::numeric_limits<float>::infinity();
    std::array<float, 6> b{inf, inf, inf, -inf, -inf, -inf};
    for (std::size_t i = 0; i + 3 <= mesh.positions.size(); i += 3) {
        for (std::size_t a = 0; a < 3; ++a) {
            b[a] = std::fmin(b[a], mesh.positions[i + a]);
            b[a + 3] = std::fmax(b[a + 3], mesh.positions[i + a]);
        }
    }
    return b;
}

void apply_placement(const GeometryRouter& router, Mesh& mesh, const Transform& t, bool local_frame) {
    mesh.local_bounds = unplaced_bounds(mesh);
    mesh.transform = t.to_row_major();

    // The world point is T(p) - sub: an unshifted mesh loses the offset here; a shifted one
    // already lost it in its own frame and only needs the placement's rotation of it undone.
    const bool due = offset_is_due(router.origin_offset());
    Vec3 sub_vec{0, 0, 0};
    if (due)
        sub_vec = mesh.origin_shift_applied ? scale(shift_correction(t, router.origin_offset()), -1.0)
                                            : router.origin_offset();

    if (!local_frame) {
        for (std::size_t i = 0; i + 3 <= mesh.positions.size(); i += 3) {
            const Vec3 p = sub(transform_point(t, {mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]}),
                               sub_vec);
            for (std::size_t a = 0; a < 3; ++a) mesh.positions[i + a] = static_cast<float>(p[a]);
        }
        mesh.origin = {0, 0, 0};
    } else {
        const WorldPoints w = mesh_world_points(mesh.positions, t, sub_vec);
        Vec3 c{0, 0, 0};
        if (!w.points.empty()) {
            for (std::size_t a = 0; a < 3; ++a) c[a] = std::round((w.min[a] + w.max[a]) * 0.5 * 65536.0) / 65536.0;
        }
        for (std::size_t v = 0; v < w.points.size(); ++v) {
            for (std::size_t a = 0; a < 3; ++a) mesh.positions[3 * v + a] = static_cast<float>(w.points[v][a] - c[a]);
        }
        mesh.origin = c;
    }
    if (due) mesh.origin_shift_applied = true;
    transform_normals(mesh.normals, t);
}

void ensure_shifted(Mesh& mesh, const Vec3& o) {
    if (!offset_is_due(o) || mesh.origin_shift_applied) return;
    for (std::size_t i = 0; i + 3 <= mesh.positions.size(); i += 3) {
        for (std::size_t a = 0; a < 3; ++a)
            mesh.positions[i + a] = static_cast<float>(static_cast<double>(mesh.positions[i + a]) - o[a]);
    }
    mesh.origin_shift_applied = true;
}

void transform_mapped_mesh(Mesh& mesh, const Transform& t, const Vec3& o) {
    const bool due = offset_is_due(o);
    const bool corrected = mesh.origin_shift_applied && due;
    // Geometry stored near the map's origin and carried far out by the mapping itself (site
    // coordinates in the operator) loses the offset here, in double precision, before its points
    // become f32: taken off after the rounding it would already have lost metres.
    const bool shift_now = due && !mesh.origin_shift_applied && lands_far(mesh, t);
    const Vec3 corr = corrected ? shift_correction(t, o) : shift_now ? scale(o, -1.0) : Vec3{0, 0, 0};
    if (mesh.positions.size() >= 3) {
        for (std::size_t i = 0; i + 3 <= mesh.positions.size(); i += 3) {
            const Vec3 p = add(transform_point(t, {mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]}),
                               corr);
            for (std::size_t a = 0; a < 3; ++a) mesh.positions[i + a] = static_cast<float>(p[a]);
        }
    }
    transform_normals(mesh.normals, t);
    if (shift_now) mesh.origin_shift_applied = true;
}

void move_map_mesh(Mesh& mesh, const Transform& t, const Vec3& o) {
    if (offset_is_due(o)) transform_mapped_mesh(mesh, t, o);
    else transform_mesh(mesh, t);
}

GeometryResult<void> place_element_mesh(GeometryRouter& router, const core::DecodedEntity& element,
                                        core::EntityDecoder& decoder, Mesh& mesh) {
    const auto ref = element.attribute_count() >= 6 ? element.ref_at(5) : std::nullopt;
    if (!ref) {
        // No placement: the element still sits in the shifted model frame like every other.
        ensure_shifted(mesh, router.origin_offset());
        return {};
    }
    auto p = decoder.decode_by_id(*ref);
    if (!p) return tl::unexpected(GeometryError(p.error()));
    auto t = element_placement(router, element, *p, decoder);
    if (!t) return tl::unexpected(t.error());
    if (mesh.instance) mesh.instance->placement = t->to_row_major();
    apply_placement(router, mesh, *t, env::local_frame());
    return {};
}

}  // namespace brisel::geometry
