#pragma once
// The IFC readers of the openings code: an element's body items, boxes read straight from
// rectangular extrusions without meshing them, and one placed mesh or one world box (with its
// extrusion direction) per representation item. A bad item never spoils the others.

#include <array>
#include <optional>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/transform.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry {

class GeometryRouter;

std::optional<std::vector<core::DecodedEntity>> find_body_items(const core::DecodedEntity& element,
                                                                core::EntityDecoder& decoder);
std::optional<OrientedBox> probe_host_box(GeometryRouter& router, const core::DecodedEntity& host,
                                          core::EntityDecoder& decoder);
std::optional<std::vector<OrientedBox>> probe_opening_boxes(GeometryRouter& router, const core::DecodedEntity& opening,
                                                            core::EntityDecoder& decoder);
GeometryResult<std::vector<Mesh>> opening_item_meshes(GeometryRouter& router, const core::DecodedEntity& element,
                                                      core::EntityDecoder& decoder);
GeometryResult<std::vector<CutBox>> opening_item_boxes(GeometryRouter& router, const core::DecodedEntity& element,
                                                       core::EntityDecoder& decoder);

// The exact box of a rectangular extrusion item, in the frame of the router's meshes; none for
// anything the probe does not recognise.
std::optional<OrientedBox> probe_rect_opening(GeometryRouter& router, const core::DecodedEntity& item,
                                              const Transform& placement, core::EntityDecoder& decoder);
// rotation (column-major 3x3) times the direction, normalised; fails below a length of 1e-12.
GeometryResult<Vec3> transform_direction(const std::array<double, 9>& rotation, const Vec3& direction);

}  // namespace brisel::geometry
