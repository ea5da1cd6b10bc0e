#pragma once
// A 64-bit hash of the set of triangles an element occupies on a grid: independent of the order
// of meshes, triangles and corners, and of the winding.

#include <cstdint>
#include <optional>
#include <span>

#include "geometry/transform.h"

namespace brisel::geometry {

struct GeometryHasher {
    double scale = 1.0;  // 1 / grid step
    Vec3 offset{};       // added to every position before quantising
    std::uint64_t sum = 0;
    std::uint64_t count = 0;

    GeometryHasher(double grid_step, const Vec3& offset_) : scale(1.0 / grid_step), offset(offset_) {}

    // The element hash, or nothing when no triangle counted.
    std::optional<std::uint64_t> finish() const;
};

// Adds the mesh's non-degenerate (on the grid), in-range triangles to the hasher.
void geometry_hash(GeometryHasher& hasher, std::span<const float> positions, std::span<const std::uint32_t> indices,
                   const Vec3& origin);

}  // namespace brisel::geometry
