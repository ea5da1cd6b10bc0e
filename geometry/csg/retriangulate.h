#pragma once
// Retriangulation of one cut triangle: its corners, the segments where other triangles cross it
// and isolated contact points become a triangulation over interned points in which every
// constraint point is a vertex and every constraint segment a union of edges, as far as the
// method and the work budget allow. What stays missing is counted, never an error.

#include <optional>
#include <vector>

#include "geometry/csg/triangulation_state.h"

namespace brisel::geometry::csg {

struct RetriangulationInput {
    KernelTriangle corners;
    std::vector<kernel::Segment> segments;
    std::vector<KernelPoint> points;
};

struct ConstraintSet {
    // Smaller point first; sorted by first then second point, no pair twice.
    std::vector<IdEdge> segments;
    // Sorted by point order, no id twice.
    std::vector<PointId> points;
    PointId a = 0, b = 0, c = 0;
};

// Absent when the corners are collinear in every projection: the caller keeps the triangle.
std::optional<TriangulationState> retriangulate_triangle(const RetriangulationInput& input, PointInterner& interner);

ConstraintSet build_constraint_set(const RetriangulationInput& input, PointInterner& interner);
// Drops segments whose ends coincide in the projection, and segments and points farther from the
// corners' plane than max(M * 2^-22, 0.001), M the largest absolute corner coordinate.
void filter_constraints(ConstraintSet& set, const KernelTriangle& corners, const PointInterner& interner,
                        std::uint8_t axis);
// Walks in the pieces still missing, then counts those that remain in `missing_constraints`.
void final_constraint_pass(TriangulationState& state, const PointInterner& interner, const ConstraintSet& set);
// a, the vertices strictly inside a-b ordered from a to b, then b.
std::vector<PointId> constraint_chain(const std::vector<IdTriangle>& triangles, const PointInterner& interner,
                                      std::uint8_t axis, PointId a, PointId b, WorkMeter* meter = nullptr);
// The vertices strictly inside the edge a-b, ordered from a to b.
std::vector<PointId> edge_interior_points(const std::vector<IdTriangle>& triangles, const PointInterner& interner,
                                          PointId a, PointId b, std::uint8_t axis, WorkMeter* meter = nullptr);

}  // namespace brisel::geometry::csg
