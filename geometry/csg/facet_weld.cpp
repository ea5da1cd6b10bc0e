// Stand-in until facet welding lands: a copy of the input.
#include "geometry/csg/facet_weld.h"

namespace brisel::geometry::csg {

Mesh weld_coplanar_facets(const Mesh& mesh) { return mesh; }
Mesh weld_vertices_split_edges(const Mesh& mesh) { return mesh; }

}  // namespace brisel::geometry::csg
