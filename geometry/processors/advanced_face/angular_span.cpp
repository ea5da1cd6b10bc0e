#include "geometry/processors/advanced_face/angular_span.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace brisel::geometry {

namespace {

constexpr double kTurn = 2.0 * std::numbers::pi;
// Angles closer than this count as one; spans within it of nothing or of a turn are whole turns.
constexpr double kAngleTolerance = 1e-6;

constexpr AngularSpan kFullTurn{0.0, kTurn};

}  // namespace

double angle_in_turn(double y, double x) {
    const double a = std::atan2(y, x);
    return a < 0.0 ? a + kTurn : a;
}

AngularSpan boundary_angular_span(std::span<const double> angles) {
    if (angles.size() < 2) return kFullTurn;
    // Non-finite angles (from unusable points) carry no position and would break the ordering.
    std::vector<double> sorted;
    sorted.reserve(angles.size());
    for (double a : angles)
        if (std::isfinite(a)) sorted.push_back(a);
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
    std::vector<double> kept;
    kept.reserve(sorted.size());
    for (double a : sorted)
        if (kept.empty() || std::fabs(a - kept.back()) >= kAngleTolerance) kept.push_back(a);
    if (kept.size() < 2) return kFullTurn;

    // Gap i runs from kept[i] to the next angle; the last one wraps round to the first.
    std::size_t widest = 0;
    double widest_gap = -1.0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const double next = i + 1 < kept.size() ? kept[i + 1] : kept.front() + kTurn;
        const double gap = next - kept[i];
        if (gap > widest_gap) {
            widest_gap = gap;
            widest = i;
        }
    }
    const double start = kept[(widest + 1) % kept.size()];
    double end = kept[widest];
    if (end < start) end += kTurn;
    const double span = end - start;
    if (span > kTurn - kAngleTolerance || span < kAngleTolerance) return kFullTurn;
    return {start, span};
}

bool loop_winds_round_axis(std::span<const Vec2> loop) {
    double travel = 0.0;
    bool have_previous = false;
    double first = 0.0;
    double previous = 0.0;
    // The change from one angle to the next, taken the short way round.
    auto step = [](double from, double to) {
        double d = std::remainder(to - from, kTurn);
        return std::isfinite(d) ? d : 0.0;
    };
    for (const Vec2& p : loop) {
        if (!(std::hypot(p[0], p[1]) > 1e-9)) continue;
        const double a = std::atan2(p[1], p[0]);
        if (have_previous) {
            travel += step(previous, a);
        } else {
            first = a;
            have_previous = true;
        }
        previous = a;
    }
    if (have_previous) travel += step(previous, first);
    return std::fabs(travel) > std::numbers::pi;
}

AngularSpan face_angular_span(std::span<const std::vector<Vec2>> loops) {
    std::vector<double> angles;
    for (const auto& loop : loops) {
        if (loop_winds_round_axis(loop)) return kFullTurn;
        for (const Vec2& p : loop) angles.push_back(angle_in_turn(p[1], p[0]));
    }
    return boundary_angular_span(angles);
}

}  // namespace brisel::geometry
