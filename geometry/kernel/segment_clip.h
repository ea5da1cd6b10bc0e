#pragma once
// Exact clipping of segments against a triangle in a 2D projection, for coplanar triangle pairs
// of the mesh booleans. Ends inside the triangle stay explicit; crossings are LinePlane points.

#include <optional>
#include <vector>

#include "geometry/kernel/kernel_point.h"

namespace brisel::geometry::kernel {

using Triangle3 = std::array<Vec3, 3>;

struct ProjectionChoice {
    std::uint8_t axis;  // the dropped coordinate
    Sign orientation;   // the triangle's orientation there, never Zero
};

// The projection in which the triangle is not degenerate, trying axes by decreasing |normal|
// component (ties to the lower axis); none when its corners are collinear in every projection.
std::optional<ProjectionChoice> dominant_axis(const Triangle3& t);

bool triangle_contains_2d(const Vec3& p, const Triangle3& t, std::uint8_t axis, Sign orientation);
bool segments_cross_2d(const Vec3& p, const Vec3& q, const Vec3& e0, const Vec3& e1, std::uint8_t axis);
// `offset` is the vector that lifts an edge into the plane standing across the triangle.
std::optional<Segment> clip_segment_to_triangle(const Vec3& p, const Vec3& q, const Triangle3& t, std::uint8_t axis,
                                                Sign orientation, const Vec3& offset);
// The pieces of B's edges inside A, in B's edge order.
std::vector<Segment> clip_segments_to_triangle(const Triangle3& a, const Triangle3& b);

// The triangle's f64 normal and the offset vector derived from it (integer components, largest
// of magnitude 1024); none when no usable finite direction exists.
Vec3 triangle_normal(const Triangle3& t);
std::optional<Vec3> crossing_offset(const Triangle3& t);

}  // namespace brisel::geometry::kernel
