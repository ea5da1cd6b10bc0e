#pragma once
// The closed prism that stands for an IfcPolygonalBoundedHalfSpace inside one host: its polygon
// placed on the base plane and swept into the material, far enough to pass through the whole host.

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

// Whether subtracting the prism takes from `host` just what the unbounded plane takes, so that
// the plane clip is the same cut: the polygon is convex, and every corner of the host's part on
// the material side (its corners there and the crossings of its edges with the plane) lies over
// the polygon, seen along the Position's Z axis, and within the prism's depth. False when nothing
// lies on the material side, the plane runs nearly along the Z axis, or the cutter cannot be read.
bool plane_cut_inside_prism(const core::DecodedEntity& half_space, core::EntityDecoder& decoder, const Mesh& host,
                            const Vec3& plane_point, const Vec3& plane_normal, bool agreement);

// The same for consecutive cuts of a host by several polygonal half-spaces (`planes` their
// base planes as the half-space reader gives them): cutting by all their planes takes just what
// their prisms together take. What a plane removes beyond its own polygon must lie in one other
// prism whole, as at the ridge of a roof cut by two planes each bounded to its half of the wall.
bool plane_cuts_inside_prisms(std::span<const core::DecodedEntity> half_spaces, std::span<const HalfSpace> planes,
                              core::EntityDecoder& decoder, const Mesh& host);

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
