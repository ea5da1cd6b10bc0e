#pragma once
// Sampling of circular and elliptic arcs and cutting of polylines: the numeric core shared by the
// 2D and 3D curve samplers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <type_traits>
#include <vector>

#include "geometry/curves/point2.h"
#include "geometry/curves/point3.h"
#include "geometry/errors.h"

namespace brisel::geometry {

// Points of a full circle, by detail level 0..4 (2D circles and circle profiles).
inline constexpr std::array<std::uint64_t, 5> CIRCLE_SEGMENTS = {8, 16, 36, 36, 36};

// Table row of a level; out-of-range levels count as the lowest, as in scaled_segment_count.
inline std::size_t detail_row(DetailLevel detail) {
    const auto v = static_cast<std::size_t>(detail);
    return v > 4 ? 0 : v;
}
inline std::uint64_t circle_segments(DetailLevel detail) { return CIRCLE_SEGMENTS[detail_row(detail)]; }

// n + 1 points on the circle through start, middle and end, from start over middle to end; the
// three points themselves when they are (nearly) collinear or the circle is huge for its chord.
std::vector<Point2> arc_through_points(Point2 start, Point2 middle, Point2 end, std::uint64_t n);
std::vector<Point3> arc_through_points_3d(const Point3& start, const Point3& middle, const Point3& end,
                                          std::uint64_t n);

// at(phi) at phi = 2 pi i / n round a full turn, i from 0 to n - 1, or to n when `closed` (the
// first point again, at 2 pi).
template <class At>
auto full_turn_points(std::uint64_t n, bool closed, At at) {
    std::vector<std::invoke_result_t<At, double>> out;
    out.reserve(static_cast<std::size_t>(closed ? n + 1 : n));
    for (std::uint64_t i = 0; closed ? i <= n : i < n; ++i)
        out.push_back(at(static_cast<double>(2 * i) * std::numbers::pi / static_cast<double>(n)));
    return out;
}

// Nominal segment count of a three-point arc of an indexed poly curve (before detail scaling).
std::uint64_t indexed_arc_base_segments(double chord, double sagitta);
// Segment count of an indexed poly curve arc in 2D: never finer than at level 2, within [4, 16].
std::uint64_t indexed_arc_segments_2d(double chord, double sagitta, DetailLevel detail);
// The same in 3D, where higher levels refine further.
std::uint64_t indexed_arc_segments_3d(double chord, double sagitta, DetailLevel detail);

// Angles of a trimmed conic after the sense was applied: the arc runs from start over sweep.
struct ConicArc {
    double start = 0.0;
    double sweep = 0.0;
    bool sense = true;
};
ConicArc conic_arc(double a0, double a1, bool sense);

// Segment count of a trimmed conic: a quarter turn gets 8, at least enough for a chord error of
// 5e-4 in metres, scaled down at levels 0 and 1, within [2, 128].
std::uint64_t trimmed_conic_segments(const ConicArc& arc, double r1, double r2, double length_unit_scale,
                                     DetailLevel detail);

// The local angles of the n + 1 points of the arc, both ends included.
std::vector<double> conic_arc_angles(const ConicArc& arc, std::uint64_t n);

// Cuts a polyline between two fractions of its vertex parameter (uniform per segment).
std::vector<Point3> trim_polyline_by_fraction(const std::vector<Point3>& points, double t0, double t1);
// Cuts a polyline between two vertex parameters (0 = first point, n - 1 = last).
std::vector<Point3> trim_polyline_by_parameters(const std::vector<Point3>& points, std::optional<double> start,
                                                std::optional<double> end);

}  // namespace brisel::geometry
