#pragma once
// Readers and samplers shared by the 2D and 3D curve samplers: conic placements, lines,
// polylines in 3D, and trimmed circles, ellipses and lines.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/curves/point2.h"
#include "geometry/curves/point3.h"
#include "geometry/errors.h"
#include "geometry/readers/entity_read.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry {

// Centre and rotation of a conic in its 2D placement; a local point (lx, ly) maps to
// (cos t lx - sin t ly + cx, cos t ly + sin t lx + cy).
struct ConicPosition2D {
    double cx = 0.0;
    double cy = 0.0;
    double theta = 0.0;
    Point2 map(double lx, double ly) const;
};

// A conic point at local angle phi with radii r1, r2 is centre + r1 cos(phi) X + r2 sin(phi) Y.
struct ConicFrame {
    Vec3 centre{0.0, 0.0, 0.0};
    Vec3 x_axis{1.0, 0.0, 0.0};
    Vec3 y_axis{0.0, 1.0, 0.0};

    Vec3 at(double r1, double r2, double phi) const;
    // The local angle of p, from its offsets along X and Y; with radii, each offset is divided by
    // its radius first (the ellipse's parameter).
    double angle_of(const Vec3& p) const;
    double angle_of(const Vec3& p, double r1, double r2) const;
};

// The closed conic from X round towards Y, first point repeated at the end, in
// scaled_segment_count(24, 96, detail) segments.
std::vector<Point3> closed_conic_points(const ConicFrame& frame, double r1, double r2, DetailLevel detail);

// The point Pnt and the vector V (unit orientation times magnitude) of an IfcLine.
struct LineGeometry {
    Vec3 pnt{0.0, 0.0, 0.0};
    Vec3 v{1.0, 0.0, 0.0};
};

GeometryResult<ConicPosition2D> read_conic_position_2d(const core::DecodedEntity& conic, core::EntityDecoder& dec);
GeometryResult<ConicFrame> read_conic_position_3d(const core::DecodedEntity& conic, core::EntityDecoder& dec);
GeometryResult<LineGeometry> read_line_geometry(const core::DecodedEntity& line, core::EntityDecoder& dec);
GeometryResult<std::array<Vec3, 2>> line_points_between(const core::DecodedEntity& line, core::EntityDecoder& dec,
                                                        double t0, double t1);
GeometryResult<std::vector<Point3>> read_polyline_points_3d(const core::DecodedEntity& polyline,
                                                            core::EntityDecoder& dec);
GeometryResult<std::vector<Point3>> trimmed_polyline_points(const core::DecodedEntity& polyline,
                                                            core::EntityDecoder& dec, std::optional<double> start,
                                                            std::optional<double> end);

// One trim of an IfcTrimmedCurve: a parameter, a cartesian point, or nothing usable.
struct TrimValue {
    std::optional<double> parameter;
    std::optional<Vec3> point;
};
// Reads Trim1 (index 1) or Trim2 (index 2), honouring MasterRepresentation.
TrimValue read_trim_select(const core::DecodedEntity& trimmed, std::size_t index, core::EntityDecoder& dec);
bool trim_sense_agreement(const core::DecodedEntity& trimmed);

// The 2D sampling of an IfcTrimmedCurve; bases other than conics and lines are sampled whole.
GeometryResult<Ring2> trimmed_curve_points(const ProfileProcessor& processor, const core::DecodedEntity& trimmed,
                                           core::EntityDecoder& dec, std::uint32_t depth);
GeometryResult<std::vector<Point3>> trimmed_conic_points_3d(const ProfileProcessor& processor,
                                                            const core::DecodedEntity& trimmed,
                                                            const core::DecodedEntity& basis, core::EntityDecoder& dec);
GeometryResult<std::vector<Point3>> trimmed_line_points(const core::DecodedEntity& trimmed,
                                                        const core::DecodedEntity& basis, core::EntityDecoder& dec);

}  // namespace brisel::geometry
