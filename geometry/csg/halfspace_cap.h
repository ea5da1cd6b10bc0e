#pragma once
// Closes the opening that a half-space clip leaves in a solid: the open boundary of the clipped
// mesh that lies in the plane is chained into loops, sorted into outlines and holes, triangulated
// in the plane and appended facing out of the kept part.

#include "geometry/mesh.h"
#include "geometry/transform.h"

namespace brisel::geometry::csg {

// `normal` (any length) points into the kept part, as given to the clip; the cap faces along
// -normal. Only appends to the mesh; leaves it unchanged when the normal is (nearly) zero, when a
// welded in-plane vertex starts more boundary edges than end there, or when no boundary loop
// closes. Loops that touch at a vertex are parted there and capped each on its own. Only loops
// made of real boundary edges are capped: a boundary walk that does not come back to where it
// started gives no cap. The outline is chained by equal positions, and the cap reuses them; a weld
// on a grid of 1e-5 of the mesh's diagonal is used only when those leave an in-plane boundary edge
// out of every loop.
void cap_half_space_cut(Mesh& mesh, const Vec3& point, const Vec3& normal);

}  // namespace brisel::geometry::csg
