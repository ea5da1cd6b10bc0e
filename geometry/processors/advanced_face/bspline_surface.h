#pragma once
// B-spline surfaces with knots (plain and rational), meshed as a regular grid of surface points
// over the whole parameter range.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/curves/bspline_basis.h"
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

std::optional<WeightRows> read_surface_weights(const core::DecodedEntity& surface);
GeometryResult<ControlRows> read_control_point_grid(const core::DecodedEntity& surface, core::EntityDecoder& decoder);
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
