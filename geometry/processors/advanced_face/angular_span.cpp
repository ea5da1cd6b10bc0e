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

}  // namespace brisel::geometry
