/*
 * Adapts pipeline calls to the geometry library: openings are copied into the vector its void
 * cutter takes, and welding uses the shared mesh grid step.
 */
#include "processing/processor/router_bridge.h"

#include <vector>

#include "geometry/csg/csg.h"
#include "geometry/voids/void_set.h"

namespace brisel::processing::router_bridge {

geometry::Mesh process_element_voids(geometry::GeometryRouter& router, geometry::Mesh host,
                                     const core::DecodedEntity& element, std::span<const std::uint32_t> openings,
                                     core::EntityDecoder& decoder) {
    const std::vector<std::uint32_t> ids(openings.begin(), openings.end());
    return geometry::process_element_voids(router, std::move(host), element, ids, decoder);
}

void weld_default(geometry::Mesh& mesh) {
    if (mesh.positions.empty()) return;
    // The step is a power of two, so narrowing it to float loses nothing.
    mesh = geometry::weld_positions(mesh, static_cast<float>(geometry::csg::kMeshGridStep));
}

}  // namespace brisel::processing::router_bridge
