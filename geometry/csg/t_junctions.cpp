#include "geometry/csg/t_junctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/csg/grids.h"

namespace brisel::geometry::csg {

namespace {

using Key = std::array<double, 6>;
Key key_of(const Vec3& p, const Vec3& q) { return {p[0], p[1], p[2], q[0], q[1], q[2]}; }

// Directed edges used more often than their reverse, in triangle order: (triangle, corner index
// of the edge start). One sort of all edge uses; a closed soup costs no more than that.
std::vector<std::pair<std::size_t, int>> open_edges(const TriangleSoup& soup) {
    struct Use {
        Key key;           // the edge with its smaller corner first
        int sign;          // +1 used from the smaller corner, -1 the other way
        std::size_t slot;  // 3 * triangle + corner
    };
    std::vector<Use> uses;
    uses.reserve(soup.size() * 3);
    for (std::size_t ti = 0; ti < soup.size(); ++ti)
        for (int i = 0; i < 3; ++i) {
            const Vec3& p = soup[ti][i];
            const Vec3& q = soup[ti][(i + 1) % 3];
            if (p == q) continue;
            const std::size_t slot = 3 * ti + static_cast<std::size_t>(i);
            if (p < q) uses.push_back({key_of(p, q), 1, slot});
            else uses.push_back({key_of(q, p), -1, slot});
        }
    std::sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.key < b.key; });
    std::vector<char> open(soup.size() * 3, 0);
    bool any = false;
    for (std::size_t a = 0; a < uses.size();) {
        std::size_t b = a;
        int net = 0;
        for (; b < uses.size() && uses[b].key == uses[a].key; ++b) net += uses[b].sign;
        // The directions used more often are the open ones.
        if (net != 0)
            for (std::size_t k = a; k < b; ++k)
                if ((net > 0) == (uses[k].sign > 0)) open[uses[k].slot] = any = true;
        a = b;
    }
    std::vector<std::pair<std::size_t, int>> out;
    if (!any) return out;
    for (std::size_t slot = 0; slot < open.size(); ++slot)
        if (open[slot]) out.emplace_back(slot / 3, static_cast<int>(slot % 3));
    return out;
}

// Parameter of v along p->q when v lies on the segment's inside within the tolerance.
std::optional<double> on_edge(const Vec3& p, const Vec3& q, const Vec3& v) {
    const Vec3 d{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const Vec3 w{v[0] - p[0], v[1] - p[1], v[2] - p[2]};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!(dd > 0.0)) return std::nullopt;
    const double s = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd;
    if (!(s > 0.0 && s < 1.0)) return std::nullopt;
    const Vec3 off{w[0] - s * d[0], w[1] - s * d[1], w[2] - s * d[2]};
    if (off[0] * off[0] + off[1] * off[1] + off[2] * off[2] > kOpenEdgeTolerance * kOpenEdgeTolerance)
        return std::nullopt;
    if (v == p || v == q) return std::nullopt;
    return s;
}

}  // namespace

std::size_t close_t_junctions(TriangleSoup& soup) {
    constexpr std::size_t kMaxPairs = 1u << 24;  // open edges x candidate corners
    std::size_t split = 0;
    for (int round = 0; round < 4; ++round) {
        const auto open = open_edges(soup);
        if (open.empty()) break;
        std::vector<Vec3> corners;
        corners.reserve(open.size() * 2);
        for (const auto& [ti, i] : open) {
            corners.push_back(soup[ti][i]);
            corners.push_back(soup[ti][(i + 1) % 3]);
        }
        std::sort(corners.begin(), corners.end());
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        if (open.size() * corners.size() > kMaxPairs) break;

        // At most one split edge per triangle and round; its other edges wait for the next one.
        std::vector<char> done(soup.size(), 0);
        std::vector<KernelTriangle> added;
        std::size_t round_split = 0;
        for (const auto& [ti, i] : open) {
            if (done[ti]) continue;
            const KernelTriangle t = soup[ti];
            const Vec3& p = t[i];
            const Vec3& q = t[(i + 1) % 3];
            const Vec3& r = t[(i + 2) % 3];
            std::vector<std::pair<double, Vec3>> on;
            // Only corners within the tolerance of the edge's box can lie on it; the corners are
            // sorted by x first, so those are one run of them. The pad is well over the rounding
            // of on_edge's offset.
            double pad = 2.0 * kOpenEdgeTolerance;
            for (int k = 0; k < 3; ++k) pad += 1e-9 * (1.0 + std::fabs(p[k]) + std::fabs(q[k]));
            Vec3 lo, hi;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(p[k], q[k]) - pad;
                hi[k] = std::fmax(p[k], q[k]) + pad;
            }
            const auto first = std::lower_bound(corners.begin(), corners.end(), lo[0],
                                                [](const Vec3& c, double x) { return c[0] < x; });
            for (auto it = first; it != corners.end() && !((*it)[0] > hi[0]); ++it) {
                const Vec3& v = *it;
                if (!(v[1] >= lo[1] && v[1] <= hi[1] && v[2] >= lo[2] && v[2] <= hi[2])) continue;
                if (auto s = on_edge(p, q, v)) on.emplace_back(*s, v);
            }
            if (on.empty()) continue;
            std::sort(on.begin(), on.end());
            done[ti] = 1;
            ++round_split;
            // Fan from the opposite corner over p, the points in order, q (winding kept).
            Vec3 prev = p;
            for (std::size_t k = 0; k <= on.size(); ++k) {
                const Vec3 next = k < on.size() ? on[k].second : q;
                if (next == prev) continue;
                KernelTriangle piece;
                piece[i] = prev;
                piece[(i + 1) % 3] = next;
                piece[(i + 2) % 3] = r;
                if (k == 0) soup[ti] = piece;
                else added.push_back(piece);
                prev = next;
            }
        }
        soup.insert(soup.end(), added.begin(), added.end());
        split += round_split;
        if (round_split == 0) break;
    }
    return split;
}

}  // namespace brisel::geometry::csg
