#pragma once
// The general opening cut of one host: a plan rotation for walls off the world axes, the fast box
// path when every cutter is an axis-aligned box, then exact differences with fallbacks, oriented
// boxes, leak removal and the host's diagnostics. All meshes share one origin.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/mesh.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry {
class GeometryRouter;
}

namespace brisel::geometry::voids {

// world_bounds (min xyz, max xyz) serve only the host's diagnostics record.
Mesh subtract_cutters(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t element_id,
                      const std::array<float, 6>& world_bounds);

// The host minus the box cutters by the cell grid, consolidated; none when a cutter is not a box
// or the grid path declines.
std::optional<Mesh> try_rect_fast_cut(GeometryRouter& router, const Mesh& host, const std::vector<VoidCutter>& merged);

// The parametric rectangular cut in the host box's own frame; none when any test fails.
std::optional<Mesh> try_parametric_cut(GeometryRouter& router, const Mesh& host, const RectHostParams& rect);

}  // namespace brisel::geometry::voids
