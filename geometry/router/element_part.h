#pragma once
// One part of an element: a mesh and the id of the representation item it came from (for a
// material-layer slice, the layer's material), so the pipeline can colour parts by item style.

#include <cstdint>

#include "geometry/mesh.h"

namespace brisel::geometry {

struct ElementPart {
    Mesh mesh;
    std::uint32_t item_id = 0;
};

}  // namespace brisel::geometry
