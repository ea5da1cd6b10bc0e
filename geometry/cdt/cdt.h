#pragma once
// Constrained Delaunay triangulation of a polygon with holes, refined by circumcentre insertion
// toward a 22 degree minimum angle. Deterministic: the same rings give the same triangles and the
// same Steiner points. Every degenerate or exhausted case yields nothing, so that the caller can
// fall back to ear clipping.
#include <optional>
#include <span>

#include "geometry/profiles/profile2d.h"

namespace brisel::geometry {

// Points: the outer ring, each hole of at least 3 points, then the Steiner points in insertion
// order. Triangles are counter-clockwise and lie inside by the even-odd rule over the rings.
std::optional<Triangulation2D> cdt_triangulate(std::span<const Point2> outer, std::span<const Ring2> holes);

}  // namespace brisel::geometry
