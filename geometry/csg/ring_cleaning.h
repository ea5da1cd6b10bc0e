#pragma once
// The numeric steps of consolidation: cleaning the 2D rings a polygon union returns, appending a
// triangle only when it is not a needle relative to its own size, and the two quality counts
// (open edges, slivers) that decide whether a consolidated mesh is kept.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "geometry/key_hash.h"
#include "geometry/mesh.h"
#include "geometry/profiles/profile2d.h"

namespace brisel::geometry::csg {

// Unbiased binary exponent field of |v|: floor(log2 |v|) for a normal v, -1023 for a subnormal.
int binary_exponent(double v);

// Drops points closer to the last kept one than a snap distance of 2^-13 of the ring's extent
// (at most 2^-12), and a last point that closes onto the first. A ring of at most 3 points, a
// ring without a positive finite extent, or one that would keep only 2 points, comes back as is.
Ring2 remove_close_vertices(const Ring2& ring);

// Repeatedly drops points where the ring turns by an angle whose sine is below 1e-4 (straight
// continuations and spikes alike). A ring of at most 3 points comes back as is; the result may
// have fewer than 3 points.
Ring2 remove_collinear_vertices(const Ring2& ring);

// The points whose flag is non-zero, in order.
Ring2 collect_live_points(const Ring2& ring, std::span<const std::uint8_t> live);

// Both simplifications; none when fewer than 3 points remain or the enclosed area is below
// min_area (an area equal to it is kept).
std::optional<Ring2> clean_ring(const Ring2& ring, double min_area);

// clean_ring over every contour after the first (the holes of one union shape), in order.
std::vector<Ring2> collect_clean_rings(std::span<const Ring2> contours, double min_area);

// True when no corner is NaN, the longest edge is positive and finite and the shortest is at
// least 2^(e - 13), e the binary exponent of the longest.
bool passes_precision_test(const Vec3& a, const Vec3& b, const Vec3& c);

// Appends a, b, c as three new vertices with the given normal and one triangle, or nothing when
// the triangle fails passes_precision_test.
void emit_checked_triangle(Mesh& mesh, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& normal);

// Triangles (in f32) whose longest edge is more than 50 times a shortest edge above 1e-6.
// Triangles with an index past the last vertex are not counted.
std::uint64_t count_sliver_triangles(const Mesh& mesh);

using WeldMap = std::unordered_map<GridKey, std::uint32_t, GridKeyHash>;

// Id of vertex v on the 0.001 grid; ids are handed out in order of first appearance.
std::uint32_t weld_vertex_id(std::span<const float> positions, WeldMap& map, std::uint32_t v);

// Undirected edges (vertices welded on the 0.001 grid) whose uses in the two directions do not
// cancel: 0 for a closed, consistently wound surface. Triangles with an index past the last
// vertex are passed over.
std::uint64_t count_open_edges(const Mesh& mesh);

}  // namespace brisel::geometry::csg
