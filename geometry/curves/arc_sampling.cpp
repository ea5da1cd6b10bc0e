/*
 * Turns arcs into segment counts, angles and points, and cuts polylines down to a range. The two
 * three-point functions find the circle's centre, measure angles about it and share a helper that
 * picks the way round through the middle point. Counting is separate from sampling, and n segments
 * give n + 1 samples with both ends included. Conic arcs pass through a start-and-sweep form that
 * the count and the angles both read.
 */
#include "geometry/curves/arc_sampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/util/float_cast.h"

namespace brisel::geometry {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

double wrap_half_turn(double a) {
    // fmod leaves a value within one turn of zero on either side, so a single correction is
    // enough: 3.5 becomes about -2.78.
    a = std::fmod(a, kTwoPi);
    if (a > kPi) a -= kTwoPi;
    else if (a < -kPi) a += kTwoPi;
    return a;
}

// The end angle that makes the arc from `start` pass through the middle point.
double end_angle_through_middle(double start, double t, double u) {
    // t and u are the wrapped offsets of the end and the middle from the start. If u is not
    // between 0 and t, the arc goes the other way: start 0, t = pi/2 and u = -3pi/4 give -3pi/2.
    double v = start + t;
    if (t > 0.0) {
        if (!(0.0 < u && u < t)) v -= kTwoPi;
    } else if (!(t < u && u < 0.0)) {
        v += kTwoPi;
    }
    return v;
}

std::uint64_t round_count(double v) { return core::saturating_cast<std::uint64_t>(std::round(v)); }

}  // namespace

std::vector<Point2> arc_through_points(Point2 s, Point2 m, Point2 e, std::uint64_t n) {
    const double h = std::hypot(e.x - s.x, e.y - s.y);
    const double d = 2.0 * (m.x * (e.y - s.y) + s.x * (m.y - e.y) + e.x * (s.y - m.y));
    // d is twice the chord times the middle point's distance from the chord's line, so this
    // catches distances under 5e-7 of the chord. The floor covers coinciding ends and keeps the
    // division below away from zero.
    if (std::fabs(d) < std::max(h * h, 1e-10) * 1e-6) return {s, m, e};
    const double s2 = s.x * s.x + s.y * s.y, m2 = m.x * m.x + m.y * m.y, e2 = e.x * e.x + e.y * e.y;
    const Point2 c{(s2 * (m.y - e.y) + m2 * (e.y - s.y) + e2 * (s.y - m.y)) / d,
                   (s2 * (e.x - m.x) + m2 * (s.x - e.x) + e2 * (m.x - s.x)) / d};
    const double r = std::hypot(s.x - c.x, s.y - c.y);
    // Written negated so that a NaN radius also returns the input points, as does an arc too flat
    // for its chord.
    if (!(r <= 100.0 * h)) return {s, m, e};
    const double as = std::atan2(s.y - c.y, s.x - c.x);
    const double ae = std::atan2(e.y - c.y, e.x - c.x);
    const double am = std::atan2(m.y - c.y, m.x - c.x);
    // v may lie outside [-pi, pi]; wrapping it would make the interpolation below run the wrong
    // way round.
    const double v = end_angle_through_middle(as, wrap_half_turn(ae - as), wrap_half_turn(am - as));
    n = std::max<std::uint64_t>(n, 1);
    std::vector<Point2> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (std::uint64_t i = 0; i <= n; ++i) {
        const double phi = as + static_cast<double>(i) / static_cast<double>(n) * (v - as);
        out.push_back({c.x + r * std::cos(phi), c.y + r * std::sin(phi)});
    }
    return out;
}

std::vector<Point3> arc_through_points_3d(const Point3& s, const Point3& m, const Point3& e, std::uint64_t n) {
    const Point3 a = sub(m, s), b = sub(e, s);
    const double h = std::sqrt(dot(b, b));
    const Point3 normal = cross(a, b);
    const double nn = dot(normal, normal);
    // Besides the relative flatness test there is an absolute floor: a cross product shorter than
    // 1e-6 yields the three points however curved the arc is.
    if (!(nn >= std::max(h * h * h * h * 1e-12, 1e-12))) return {s, m, e};
    const double aa = dot(a, a), bb = dot(b, b), ab = dot(a, b);
    const double big_h = 2.0 * (aa * bb - ab * ab);
    if (!(std::fabs(big_h) >= 1e-20)) return {s, m, e};
    // Solves for the point of the plane equally far from s, m and e. With s = (0,0,0), m =
    // (1,1,0), e = (2,0,0), alpha is 0 and beta 0.5, so c = (1,0,0).
    const double alpha = bb * (aa - ab) / big_h, beta = aa * (bb - ab) / big_h;
    const Point3 c{s[0] + alpha * a[0] + beta * b[0], s[1] + alpha * a[1] + beta * b[1],
                   s[2] + alpha * a[2] + beta * b[2]};
    const Point3 cs = sub(s, c);
    const double r = std::sqrt(dot(cs, cs));
    if (!(r <= 100.0 * h) || !(r > 0.0)) return {s, m, e};
    // In-plane frame: u towards the start, w perpendicular to it within the plane.
    const Point3 u{cs[0] / r, cs[1] / r, cs[2] / r};
    const double nl = std::sqrt(nn);
    const Point3 nz{normal[0] / nl, normal[1] / nl, normal[2] / nl};
    // The normal comes from s, m, e in that order, so angles grow from the start through the
    // middle to the end, and the start is at angle 0.
    const Point3 w = cross(nz, u);
    auto angle_of = [&](const Point3& p) {
        const Point3 d = sub(p, c);
        return std::atan2(dot(d, w), dot(d, u));
    };
    const double t = wrap_half_turn(angle_of(e)), um = wrap_half_turn(angle_of(m));
    const double v = end_angle_through_middle(0.0, t, um);
    n = std::max<std::uint64_t>(n, 1);
    std::vector<Point3> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (std::uint64_t i = 0; i <= n; ++i) {
        const double phi = static_cast<double>(i) / static_cast<double>(n) * v;
        const double cp = r * std::cos(phi), sp = r * std::sin(phi);
        out.push_back({c[0] + cp * u[0] + sp * w[0], c[1] + cp * u[1] + sp * w[1], c[2] + cp * u[2] + sp * w[2]});
    }
    return out;
}

std::uint64_t indexed_arc_base_segments(double chord, double sagitta) {
    // A semicircle with chord 2 and sagitta 1 has sweep pi and gets 16 segments, eight per quarter
    // turn. A vanishing chord takes 0.5 instead of dividing by it.
    const double sweep = chord > 1e-10 ? 4.0 * std::atan(2.0 * sagitta / chord) : 0.5;
    return core::saturating_cast<std::uint64_t>(std::ceil(sweep / (kPi / 2.0) * 8.0));
}

std::uint64_t indexed_arc_segments_2d(double chord, double sagitta, DetailLevel detail) {
    std::uint64_t n = indexed_arc_base_segments(chord, sagitta);
    if (detail == DetailLevel::Low) n = round_count(static_cast<double>(n) * 0.5);
    else if (detail == DetailLevel::Lowest || static_cast<int>(detail) > 4)
        n = round_count(static_cast<double>(n) * 0.25);
    // Clamped after the detail scaling, so coarse levels still keep 4 segments.
    return std::clamp<std::uint64_t>(n, 4, 16);
}

std::uint64_t indexed_arc_segments_3d(double chord, double sagitta, DetailLevel detail) {
    return scaled_count_with_min(indexed_arc_base_segments(chord, sagitta), 4, 16, detail);
}

ConicArc conic_arc(double a0, double a1, bool sense) {
    // At most one turn is added or taken, so the angles must be within a turn of each other. From
    // 3pi/2 to pi/2 the sweep is pi with sense and -pi without; equal angles give 0.
    if (sense) {
        if (a0 > a1) a1 += kTwoPi;
    } else if (a1 > a0) {
        a1 -= kTwoPi;
    }
    return {a0, a1 - a0, sense};
}

std::uint64_t trimmed_conic_segments(const ConicArc& arc, double r1, double r2, double length_unit_scale,
                                     DetailLevel detail) {
    const double sweep = std::fabs(arc.sweep);
    std::uint64_t n = core::saturating_cast<std::uint64_t>(std::ceil(sweep / (kPi / 2.0) * 8.0));
    const double radius = std::fmax(std::fabs(r1), std::fabs(r2));
    const double scaled = radius * length_unit_scale;
    if (scaled > 5e-4) {
        const double t = std::clamp(5e-4 / scaled, 1e-9, 0.5);
        // The widest step whose chord strays from the circle by at most the share t of the radius.
        // A scaled radius of 1 gives about 0.063, so a quarter turn needs 25 segments rather than
        // 8.
        const double step = 2.0 * std::acos(1.0 - t);
        if (step > 1e-9) n = std::max(n, core::saturating_cast<std::uint64_t>(std::ceil(sweep / step)));
    }
    if (detail == DetailLevel::Low) n = round_count(static_cast<double>(n) * 0.5);
    else if (detail == DetailLevel::Lowest || static_cast<int>(detail) > 4)
        n = round_count(static_cast<double>(n) * 0.25);
    if (n < 3) n = 2;
    return std::min<std::uint64_t>(n, 128);
}

std::vector<double> conic_arc_angles(const ConicArc& arc, std::uint64_t n) {
    n = std::max<std::uint64_t>(n, 1);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    const double magnitude = std::fabs(arc.sweep);
    for (std::uint64_t i = 0; i <= n; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(n);
        // Direction follows sense alone; without it the sign of the sweep is ignored.
        out.push_back(arc.sense ? arc.start + f * arc.sweep : arc.start - f * magnitude);
    }
    return out;
}

std::vector<Point3> trim_polyline_by_fraction(const std::vector<Point3>& p, double t0, double t1) {
    const std::size_t n = p.size();
    if (n < 2 || !(t0 < t1)) return {};
    // Fractions count segments, not length. Five points cut from 0.3 to 0.75 give a point 0.2 into
    // the second segment, then p[2], then p[3].
    const double a = std::clamp(t0, 0.0, 1.0), b = std::clamp(t1, 0.0, 1.0);
    const double m = static_cast<double>(n - 1);
    auto point_at = [&](double s) -> Point3 {
        const auto k = core::saturating_cast<std::size_t>(std::floor(s));
        // The last point has no successor to interpolate towards.
        if (k < n - 1) {
            const double f = s - static_cast<double>(k);
            return {p[k][0] + f * (p[k + 1][0] - p[k][0]), p[k][1] + f * (p[k + 1][1] - p[k][1]),
                    p[k][2] + f * (p[k + 1][2] - p[k][2])};
        }
        return p[n - 1];
    };
    std::vector<Point3> out;
    out.push_back(point_at(a * m));
    for (std::size_t i = 0; i < n; ++i) {
        const double f = static_cast<double>(i) / m;
        // Strict on both sides, so a vertex exactly at a cut is not added twice.
        if (a < f && f < b) out.push_back(p[i]);
    }
    out.push_back(point_at(b * m));
    return out;
}

std::vector<Point3> trim_polyline_by_parameters(const std::vector<Point3>& points, std::optional<double> start,
                                                std::optional<double> end) {
    if (points.size() < 2) return points;
    const double m = static_cast<double>(points.size() - 1);
    // Parameters are point positions: 1.5 is halfway between points 1 and 2. Clamping comes before
    // the order test, so a range wholly outside the polyline returns nothing.
    const double s = std::clamp(start.value_or(0.0), 0.0, m);
    const double e = std::clamp(end.value_or(m), 0.0, m);
    if (!(s < e)) return {};
    return trim_polyline_by_fraction(points, s / m, e / m);
}

}  // namespace brisel::geometry
