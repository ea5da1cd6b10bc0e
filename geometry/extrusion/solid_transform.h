#pragma once
// Placing closed solids: a transform that mirrors (negative determinant) turns every triangle
// inside out, so the winding is flipped back to keep the solid facing outward.
#include <cstddef>

#include "geometry/mesh.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// Swaps the 2nd and 3rd index of the triangles whose first index position is in [begin, end).
void flip_winding(Mesh& mesh, std::size_t begin = 0, std::size_t end = static_cast<std::size_t>(-1));

// Determinant of the upper-left 3 x 3 block.
double linear_determinant(const Transform& t);

// transform_mesh, then flip_winding when the transform mirrors.
void transform_solid(Mesh& mesh, const Transform& t);

// Shoelace sum of a ring, closing edge included: twice the signed area, positive counter-clockwise.
template <class Ring>
double shoelace(const Ring& ring) {
    double s = 0.0;
    const std::size_t n = ring.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto& a = ring[k];
        const auto& b = ring[(k + 1) % n];
        s += a.x * b.y - b.x * a.y;
    }
    return s;
}

}  // namespace brisel::geometry
