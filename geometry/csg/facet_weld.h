#pragma once
// Mesh clean-ups around opening cuts. Before the cut, nearly coplanar facets are welded onto
// shared planes and their vertices onto a grid, so that faces meant to be flat are exactly flat
// for the boolean kernel; after it, vertices are merged and sliver triangles split.

#include "geometry/mesh.h"

namespace brisel::geometry::csg {

// Vertices of one 0.0001 cell share a position; the corners of facets of one direction whose
// plane offsets chain within 0.00005 are moved (by at most 0.0002) onto the weighted mean plane
// and snapped to the 1/65536 grid. An unchanged copy when no vertex qualifies.
Mesh weld_coplanar_facets(const Mesh& mesh);

// Merges vertices of one 0.0001 cell, then splits the longest edge of sliver triangles (shortest
// edge at most 1e-9, or longest more than 8 times the shortest) at its midpoint on the 1/65536
// grid, at most 64 times; an edge whose midpoint is a vertex already is left whole. After a split every triangle has
// three own vertices with its face normal; an unchanged copy when nothing was split.
Mesh weld_vertices_split_edges(const Mesh& mesh);

}  // namespace brisel::geometry::csg
