#pragma once
// Turns opening bodies into the solids subtracted from a host: merging boxes that belong
// together, the box mesh, and stretching boxes and meshes through the host along their cut
// direction. All arguments of one call are in one frame.

#include <vector>

#include "geometry/mesh.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry::voids {

// The merged boxes first (as Box cutters), then copies of the other cutters in input order.
std::vector<VoidCutter> synthesize_cutters(const std::vector<VoidCutter>& cutters);

// The closed 12-triangle mesh of an axis-aligned box (24 vertices, outward normals).
Mesh box_mesh(const Vec3& min, const Vec3& max);

// The box stretched through the host along the direction with a small margin, or unchanged when
// it is a recess, too deep, sticks out, or the direction does not cross the host's thin side.
// With the host's mesh, a recess is also found where the box bounds an opening turned off the axes.
Bounds extend_box_through_host(const Vec3& min, const Vec3& max, const Bounds& host, const Vec3& direction,
                               const Mesh* host_mesh = nullptr);

// Removes coincident inner caps of parts stacked along the direction, moves faces within the
// kernel's face tolerance of the host's outermost level along a world axis past that level where
// the host's face there is in many pieces, and pushes end faces that are flush with host faces
// over their whole footprint out through them, short of any host material beyond.
Mesh extend_cutter_through_host(const Mesh& cutter, const Mesh& host, const Vec3& direction);

}  // namespace brisel::geometry::voids
