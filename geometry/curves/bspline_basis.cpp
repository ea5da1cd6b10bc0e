/*
 * Evaluates B-spline basis functions and the curve points they weight. Compressed knots are first
 * expanded into a flat list, which the evaluating functions take together with a degree p.
 * bspline_basis_values computes a row of neighbouring basis values, and both point functions start
 * that row at index 0 and hand it to weighted_sum. Spans are half-open, so a parameter at the very
 * end of a clamped knot list needs bspline_curve_end_point. Input too short to support a basis
 * function gives zero or the origin.
 */
#include "geometry/curves/bspline_basis.h"

#include <algorithm>
#include <cmath>

namespace brisel::geometry {
namespace {

constexpr double kSpanEpsilon = 1e-10;
constexpr std::int64_t kMaxMultiplicity = 1024;
constexpr std::size_t kMaxKnots = 65536;

// Sum of n[i] P_i over the first `count` control points, near-zero terms skipped.
Vec3 weighted_sum(std::span<const double> n, std::span<const Vec3> control_points, std::size_t count) {
    Vec3 out{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < count; ++i) {
        // Written as a negated comparison so that a NaN basis value is skipped too.
        if (!(std::fabs(n[i]) > kBsplineTermEpsilon)) continue;
        for (int a = 0; a < 3; ++a) out[a] += n[i] * control_points[i][a];
    }
    return out;
}

}  // namespace

std::vector<double> expand_knots(std::span<const double> knots, std::span<const std::int64_t> multiplicities) {
    std::vector<double> out;
    const std::size_t n = std::min(knots.size(), multiplicities.size());
    for (std::size_t k = 0; k < n; ++k) {
        const auto times = static_cast<std::size_t>(std::clamp<std::int64_t>(multiplicities[k], 0, kMaxMultiplicity));
        // Checked before the insert, so the list never grows past the limit.
        if (out.size() + times > kMaxKnots) return {};
        out.insert(out.end(), times, knots[k]);
    }
    return out;
}

// Entry j of the working row holds N(j, d, u); it is updated in ascending j, so entry j + 1 still
// holds degree d - 1.
std::vector<double> bspline_basis_values(std::size_t first, std::size_t count, std::uint64_t p, double u,
                                         std::span<const double> t, std::optional<std::size_t> closed_span) {
    const std::size_t m = t.size();
    // Degree p at index j rests on the degree-0 spans j to j + p, hence p extra entries. Each
    // round below fills one entry fewer, so row[k + 1] exists whenever it is read.
    std::vector<double> row(count + p, 0.0);
    for (std::size_t k = 0; k < row.size(); ++k) {
        const std::size_t j = first + k;
        if (j + 1 >= m) break;
        const bool inside = t[j] <= u && u < t[j + 1];  // false for a NaN u
        row[k] = (inside || (closed_span && j == *closed_span && u == t[j + 1])) ? 1.0 : 0.0;
    }
    for (std::uint64_t d = 1; d <= p; ++d) {
        const std::size_t len = count + p - d;
        for (std::size_t k = 0; k < len; ++k) {
            const std::size_t j = first + k;
            if (j + d + 1 >= m) {
                row[k] = 0.0;
                continue;
            }
            // With p = 1, knots {0, 0, 1, 1} and u = 0.25 the degree-0 row is 0, 1, 0. The
            // zero-length spans add nothing, and the first two entries become 0.75 and 0.25.
            double left = 0.0;
            const double dl = t[j + d] - t[j];
            if (!(std::fabs(dl) < kSpanEpsilon)) left = (u - t[j]) / dl * row[k];
            double right = 0.0;
            const double dr = t[j + d + 1] - t[j + 1];
            if (!(std::fabs(dr) < kSpanEpsilon)) right = (t[j + d + 1] - u) / dr * row[k + 1];
            row[k] = left + right;
        }
    }
    row.resize(count);
    return row;
}

double bspline_basis(std::size_t i, std::uint64_t p, double u, std::span<const double> knots) {
    const std::size_t m = knots.size();
    if (p >= m || i >= m - p - 1) return 0.0;  // i + p + 1 >= m, without overflow
    return bspline_basis_values(i, 1, p, u, knots)[0];
}

Vec3 bspline_curve_point(double u, std::uint64_t p, std::span<const Vec3> control_points,
                         std::span<const double> knots) {
    if (control_points.empty()) return {0.0, 0.0, 0.0};
    const std::size_t m = knots.size();
    // Indices with i + p + 1 >= m have no support; the rest are computed in one pass.
    const std::size_t supported = p >= m ? 0 : std::min(control_points.size(), m - p - 1);
    if (supported == 0) return {0.0, 0.0, 0.0};
    return weighted_sum(bspline_basis_values(0, supported, p, u, knots), control_points, supported);
}

Vec3 bspline_curve_end_point(std::size_t e, std::uint64_t p, std::span<const Vec3> control_points,
                             std::span<const double> t) {
    const std::size_t m = t.size();
    if (p >= m || e >= m) return {0.0, 0.0, 0.0};
    std::optional<std::size_t> last_span;
    // On a clamped list no half-open span contains u = t[e], and the sum would be the origin. With
    // p = 1, knots {0, 0, 1, 1} and e = 2 this picks span 1, and the weights become 0 and 1.
    for (std::size_t k = std::min(e, m - 1); k-- > 0;)
        if (t[k] < t[k + 1]) {
            last_span = k;
            break;
        }
    const std::size_t count = std::min(control_points.size(), m - p - 1);
    return weighted_sum(bspline_basis_values(0, count, p, t[e], t, last_span), control_points, count);
}

}  // namespace brisel::geometry
