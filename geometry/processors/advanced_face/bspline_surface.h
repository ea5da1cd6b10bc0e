#pragma once
// B-spline surfaces with knots (plain and rational), meshed as a regular grid of surface points
// over the whole parameter range, and the B-spline basis operations the curve sampling shares.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/processors/brep/face_triangulation.h"
#include "geometry/transform.h"

namespace brisel::geometry {

using ControlRows = std::vector<std::vector<Vec3>>;
using WeightRows = std::vector<std::vector<double>>;

struct SurfaceKnots {
    std::vector<double> u;
    std::vector<double> v;
};

// Degrees above this give an empty mesh: real surfaces stay far below it, and it keeps the cost
// of one basis value (quadratic in the degree) small for hostile files.
inline constexpr std::uint64_t kMaxBsplineDegree = 64;

// Knot k repeated by multiplicity k clamped to [0, 1024], over the shorter list; an empty vector
// when the result would exceed 65,536 entries.
std::vector<double> expand_knots(std::span<const double> knots, std::span<const std::int64_t> multiplicities);

// N(i, p, u) over `knots` (Cox-de Boor), computed bottom-up: the same values as the textbook
// recursion, including its guards for zero-length spans, at quadratic instead of exponential cost.
double bspline_basis(std::size_t i, std::uint64_t p, double u, std::span<const double> knots);

// Sum of N(i, p, u) P_i, skipping near-zero terms; no weights, no normalisation.
Vec3 bspline_curve_point(double u, std::uint64_t p, std::span<const Vec3> control_points,
                         std::span<const double> knots);

std::optional<WeightRows> read_surface_weights(const core::DecodedEntity& surface);
GeometryResult<ControlRows> read_control_point_grid(const core::DecodedEntity& surface,
                                                    core::EntityDecoder& decoder);
GeometryResult<SurfaceKnots> read_surface_knots(const core::DecodedEntity& surface);

// The (nu + 1) x (nv + 1) grid of surface points and its 2 nu nv triangles; none when the knot
// vectors do not fit the degrees and the control grid (or a degree is beyond the limit).
std::optional<FaceMesh> evaluate_bspline_grid(std::uint64_t p, std::uint64_t q, const ControlRows& rows,
                                              std::span<const double> u_knots, std::span<const double> v_knots,
                                              const std::optional<WeightRows>& weights, std::uint64_t nu,
                                              std::uint64_t nv);

// Reads degrees, control grid and knots and meshes the whole surface; unusable knot data gives
// an empty mesh, not an error.
GeometryResult<FaceMesh> tessellate_bspline_surface(const core::DecodedEntity& surface, core::EntityDecoder& decoder,
                                                    const std::optional<WeightRows>& weights, DetailLevel detail);

}  // namespace brisel::geometry
