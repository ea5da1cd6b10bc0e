#pragma once
// Element-level readers the openings code uses: an element's body items, oriented probe boxes,
// and one placed mesh or one world box (with its extrusion direction) per representation item.
// A bad item never spoils the others.

#include <optional>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/voids/void_set.h"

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

}  // namespace brisel::geometry
