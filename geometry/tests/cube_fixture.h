#pragma once
// A unit cube wound outwards, used by the orientation and hash tests.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "geometry/mesh.h"

namespace brisel::geometry::testing {

inline Mesh outward_cube(float dx = 0.0f) {
    Mesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    for (std::size_t i = 0; i < m.positions.size(); i += 3) m.positions[i] += dx;
    m.indices = {0, 2, 1, 0, 3, 2,   // bottom
                 4, 5, 6, 4, 6, 7,   // top
                 0, 1, 5, 0, 5, 4,   // front
                 3, 7, 6, 3, 6, 2,   // back
                 0, 4, 7, 0, 7, 3,   // left
                 1, 2, 6, 1, 6, 5};  // right
    return m;
}

inline void flip_triangle(Mesh& m, std::size_t t) { std::swap(m.indices[3 * t + 1], m.indices[3 * t + 2]); }

inline Mesh inward_cube(float dx = 0.0f) {
    Mesh m = outward_cube(dx);
    for (std::size_t t = 0; t < m.triangle_count(); ++t) flip_triangle(m, t);
    return m;
}

// The same triangles with three private vertices each.
inline Mesh unshared(const Mesh& m) {
    Mesh out;
    for (std::uint32_t i : m.indices) {
        out.positions.insert(out.positions.end(), m.positions.begin() + i * 3, m.positions.begin() + i * 3 + 3);
        out.indices.push_back(static_cast<std::uint32_t>(out.indices.size()));
    }
    return out;
}

}  // namespace brisel::geometry::testing
