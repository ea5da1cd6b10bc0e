#pragma once
// Ear-clipping triangulation of one outer ring with hole rings bridged in. Works on a flat x, y
// coordinate array; holes start at the given vertex numbers. Every triangle comes back
// counter-clockwise whatever the orientation of the input rings.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace brisel::geometry {

// Vertex numbers into `coords` (pairs), three per triangle, or the failure description.
tl::expected<std::vector<std::uint64_t>, std::string> ear_clip(std::span<const double> coords,
                                                               std::span<const std::size_t> hole_starts);

}  // namespace brisel::geometry
