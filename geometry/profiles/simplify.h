#pragma once
// Thins densely sampled rings of arbitrary profiles before they are extruded or swept.

#include <cstddef>
#include <span>

#include "geometry/profiles/profile2d.h"

namespace brisel::geometry {

// A Douglas-Peucker pass with a tolerance relative to the ring's size, used only when it is safe:
// small, coarse, long-edged or comb-like rings, and results that keep too few or too many points
// or would cross themselves, come back unchanged. A closed ring stays closed, an open one open.
Ring2 simplify_profile(std::span<const Point2> points);

// Whether two non-adjacent edges of the implicitly closed ring of the first `count` points cross.
bool ring_self_intersects(std::span<const Point2> points, std::size_t count);

}  // namespace brisel::geometry
