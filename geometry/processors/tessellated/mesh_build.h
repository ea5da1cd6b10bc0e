#pragma once
// Mesh building shared by the tessellated items: flat-shaded meshes from point and triangle
// lists, outward orientation of closed sets, textured meshes and per-polygon triangle orientation.
// Pure functions over caller-owned data; none of them fails.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/mesh.h"

namespace brisel::geometry {

// A flat-shaded mesh with per-vertex texture coordinates (u, v per vertex, v flipped).
struct TexturedMesh {
    Mesh flat_mesh;
    std::vector<float> uvs;
};

// One vertex per corner of every valid triangle, the triangle's face normal at each corner,
// indices 0, 1, 2, ... in triangle order. Triples naming a missing point are left out.
Mesh build_flat_mesh(std::span<const float> positions, std::span<const std::uint32_t> triangles);

// Reverses every triangle when the signed volume about the centroid is negative; true when it did.
bool ensure_outward_winding(std::span<const float> positions, std::span<std::uint32_t> triangles);

// build_flat_mesh plus texture coordinates: texture triple t belongs to triangle triple t (1-based
// coordinate numbers, 0 meaning none, which gives (0, 1)).
TexturedMesh build_textured_mesh(std::span<const float> positions, std::span<const std::uint32_t> triangles,
                                 std::span<const std::array<float, 2>> tex_coords,
                                 std::span<const std::array<std::uint32_t, 3>> tex_indices);

// Appends the triangle of 1-based points a, b, c as 0-based numbers, reversed when its own normal
// points against n. Any number 0 appends nothing.
void push_oriented_triangle(const std::array<double, 3>& n, std::span<const float> positions,
                            std::vector<std::uint32_t>& out, std::uint32_t a, std::uint32_t b, std::uint32_t c);

}  // namespace brisel::geometry
