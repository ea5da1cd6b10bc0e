#pragma once
// The three computations instancing needs on mapped-instance records: an occurrence's world
// transform, the transform from the source occurrence onto another, and the source geometry
// baked into the output frame.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/mesh.h"

namespace brisel::geometry::instancing {

using RelativeTransform = std::array<float, 16>;  // row by row

// placement x mapping (the mapping applies first), row by row.
RowMajorMatrix instance_transform(const MappedInstance& record);

// (occurrence - origin) x (source - origin)^-1, rounded to f32; none when the source is singular.
std::optional<RelativeTransform> relative_instance_transform(const RowMajorMatrix& occurrence,
                                                             const RowMajorMatrix& source, const Vec3& origin);

struct BakedGeometry {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
};

// Applies t (translation reduced by origin) to the stored positions and its inverse transpose to
// the normals. A mesh flagged as shifted holds positions less the origin in its own frame.
BakedGeometry bake_instance_positions(const Mesh& mesh, const RowMajorMatrix& t, const Vec3& origin);

}  // namespace brisel::geometry::instancing
