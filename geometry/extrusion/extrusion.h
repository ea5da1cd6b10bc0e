#pragma once
// Linear extrusion of a profile into a closed prism: bottom cap at z = 0, top cap at z = depth,
// one wall strip per ring, every face with its own vertices.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/transform.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {

// Depth <= 0 fails with "Depth must be positive". The transform (a shear or a shift) is applied
// to the finished prism; a mirroring transform keeps the prism facing outward. Further outlines
// of a composite profile are extruded alongside and appended.
GeometryResult<Mesh> extrude_profile(const Profile2D& profile, double depth,
                                     const std::optional<Transform>& transform = std::nullopt);

// One cap: a vertex per triangulation point at height z with the given normal; at z == 0 the
// triangles are reversed so that the cap faces down.
void push_cap(const Triangulation2D& triangulation, double z, const Vec3& normal, Mesh& mesh);

// Wall quads of one ring, facing out of the solid whatever the ring's orientation.
void push_side_walls(std::span<const Point2> ring, double depth, bool is_hole, Mesh& mesh);

// Smooth wall normals of a near-circular ring: the horizontal direction from the centre.
std::vector<Vec3> radial_vertex_normals(std::span<const Point2> ring, const Point2& centre);

// At least 0.001 on both axes with an aspect above 10000: extruded without caps.
bool is_thin_profile(const Ring2& outer);

// The profile without its further composite outlines, then each of those outlines.
std::vector<Profile2D> profile_outlines(const Profile2D& profile);

}  // namespace brisel::geometry
