#pragma once
// What the element roads use of the openings code: preparing a host's openings as a set of
// cutters and subtracting them from the host's mesh. A cut that cannot be made never fails the
// element: the host stays uncut there and the router's diagnostics say why.

#include <cstdint>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/mesh.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry {

class GeometryRouter;

// The host's openings as cutters; classification counters and opening records go to the router.
VoidSet prepare_void_set(GeometryRouter& router, const core::DecodedEntity& host,
                         const std::vector<std::uint32_t>& opening_ids, core::EntityDecoder& decoder);
// The host with the set's cutters cut out, by the cheapest path that applies. Never fails.
Mesh subtract_void_set(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t host_id);
// Both steps for one host mesh.
Mesh process_element_voids(GeometryRouter& router, Mesh host, const core::DecodedEntity& element,
                           const std::vector<std::uint32_t>& opening_ids, core::EntityDecoder& decoder);

}  // namespace brisel::geometry
