#pragma once
// Kernel booleans over more than two soups in one arrangement: a host minus several cutters, and
// the union of several soups. Results are f64 triangles; orientation as the operation leaves it.

#include <optional>
#include <span>
#include <vector>

#include "geometry/csg/point_interner.h"
#include "geometry/csg/soup.h"

namespace brisel::geometry::csg {

// The host minus all cutters, the cutters flattened into one soup for the arrangement but judged
// one by one. Absent when the arrangement could not make every constraint an edge, so that the
// caller can take another road.
std::optional<std::vector<KernelTriangle>> flattened_difference(std::span<const KernelTriangle> host,
                                                                std::span<const TriangleSoup> cutters);
// The same, keeping whatever the arrangement made.
std::vector<KernelTriangle> flattened_difference_unchecked(std::span<const KernelTriangle> host,
                                                           std::span<const TriangleSoup> cutters);

// The union: a piece stays when a point just in front of it lies in no other soup; a face that
// several soups share comes out once, from the lowest of them. One soup comes back unchanged.
std::vector<KernelTriangle> arrangement_boolean_many(std::span<const TriangleSoup> soups);

// f64 coordinates of an interned point, converted on every call.
Vec3 point_coords_uncached(const PointInterner& interner, PointId id);

}  // namespace brisel::geometry::csg
