// Stand-in until consolidation lands: the input comes back unchanged.
#include "geometry/csg/consolidate.h"

namespace brisel::geometry::csg {

Mesh consolidate_mesh(Mesh mesh) { return mesh; }

}  // namespace brisel::geometry::csg
