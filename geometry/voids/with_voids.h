#pragma once
// The road of a host element with openings: material-layer slicing first, otherwise the element's
// parts cut by the prepared set of its openings.

#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/router/element_part.h"
#include "geometry/router/layers.h"

namespace brisel::geometry {

class GeometryRouter;

GeometryResult<std::vector<ElementPart>> process_element_with_voids(GeometryRouter& router,
                                                                    const core::DecodedEntity& element,
                                                                    core::EntityDecoder& decoder,
                                                                    const OpeningsTable& openings);

}  // namespace brisel::geometry
