#pragma once
// The exact-kernel stage of a host's cutter subtraction: cutters whose prepared solids lie apart
// are subtracted together, the others one by one, with a bounding-box clip as last resort.

#include <cstdint>
#include <vector>

#include "geometry/csg/failure.h"
#include "geometry/mesh.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry {
class GeometryRouter;
}

namespace brisel::geometry::voids {

// Cutters of the stage: Framed or Mesh cutters (box cutters arrive as Mesh cutters with their
// box mesh). The host is cut in place; every failure goes to the context's list.
void subtract_difference_stage(Mesh& host, const std::vector<const VoidCutter*>& cutters, const Bounds& b0,
                               csg::CsgContext& context, GeometryRouter& router, std::uint32_t element_id);

// Whether no line along the direction through the cutter's probe points meets the host.
bool cutter_clear_of_host(const Mesh& host, const Mesh& cutter, const Vec3& direction);
// The unit axis of the mesh's smallest bounds span.
Vec3 thinnest_axis_direction(const Mesh& mesh);

}  // namespace brisel::geometry::voids
