#pragma once
// What the element roads use of the openings code: preparing a host's openings as a set of
// cutters, subtracting them, the rectangular-opening probe and a direction rotation.
//
// Until the openings code lands, preparation only records the opening ids and subtraction
// leaves the host uncut, counting "Opening cuts not available" in the router's diagnostics.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/transform.h"

namespace brisel::geometry {

class GeometryRouter;

struct OrientedBox {
    std::array<Vec3, 3> axes{};
    Vec3 centre{};
    Vec3 half_extents{};
};

struct VoidSet {
    std::vector<std::uint32_t> opening_ids;
};

VoidSet process_element_diagnosed(GeometryRouter& router, const core::DecodedEntity& host,
                                  const std::vector<std::uint32_t>& opening_ids, core::EntityDecoder& decoder);
Mesh subtract_void_set(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t host_id);
std::optional<OrientedBox> probe_rect_opening(GeometryRouter& router, const core::DecodedEntity& item,
                                              const Transform& placement, core::EntityDecoder& decoder);
// rotation (column-major 3x3) times the direction, normalised; fails below a length of 1e-12.
GeometryResult<Vec3> transform_direction(const std::array<double, 9>& rotation, const Vec3& direction);

}  // namespace brisel::geometry
