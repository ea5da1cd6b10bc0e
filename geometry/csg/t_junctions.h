#pragma once
// Closes T-junctions of an operand soup: a triangle edge that passes through a corner of the
// neighbouring triangles (a profile with collinear points extruded with caps that skip them, a
// B-rep face split on one side only) is split at those corners, so that every edge meets its
// reverse and the soup counts as closed. Soups without open edges are left exactly as they are.

#include <cstddef>

#include "geometry/csg/soup.h"

namespace brisel::geometry::csg {

// Splits triangles at corners lying on their open edges (within two steps of the 2^-16 grid
// from the edge, strictly between its ends). Returns how many triangles were split; a soup with
// too many open edges to pair cheaply is left as it is (and stays open).
std::size_t close_t_junctions(TriangleSoup& soup);

}  // namespace brisel::geometry::csg
