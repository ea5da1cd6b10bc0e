/*
 * Builds box and sphere meshes in their own coordinates, then moves them by the entity's attribute
 * 0. Both builders take the same path: read the sizes, refuse missing, non-finite or non-positive
 * ones, fill the mesh, and hand it to apply_position last. Failures come back through the result,
 * and nothing is kept between calls.
 */
#include "geometry/processors/brep/csg_primitives.h"

#include <cmath>
#include <numbers>

#include "geometry/readers/placement_readers.h"

namespace brisel::geometry {
namespace {

// The comparison alone turns NaN away; isfinite is there for infinity, which would pass it and
// spread into the vertices.
bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// Applies the primitive's Position: only a reference to an IfcAxis2Placement3D places it.
GeometryResult<void> apply_position(Mesh& mesh, const core::DecodedEntity& item, core::EntityDecoder& decoder) {
    // The count is tested first because get(0) is dereferenced below. An absent Position, or one
    // that is not a reference, leaves the mesh where it was built and counts as success; a
    // reference that cannot be decoded is an error.
    if (item.attribute_count() == 0) return {};
    const auto ref = item.get(0)->as_entity_ref();
    if (!ref) return {};
    auto placement = decoder.decode_by_id(*ref);
    if (!placement) return tl::unexpected<GeometryError>(GeometryError(placement.error()));
    if (placement->ifc_type != core::IfcType::IfcAxis2Placement3D) return {};
    auto t = read_axis2_placement_3d(std::span<const core::AttributeValue>(*placement->attributes), decoder);
    if (!t) return tl::unexpected(t.error());
    transform_mesh(mesh, *t);
    return {};
}

}  // namespace

GeometryResult<Mesh> process_block(const core::DecodedEntity& item, core::EntityDecoder& decoder) {
    const auto x = item.as_float(1);
    if (!x) return geometry_fail("IfcBlock missing XLength");
    const auto y = item.as_float(2);
    if (!y) return geometry_fail("IfcBlock missing YLength");
    const auto z = item.as_float(3);
    if (!z) return geometry_fail("IfcBlock missing ZLength");
    if (!finite_positive(*x) || !finite_positive(*y) || !finite_positive(*z))
        return geometry_fail("IfcBlock requires finite positive lengths, got (" + format_f64_plain(*x) + ", " +
                             format_f64_plain(*y) + ", " + format_f64_plain(*z) + ")");
    const double X = *x, Y = *y, Z = *z;
    struct Face {
        Vec3 normal;
        Vec3 corners[4];
    };
    // Corners run counter-clockwise seen from outside, so the winding agrees with the normal. For
    // the bottom face the first two edges are (0, Y, 0) and (X, 0, 0), whose cross product points
    // along -Z.
    const Face faces[6] = {
        {{0, 0, -1}, {{0, 0, 0}, {0, Y, 0}, {X, Y, 0}, {X, 0, 0}}},
        {{0, 0, 1}, {{0, 0, Z}, {X, 0, Z}, {X, Y, Z}, {0, Y, Z}}},
        {{0, -1, 0}, {{0, 0, 0}, {X, 0, 0}, {X, 0, Z}, {0, 0, Z}}},
        {{0, 1, 0}, {{X, Y, 0}, {0, Y, 0}, {0, Y, Z}, {X, Y, Z}}},
        {{-1, 0, 0}, {{0, Y, 0}, {0, 0, 0}, {0, 0, Z}, {0, Y, Z}}},
        {{1, 0, 0}, {{X, 0, 0}, {X, Y, 0}, {X, Y, Z}, {X, 0, Z}}},
    };
    // Corners are not shared between faces, since each needs its face's own normal: 6 x 4 = 24
    // vertices and 6 x 2 x 3 = 36 indices.
    Mesh mesh = Mesh::with_capacity(24, 36);
    for (const Face& f : faces) {
        const auto b = static_cast<std::uint32_t>(mesh.vertex_count());
        for (const Vec3& c : f.corners) push_vertex(mesh, c, f.normal);
        mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    if (auto r = apply_position(mesh, item, decoder); !r) return tl::unexpected(r.error());
    return mesh;
}

GeometryResult<Mesh> process_sphere(const core::DecodedEntity& item, core::EntityDecoder& decoder, DetailLevel detail) {
    const auto radius = item.as_float(1);
    if (!radius) return geometry_fail("IfcSphere missing Radius");
    if (!finite_positive(*radius))
        return geometry_fail("IfcSphere requires finite positive radius, got " + format_f64_plain(*radius));
    const double r = *radius;
    // At least two stacks are needed: with one, the row would be both first and last, and the two
    // pole tests below would leave no triangles.
    const std::uint64_t stacks = std::max<std::uint64_t>(scaled_count_with_min(16, 4, 64, detail), 2);
    const std::uint64_t slices = std::max<std::uint64_t>(scaled_count_with_min(24, 8, 96, detail), 3);
    Mesh mesh = Mesh::with_capacity((stacks + 1) * (slices + 1), 6 * stacks * slices);
    for (std::uint64_t i = 0; i <= stacks; ++i) {
        const double theta = (static_cast<double>(i) / static_cast<double>(stacks)) * std::numbers::pi;
        for (std::uint64_t j = 0; j <= slices; ++j) {
            const double phi = (static_cast<double>(j) / static_cast<double>(slices)) * 2.0 * std::numbers::pi;
            const Vec3 n = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            push_vertex(mesh, scale(n, r), n);
        }
    }
    // A ring has one vertex more than there are slices: the last repeats the first at phi = 2 pi,
    // so j + 1 needs no wrap-around.
    const auto w = static_cast<std::uint32_t>(slices + 1);
    for (std::uint32_t i = 0; i < stacks; ++i) {
        for (std::uint32_t j = 0; j < slices; ++j) {
            const std::uint32_t a = i * w + j, b = (i + 1) * w + j, c = a + 1, d = b + 1;
            // At a pole a whole ring falls on one point, so the triangle with two corners there is
            // left out. With 16 stacks and 24 slices, 2 x 24 x 15 = 720 triangles remain.
            if (i != 0) mesh.indices.insert(mesh.indices.end(), {a, b, c});
            if (i != stacks - 1) mesh.indices.insert(mesh.indices.end(), {c, b, d});
        }
    }
    if (auto res = apply_position(mesh, item, decoder); !res) return tl::unexpected(res.error());
    return mesh;
}

}  // namespace brisel::geometry
