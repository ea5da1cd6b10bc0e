#pragma once
// Folds of an operand soup: a sliver only a few grid steps wide that the 2^-16 grid turned over
// lies on its neighbours instead of beside them. The soup still counts as closed, but the faces
// there overlap, so the cuts through them cannot meet edge to edge and the result comes out open.

#include <cstddef>

#include "geometry/csg/soup.h"

namespace brisel::geometry::csg {

// Triangulates each fold again: a sliver (its corners within the snap tolerance of its longest
// edge's line) and the neighbours folded onto it (across a shared edge, normals more than 120
// degrees apart) are replaced by ears of their common outline, when that outline is one simple
// polygon within the snap tolerance of one plane (if it is not, the triangles around it lying
// exactly in that plane are taken in as well); a sliver lying on its own reverse goes with it.
// What is still folded is flipped apart pair by pair, and the slivers are looked at again after
// each flip. A mend is made only where it leaves fewer folded pairs about its triangles than it
// found, so two mends cannot undo each other for ever. No corner moves and the outline's edges
// stay, so a closed soup stays closed. Returns how many folds were mended (at most 256); a soup
// without slivers has only its flips.
std::size_t unfold_grid_folds(TriangleSoup& soup);

// Where the grid lifted the far corner m of a sliver (its corners within the snap tolerance of
// its longest edge's line) off the plane of its neighbour n across that edge (the two facing
// within 30 degrees of each other, so no crease lies between them), and a face at m meets that
// plane at so small an angle that it runs through n's inside, the sliver's edge is flipped to
// run from n's far corner to m: every face at m then turns about m, and none of them reaches
// through the faces beside it. No corner moves and the outline of the pair stays, so a closed
// soup stays closed. Returns the number of flips.
std::size_t flip_pierced_slivers(TriangleSoup& soup);

}  // namespace brisel::geometry::csg
