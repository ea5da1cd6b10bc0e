/*
 * Evaluates a plan layout and a height profile at a distance along the axis, and measures how far
 * the axis bends between two such distances. For a station, the plan segment covering it gives
 * point and heading, the profile gives height and gradient, and evaluate_station joins them into
 * one frame. Plan and profile are linked by the station alone, so both must count from the same
 * zero. Segment lookups scan in list order and treat the last entry as the end, so the lists must
 * follow the direction of travel. The bend measurement samples these frames, and no state is kept
 * between calls.
 */
#include "geometry/processors/alignment/alignment_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/float_cast.h"

namespace brisel::geometry {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPiSquared = 39.47841760435743;
// Absorbs rounding in summed stations, so that a station meant to lie on a joint still finds its
// segment.
constexpr double kStationSlack = 1e-9;

// Heading along a transition at local distance t.
double transition_heading(const HorizontalSegment& seg, double t) {
    // A zero-length transition has no extent to turn over: its heading is the start heading.
    double u = seg.length > 0.0 ? std::clamp(t / seg.length, 0.0, 1.0) : 0.0;
    if (std::isnan(u)) u = 0.0;
    // The integral of the curvature: the start curvature acts over t, and its change over the
    // segment is weighted by F(u). Going from 0 to 0.01 over length 100 turns the heading by 0.01
    // * 100 * 0.5 = 0.5 rad at the end.
    return seg.start_heading + seg.start_curvature * t +
           (seg.end_curvature - seg.start_curvature) * seg.length * transition_heading_function(seg.flag, u);
}

struct VerticalState {
    double z = 0.0;
    double g = 0.0;
};

// Height and gradient at distance f into the segment; the gradient is the derivative of the
// height. A crest with start gradient 0.02 and parameter 1000 has, at f = 20, risen by 0.4 - 0.2 =
// 0.2 and reached gradient 0, its top.
VerticalState vertical_at(const VerticalSegment& v, double f) {
    if (v.kind == VerticalSegment::Gradient) return {v.start_height + v.start_gradient * f, v.start_gradient};
    // The parameter's sign is dropped because convex alone decides the direction, and the lower
    // bound keeps a zero parameter from dividing by zero.
    const double c = std::fmax(std::fabs(v.curve_parameter), 1e-12);
    const double sigma = v.convex ? -1.0 : 1.0;
    return {v.start_height + v.start_gradient * f + sigma * f * f / (2.0 * c), v.start_gradient + sigma * f / c};
}

// The first covering segment wins, so at a joint the earlier one supplies height and gradient. An
// empty profile is flat at height 0.
VerticalState vertical_state(const std::vector<VerticalSegment>& segs, double x) {
    if (segs.empty()) return {};
    for (const auto& v : segs) {
        if (v.station - kStationSlack <= x && x <= v.station + v.horizontal_length + kStationSlack) {
            // The slack admits stations just outside the segment; clamping brings them back to its
            // ends.
            return vertical_at(v, std::min(v.horizontal_length, std::max(x - v.station, 0.0)));
        }
    }
    // Past the end (and, for lack of a better rule, before the start or in a gap): extend the
    // last segment's end height and gradient linearly.
    const auto& last = segs.back();
    const VerticalState end = vertical_at(last, last.horizontal_length);
    return {end.z + end.g * (x - (last.station + last.horizontal_length)), end.g};
}

}  // namespace

double AlignmentModel::horizontal_length() const {
    if (horizontal.empty()) return 0.0;
    return horizontal.back().station + horizontal.back().length;
}

TransitionShape parse_transition_shape(std::string_view text) {
    // Each case label must equal the length of the names under it, or they can never match. The
    // comparison is case-sensitive.
    switch (text.size()) {
        case 9:
            if (text == "SINECURVE") return TransitionShape::Sine;
            break;
        case 10:
            if (text == "BLOSSCURVE") return TransitionShape::Bloss;
            break;
        case 11:
            if (text == "COSINECURVE") return TransitionShape::Cosine;
            break;
        case 13:
            if (text == "CLOTHOIDCURVE") return TransitionShape::Clothoid;
            if (text == "CUBICPARABOLA") return TransitionShape::CubicParabola;
            break;
        case 19:
            if (text == "BIQUADRATICPARABOLA") return TransitionShape::BiquadraticParabola;
            break;
        default: break;
    }
    return TransitionShape::Clothoid;
}

// F is the integral of a curvature ramp from 0 to 1. F(1) is 0.5 for all the shapes, so the total
// turn is the mean curvature times the length whichever is chosen; the shape affects how the turn
// is spread.
double transition_heading_function(std::uint8_t shape, double u) {
    switch (static_cast<TransitionShape>(shape)) {
        case TransitionShape::Bloss:
        case TransitionShape::BiquadraticParabola: return u * u * u - u * u * u * u / 2.0;
        case TransitionShape::Cosine: return u / 2.0 - std::sin(kPi * u) / kTwoPi;
        case TransitionShape::Sine: return u * u / 2.0 + (std::cos(kTwoPi * u) - 1.0) / kFourPiSquared;
        case TransitionShape::Clothoid:
        case TransitionShape::CubicParabola:
        default: return u * u / 2.0;
    }
}

PlanPoint evaluate_horizontal_segment(const HorizontalSegment& raw, double s) {
    // A start heading of many turns (a damaged direction) is brought back near zero once here:
    // otherwise every cosine below pays a slow argument reduction, thousands of times per point.
    HorizontalSegment seg = raw;
    if (std::fabs(seg.start_heading) > kHeadingReductionLimit)
        seg.start_heading = std::remainder(seg.start_heading, kTwoPi);
    const double th0 = seg.start_heading;
    switch (seg.kind) {
        // The centre lies one radius to the left of travel when counter-clockwise, otherwise to
        // the right. Start (0,0), heading 0, radius 10, counter-clockwise: centre (0,10), a0 =
        // -pi/2; s = 5 pi turns by pi/2 and reaches (10,10).
        case HorizontalSegment::Arc: {
            const double r = seg.radius;
            const bool ccw = seg.flag == 1;
            const double cx = ccw ? seg.start_x - r * std::sin(th0) : seg.start_x + r * std::sin(th0);
            const double cy = ccw ? seg.start_y + r * std::cos(th0) : seg.start_y - r * std::cos(th0);
            const double a0 = std::atan2(seg.start_y - cy, seg.start_x - cx);
            const double turn = ccw ? s / r : -s / r;
            const double a = a0 + turn;
            return {cx + r * std::cos(a), cy + r * std::sin(a), th0 + turn};
        }
        case HorizontalSegment::Transition: {
            // No real layout winds a transition through thousands of turns; such numbers come from
            // a damaged file, and integrating them (headings far beyond 2 pi make every cosine a
            // slow argument reduction) would stall the item for seconds. The point is left
            // undefined, which fails the item.
            const double swing = std::fabs(seg.length) *
                                 (std::fabs(seg.start_curvature) + std::fabs(seg.end_curvature - seg.start_curvature));
            // Negated so that a NaN swing takes this exit too.
            if (!(swing <= kMaxTransitionSwing)) {
                const double nan = std::numeric_limits<double>::quiet_NaN();
                return {nan, nan, nan};
            }
            // One step per two length units, within 16 to 4096: s = 100 gives 50 steps, s = 10
            // gives 16.
            std::uint64_t n = core::saturating_cast<std::uint64_t>(std::ceil(std::fabs(s) * 0.5));
            n = std::clamp<std::uint64_t>(n, 16, 4096);
            const double h = s / static_cast<double>(n);
            double x = seg.start_x;
            double y = seg.start_y;
            double prev = transition_heading(seg, 0.0);
            for (std::uint64_t k = 1; k <= n; ++k) {
                const double th = transition_heading(seg, static_cast<double>(k) * h);
                // Trapezoidal rule on the direction's cosine and sine; prev carries the last
                // heading over so it is not computed twice.
                x += (h / 2.0) * (std::cos(prev) + std::cos(th));
                y += (h / 2.0) * (std::sin(prev) + std::sin(th));
                prev = th;
            }
            return {x, y, transition_heading(seg, s)};
        }
        case HorizontalSegment::Line:
        default: return {seg.start_x + s * std::cos(th0), seg.start_y + s * std::sin(th0), th0};
    }
}

// Without plan segments the point stays at the origin with heading 0, and the profile still
// applies.
StationFrame evaluate_station(const AlignmentModel& model, double x) {
    PlanPoint p;
    if (!model.horizontal.empty()) {
        const HorizontalSegment* found = nullptr;
        for (const auto& seg : model.horizontal) {
            // Testing the end alone is enough in an ordered list: a station before the start picks
            // the first segment, and one on a joint picks the earlier segment.
            if (seg.station + seg.length + kStationSlack >= x) {
                found = &seg;
                break;
            }
        }
        if (found) {
            p = evaluate_horizontal_segment(*found, std::min(found->length, std::max(x - found->station, 0.0)));
        } else {
            const auto& last = model.horizontal.back();
            p = evaluate_horizontal_segment(last, last.length);
            const double extra = x - (last.station + last.length);
            // Beyond the layout the plan runs straight on along the final heading.
            p.x += extra * std::cos(p.heading);
            p.y += extra * std::sin(p.heading);
        }
    }
    const VerticalState v = vertical_state(model.vertical, x);
    const double c = std::cos(p.heading);
    const double s = std::sin(p.heading);
    // Cosine and sine already have unit length together, so this scales the sloped vector to 1:
    // gradient 0.75 gives 1.25, hence a rise of 0.6 per unit of tangent.
    const double norm = std::sqrt(1.0 + v.g * v.g);
    StationFrame f;
    f.position = {p.x, p.y, v.z};
    f.right = {s, -c, 0.0};
    f.up = {0.0, 0.0, 1.0};
    f.tangent = {c / norm, s / norm, v.g / norm};
    return f;
}

// Angles between successive tangents add up without sign, so an S-bend of 0.3 rad left and 0.3 rad
// right counts about 0.6 instead of cancelling.
double tangent_turn(const AlignmentModel& model, double a, double c) {
    double turn = 0.0;
    std::array<double, 3> prev = evaluate_station(model, a).tangent;
    for (int i = 1; i <= 16; ++i) {
        const std::array<double, 3> t = evaluate_station(model, a + static_cast<double>(i) * 0.0625 * (c - a)).tangent;
        const double d = prev[0] * t[0] + prev[1] * t[1] + prev[2] * t[2];
        // Rounding can push the dot product of two unit vectors just past 1, where acos would
        // return NaN.
        turn += std::acos(std::clamp(d, -1.0, 1.0));
        prev = t;
    }
    return turn;
}

// A quarter turn in plan gives 1.5708 / 0.0349 = 45.01, rounded up to 46 before scaling by detail;
// a straight stretch falls back to the minimum of 1.
std::uint64_t turn_segment_count(const AlignmentModel& model, double a, double c, DetailLevel detail) {
    const double turn = tangent_turn(model, a, c);
    const std::uint64_t m = core::saturating_cast<std::uint64_t>(std::ceil(turn / 0.0349));
    return scaled_count_with_min(m, 1, 256, detail);
}

}  // namespace brisel::geometry
