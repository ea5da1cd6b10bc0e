#pragma once
// Moving frames along a 3D polyline (parallel transport, no twist beyond what the turns impose),
// the polygon normal by Newell's method, and the sampling of sweep directrices.
#include <optional>
#include <utility>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/curves/point3.h"
#include "geometry/curves/polygon_normal.h"
#include "geometry/errors.h"
#include "geometry/readers/profile_processor.h"
#include "geometry/transform.h"

namespace brisel::geometry {

struct SweepFrames {
    std::vector<Vec3> tangents;
    std::vector<Vec3> normals;
    std::vector<Vec3> binormals;  // tangent x normal where the frame is computed
};

// One frame per point; empty for fewer than two points. A point without a tangent of its own
// (coincident neighbours) carries the nearest earlier tangent, so no frame is ever NaN.
SweepFrames compute_sweep_frames(const std::vector<Point3>& points);

// The directrix as a polyline: trimmed by the parameters for composite curves, lines and
// polylines; other curves are sampled whole.
GeometryResult<std::vector<Point3>> sample_directrix(const ProfileProcessor& profiles, const core::DecodedEntity& curve,
                                                     core::EntityDecoder& dec, std::optional<double> start,
                                                     std::optional<double> end);

// Keeps a point when it is the first or lies more than 1e-9 from the last kept one.
std::vector<Point3> drop_repeated_points(const std::vector<Point3>& points);

}  // namespace brisel::geometry
