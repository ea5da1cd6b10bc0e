#pragma once
// B-spline curves with knots (plain and rational, weights not read) sampled as 3D polylines.
// Nothing here fails: a curve that cannot be read gives its start point alone.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// What sampling a B-spline curve needs. Degrees beyond kMaxBsplineDegree are refused.
struct BsplineCurve {
    std::uint64_t p = 0;
    std::vector<Vec3> control;
    std::vector<double> knots;
};

// `sampled`: the curve is to be sampled, which also needs more control points than its degree.
std::optional<BsplineCurve> read_bspline_curve(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                                               bool sampled);

// A parameter range to sample within, in either order.
using BsplineRange = std::optional<std::pair<double, double>>;

// Start point, then samples over the knot domain (or the range within it) that stop just short
// of its end; consecutive samples closer than 1e-6 are merged.
std::vector<Vec3> bspline_points_from(const core::DecodedEntity& curve, const Vec3& start, bool sense,
                                      const BsplineRange& range, core::EntityDecoder& decoder, DetailLevel detail);

// The whole curve from its exact start to its exact end.
std::vector<Vec3> sample_bspline_curve(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                                       DetailLevel detail);

}  // namespace brisel::geometry
