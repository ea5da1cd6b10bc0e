#pragma once
// std::fmax and std::fmin as the C library computes them, inline: the box sums of the trees and
// the triangulation call them by the million. A NaN operand gives the other one; otherwise the
// first operand when it is strictly larger (smaller), else the second, as maxsd and minsd do,
// so even the sign of a zero comes out as glibc's (which C leaves open; boxes only compare).

namespace brisel::geometry::csg {

inline double fmax_inline(double x, double y) { return (x > y || y != y) ? x : y; }
inline double fmin_inline(double x, double y) { return (x < y || y != y) ? x : y; }

}  // namespace brisel::geometry::csg
