#include "processing/processor/router_bridge.h"

#include <algorithm>
#include <cmath>

namespace brisel::processing::router_bridge {

geometry::Mesh process_element_voids(geometry::GeometryRouter&, geometry::Mesh host, const core::DecodedEntity&,
                                     std::span<const std::uint32_t>, core::EntityDecoder&) {
    return host;
}

void weld_default(geometry::Mesh& mesh) {
    if (mesh.positions.empty()) return;
    mesh = geometry::weld_positions(mesh, 1.0f / 65536.0f);
}

}  // namespace brisel::processing::router_bridge
