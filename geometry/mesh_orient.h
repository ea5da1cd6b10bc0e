#pragma once
// Makes every closed, consistently orientable part of a mesh wind the same way and face outwards.

#include "geometry/mesh.h"

namespace brisel::geometry {

// Flips triangles (swapping their second and third indices) so each closed, manifold,
// consistently orientable component encloses a positive volume. Open, non-manifold or
// inconsistent components are left exactly as they were. True when any triangle was flipped.
bool orient_mesh_outward(Mesh& mesh);

}  // namespace brisel::geometry
