#pragma once
// The closed prism that stands for an IfcPolygonalBoundedHalfSpace inside one host: its polygon
// placed on the base plane and swept into the material, far enough to pass through the whole host.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/processors/boolean/half_space.h"
#include "geometry/profiles/profile2d.h"

namespace brisel::geometry {

// The IfcPolyline's points (x, y), its closing point dropped; at least 3 remain.
GeometryResult<std::vector<Point2>> read_polygonal_boundary(const core::DecodedEntity& polyline,
                                                            core::EntityDecoder& decoder);

// How the prism is bounded. Swept: from the base plane into the material. WithinHost: where the
// plane runs so nearly along the Position's Z axis that the swept prism's base lies far beyond
// the host, the polygon's extrusion over the host's span along Z, clipped by the plane and capped
// (the same cut inside the host, at the host's size); otherwise the swept prism.
enum class PrismBound { Swept, WithinHost };

// `plane_point`, `plane_normal` and `agreement` are the cutter's base plane as the half-space
// reader gives them; the prism grows from that plane into the material, sized from the host's
// positions. Every triangle has three vertices of its own; origin zero.
GeometryResult<Mesh> build_polygonal_bounded_half_space(const core::DecodedEntity& half_space,
                                                        core::EntityDecoder& decoder,
                                                        std::span<const float> host_positions, const Vec3& plane_point,
                                                        const Vec3& plane_normal, bool agreement,
                                                        PrismBound bound = PrismBound::Swept);

// Whether cutting `host` by the polygonal half-spaces, one after the other (`planes` their base
// planes as the half-space reader gives them), takes just what their planes take, so that the
// plane clips make the same solid. Each polygon is convex; what a plane takes over its polygon
// (seen along the Position's Z axis) lies within its prism's depth, and what it takes beyond each
// edge of its polygon lies whole in one other prism, as at the ridge of a roof cut by two planes
// each bounded to its half of the wall (for a single half-space: nothing beyond). False when a
// plane runs nearly along its Z axis or a cutter cannot be read.
bool plane_cuts_inside_prisms(std::span<const core::DecodedEntity> half_spaces, std::span<const HalfSpace> planes,
                              core::EntityDecoder& decoder, const Mesh& host);

// What the polygonal half-space takes of the box lo .. hi (in the coordinates of a mesh whose
// origin is `origin`), where that is a box itself: the plane (as the half-space reader gives it)
// at right angles to the Position's Z axis, the Position's axes along the world's and the polygon
// a rectangle on them. The box is clamped to lo .. hi. None otherwise, and where it takes no
// volume of the box.
std::optional<std::array<Vec3, 2>> polygonal_half_space_box(const core::DecodedEntity& half_space,
                                                            core::EntityDecoder& decoder, const HalfSpace& plane,
                                                            const Vec3& lo, const Vec3& hi, const Vec3& origin);

// Whether every point, seen along the half-space's Position Z axis, lies inside its polygonal
// boundary or within `tol` of it. False when the Position or the boundary cannot be read.
bool inside_polygonal_boundary(const core::DecodedEntity& half_space, core::EntityDecoder& decoder,
                               std::span<const Vec3> points, double tol);

// Caps from the contour's triangulation on both rings (index i of the three lists matching),
// walls between them. The contour must run counter-clockwise about the direction from the base
// ring to the far ring for the prism to face outward.
GeometryResult<Mesh> build_polygonal_prism(const std::vector<Point2>& contour, const std::vector<Vec3>& base_ring,
                                           const std::vector<Vec3>& far_ring);

}  // namespace brisel::geometry
