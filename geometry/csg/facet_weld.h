#pragma once
// Welds a mesh's nearly coplanar facets onto shared planes and its vertices onto a grid, so that
// faces meant to be flat are exactly flat for the boolean kernel.

#include "geometry/mesh.h"

namespace brisel::geometry::csg {

Mesh weld_coplanar_facets(const Mesh& mesh);
// Merges vertices on a 1e-4 grid and splits the longest edges of sliver triangles.
Mesh weld_vertices_split_edges(const Mesh& mesh);

}  // namespace brisel::geometry::csg
