/*
 * Reduces a dense ring by Douglas-Peucker, after a series of shape tests that return the input
 * unchanged when thinning would gain little or harm the outline. The tests and the pass work on
 * the m points without the closing repeat, which is put back at the end if the input had one. The
 * reduced ring is checked for size and self-crossing before it replaces the input.
 */
#include "geometry/profiles/simplify.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace brisel::geometry {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

Ring2 copy_points(std::span<const Point2> points) { return Ring2(points.begin(), points.end()); }

bool same_point(const Point2& a, const Point2& b) { return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9; }

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

Ring2 collect_kept_points(const std::vector<Point2>& work, const std::vector<bool>& keep) {
    Ring2 out;
    for (std::size_t i = 0; i < work.size(); ++i)
        if (keep[i]) out.push_back(work[i]);
    return out;
}

// A point exactly on the line counts as not left, so collinear overlapping edges are not reported
// as crossing.
bool strictly_left(const Point2& u, const Point2& v, const Point2& q) {
    return cross(v.x - u.x, v.y - u.y, q.x - u.x, q.y - u.y) > 0.0;
}

}  // namespace

bool ring_self_intersects(std::span<const Point2> p, std::size_t count) {
    count = std::min(count, p.size());
    for (std::size_t i = 0; i + 3 <= count; ++i) {
        const Point2& a0 = p[i];
        const Point2& a1 = p[(i + 1) % count];
        // Edge i is compared with the edge that starts at j - 1, beginning at i + 2 because edge i
        // + 1 shares an endpoint. Two edges cross when each one separates the endpoints of the
        // other. The work grows with the square of count.
        for (std::size_t j = i + 3; j <= count; ++j) {
            if (i == 0 && j == count) continue;  // the closing edge touches edge 0
            const Point2& b0 = p[j - 1];
            const Point2& b1 = p[j % count];
            const bool a_split = strictly_left(b0, b1, a0) != strictly_left(b0, b1, a1);
            const bool b_split = strictly_left(a0, a1, b0) != strictly_left(a0, a1, b1);
            if (a_split && b_split) return true;
        }
    }
    return false;
}

Ring2 simplify_profile(std::span<const Point2> points) {
    const std::size_t n = points.size();
    if (n <= 23) return copy_points(points);
    const bool closed = same_point(points.back(), points.front());
    // 24 points with a closing repeat are 23 distinct ones, the same limit as above.
    if (closed && n == 24) return copy_points(points);
    const std::size_t m = closed ? n - 1 : n;

    double min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
    for (std::size_t i = 1; i < m; ++i) {
        min_x = std::min(min_x, points[i].x);
        max_x = std::max(max_x, points[i].x);
        min_y = std::min(min_y, points[i].y);
        max_y = std::max(max_y, points[i].y);
    }
    const double diag = std::sqrt((max_x - min_x) * (max_x - min_x) + (max_y - min_y) * (max_y - min_y));
    // The diagonal is a divisor in the tests below, so a ring without extent must leave here.
    if (!std::isfinite(diag) || diag < kEpsilon) return copy_points(points);

    double perimeter = 0.0, longest = 0.0, area2 = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const Point2& a = points[i];
        const Point2& b = points[(i + 1) % m];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        perimeter += len;
        longest = std::max(longest, len);
        area2 += a.x * b.y - b.x * a.y;
    }
    // The mean edge must be at most 1/16 of the diagonal: with a diagonal of 10, a mean edge above
    // 0.625 means the ring is already coarse.
    if (perimeter / static_cast<double>(m) / diag > 0.0625) return copy_points(points);
    if (longest / diag > 0.1) return copy_points(points);

    // Thin rings whose concave corners carry much of the outline (combs, zig-zags) lose their
    // teeth under Douglas-Peucker; leave them alone.
    const double thinness = perimeter > kEpsilon ? std::fabs(area2) / (2.0 * perimeter) : 0.0;
    // Thinness is area over perimeter. A 10 by 1 rectangle gives 10 / 22 = 0.45, which over its
    // diagonal of 10.05 is 0.045 and counts as thin. Zero area has no orientation to tell concave
    // from convex.
    if (thinness / diag < 0.05 && area2 != 0.0) {
        const double sign = area2 > 0.0 ? 1.0 : -1.0;
        double total = 0.0, concave = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            const Point2& prev = points[(i + m - 1) % m];
            const Point2& cur = points[i];
            const Point2& next = points[(i + 1) % m];
            const double ax = cur.x - prev.x, ay = cur.y - prev.y;
            const double bx = next.x - cur.x, by = next.y - cur.y;
            const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
            total += lb;
            // The normalised cross product is the sine of the turn, and multiplying by the ring's
            // sign makes concave corners negative in either orientation. The small margin ignores
            // nearly straight ones.
            if (la * lb > 0.0 && cross(ax, ay, bx, by) / (la * lb) * sign < -1e-6) concave += lb;
        }
        if (total > 0.0 && concave / total > 0.15) return copy_points(points);
    }

    const double eps = std::max(0.01 * diag, 0.005);
    std::vector<Point2> work(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(m));
    // Repeating the first point lets the pass cover the closing edge too, for open rings as well.
    work.push_back(points[0]);
    std::vector<bool> keep(m + 1, false);
    keep[0] = keep[m] = true;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, m}};
    while (!stack.empty()) {
        // Plain copies, not structured bindings: the lambda below captures them.
        const std::size_t i = stack.back().first, j = stack.back().second;
        stack.pop_back();
        if (j <= i + 1) continue;
        const double cx = work[j].x - work[i].x, cy = work[j].y - work[i].y;
        const double c2 = cx * cx + cy * cy;
        const double clen = std::sqrt(c2);
        auto distance = [&](const Point2& q) {
            const double qx = q.x - work[i].x, qy = q.y - work[i].y;
            // The first range starts and ends on the same point and has no chord direction, so
            // distance from that point is used and the farthest point becomes the first split.
            if (c2 < kEpsilon) return std::hypot(qx, qy);
            return std::fabs(cross(qx, qy, cx, cy)) / clen;
        };
        std::size_t best_k = i + 1;
        double best = distance(work[i + 1]);
        if (best == 0.0) best_k = i;
        for (std::size_t k = i + 2; k < j; ++k) {
            const double d = distance(work[k]);
            if (d > best) {
                best = d;
                best_k = k;
            }
        }
        // The split point lies strictly between i and j, so both ranges shrink and the loop ends.
        if (best > eps) {
            keep[best_k] = true;
            stack.emplace_back(i, best_k);
            stack.emplace_back(best_k, j);
        }
    }

    Ring2 kept = collect_kept_points(work, keep);
    if (kept.size() > 1 && same_point(kept.back(), kept.front())) kept.pop_back();
    const std::size_t r = kept.size();
    // The 1024 limit is tested before the quadratic crossing check and so caps its cost.
    if (r < 12 || r >= m || r > 1024 || ring_self_intersects(kept, r)) return copy_points(points);
    if (closed) kept.push_back(kept.front());
    return kept;
}

}  // namespace brisel::geometry
