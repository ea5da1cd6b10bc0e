#pragma once
// Makes every closed, consistently orientable part of a mesh wind the same way and bound a volume:
// outwards, or inwards for a cavity inside another part.

#include "geometry/mesh.h"

namespace brisel::geometry {

// Flips triangles (swapping their second and third indices) so each closed, manifold,
// consistently orientable component encloses a positive volume, unless it lies inside an odd
// number of other such components of the mesh: then it is a cavity and faces inwards (a solid,
// its cavity and an island in that cavity come out outwards, inwards, outwards). Side-by-side
// components all face outwards. Open, non-manifold or inconsistent components are left exactly
// as they were and hold nothing. True when any triangle was flipped.
bool orient_mesh_outward(Mesh& mesh);

}  // namespace brisel::geometry
