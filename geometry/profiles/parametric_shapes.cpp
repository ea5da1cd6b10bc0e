/*
 * Computes the point rings of the parametric profiles from plain numbers, and centres and places
 * the finished profile. Sharp shapes are plain corner lists; the I, U and T shapes hand theirs to
 * fillet_polygon with the numbers of the corners to round, while l_shape and
 * rounded_rectangle_ring lay down their own arcs. Rings are closed implicitly, so the first point
 * is not repeated at the end. Radii are limited to the room at the corner before an arc is made,
 * except in rounded_rectangle_ring, where the caller has to do it.
 */
#include "geometry/profiles/parametric_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace brisel::geometry {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMerge = 1e-9;

// Adds p unless it repeats the ring's last point (within 1e-9 on both axes).
void push_distinct(Ring2& ring, Point2 p) {
    if (!ring.empty()) {
        const Point2& last = ring.back();
        if (std::fabs(p.x - last.x) <= kMerge && std::fabs(p.y - last.y) <= kMerge) return;
    }
    ring.push_back(p);
}

// clamp(v, 0, m) with a negative bound raised to 0 first; NaN bounds fall away through fmin/fmax.
double clamp_to(double v, double m) {
    // Without this step a thickness larger than its leg would give a negative radius; clamp_to(2,
    // -1) is 0.
    m = std::fmax(m, 0.0);
    return std::fmin(std::fmax(v, 0.0), m);
}

}  // namespace

// Replaces the listed corners by arcs and copies the others. The construction holds for
// right-angled corners only, convex or re-entrant, in either winding. Fillets name corners by
// index, and the first entry for a corner counts.
Ring2 fillet_polygon(const Ring2& corners, const std::vector<Fillet>& fillets, std::uint64_t segments) {
    Ring2 out;
    const std::size_t count = corners.size();
    out.reserve(count + fillets.size() * static_cast<std::size_t>(segments));
    for (std::size_t i = 0; i < count; ++i) {
        const Point2 u = corners[i];
        auto it = std::find_if(fillets.begin(), fillets.end(), [i](const Fillet& f) { return f.corner == i; });
        if (it == fillets.end() || !(it->radius > 1e-9)) {
            push_distinct(out, u);
            continue;
        }
        const double r = it->radius;
        const Point2 p = corners[(i + count - 1) % count];
        const Point2 q = corners[(i + 1) % count];
        const double wx = u.x - p.x, wy = u.y - p.y;
        const double vx = q.x - u.x, vy = q.y - u.y;
        const double wl = std::hypot(wx, wy), vl = std::hypot(vx, vy);
        // An edge shorter than the radius cannot hold the tangent point, so the corner stays
        // sharp. This also keeps zero-length edges out of the divisions below.
        if (wl < r || vl < r) {
            push_distinct(out, u);
            continue;
        }
        // The tangent points lie r before and r after the corner, and the centre is r from both.
        // Corner (4, 0) between (0, 0) and (4, 4) with r 1 gives t1 (3, 0), t2 (4, 1) and centre
        // (3, 1).
        const Point2 t1{u.x - r * wx / wl, u.y - r * wy / wl};
        const Point2 t2{u.x + r * vx / vl, u.y + r * vy / vl};
        const Point2 c{t1.x + r * vx / vl, t1.y + r * vy / vl};
        const double a0 = std::atan2(t1.y - c.y, t1.x - c.x);
        // atan2 jumps at pi, so the end angle is shifted by full turns until the sweep is the
        // short way round: from pi to -pi/2 becomes pi to 3pi/2, a quarter turn instead of three.
        double a1 = std::atan2(t2.y - c.y, t2.x - c.x);
        while (a1 - a0 > kPi) a1 -= 2.0 * kPi;
        while (a0 - a1 > kPi) a1 += 2.0 * kPi;
        const std::uint64_t n = std::max<std::uint64_t>(segments, 1);
        // Inclusive, so both tangent points are emitted: n segments make n + 1 points.
        for (std::uint64_t k = 0; k <= n; ++k) {
            const double a = a0 + static_cast<double>(k) / static_cast<double>(n) * (a1 - a0);
            push_distinct(out, {c.x + r * std::cos(a), c.y + r * std::sin(a)});
        }
    }
    if (out.size() > 1 && std::fabs(out.back().x - out.front().x) <= kMerge &&
        std::fabs(out.back().y - out.front().y) <= kMerge)
        out.pop_back();
    return out;
}

// Samples both ends of the arc. An end angle below the start runs clockwise, which l_shape uses
// for its inner corner, and a first point equal to the ring's last is merged.
void append_arc(Ring2& ring, double cx, double cy, double radius, double start, double end, std::uint64_t segments) {
    const std::uint64_t n = std::max<std::uint64_t>(segments, 1);
    for (std::uint64_t j = 0; j <= n; ++j) {
        const double a = start + static_cast<double>(j) / static_cast<double>(n) * (end - start);
        push_distinct(ring, {cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
}

// Needs r no larger than hx or hy, or the arc centres would cross over.
Ring2 rounded_rectangle_ring(double hx, double hy, double r, bool counter_clockwise, DetailLevel detail) {
    Ring2 ring;
    if (!(r > 1e-9)) {
        ring = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
    } else {
        const std::uint64_t n = fillet_segments(detail);
        ring.reserve(4 * (static_cast<std::size_t>(n) + 1));
        const std::array<Point2, 4> centres = {Point2{hx - r, r - hy}, Point2{hx - r, hy - r}, Point2{r - hx, hy - r},
                                               Point2{r - hx, r - hy}};
        // Quarter arcs from the bottom right corner, counter-clockwise; the straight sides arise
        // between the end of one arc and the start of the next.
        const std::array<double, 4> starts = {-kPi / 2.0, 0.0, kPi / 2.0, kPi};
        for (int q = 0; q < 4; ++q) {
            for (std::uint64_t i = 0; i <= n; ++i) {
                const double a = starts[q] + static_cast<double>(i) / static_cast<double>(n) * (kPi / 2.0);
                const Point2 p{centres[q].x + r * std::cos(a), centres[q].y + r * std::sin(a)};
                // Arcs meet when r equals a half side: with hx 5, hy 2 and r 2 the first ends and
                // the second starts at (5, 0), and only one point is kept.
                if (!ring.empty() && std::fabs(p.x - ring.back().x) < 1e-6 && std::fabs(p.y - ring.back().y) < 1e-6)
                    continue;
                ring.push_back(p);
            }
        }
        // The same meeting across the seam: with r equal to hx the last arc ends where the first
        // began, at (0, -hy).
        if (ring.size() > 1 && std::fabs(ring.back().x - ring.front().x) < 1e-6 &&
            std::fabs(ring.back().y - ring.front().y) < 1e-6)
            ring.pop_back();
    }
    if (!counter_clockwise) std::reverse(ring.begin(), ring.end());
    return ring;
}

// Counter-clockwise from (radius, 0) at angles 2 pi i / n, stopping one step before the full turn;
// n of 0 gives an empty ring.
Ring2 circle_ring(double radius, std::uint64_t n) {
    Ring2 ring;
    ring.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        const double a = static_cast<double>(i + i) * kPi / static_cast<double>(n);
        ring.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return ring;
}

Ring2 rectangle_shape(double x_dim, double y_dim) {
    const double hx = x_dim / 2.0, hy = y_dim / 2.0;
    return {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
}

Ring2 i_shape(double width, double depth, double web, double flange, double fillet, DetailLevel detail) {
    const double hw = width / 2.0, hd = depth / 2.0, tw = web / 2.0, ft = flange;
    const Ring2 corners = {{-hw, -hd}, {hw, -hd}, {hw, ft - hd},  {tw, ft - hd},  {tw, hd - ft},  {hw, hd - ft},
                           {hw, hd},   {-hw, hd}, {-hw, hd - ft}, {-tw, hd - ft}, {-tw, ft - hd}, {-hw, ft - hd}};
    // Two fillets share the web's clear height, so each gets half of it, or the flange overhang if
    // that is less. Depth 200, width 100, web 6 and flange 10 give min(90, 47) = 47.
    const double bound = std::fmax(0.0, std::fmin((depth - 2.0 * ft) / 2.0, (width - web) / 2.0));
    const double r = std::fmin(bound, std::fmax(0.0, fillet));
    // Corners 3, 4, 9 and 10 are where the web meets the flanges; the outer corners stay sharp.
    return fillet_polygon(corners, {{3, r}, {4, r}, {9, r}, {10, r}}, fillet_segments(detail));
}

Ring2 asymmetric_i_shape(double bottom_width, double depth, double web, double bottom_flange, double top_width,
                         double top_flange) {
    const double bw = bottom_width / 2.0, tw2 = top_width / 2.0, hd = depth / 2.0, w = web / 2.0;
    const double bt = bottom_flange, tt = top_flange;
    return {{-bw, -hd}, {bw, -hd},  {bw, bt - hd},   {w, bt - hd},  {w, hd - tt},  {tw2, hd - tt},
            {tw2, hd},  {-tw2, hd}, {-tw2, hd - tt}, {-w, hd - tt}, {-w, bt - hd}, {-bw, bt - hd}};
}

// The heel is at the origin with the legs along +x and +y; center_profile moves the shape later.
Ring2 l_shape(double d, double w, double t, double fillet, double edge, DetailLevel detail) {
    const double r = clamp_to(fillet, std::fmin(d - t, w - t));
    // Staying just under the thickness leaves a sliver of the straight leg end, so the edge arc
    // cannot reach the outer side.
    const double e = clamp_to(edge, 0.999 * t);
    const std::uint64_t n = fillet_segments(detail);
    Ring2 ring;
    ring.reserve(2 + 3 * (static_cast<std::size_t>(n) + 1) + 1);
    ring.push_back({0.0, 0.0});
    ring.push_back({w, 0.0});
    if (e > 1e-9) append_arc(ring, w - e, t - e, e, 0.0, kPi / 2.0, n);
    else ring.push_back({w, t});
    // Runs clockwise from (t + r, t) to (t, t + r), since this corner is re-entrant in a
    // counter-clockwise ring.
    if (r > 1e-9) append_arc(ring, t + r, t + r, r, 3.0 * kPi / 2.0, kPi, n);
    else ring.push_back({t, t});
    if (e > 1e-9) append_arc(ring, t - e, d - e, e, 0.0, kPi / 2.0, n);
    else ring.push_back({t, d});
    ring.push_back({0.0, d});
    return ring;
}

Ring2 u_shape(double depth, double fw, double wt, double ft, double fillet, double edge, DetailLevel detail) {
    const double hd = depth / 2.0;
    const Ring2 corners = {{0.0, -hd},    {fw, -hd},     {fw, ft - hd}, {wt, ft - hd},
                           {wt, hd - ft}, {fw, hd - ft}, {fw, hd},      {0.0, hd}};
    // hd - ft is half the clear height between the flanges, so the two web fillets can at most
    // meet in the middle: depth 100 and flange 10 allow 40 each.
    const double r = clamp_to(fillet, std::fmin(fw - wt, hd - ft));
    const double e = clamp_to(edge, 0.999 * ft);
    return fillet_polygon(corners, {{2, e}, {3, r}, {4, r}, {5, e}}, fillet_segments(detail));
}

Ring2 t_shape(double d, double flange_width, double web, double ft, double fillet, double flange_edge, double web_edge,
              DetailLevel detail) {
    const double hf = flange_width / 2.0, tw = web / 2.0;
    // Goes clockwise from the left foot of the web, up and over the flange; the fillet numbers
    // below depend on this order.
    const Ring2 corners = {{-tw, 0.0}, {-tw, d - ft}, {-hf, d - ft}, {-hf, d},
                           {hf, d},    {hf, d - ft},  {tw, d - ft},  {tw, 0.0}};
    const double r = clamp_to(fillet, std::fmin(hf - tw, d - ft));
    const double f = clamp_to(flange_edge, 0.999 * ft);
    // tw is half the web, so the two rounded corners of the foot cannot overlap.
    const double g = clamp_to(web_edge, 0.999 * tw);
    return fillet_polygon(corners, {{0, g}, {1, r}, {2, f}, {5, f}, {6, r}, {7, g}}, fillet_segments(detail));
}

Ring2 c_shape(double depth, double w, double t, double g) {
    const double hd = depth / 2.0;
    return {{0.0, -hd},  {w, -hd},        {w, g - hd},     {w - t, g - hd}, {w - t, t - hd}, {t, t - hd},
            {t, hd - t}, {w - t, hd - t}, {w - t, hd - g}, {w, hd - g},     {w, hd},         {0.0, hd}};
}

Ring2 z_shape(double depth, double fw, double web, double ft) {
    const double hd = depth / 2.0, tw = web / 2.0;
    // Each corner has its mirror through the origin four places on, so the outline is centred as
    // built.
    return {{tw, -hd}, {-tw - fw, -hd}, {-tw - fw, ft - hd}, {-tw, ft - hd},
            {-tw, hd}, {tw + fw, hd},   {tw + fw, hd - ft},  {tw, hd - ft}};
}

void center_profile(Profile2D& profile) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Only the outer ring sets the bounds, and fmin and fmax pass over NaN coordinates.
    double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
    for (const Point2& p : profile.outer) {
        min_x = std::fmin(min_x, p.x);
        max_x = std::fmax(max_x, p.x);
        min_y = std::fmin(min_y, p.y);
        max_y = std::fmax(max_y, p.y);
    }
    // An outline without a single number has no centre to move.
    if (!(min_x <= max_x) || !(min_y <= max_y)) return;
    const double cx = (min_x + max_x) / 2.0, cy = (min_y + max_y) / 2.0;
    if (cx == 0.0 && cy == 0.0) return;
    auto shift = [cx, cy](Ring2& ring) {
        for (Point2& p : ring) {
            p.x -= cx;
            p.y -= cy;
        }
    };
    shift(profile.outer);
    // Holes take the outer ring's shift, not one of their own, so the wall thickness is kept.
    for (Ring2& hole : profile.holes) shift(hole);
}

// Turns each point by the direction (dx, dy), then adds the origin. The direction must have unit
// length or the profile is scaled. Origin (10, 0) with direction (0, 1) takes (2, 1) to (9, 2).
void place_profile_2d(Profile2D& profile, double ox, double oy, double dx, double dy) {
    if (std::fabs(ox) < 1e-10 && std::fabs(oy) < 1e-10 && std::fabs(dx - 1.0) < 1e-10 && std::fabs(dy) < 1e-10) return;
    auto map = [&](Ring2& ring) {
        // Both new coordinates are computed from the old p before it is assigned; two separate
        // assignments would feed the new x into y.
        for (Point2& p : ring) p = {p.x * dx - p.y * dy + ox, p.x * dy + p.y * dx + oy};
    };
    map(profile.outer);
    for (Ring2& hole : profile.holes) map(hole);
}

}  // namespace brisel::geometry
