#pragma once
// Whether a mesh is a closed solid facing outward: finite coordinates, indices in range, every
// edge (with coincident vertices merged) met once in each direction, positive enclosed volume.
#include <cstddef>

#include "geometry/mesh.h"

namespace brisel::geometry {

struct SolidCheck {
    bool finite = true;
    bool indices_in_range = true;
    bool closed = true;          // every directed edge matched by its reverse
    std::size_t open_edges = 0;  // directed edges without a matching reverse
    double signed_volume = 0.0;
    bool ok() const { return finite && indices_in_range && closed && signed_volume > 0.0; }
};

SolidCheck check_solid(const Mesh& mesh);

}  // namespace brisel::geometry
