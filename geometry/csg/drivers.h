#pragma once
// Entry points of the exact mesh booleans. Each takes engine meshes and always returns a usable
// mesh: the result when the kernel succeeded and its output passed the checks, otherwise a
// fallback (as a rule the host unchanged) with a failure record appended to the context.
//
// Operands are read as stored, relative to each mesh's own origin (origin and transform are
// ignored): callers pass operands relative to one common origin and re-base the result.

#include <optional>
#include <vector>

#include "geometry/csg/failure.h"
#include "geometry/mesh.h"

namespace brisel::geometry::csg {

// Kernel drivers: no context, no records.
Mesh arrangement_difference(const Mesh& host, const Mesh& cutter);
Mesh arrangement_union(const Mesh& a, const Mesh& b);
Mesh arrangement_intersection(const Mesh& a, const Mesh& b);
Mesh arrangement_union_many(const std::vector<Mesh>& meshes);
std::optional<Mesh> arrangement_difference_many(const Mesh& host, const std::vector<Mesh>& cutters);

// CSG drivers: append to context.failures.
Mesh csg_difference(CsgContext& context, const Mesh& host, const Mesh& cutter);
Mesh csg_union(CsgContext& context, const Mesh& a, const Mesh& b);
Mesh csg_intersection(CsgContext& context, const Mesh& a, const Mesh& b);
Mesh csg_union_many(CsgContext& context, const std::vector<Mesh>& meshes);
Mesh csg_difference_many(CsgContext& context, const Mesh& host, const std::vector<Mesh>& cutters);

// A cutter face flush with the host's outermost level along a world axis, with the host's face
// there in many pieces, moved `reach`-wise past that level (see drivers.cpp).
Mesh past_flush_host_levels(Mesh cutter, const Mesh& host, double reach);

bool mesh_boxes_overlap(const Mesh& host, const Mesh& cutter);
bool difference_result_implausible(const Mesh& host, const Mesh& result);

}  // namespace brisel::geometry::csg
