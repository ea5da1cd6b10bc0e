#pragma once
// Puts the coplanar pieces of a boolean result back together: each plane's triangles are united
// in 2D, their outlines cleaned and triangulated again. Returns the input when that is better.

#include "geometry/mesh.h"

namespace brisel::geometry::csg {

Mesh consolidate_mesh(Mesh mesh);

}  // namespace brisel::geometry::csg
