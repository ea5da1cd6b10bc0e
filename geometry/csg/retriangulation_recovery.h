#pragma once
// Edge recovery: makes a constraint segment appear as edges of a cut triangle's working
// triangulation. The main method removes the triangles the segment crosses and fills the hole
// again; the walk is a stricter second method. Either change is applied only when its new
// triangles all have the state's orientation and cover exactly the triangles they replace, so
// the triangulation stays a tiling of the cut triangle whatever the input.

#include <optional>
#include <vector>

#include "geometry/csg/triangulation_state.h"

namespace brisel::geometry::csg {

struct Box2 {
    Approx2 min, max;
};

struct WalkStart {
    std::size_t triangle;
    PointId left, right;
};

// Makes every piece of the segment a-b present where it can; sets `recovery_needed` while a
// piece is missing after the main method.
void recover_constraint(TriangulationState& state, const PointInterner& interner, PointId a, PointId b);
// Inserts the single piece u-w by walking across the triangles it crosses, or changes nothing.
// Returns whether the triangles changed.
bool recover_constraint_by_walk(TriangulationState& state, const PointInterner& interner, PointId u, PointId w);

// Whether the open segment u-w crosses the interior of an edge of the triangle (touching a
// vertex or running along an edge does not count).
bool segment_crosses_triangle(TriangulationState& state, const PointInterner& interner, PointId u, PointId w,
                              const std::optional<Box2>& box, const IdTriangle& triangle);
std::optional<WalkStart> find_walk_start(const std::vector<IdTriangle>& triangles, const PointInterner& interner,
                                         std::uint8_t axis, Sign sign, PointId u, PointId w,
                                         WorkMeter* meter = nullptr);

// The loop, reversed unless its corner at the smallest vertex has the wanted orientation.
std::vector<PointId> orient_polygon(const PointInterner& interner, std::vector<PointId> loop, std::uint8_t axis,
                                    Sign wanted, WorkMeter* meter = nullptr);
// Ear clipping of a loop given in the orientation `sign`, smallest ear tip first. Every returned
// triangle has the orientation `sign`: a degenerate polygon yields fewer triangles rather than
// flat or inverted ones. Absent when the work budget ran out on the way.
std::optional<std::vector<IdTriangle>> ear_clip_polygon(const PointInterner& interner, const std::vector<PointId>& loop,
                                                        std::uint8_t axis, Sign sign, WorkMeter* meter = nullptr);
// No triangle repeats a vertex and no directed edge occurs twice.
bool triangles_valid(const std::vector<IdTriangle>& triangles);
// Whether `added` may replace `removed`: every added triangle has the state's orientation, no
// directed edge occurs twice among them, and their boundary is exactly that of `removed`.
bool replacement_covers(TriangulationState& state, const PointInterner& interner,
                        const std::vector<IdTriangle>& removed, const std::vector<IdTriangle>& added);

// The ids (ascending input) strictly inside the edge p-q; with a box, ids whose approximation
// lies outside it are dismissed first.
std::vector<PointId> collect_recovery_edge_points(TriangulationState& state, const PointInterner& interner,
                                                  const std::vector<PointId>& ascending_ids, PointId p, PointId q,
                                                  const std::optional<Box2>& box);
// Positions of the triangles the open segment u-w crosses, ascending.
std::vector<std::size_t> collect_crossed_triangles(TriangulationState& state, const PointInterner& interner, PointId u,
                                                   PointId w, const std::optional<Box2>& box);

}  // namespace brisel::geometry::csg
