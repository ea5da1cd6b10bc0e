#include "geometry/csg/folds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "geometry/csg/classify.h"
#include "geometry/csg/fminmax.h"
#include "geometry/csg/mesh_bridge.h"
#include "geometry/csg/triangulation_state.h"
#include "geometry/kernel/robust.h"

namespace brisel::geometry::csg {
namespace {

using EdgeKey = std::array<double, 6>;

EdgeKey key_of(const Vec3& p, const Vec3& q) { return {p[0], p[1], p[2], q[0], q[1], q[2]}; }

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 normal_of(const KernelTriangle& t) {
    const Vec3 u = sub(t[1], t[0]), v = sub(t[2], t[0]);
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// Twice the area over the longest edge: how far the corner opposite it lies from it.
double height(const KernelTriangle& t) {
    double longest = 0;
    for (int k = 0; k < 3; ++k) {
        const Vec3 e = sub(t[(k + 1) % 3], t[k]);
        longest = std::fmax(longest, dot(e, e));
    }
    const Vec3 n = normal_of(t);
    return longest > 0 ? std::sqrt(dot(n, n) / longest) : 0.0;
}

// Directed edges of the soup, sorted, each with its triangle.
std::vector<std::pair<EdgeKey, std::uint32_t>> directed_edges(const TriangleSoup& soup) {
    std::vector<std::pair<EdgeKey, std::uint32_t>> edges;
    edges.reserve(soup.size() * 3);
    for (std::uint32_t i = 0; i < soup.size(); ++i)
        for (int k = 0; k < 3; ++k) edges.push_back({key_of(soup[i][k], soup[i][(k + 1) % 3]), i});
    std::sort(edges.begin(), edges.end());
    return edges;
}

// The neighbours across t's edges that lie on the same side of the edge, folded back onto t:
// the two normals point more than 120 degrees apart.
std::vector<std::uint32_t> folded_neighbours(const TriangleSoup& soup, std::uint32_t i,
                                             const std::vector<std::pair<EdgeKey, std::uint32_t>>& edges) {
    std::vector<std::uint32_t> out;
    const KernelTriangle& t = soup[i];
    const Vec3 n = normal_of(t);
    const double nn = dot(n, n);
    if (!(nn > 0)) return out;
    for (int k = 0; k < 3; ++k) {
        const EdgeKey reverse = key_of(t[(k + 1) % 3], t[k]);
        auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(reverse, std::uint32_t{0}));
        for (; it != edges.end() && it->first == reverse; ++it) {
            const Vec3 m = normal_of(soup[it->second]);
            const double d = dot(n, m), mm = dot(m, m);
            if (mm > 0 && d < 0 && d * d > 0.25 * nn * mm) out.push_back(it->second);
        }
    }
    return out;
}

// The patch's outline: its directed edges whose reverse is not in it, walked as one loop from
// the first; none when they do not make exactly one loop.
std::vector<Vec3> outline(const std::vector<KernelTriangle>& patch) {
    std::vector<std::pair<Vec3, Vec3>> edges;
    for (const KernelTriangle& t : patch)
        for (int k = 0; k < 3; ++k) {
            const std::pair<Vec3, Vec3> e{t[k], t[(k + 1) % 3]};
            const auto reverse = std::find(edges.begin(), edges.end(), std::make_pair(e.second, e.first));
            if (reverse != edges.end()) edges.erase(reverse);
            else edges.push_back(e);
        }
    std::vector<Vec3> loop;
    if (edges.size() < 3) return loop;
    loop.push_back(edges.front().first);
    for (std::size_t step = 0; step < edges.size(); ++step) {
        const auto next = std::find_if(edges.begin(), edges.end(),
                                       [&](const auto& e) { return e.first == loop.back(); });
        if (next == edges.end() ||
            std::count_if(edges.begin(), edges.end(), [&](const auto& e) { return e.first == loop.back(); }) != 1)
            return {};
        loop.push_back(next->second);
    }
    if (loop.back() != loop.front()) return {};
    loop.pop_back();
    for (std::size_t a = 0; a < loop.size(); ++a)
        for (std::size_t b = a + 1; b < loop.size(); ++b)
            if (loop[a] == loop[b]) return {};
    return loop;
}

// Ear clipping of a loop in the projection dropping `axis`, every ear turning `sense` strictly
// and holding no other loop corner; none when the loop is not a simple polygon of that sense.
std::vector<KernelTriangle> clip_ears(std::vector<Vec3> loop, int axis, int sense) {
    const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
    const auto flat = [&](const Vec3& p) { return Point2{p[u], p[v]}; };
    const auto turn = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
        return orient2d(flat(a), flat(b), flat(c)) * sense;
    };
    std::vector<KernelTriangle> out;
    while (loop.size() > 3) {
        bool clipped = false;
        for (std::size_t i = 0; i < loop.size() && !clipped; ++i) {
            const Vec3& a = loop[(i + loop.size() - 1) % loop.size()];
            const Vec3& b = loop[i];
            const Vec3& c = loop[(i + 1) % loop.size()];
            if (turn(a, b, c) <= 0) continue;
            bool empty = true;
            for (const Vec3& p : loop)
                if (p != a && p != b && p != c && turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0)
                    empty = false;
            if (!empty) continue;
            out.push_back({a, b, c});
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
        }
        if (!clipped) return {};
    }
    if (turn(loop[0], loop[1], loop[2]) <= 0) return {};
    out.push_back({loop[0], loop[1], loop[2]});
    return out;
}

// The triangles across the patch's outline that lie exactly in the plane of `plane` (the patch's
// widest triangle), not yet members: only a face that is flat to the bit grows the patch, so the
// triangles taken in are not bent.
std::vector<std::uint32_t> coplanar_ring(const TriangleSoup& soup, const std::vector<std::uint32_t>& members,
                                         const std::vector<Vec3>& loop,
                                         const std::vector<std::pair<EdgeKey, std::uint32_t>>& edges,
                                         const KernelTriangle& plane) {
    std::vector<std::uint32_t> out;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const EdgeKey reverse = key_of(loop[(k + 1) % loop.size()], loop[k]);
        auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(reverse, std::uint32_t{0}));
        for (; it != edges.end() && it->first == reverse; ++it) {
            const std::uint32_t j = it->second;
            if (std::find(members.begin(), members.end(), j) != members.end() ||
                std::find(out.begin(), out.end(), j) != out.end())
                continue;
            bool flat = true;
            for (const Vec3& p : soup[j])
                if (orient3d(plane[0], plane[1], plane[2], p) != 0) flat = false;
            if (flat) out.push_back(j);
        }
    }
    return out;
}

// The triangle turned so that its least corner comes first.
KernelTriangle least_first(const KernelTriangle& t) {
    int m = 0;
    for (int k = 1; k < 3; ++k)
        if (t[k] < t[m]) m = k;
    return {t[m], t[(m + 1) % 3], t[(m + 2) % 3]};
}

// Whether the two lists hold the same triangles, in any order and turn.
bool same_triangles(std::vector<KernelTriangle> a, std::vector<KernelTriangle> b) {
    if (a.size() != b.size()) return false;
    for (KernelTriangle& t : a) t = least_first(t);
    for (KernelTriangle& t : b) t = least_first(t);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

bool folded_pair(const KernelTriangle& a, const KernelTriangle& b) {
    const Vec3 n = normal_of(a), m = normal_of(b);
    const double d = dot(n, m), nn = dot(n, n), mm = dot(m, m);
    return nn > 0 && mm > 0 && d < 0 && d * d > 0.25 * nn * mm;
}

// Folded pairs among the patch's triangles and between them and the soup's triangles, not
// members, across its outline.
std::size_t folds_about(const TriangleSoup& soup, const std::vector<KernelTriangle>& patch,
                        const std::vector<std::uint32_t>& members,
                        const std::vector<std::pair<EdgeKey, std::uint32_t>>& edges) {
    std::size_t inner = 0, outer = 0;
    for (std::size_t i = 0; i < patch.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const Vec3 &p = patch[i][k], &q = patch[i][(k + 1) % 3];
            for (std::size_t j = 0; j < patch.size(); ++j)
                for (int l = 0; l < 3; ++l)
                    if (patch[j][l] == q && patch[j][(l + 1) % 3] == p && folded_pair(patch[i], patch[j])) ++inner;
            const EdgeKey reverse = key_of(q, p);
            auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(reverse, std::uint32_t{0}));
            for (; it != edges.end() && it->first == reverse; ++it)
                if (std::find(members.begin(), members.end(), it->second) == members.end() &&
                    folded_pair(patch[i], soup[it->second]))
                    ++outer;
        }
    return inner / 2 + outer;
}

// The fold at triangle i and the neighbours folded onto it, triangulated again over their
// common outline. When that outline is not a simple polygon, the triangles around it that lie
// exactly in its plane join (twice at most), since the overlap may reach past the fold's own
// neighbours. False (soup unchanged) when no outline within `tol` of one plane can be
// triangulated.
bool unfold(TriangleSoup& soup, std::uint32_t i, const std::vector<std::pair<EdgeKey, std::uint32_t>>& edges,
            double tol) {
    std::vector<std::uint32_t> members{i};
    for (std::uint32_t j : folded_neighbours(soup, i, edges))
        if (std::find(members.begin(), members.end(), j) == members.end()) members.push_back(j);
    std::vector<KernelTriangle> fresh;
    for (int round = 0; round < 3 && fresh.empty(); ++round) {
        std::vector<KernelTriangle> patch;
        Vec3 net{0, 0, 0};
        for (std::uint32_t j : members) {
            patch.push_back(soup[j]);
            const Vec3 n = normal_of(soup[j]);
            for (int k = 0; k < 3; ++k) net[k] += n[k];
        }
        const std::vector<Vec3> loop = outline(patch);
        if (loop.empty()) return false;
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(net[k]) > std::fabs(net[axis])) axis = k;
        if (net[axis] == 0) return false;
        const double net_length = std::sqrt(dot(net, net));
        for (const Vec3& p : loop)
            if (!(std::fabs(dot(sub(p, loop[0]), net)) <= tol * net_length)) return false;
        // (y, z) and (x, y) keep the turn of the normal's component, (x, z) reverses it.
        const int sense = (net[axis] > 0) == (axis != 1) ? 1 : -1;
        fresh = clip_ears(loop, axis, sense);
        if (std::any_of(fresh.begin(), fresh.end(), [](const KernelTriangle& t) { return !dominant_axis(t); }))
            fresh.clear();
        if (fresh.empty()) {
            std::uint32_t widest = members.front();
            for (std::uint32_t j : members)
                if (dot(normal_of(soup[j]), normal_of(soup[j])) > dot(normal_of(soup[widest]), normal_of(soup[widest])))
                    widest = j;
            const std::vector<std::uint32_t> more = coplanar_ring(soup, members, loop, edges, soup[widest]);
            if (more.empty()) return false;
            members.insert(members.end(), more.begin(), more.end());
        }
    }
    if (fresh.empty()) return false;
    // Ears of the outline may be the triangles that were there: that fold cannot be mended here,
    // and counting it as mended would have the caller find it again and again.
    std::vector<KernelTriangle> old;
    for (std::uint32_t j : members) old.push_back(soup[j]);
    if (same_triangles(old, fresh)) return false;
    // Fresh ears may fold onto the faces round the patch as the old ones did, and the mend of
    // that fold may bring back this one: only a mend that leaves fewer folds about the patch than
    // it found is made, so the mends end.
    if (folds_about(soup, old, members, edges) <= folds_about(soup, fresh, members, edges)) return false;
    // The new triangles take the old ones' places, so the soup keeps its order elsewhere.
    std::sort(members.begin(), members.end());
    std::size_t k = 0;
    for (; k < members.size() && k < fresh.size(); ++k) soup[members[k]] = fresh[k];
    if (k < fresh.size())
        soup.insert(soup.begin() + members.back() + 1, fresh.begin() + static_cast<std::ptrdiff_t>(k), fresh.end());
    for (std::size_t j = members.size(); j-- > k;) soup.erase(soup.begin() + members[j]);
    return true;
}

// A fold the re-triangulation leaves (its outline does not lie within the snap tolerance of one
// plane, as where two nearly parallel cuts meet along a crease and the grid bends it): triangle
// t folded onto its neighbour n across their shared edge, t's far corner m within `tol` of n's
// plane and inside n seen along n's normal. The shared edge is flipped to run from n's far corner
// to m; the two triangles that replace t and n turn as n does. No corner moves and the outline of
// the pair stays, so a closed soup stays closed; the volume moves by less than n's area times
// `tol`. False (soup unchanged) when the pair is no such fold.
bool flip_fold(TriangleSoup& soup, std::uint32_t t, std::uint32_t n,
               const std::vector<std::pair<EdgeKey, std::uint32_t>>& edges, double tol) {
    const KernelTriangle& a = soup[t];
    const KernelTriangle& b = soup[n];
    // n = (p, q, w) with its edge p -> q, t = (q, p, m).
    for (int k = 0; k < 3; ++k) {
        const Vec3 &p = b[k], &q = b[(k + 1) % 3], &w = b[(k + 2) % 3];
        for (int j = 0; j < 3; ++j) {
            if (!(a[j] == q && a[(j + 1) % 3] == p)) continue;
            const Vec3 m = a[(j + 2) % 3];
            const Vec3 nn = normal_of(b);
            const double len2 = dot(nn, nn), d = dot(sub(m, p), nn);
            if (!(len2 > 0) || !(d * d <= tol * tol * len2)) return false;
            const KernelTriangle x{w, p, m}, y{w, m, q};
            if (!(dot(normal_of(x), nn) > 0) || !(dot(normal_of(y), nn) > 0)) return false;
            if (!dominant_axis(x) || !dominant_axis(y)) return false;
            if (folds_about(soup, {a, b}, {t, n}, edges) <= folds_about(soup, {x, y}, {t, n}, edges)) return false;
            soup[t] = x;
            soup[n] = y;
            return true;
        }
    }
    return false;
}

// The corner of t opposite its longest edge (the first longest of equal ones).
int far_corner(const KernelTriangle& t) {
    int far = 2;
    double longest = -1;
    for (int k = 0; k < 3; ++k) {
        const Vec3 e = sub(t[(k + 1) % 3], t[k]);
        if (dot(e, e) > longest) longest = dot(e, e), far = (k + 2) % 3;
    }
    return far;
}

}  // namespace

std::size_t unfold_grid_folds(TriangleSoup& soup) {
    double scale = 1.0;
    for (const KernelTriangle& t : soup)
        for (const Vec3& c : t)
            for (double x : c) scale = std::fmax(scale, std::fabs(x));
    const double tol = snap_tolerance(scale);
    const auto sliver = [&](const KernelTriangle& t) {
        const double h = height(t);
        return h > 0 && h <= tol;
    };
    // A fanned strip along a cut folds at most of its triangles, each a mend of its own.
    constexpr std::size_t kMaxMends = 256;
    std::size_t kept = 0;
    // One mend: the first sliver with a fold is unfolded (or dropped with its reverse), else the
    // first folded pair that can be is flipped apart. Each changes the soup, so the folds are
    // looked for again after it; a flip may leave a sliver folded onto the next face.
    const auto mend_one = [&](bool slivers) {
        const auto edges = directed_edges(soup);
        if (slivers)
            for (std::uint32_t i = 0; i < soup.size(); ++i) {
                if (!sliver(soup[i])) continue;
                const std::vector<std::uint32_t> folded = folded_neighbours(soup, i, edges);
                if (folded.empty()) continue;
                // A sliver and its own reverse (left by two mends beside it) enclose nothing:
                // both go, and every edge stays matched.
                const KernelTriangle reversed{soup[i][0], soup[i][2], soup[i][1]};
                const auto twin = std::find_if(folded.begin(), folded.end(), [&](std::uint32_t j) {
                    return least_first(soup[j]) == least_first(reversed);
                });
                if (twin != folded.end()) {
                    const std::uint32_t j = *twin;
                    soup.erase(soup.begin() + std::max(i, j));
                    soup.erase(soup.begin() + std::min(i, j));
                    return true;
                }
                if (unfold(soup, i, edges, tol)) return true;
            }
        for (std::uint32_t i = 0; i < soup.size(); ++i)
            for (std::uint32_t j : folded_neighbours(soup, i, edges))
                if (flip_fold(soup, i, j, edges, tol)) return true;
        return false;
    };
    const bool slivers = std::any_of(soup.begin(), soup.end(), sliver);
    while (kept < kMaxMends && mend_one(slivers)) ++kept;
    return kept;
}

std::size_t flip_pierced_slivers(TriangleSoup& soup) {
    double scale = 1.0;
    for (const KernelTriangle& t : soup)
        for (const Vec3& c : t)
            for (double x : c) scale = fmax_inline(scale, std::fabs(x));
    const double tol = snap_tolerance(scale), tol2 = tol * tol;
    // The height over the longest edge within tol, squared so that no root is taken per triangle.
    const auto sliver = [&](const KernelTriangle& t) {
        double longest = 0;
        for (int k = 0; k < 3; ++k) {
            const Vec3 e = sub(t[(k + 1) % 3], t[k]);
            longest = fmax_inline(longest, dot(e, e));
        }
        const Vec3 n = normal_of(t);
        const double nn = dot(n, n);
        return nn > 0 && nn <= tol2 * longest;
    };
    // Slivers s = (a, b, m), m their far corner, whose neighbour n = (b, a, w) across a-b faces
    // within 30 degrees of them but does not hold m in its plane.
    struct Candidate {
        std::uint32_t s, n;
        int k;  // m = soup[s][k]
    };
    std::vector<Candidate> candidates;
    std::vector<std::pair<EdgeKey, std::uint32_t>> edges;
    for (std::uint32_t i = 0; i < soup.size(); ++i) {
        if (!sliver(soup[i])) continue;
        if (edges.empty()) edges = directed_edges(soup);
        const int k = far_corner(soup[i]);
        const Vec3 &a = soup[i][(k + 1) % 3], &b = soup[i][(k + 2) % 3], &m = soup[i][k];
        const EdgeKey reverse = key_of(b, a);
        auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(reverse, std::uint32_t{0}));
        if (it == edges.end() || it->first != reverse || (it + 1 != edges.end() && (it + 1)->first == reverse))
            continue;
        // Only a sliver of n's own face: across a crease the flip would bend the crease away.
        const KernelTriangle& n = soup[it->second];
        const Vec3 ns = normal_of(soup[i]), nn = normal_of(n);
        const double d = dot(ns, nn);
        if (!(d > 0 && d * d > 0.75 * dot(ns, ns) * dot(nn, nn))) continue;
        if (orient3d(n[0], n[1], n[2], m) != 0) candidates.push_back({i, it->second, k});
    }
    if (candidates.empty()) return 0;
    // Corners with their triangles, sorted, for the faces at each far corner.
    std::vector<std::pair<Vec3, std::uint32_t>> corners;
    corners.reserve(soup.size() * 3);
    for (std::uint32_t i = 0; i < soup.size(); ++i)
        for (const Vec3& c : soup[i]) corners.push_back({c, i});
    std::sort(corners.begin(), corners.end());
    const auto has_edge = [&](const Vec3& p, const Vec3& q) {
        const auto hit = [&](const EdgeKey& e) {
            const auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(e, std::uint32_t{0}));
            return it != edges.end() && it->first == e;
        };
        return hit(key_of(p, q)) || hit(key_of(q, p));
    };
    std::vector<std::uint8_t> touched(soup.size(), 0);
    std::size_t flips = 0;
    for (const Candidate& c : candidates) {
        if (touched[c.s] || touched[c.n]) continue;
        const Vec3 m = soup[c.s][c.k], a = soup[c.s][(c.k + 1) % 3], b = soup[c.s][(c.k + 2) % 3];
        const KernelTriangle n = soup[c.n];
        // A face at m running through n's inside: the grid moved m off n's plane far enough,
        // against a face at a small angle, that the two overlap.
        bool pierced = false;
        for (auto it = std::lower_bound(corners.begin(), corners.end(), std::make_pair(m, std::uint32_t{0}));
             !pierced && it != corners.end() && it->first == m; ++it) {
            if (it->second == c.s || it->second == c.n) continue;
            for (const Vec3& p : soup[it->second])
                if (p != m && segment_crosses_triangle(m, p, n)) pierced = true;
        }
        if (!pierced) continue;
        int j = 0;
        while (j < 3 && !(n[j] == b && n[(j + 1) % 3] == a)) ++j;
        if (j == 3) continue;
        const Vec3 w = n[(j + 2) % 3];
        if (has_edge(m, w)) continue;
        const KernelTriangle x{a, w, m}, y{w, b, m};
        const Vec3 nn = normal_of(n);
        if (!(dot(normal_of(x), nn) > 0) || !(dot(normal_of(y), nn) > 0)) continue;
        if (!dominant_axis(x) || !dominant_axis(y)) continue;
        if (folds_about(soup, {soup[c.s], n}, {c.s, c.n}, edges) < folds_about(soup, {x, y}, {c.s, c.n}, edges))
            continue;
        soup[c.s] = x;
        soup[c.n] = y;
        touched[c.s] = touched[c.n] = 1;
        ++flips;
    }
    return flips;
}

}  // namespace brisel::geometry::csg
