#pragma once
// The element geometry router as the pipeline sees it, plus the few router-side steps the router
// does not offer yet.

#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/element_part.h"
#include "geometry/router/mapped.h"
#include "geometry/router/mod.h"
#include "geometry/router/placement.h"

#include <span>

#include "core/decoder/entity_decoder.h"
#include "geometry/mesh.h"

namespace brisel::processing::router_bridge {

// The host mesh with the element's openings cut. Openings are not cut yet: the host is kept
// whole (the same outcome as a failed cut).
geometry::Mesh process_element_voids(geometry::GeometryRouter& router, geometry::Mesh host,
                                     const core::DecodedEntity& element, std::span<const std::uint32_t> openings,
                                     core::EntityDecoder& decoder);
template <class OpeningMap>
geometry::GeometryResult<std::vector<geometry::ElementPart>> process_element_with_voids(
    geometry::GeometryRouter& router, const core::DecodedEntity& element, core::EntityDecoder& decoder,
    const OpeningMap& /*openings_to_cut*/) {
    return geometry::process_element_parts(router, element, decoder);
}

// Vertices closer than 2^-16 merged.
void weld_default(geometry::Mesh& mesh);

}  // namespace brisel::processing::router_bridge
