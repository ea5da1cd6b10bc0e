#pragma once
// Samples curve entities as 3D polylines: directrices of sweeps and placement curves.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/curves/point2.h"
#include "geometry/curves/point3.h"
#include "geometry/errors.h"
#include "geometry/readers/entity_read.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry {

GeometryResult<std::vector<Point3>> get_curve_points_3d(const ProfileProcessor& processor,
                                                        const core::DecodedEntity& curve, core::EntityDecoder& dec,
                                                        std::uint32_t depth);

// The composite rule of get_curve_points_3d (also used for gradient curves without a base).
GeometryResult<std::vector<Point3>> sample_composite_curve_3d(const ProfileProcessor& processor,
                                                              const core::DecodedEntity& curve,
                                                              core::EntityDecoder& dec, std::uint32_t depth);

// A composite curve between two parameters; entry i covers [i, i + 1].
GeometryResult<std::vector<Point3>> get_composite_curve_points_3d(const ProfileProcessor& processor,
                                                                  const core::DecodedEntity& curve,
                                                                  core::EntityDecoder& dec,
                                                                  std::optional<double> start_param,
                                                                  std::optional<double> end_param);

// Whether a and b differ by less than tol in every coordinate.
bool within_per_axis(const Point3& a, const Point3& b, double tol);

std::optional<Point3> read_coordinates_3(const core::AttributeValue& value);
std::vector<Point3> read_coord_list_3d(std::span<const core::AttributeValue> items);
std::vector<Point3> lift_points_3d(const std::vector<Point2>& points);

}  // namespace brisel::geometry
