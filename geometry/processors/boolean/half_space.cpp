/*
 * Turns a half-space entity into a point, a unit normal and a flag, and cuts a mesh by such a
 * plane. The reader follows references from solid to plane to placement and returns an error at
 * the first step it cannot resolve. The clip works in the host's local coordinates, so it moves
 * the plane there first.
 */
#include "geometry/processors/boolean/half_space.h"

#include <cmath>
#include <string>

#include "geometry/csg/csg.h"
#include "geometry/env_switches.h"
#include "geometry/readers/placement_readers.h"

namespace brisel::geometry {

GeometryResult<HalfSpace> read_half_space_solid(const core::DecodedEntity& entity, core::EntityDecoder& decoder) {
    if (entity.attribute_count() == 0) return geometry_fail("HalfSpaceSolid missing BaseSurface");
    const auto surface_ref = entity.get(0)->as_entity_ref();
    if (!surface_ref) return geometry_fail("Failed to resolve BaseSurface");
    auto surface = decoder.decode_by_id(*surface_ref);
    if (!surface) return tl::unexpected<GeometryError>(GeometryError(std::move(surface.error())));
    HalfSpace hs;
    // A missing or non-enumeration flag leaves the default of true.
    if (const auto* flag = entity.get(1); flag && flag->as_enum())
        hs.agreement = !(*flag->as_enum() == "F" || *flag->as_enum() == ".F.");
    if (surface->ifc_type != core::IfcType::IfcPlane)
        return geometry_fail("Expected IfcPlane for HalfSpaceSolid, got " + std::string(surface->ifc_type.name()));
    if (surface->attribute_count() == 0) return geometry_fail("IfcPlane missing Position");
    const auto position_ref = surface->get(0)->as_entity_ref();
    if (!position_ref) return geometry_fail("Failed to resolve Plane position");
    auto t = parse_axis2_placement_3d(*position_ref, decoder);
    if (!t) return tl::unexpected(std::move(t.error()));
    // Column 3 of the placement matrix is its origin, column 2 its Z axis.
    hs.point = {(*t)(0, 3), (*t)(1, 3), (*t)(2, 3)};
    const Vec3 z = {(*t)(0, 2), (*t)(1, 2), (*t)(2, 2)};
    // Summing the coordinates tests all three at once, as one NaN or infinity makes the sum
    // non-finite.
    const double len = length(z);
    // An axis written with numbers too large to square leaves no direction to cut along.
    if (!(len > 0.0) || !std::isfinite(len) || !std::isfinite(hs.point[0] + hs.point[1] + hs.point[2]))
        return geometry_fail("IfcPlane Position has no usable axis");
    hs.normal = scale(z, 1.0 / len);
    return hs;
}

Mesh clip_by_half_space(const Mesh& host, const Vec3& point, const Vec3& normal, bool agreement) {
    // The kept side is the one n points to, so a false flag flips it. With the host's origin at x
    // = 100, a plane at x = 105 is cut at local x = 5.
    const Vec3 n = agreement ? normal : scale(normal, -1.0);
    // Positions are relative to the host's origin; so is the plane for the clip.
    const Vec3 local = sub(point, host.origin);
    const csg::CsgContext context;
    Mesh clipped = csg::clip_mesh_by_plane(context, host, local, scale(n, 1.0 / length(n)));
    if (!env::halfspace_cap_off()) csg::cap_half_space_cut(clipped, local, n);
    clipped.origin = host.origin;
    return clipped;
}

}  // namespace brisel::geometry
