#pragma once
// The exact mesh booleans as the rest of the engine uses them: the drivers and the failures they
// record, the budgets their callers set, plane clipping and capping, consolidation and facet
// welding of results, cutting hosts whose shell is open, the triangle tree, and the mesh grid.
// The other headers of this folder are the library's own.

#include "geometry/csg/budget.h"
#include "geometry/csg/clip_plane.h"
#include "geometry/csg/consolidate.h"
#include "geometry/csg/drivers.h"
#include "geometry/csg/facet_weld.h"
#include "geometry/csg/failure.h"
#include "geometry/csg/grids.h"
#include "geometry/csg/halfspace_cap.h"
#include "geometry/csg/mesh_query.h"
#include "geometry/csg/open_host.h"
#include "geometry/csg/passes.h"
#include "geometry/csg/triangle_tree.h"
