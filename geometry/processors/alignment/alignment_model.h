#pragma once
// A road or rail axis: a horizontal layout (lines, arcs, transitions in plan) and an optional
// vertical profile over distance along, evaluated at any station into a point and a frame.
//
//   auto model = evaluate_alignment_curve(axis, decoder);     // optional model or error
//   StationFrame f = evaluate_station(**model, 12.5);

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"

namespace brisel::geometry {

// Heading function F(u) of a transition, u the normalised distance along it.
enum class TransitionShape : std::uint8_t {
    Clothoid = 0,
    Bloss = 1,
    Cosine = 2,
    Sine = 3,
    CubicParabola = 4,
    BiquadraticParabola = 5,
};

// Start headings beyond this many radians are reduced by whole turns before evaluation.
inline constexpr double kHeadingReductionLimit = 1.0e6;

// The most a transition may turn, in radians (well over a thousand full turns); beyond it the
// segment's points are NaN.
inline constexpr double kMaxTransitionSwing = 1.0e4;

struct HorizontalSegment {
    enum Kind : std::uint8_t { Line = 0, Arc = 1, Transition = 2 };
    std::uint8_t kind = Line;
    // Arc: 1 when counter-clockwise. Transition: the TransitionShape code. Unused for lines.
    std::uint8_t flag = 0;
    double start_x = 0.0;
    double start_y = 0.0;
    double start_heading = 0.0;  // radians
    double length = 0.0;
    double radius = 0.0;           // arcs
    double start_curvature = 0.0;  // transitions, signed
    double end_curvature = 0.0;    // transitions, signed
    double station = 0.0;          // distance along the layout at the segment's start
};

struct VerticalSegment {
    enum Kind : std::uint8_t { Gradient = 0, Parabola = 1, Arc = 2 };
    std::uint8_t kind = Gradient;
    std::uint8_t convex = 0;  // parabolas and arcs: 1 for a crest
    double station = 0.0;
    double horizontal_length = 0.0;
    double start_height = 0.0;
    double start_gradient = 0.0;   // rise over run
    double curve_parameter = 0.0;  // parabola constant or radius
};

struct AlignmentModel {
    std::vector<HorizontalSegment> horizontal;
    std::vector<VerticalSegment> vertical;

    // Station at the end of the last horizontal segment; 0 without segments.
    double horizontal_length() const;
};

struct StationFrame {
    std::array<double, 3> position{};
    std::array<double, 3> right{};    // horizontal, to the right of travel
    std::array<double, 3> up{};       // always +z
    std::array<double, 3> tangent{};  // unit, includes the gradient
};

struct PlanPoint {
    double x = 0.0;
    double y = 0.0;
    double heading = 0.0;
};

TransitionShape parse_transition_shape(std::string_view text);

// F(u) for a shape code (unknown codes behave like the clothoid).
double transition_heading_function(std::uint8_t shape, double u);

// Point and heading at local distance s (0 <= s <= length) from the segment's start.
PlanPoint evaluate_horizontal_segment(const HorizontalSegment& seg, double s);

StationFrame evaluate_station(const AlignmentModel& model, double station);

// Total turn (radians) of the tangent from station a to station c, summed over 16 equal steps.
double tangent_turn(const AlignmentModel& model, double a, double c);

// Pieces for the stretch a..c: one per 0.0349 rad of turn (at least one), at most 256 at the
// default detail, scaled by 0.25 .. 4 for the other levels.
std::uint64_t turn_segment_count(const AlignmentModel& model, double a, double c, DetailLevel detail);

// Builds the model of an IfcAlignmentCurve or an IfcPolyline axis; any other type gives none.
GeometryResult<std::optional<AlignmentModel>> evaluate_alignment_curve(const core::DecodedEntity& axis,
                                                                       core::EntityDecoder& decoder);

}  // namespace brisel::geometry
