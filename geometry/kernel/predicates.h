#pragma once
// The predicates the mesh booleans call on kernel points. Each climbs a fixed ladder and stops at
// the first layer that decides: the robust floating-point predicate (all explicit), else the
// interval filter; then one counted escalation and the fixed-point stages; then exact rationals.

#include "geometry/kernel/kernel_point.h"

namespace brisel::geometry::kernel {

// All three explicit, or a implicit and b, c explicit; anything else stops the program.
Sign orient2d(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis);
// Any mixture of kinds.
Sign orient2d_any(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis);
// All four explicit, or a implicit and b, c, d explicit; anything else stops the program.
Sign orient3d(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, const KernelPoint& d);

// Lexicographic order by x, then y, then z (Less, Equal, Greater). A strict weak order: an
// implicit point without a single position (w = 0) sorts after every located point, and two such
// points order by their defining data, so Equal always means the same point.
Sign cmp_xyz(const KernelPoint& a, const KernelPoint& b);
// Order of a . dir against b . dir; points without position are placed as in cmp_xyz. Never
// counted against the boolean budget.
Sign cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir);

// Whether a point has a single position (explicit, or implicit with w != 0), decided exactly.
bool has_position(const KernelPoint& p);

}  // namespace brisel::geometry::kernel
