/*
 * Builds the mesh of a profile swept along a direction, either straight or lofted to a second
 * profile. extrude_item serves both public functions: it reads the start profile, the axis, the
 * position and, for the tapered solid, the end profile, and stops at the first error. The sweep is
 * made along z and bent to the real direction by extrusion_direction_transform. The position is
 * applied last, to the finished mesh.
 */
#include "geometry/processors/extruded_area_solid.h"

#include <cmath>
#include <string>
#include <string_view>

#include "geometry/extrusion/extrusion.h"
#include "geometry/extrusion/loft.h"
#include "geometry/extrusion/solid_transform.h"
#include "geometry/processors/swept_area.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/readers/entity_read.h"
#include "geometry/readers/placement_readers.h"

namespace brisel::geometry {

using namespace read;

namespace {
// Compared with the squared length, so a direction of length 2^-26 (about 1.5e-8) or less counts
// as zero.
constexpr double kMinDirectionLength2 = 2.220446049250313e-16;  // 2^-52
}  // namespace

// Expects a unit vector. No transform means the direction is near enough to +z to need none. For
// one near -z the solid is moved rather than mirrored: with depth 3, heights 0 to 3 become -3 to
// 0.
std::optional<Transform> extrusion_direction_transform(const Vec3& u, double depth) {
    if (std::fabs(u[0]) < 0.001 && std::fabs(u[1]) < 0.001) {
        if (u[2] >= 0.0) return std::nullopt;
        return Transform::translation(0.0, 0.0, -depth);
    }
    // A shear rather than a rotation: x and y are kept and only the z axis is replaced by u, so
    // the profile stays in its plane. With u = (0.6, 0, 0.8), the point (0, 0, 10) goes to (6, 0,
    // 8).
    Transform t = Transform::identity();
    t(0, 2) = u[0];
    t(1, 2) = u[1];
    t(2, 2) = u[2];
    return t;
}

// A ratio that gives no number takes its default, so an empty list reads as (0, 0, 1), straight
// up.
Vec3 read_extrusion_ratios(const core::DecodedEntity& direction) {
    const AttributeValue* list = attr(direction, 0);
    const auto x = number(item(list, 0));
    const auto y = number(item(list, 1));
    const auto z = number(item(list, 2));
    return {x.value_or(0.0), y.value_or(0.0), z.value_or(1.0)};
}

namespace {

// ExtrudedDirection as a unit vector and Depth: the checks both extrusions share.
struct ExtrusionAxis {
    Vec3 unit{0.0, 0.0, 1.0};
    double depth = 0.0;
};
GeometryResult<ExtrusionAxis> read_extrusion_axis(const core::DecodedEntity& item, core::EntityDecoder& dec,
                                                  std::string_view solid) {
    auto direction = required_ref(item, 2, dec, solid, "ExtrudedDirection");
    if (!direction) return tl::unexpected(direction.error());
    if (direction->ifc_type != core::IfcType::IfcDirection) {
        return geometry_fail("Expected IfcDirection, got " + std::string(direction->ifc_type.name()));
    }
    if (count(*direction) == 0) return geometry_fail("IfcDirection missing ratios");
    if (!is_list(attr(*direction, 0))) return geometry_fail("Expected ratio list");
    const Vec3 d = read_extrusion_ratios(*direction);
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Must come before the division by the length below.
    if (len2 <= kMinDirectionLength2) return geometry_fail(std::string(solid) + " has zero-length ExtrudedDirection");
    const auto depth = item.as_float(3);
    if (!depth) return geometry_fail(std::string(solid) + " missing Depth");
    // The ratios need not be normalised: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). Depth
    // is therefore measured along the direction, whatever the ratios' scale.
    const double len = std::sqrt(len2);
    return ExtrusionAxis{{d[0] / len, d[1] / len, d[2] / len}, *depth};
}

// Position (attribute 1) when `present` and an IfcAxis2Placement3D, read by `read`: the plain
// and the tapered extrusion read it by different rules.
template <class Read>
GeometryResult<std::optional<Transform>> position_of(const core::DecodedEntity& item, core::EntityDecoder& dec,
                                                     bool present, Read read) {
    // Empty inside a success means there is no position to apply, which also covers a placement of
    // another type. A reference or placement that fails to read is an error instead.
    std::optional<Transform> position;
    if (!present) return position;
    auto placement = optional_ref(dec, attr(item, 1));
    if (!placement) return tl::unexpected(placement.error());
    if (*placement && (*placement)->ifc_type == core::IfcType::IfcAxis2Placement3D) {
        auto m = read(**placement);
        if (!m) return tl::unexpected(m.error());
        position = *m;
    }
    return position;
}

// Both extrusions: the tapered one lofts to its EndSweptArea and reads Position by another rule.
GeometryResult<Mesh> extrude_item(ProfileProcessor& profiles, const core::DecodedEntity& item, core::EntityDecoder& dec,
                                  DetailLevel detail, bool tapered) {
    const std::string_view solid = tapered ? "ExtrudedAreaSolidTapered" : "ExtrudedAreaSolid";
    auto start = swept_area_profile(profiles, item, dec, detail, solid);
    if (!start) return tl::unexpected(start.error());
    // An empty profile is a success with nothing to show, and it returns before the direction and
    // depth are checked, so errors in those go unreported.
    if (start->outer.empty()) return Mesh{};
    auto axis = read_extrusion_axis(item, dec, solid);
    if (!axis) return tl::unexpected(axis.error());
    // The tapered solid asks for a reference, so other values count as no Position. The plain one
    // tests only that the attribute is present and neither null nor derived, and leaves the rest
    // to optional_ref.
    auto position = tapered
                        ? position_of(item, dec, is_ref(attr(item, 1)),
                                      [&](const core::DecodedEntity& p) { return parse_axis2_placement_3d(p.id, dec); })
                        : position_of(item, dec, count(item) >= 2 && !is_null_or_derived(attr(item, 1)),
                                      [&](const core::DecodedEntity& p) {
                                          return read_axis2_placement_3d(std::span<const AttributeValue>(*p.attributes),
                                                                         dec);
                                      });
    if (!position) return tl::unexpected(position.error());
    const Vec3& u = axis->unit;
    const double depth = axis->depth;
    const auto direction_transform = extrusion_direction_transform(u, depth);
    // Stays empty for the plain solid, which selects the straight extrusion below.
    std::optional<Profile2D> end;
    // EndSweptArea is attribute 4, hence at least five attributes. A reference that fails to
    // resolve is an error, but a profile that cannot be used is not.
    if (tapered && count(item) >= 5 && !is_null_or_derived(attr(item, 4))) {
        auto end_entity = optional_ref(dec, attr(item, 4));
        if (!end_entity) return tl::unexpected(end_entity.error());
        if (*end_entity) {
            auto p = process_profile(profiles, **end_entity, dec, 0);
            if (p && !p->outer.empty()) end = std::move(*p);  // an unusable end profile: straight
        }
    }
    // Must match the near -z test in extrusion_direction_transform. There the solid is only
    // shifted down by the depth, so the loft's first profile ends up at -depth and its second at
    // 0. The start profile belongs at 0, so the two are swapped.
    const bool downward = std::fabs(u[0]) < 0.001 && std::fabs(u[1]) < 0.001 && u[2] < 0.0;
    GeometryResult<Mesh> mesh = !end       ? extrude_profile(*start, depth, direction_transform)
                                : downward ? loft_profiles(*end, *start, depth, direction_transform)
                                           : loft_profiles(*start, *end, depth, direction_transform);
    if (!mesh) return mesh;
    // Comes after the sweep because profile and direction are given in the solid's own
    // coordinates.
    if (*position) transform_solid(*mesh, **position);
    return mesh;
}

}  // namespace

GeometryResult<Mesh> process_extruded_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                 core::EntityDecoder& dec, DetailLevel detail) {
    return extrude_item(profiles, item, dec, detail, false);
}

// Without a usable end profile this gives a straight extrusion, though Position is still read by
// the tapered rule.
GeometryResult<Mesh> process_extruded_area_solid_tapered(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                         core::EntityDecoder& dec, DetailLevel detail) {
    return extrude_item(profiles, item, dec, detail, true);
}

}  // namespace brisel::geometry
