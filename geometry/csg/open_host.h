#pragma once
// Hosts whose shell is not closed, as the exact kernel sees it. Such a host is first mended where
// that is sound (near-coincident vertices welded, a face written twice dropped once, a missing
// planar face capped); a host that stays open is cut as a surface: its faces outside the cutter
// are kept, and the cutter's faces become the hole's sides only where the host encloses them.

#include <cstddef>
#include <optional>

#include "geometry/mesh.h"

namespace brisel::geometry::csg {

// Directed edges of the host's kernel soup (2^-16 grid, T-junctions closed) not matched by as
// many reverse uses; 0 for a closed host.
std::size_t host_open_edges(const Mesh& host);

// The host closed, or none when it cannot be closed soundly. Positions relative to the host's
// own origin (the origin field is left zero).
std::optional<Mesh> close_open_host(const Mesh& host);

// The host minus a closed cutter, cut as a surface: the host's pieces outside the cutter, and
// the cutter's pieces that the host encloses (winding number near ±1) as the hole's sides.
// None when the cutter is open or the kernel's budget ran out (`over_budget` is then set).
std::optional<Mesh> cut_open_host(const Mesh& host, const Mesh& cutter, bool* over_budget = nullptr);

}  // namespace brisel::geometry::csg
