#pragma once
// The element geometry router as the pipeline sees it: the router's roads, with the openings
// relation handed over in the router's own form.

#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/element_part.h"
#include "geometry/router/layers.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "geometry/voids/with_voids.h"

#include <span>

#include "core/decoder/entity_decoder.h"
#include "geometry/mesh.h"

namespace brisel::processing::router_bridge {

// The host mesh with the element's openings cut (the host as it was where a cut fails).
geometry::Mesh process_element_voids(geometry::GeometryRouter& router, geometry::Mesh host,
                                     const core::DecodedEntity& element, std::span<const std::uint32_t> openings,
                                     core::EntityDecoder& decoder);
// The element's parts cut by its openings; only the element's own entry of the relation is
// handed to the router.
template <class OpeningMap>
geometry::GeometryResult<std::vector<geometry::ElementPart>> process_element_with_voids(
    geometry::GeometryRouter& router, const core::DecodedEntity& element, core::EntityDecoder& decoder,
    const OpeningMap& openings_to_cut) {
    geometry::OpeningsTable own;
    if (auto it = openings_to_cut.find(element.id); it != openings_to_cut.end()) own.emplace(element.id, it->second);
    return geometry::process_element_with_voids(router, element, decoder, own);
}

// Vertices closer than 2^-16 merged.
void weld_default(geometry::Mesh& mesh);

}  // namespace brisel::processing::router_bridge
