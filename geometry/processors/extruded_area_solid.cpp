#include "geometry/processors/extruded_area_solid.h"

#include <cmath>
#include <string>

#include "geometry/extrusion/extrusion.h"
#include "geometry/extrusion/solid_transform.h"
#include "geometry/profiles/entity_read.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/readers/placement_readers.h"

namespace brisel::geometry {

using namespace read;

namespace {
constexpr double kMinDirectionLength2 = 2.220446049250313e-16;  // 2^-52
}  // namespace

std::optional<Transform> extrusion_direction_transform(const Vec3& u, double depth) {
    if (std::fabs(u[0]) < 0.001 && std::fabs(u[1]) < 0.001) {
        if (u[2] >= 0.0) return std::nullopt;
        return Transform::translation(0.0, 0.0, -depth);
    }
    Transform t = Transform::identity();
    t(0, 2) = u[0];
    t(1, 2) = u[1];
    t(2, 2) = u[2];
    return t;
}

Vec3 read_extrusion_ratios(const core::DecodedEntity& direction) {
    const AttributeValue* list = attr(direction, 0);
    const auto x = number(item(list, 0));
    const auto y = number(item(list, 1));
    const auto z = number(item(list, 2));
    return {x.value_or(0.0), y.value_or(0.0), z.value_or(1.0)};
}

GeometryResult<Mesh> ExtrudedAreaSolidProcessor::process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                         const core::ProcessorRegistry& registry, DetailLevel detail) const {
    ProfileProcessor profiles{registry, detail};
    return process_extruded_area_solid(profiles, item, decoder, detail);
}

GeometryResult<Mesh> process_extruded_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                 core::EntityDecoder& dec, DetailLevel detail) {
    if (count(item) == 0) return geometry_fail("ExtrudedAreaSolid missing SweptArea");
    if (!is_ref(attr(item, 0))) return geometry_fail("Failed to resolve SweptArea");
    auto swept = dec.decode_by_id(*item.ref_at(0));
    if (!swept) return tl::unexpected(GeometryError(swept.error()));
    profiles.detail = detail;
    auto profile = process_profile(profiles, *swept, dec, 0);
    if (!profile) return tl::unexpected(profile.error());
    if (profile->outer.empty()) return Mesh{};
    if (count(item) < 3) return geometry_fail("ExtrudedAreaSolid missing ExtrudedDirection");
    if (!is_ref(attr(item, 2))) return geometry_fail("Failed to resolve ExtrudedDirection");
    auto direction = dec.decode_by_id(*item.ref_at(2));
    if (!direction) return tl::unexpected(GeometryError(direction.error()));
    if (direction->ifc_type != core::IfcType::IfcDirection) {
        return geometry_fail("Expected IfcDirection, got " + std::string(direction->ifc_type.name()));
    }
    if (count(*direction) == 0) return geometry_fail("IfcDirection missing ratios");
    if (!is_list(attr(*direction, 0))) return geometry_fail("Expected ratio list");
    const Vec3 d = read_extrusion_ratios(*direction);
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (len2 <= kMinDirectionLength2) return geometry_fail("ExtrudedAreaSolid has zero-length ExtrudedDirection");
    const auto depth = item.as_float(3);
    if (!depth) return geometry_fail("ExtrudedAreaSolid missing Depth");
    std::optional<Transform> position;
    if (count(item) >= 2 && !is_null_or_derived(attr(item, 1))) {
        auto placement = optional_ref(dec, attr(item, 1));
        if (!placement) return tl::unexpected(placement.error());
        if (*placement && (*placement)->ifc_type == core::IfcType::IfcAxis2Placement3D) {
            auto m = read_axis2_placement_3d(std::span<const AttributeValue>(*(*placement)->attributes), dec);
            if (!m) return tl::unexpected(m.error());
            position = *m;
        }
    }
    const double len = std::sqrt(len2);
    const Vec3 u{d[0] / len, d[1] / len, d[2] / len};
    auto mesh = extrude_profile(*profile, *depth, extrusion_direction_transform(u, *depth));
    if (!mesh) return mesh;
    if (position) transform_solid(*mesh, *position);
    return mesh;
}

}  // namespace brisel::geometry
