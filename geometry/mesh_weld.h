#pragma once
// Merges vertices that share a position bit for bit and practically the same normal and texture
// coordinate, so processors that emit private vertices per triangle yield shared-vertex meshes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brisel::geometry {

struct WeldedArrays {
    std::vector<float> positions;
    std::vector<float> normals;
    std::optional<std::vector<float>> uvs;  // present when texture coordinates were given
    std::vector<std::uint32_t> indices;
};

// Nothing when no vertex merged or the input is not acceptable (normals not matching positions,
// texture coordinates not two per vertex, an index past the vertex count); the caller then keeps
// its arrays. Triangles are never removed. `sources` (see vertex_sources.h) only saves work: the
// result is the same with or without it, and a list that does not fit is ignored.
std::optional<WeldedArrays> weld_mesh_mm(std::span<const float> positions, std::span<const float> normals,
                                         std::optional<std::span<const float>> uvs,
                                         std::span<const std::uint32_t> indices,
                                         std::span<const std::uint32_t> sources = {});

}  // namespace brisel::geometry
