/*
 * Applies a transform to a whole mesh and restores the outward winding afterwards if the transform
 * mirrors it.
 */
#include "geometry/extrusion/solid_transform.h"

#include <algorithm>
#include <utility>

namespace brisel::geometry {

void flip_winding(Mesh& mesh, std::size_t begin, std::size_t end) {
    // Cuts end down to whole triangles, which also turns the default maximum value into the full
    // list. begin should be a multiple of 3, or the swaps would straddle triangles.
    end = std::min(end, mesh.indices.size() - mesh.indices.size() % 3);
    for (std::size_t i = begin; i + 3 <= end; i += 3) {
        std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
    }
}

double linear_determinant(const Transform& t) {
    return t(0, 0) * (t(1, 1) * t(2, 2) - t(1, 2) * t(2, 1)) - t(0, 1) * (t(1, 0) * t(2, 2) - t(1, 2) * t(2, 0)) +
           t(0, 2) * (t(1, 0) * t(2, 1) - t(1, 1) * t(2, 0));
}

void transform_solid(Mesh& mesh, const Transform& t) {
    transform_mesh(mesh, t);
    if (linear_determinant(t) < 0.0) flip_winding(mesh);
}

}  // namespace brisel::geometry
