#pragma once
// Outlines of the parametric profile shapes, built from plain numbers. The entity readers in
// parametric_profile.cpp pick the dimensions out of the file and call these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/curves/arc_sampling.h"
#include "geometry/errors.h"
#include "geometry/profiles/profile2d.h"

namespace brisel::geometry {

// Segments of every quarter-circle fillet or edge rounding, by detail level 0..4.
inline constexpr std::array<std::uint64_t, 5> FILLET_SEGMENTS = {2, 3, 6, 6, 6};
inline std::uint64_t fillet_segments(DetailLevel detail) { return FILLET_SEGMENTS[detail_row(detail)]; }

struct Fillet {
    std::size_t corner = 0;
    double radius = 0.0;
};

// Rounds the listed right-angled corners of a closed corner list with quarter arcs.
Ring2 fillet_polygon(const Ring2& corners, const std::vector<Fillet>& fillets, std::uint64_t segments);

// Appends the arc from `start` to `end` (radians), skipping points that repeat the ring's last.
void append_arc(Ring2& ring, double cx, double cy, double radius, double start, double end, std::uint64_t segments);

Ring2 rounded_rectangle_ring(double hx, double hy, double radius, bool counter_clockwise, DetailLevel detail);

// n points counter-clockwise from (radius, 0), no closing point.
Ring2 circle_ring(double radius, std::uint64_t n);

// The shapes in their construction frames (before centring). Arguments are the file's values
// after the defaults for absent optional attributes were applied.
Ring2 rectangle_shape(double x_dim, double y_dim);
Ring2 i_shape(double width, double depth, double web, double flange, double fillet, DetailLevel detail);
Ring2 asymmetric_i_shape(double bottom_width, double depth, double web, double bottom_flange, double top_width,
                         double top_flange);
Ring2 l_shape(double depth, double width, double thickness, double fillet, double edge, DetailLevel detail);
Ring2 u_shape(double depth, double flange_width, double web, double flange, double fillet, double edge,
              DetailLevel detail);
Ring2 t_shape(double depth, double flange_width, double web, double flange, double fillet, double flange_edge,
              double web_edge, DetailLevel detail);
Ring2 c_shape(double depth, double width, double wall, double girth);
Ring2 z_shape(double depth, double flange_width, double web, double flange);

// Moves the profile so that the centre of the outer ring's bounding box is the origin.
void center_profile(Profile2D& profile);

// Rotates every ring by the unit direction (dx, dy) and then moves it by (ox, oy); a no-op for
// the identity placement.
void place_profile_2d(Profile2D& profile, double ox, double oy, double dx, double dy);

}  // namespace brisel::geometry
