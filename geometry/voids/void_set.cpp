#include "geometry/voids/void_set.h"

#include "geometry/router/diagnostics.h"

namespace brisel::geometry {

VoidSet process_element_diagnosed(GeometryRouter&, const core::DecodedEntity&, const std::vector<std::uint32_t>& opening_ids,
                                  core::EntityDecoder&) {
    return VoidSet{opening_ids};
}

Mesh subtract_void_set(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t) {
    if (!voids.opening_ids.empty()) record_item_failure(router, "Opening cuts not available");
    return host;
}

std::optional<OrientedBox> probe_rect_opening(GeometryRouter&, const core::DecodedEntity&, const Transform&,
                                              core::EntityDecoder&) {
    return std::nullopt;
}

GeometryResult<Vec3> transform_direction(const std::array<double, 9>& r, const Vec3& d) {
    const Vec3 v{r[0] * d[0] + r[3] * d[1] + r[6] * d[2], r[1] * d[0] + r[4] * d[1] + r[7] * d[2],
                 r[2] * d[0] + r[5] * d[1] + r[8] * d[2]};
    const double l = length(v);
    if (l <= 1e-12) return geometry_fail("Zero-length direction vector");
    return scale(v, 1.0 / l);
}

}  // namespace brisel::geometry
