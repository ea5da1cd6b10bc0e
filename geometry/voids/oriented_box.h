#pragma once
// Whole-cutter operations: an oriented box fitted to a broken opening mesh with far stray
// vertices, the subtraction of such boxes, and cutters re-based onto a host's origin.

#include <optional>
#include <vector>

#include "geometry/csg/failure.h"
#include "geometry/mesh.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry::voids {

// The box of the main vertex cluster of an open cutter mesh that has a far stray group; none for
// a closed cutter or any doubtful case. Absolute coordinates (the mesh origin included).
std::optional<OrientedBox> fit_oriented_box(const Mesh& cutter);
// The value at index n / 2 of the sorted coordinates (the upper middle for an even count).
double axis_median(const std::vector<Vec3>& points, int axis);
// Position + origin, one point per complete triple.
std::vector<Vec3> absolute_points(const Mesh& mesh);

// Subtracts each box, deepened by 2 on both sides of its thinnest axis, one after another.
// A difference that fails or empties the host is skipped; its failure records go to `context`.
void subtract_oriented_boxes(csg::CsgContext& context, Mesh& host, const std::vector<OrientedBox>& boxes);
// The box as subtract_oriented_boxes cuts it (deepened by 2 on its thinnest axis), relative to
// `origin`: 24 vertices, 12 outward triangles.
Mesh deepened_box_mesh(const OrientedBox& box, const Vec3& origin);

// Positions become position + origin - target (f64, stored f32), origin zero.
Mesh rebase_mesh(const Mesh& mesh, const Vec3& target);
VoidCutter rebase_cutter(const VoidCutter& cutter, const Vec3& target);
std::vector<VoidCutter> rebase_cutters(const std::vector<VoidCutter>& cutters, const Vec3& target);

}  // namespace brisel::geometry::voids
