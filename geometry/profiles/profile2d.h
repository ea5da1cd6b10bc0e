#pragma once
// A resolved 2D profile: the outline of a swept solid in the profile's own coordinates, and the
// planar types built on its points.

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/curves/point2.h"

namespace brisel::geometry {

// A planar triangulation: points and counter-clockwise (unless stated) index triples into them.
struct Triangulation2D {
    std::vector<Point2> points;
    std::vector<std::uint64_t> indices;
    bool operator==(const Triangulation2D&) const = default;
};

// Rings carry no fixed orientation: consumers derive it from the signed area. Parametric rings
// never repeat their first point; arbitrary rings repeat it exactly when the file's curve did.
struct Profile2D {
    Ring2 outer;
    std::vector<Ring2> holes;
    // Further members of a composite profile, each a separate outline with its own holes. They
    // are not holes of `outer`: the members of a composite lie side by side, not inside it.
    std::vector<Profile2D> members;
};

// Appends a hole ring, taking ownership of it.
inline void add_hole(Profile2D& profile, Ring2 ring) { profile.holes.push_back(std::move(ring)); }

}  // namespace brisel::geometry
