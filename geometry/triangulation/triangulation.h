#pragma once
// Planar polygon triangulation: caps of swept solids, planar faces, re-triangulated regions.
// All entry points are pure functions of their arguments.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "geometry/errors.h"
#include "geometry/profiles/profile2d.h"

namespace brisel::geometry {

using FlatTriangulation = tl::expected<std::vector<std::uint64_t>, std::string>;

inline constexpr const char* kNonFiniteRingMessage = "non-finite coordinate in polygon ring";

// The general routine over x, y pairs: vertex k is coords[2k], coords[2k + 1]; hole rings begin
// at the ascending vertex numbers in hole_starts. Indices are input vertex numbers; every
// triangle is counter-clockwise. Holes outside the outer ring's box are filled as separate
// pieces; repeated points and a repeated closing point are dropped.
FlatTriangulation triangulate_flat(std::span<const double> coords, std::span<const std::size_t> hole_starts,
                                   std::size_t dimension = 2);

// One ring; 3 and 4 points and small convex rings keep the ring's own orientation, the general
// path returns counter-clockwise triangles.
GeometryResult<std::vector<std::uint64_t>> triangulate_polygon(std::span<const Point2> ring);

// Outer ring, then every hole of more than 2 points, numbered in one sequence.
GeometryResult<std::vector<std::uint64_t>> triangulate_polygon_with_holes(std::span<const Point2> outer,
                                                                          std::span<const Ring2> holes);

// Constrained Delaunay first (with Steiner points after the rings), ear clipping otherwise.
GeometryResult<Triangulation2D> triangulate_polygon_robust(std::span<const Point2> outer, std::span<const Ring2> holes);

// Cap triangulation of a profile: points are the outer ring then every hole (whatever its size).
GeometryResult<Triangulation2D> triangulate_profile(const Profile2D& profile);

// Unit normal of a 3D ring; (0, 0, 1) when it has none.
std::array<double, 3> polygon_normal(std::span<const std::array<double, 3>> points);

}  // namespace brisel::geometry
