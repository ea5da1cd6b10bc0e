#pragma once
// The B-spline basis (Cox-de Boor) and curve points over it, shared by curve sampling and
// B-spline surfaces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/transform.h"

namespace brisel::geometry {

// Degrees above this give no samples: real curves and surfaces stay far below it, and it keeps
// the cost of one basis value (quadratic in the degree) small for hostile files.
inline constexpr std::uint64_t kMaxBsplineDegree = 64;

// Basis values at or below this are left out of a point's sum.
inline constexpr double kBsplineTermEpsilon = 1e-10;

// Knot k repeated by multiplicity k clamped to [0, 1024], over the shorter list; an empty vector
// when the result would exceed 65,536 entries.
std::vector<double> expand_knots(std::span<const double> knots, std::span<const std::int64_t> multiplicities);

// N(first + k, p, u) for k < count, one degree at a time. `closed_span`: that knot span also
// holds its right end, which closes the domain at its last knot.
std::vector<double> bspline_basis_values(std::size_t first, std::size_t count, std::uint64_t p, double u,
                                         std::span<const double> knots,
                                         std::optional<std::size_t> closed_span = std::nullopt);

// N(i, p, u) over `knots` (Cox-de Boor), computed bottom-up: the same values as the textbook
// recursion, including its guards for zero-length spans, at quadratic instead of exponential cost.
double bspline_basis(std::size_t i, std::uint64_t p, double u, std::span<const double> knots);

// Sum of N(i, p, u) P_i, skipping near-zero terms; no weights, no normalisation.
Vec3 bspline_curve_point(double u, std::uint64_t p, std::span<const Vec3> control_points,
                         std::span<const double> knots);

// The curve point at u = knots[e], the closed end of the domain: the last non-empty knot span
// below e also takes its right end, so a clamped curve ends on its last control point.
Vec3 bspline_curve_end_point(std::size_t e, std::uint64_t p, std::span<const Vec3> control_points,
                             std::span<const double> knots);

}  // namespace brisel::geometry
