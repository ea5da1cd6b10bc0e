/*
 * Removes the part of a triangle mesh that lies inside an axis-aligned box and leaves the opening
 * uncapped. Each triangle passes through increasingly costly tests: bounds clear of the box copy
 * it, bounds well within the box drop it, and a separating-axis test copies those that only come
 * near. What remains is cut against the six box planes, and the outside pieces are emitted unless
 * they are slivers. The tests share one set of slacks, scaled to the box's coordinates.
 */
#include "geometry/voids/aabb_clip.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brisel::geometry::voids {
namespace {

struct Tri {
    Vec3 p[3];
};

bool finite3(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// A clipped piece whose shortest edge is below 2^-13 of its longest (rounded down to a power of
// two) is a sliver and is not emitted.
bool is_sliver(const Tri& t) {
    const double e0 = length(sub(t.p[1], t.p[0])), e1 = length(sub(t.p[2], t.p[1])), e2 = length(sub(t.p[0], t.p[2]));
    const double longest = std::max({e0, e1, e2});
    if (!(longest > 0.0) || !std::isfinite(longest)) return true;
    const double shortest = std::min({e0, e1, e2});
    // For a longest edge of 5 the power of two is 4 and the limit is 4 / 8192, about 0.00049. Only
    // edge lengths count, so a thin piece with three long edges passes.
    const double unit = std::ldexp(1.0, static_cast<int>(std::floor(std::log2(longest))) - 13);
    return shortest < unit;
}

// The base index must be read before the pushes. Every triangle gets three vertices of its own, so
// the output shares none between triangles.
void emit(Mesh& out, const Tri& t, const Vec3& n) {
    const auto base = static_cast<std::uint32_t>(out.vertex_count());
    for (const Vec3& p : t.p) push_vertex(out, p, n);
    out.indices.insert(out.indices.end(), {base, base + 1, base + 2});
}

// Separating-axis test of a triangle (corners relative to the box centre) against the box.
bool separated(const Vec3 v[3], const Vec3& h, const Vec3& s, double sc) {
    for (int k = 0; k < 3; ++k) {
        const double r = h[k] + s[k];
        if ((v[0][k] > r && v[1][k] > r && v[2][k] > r) || (v[0][k] < -r && v[1][k] < -r && v[2][k] < -r)) return true;
    }
    const Vec3 e[3] = {sub(v[1], v[0]), sub(v[2], v[1]), sub(v[0], v[2])};
    const Vec3 n = cross(e[0], sub(v[2], v[0]));
    const double r = std::fabs(n[0]) * h[0] + std::fabs(n[1]) * h[1] + std::fabs(n[2]) * h[2];
    // n is not normalised, so the box radius r and the distance both carry its length, and the
    // slack is multiplied by that length too, though never by less than 1.
    if (std::fabs(dot(n, v[0])) > r + std::fmax(length(n), 1.0) * sc) return true;
    for (int k = 0; k < 3; ++k) {
        Vec3 unit{0, 0, 0};
        unit[k] = 1.0;
        for (const Vec3& edge : e) {
            Vec3 axis = cross(unit, edge);
            const double l2 = dot(axis, axis);
            // An edge almost parallel to the box axis gives a cross product too short to
            // normalise, so that axis is skipped. Normalising the others lets sc act as a plain
            // distance.
            if (l2 < 1e-10) continue;
            axis = scale(axis, 1.0 / std::sqrt(l2));
            const double ra = std::fabs(axis[0]) * h[0] + std::fabs(axis[1]) * h[1] + std::fabs(axis[2]) * h[2];
            const double p0 = dot(axis, v[0]), p1 = dot(axis, v[1]), p2 = dot(axis, v[2]);
            if ((p0 > ra + sc && p1 > ra + sc && p2 > ra + sc) || (p0 < -ra - sc && p1 < -ra - sc && p2 < -ra - sc))
                return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// The clip's slacks, each relative to the box's own coordinates with a floor of 1e-6: `apart`
// per axis for triangles clear of the box, `sat` per axis and `sat_plane` for the separating-axis
// test (about the box centre `centre` with half extents `half`), `keep` for corners on a plane.
struct ClipSlack {
    Vec3 apart{}, centre{}, half{}, sat{};
    double sat_plane = 0.0, keep = 0.0;
};

// Expects lo at or below hi on each axis, as half comes from their difference. For x from 1000 to
// 1010, with smaller y and z, apart[0] and keep are 0.00101, while sat[0] and sat_plane are
// 0.001005.
ClipSlack clip_slack(const Vec3& lo, const Vec3& hi) {
    ClipSlack k;
    double largest = 0.0, centre_largest = 0.0;
    for (int a = 0; a < 3; ++a) {
        k.apart[a] = std::fmax(1e-6 * std::fmax(std::fabs(lo[a]), std::fabs(hi[a])), 1e-6);
        k.centre[a] = (lo[a] + hi[a]) / 2;
        k.half[a] = (hi[a] - lo[a]) / 2;
        k.sat[a] = std::fmax(1e-6 * std::fmax(std::fabs(k.centre[a]), std::fabs(k.half[a])), 1e-6);
        largest = std::fmax(largest, std::fmax(std::fabs(lo[a]), std::fabs(hi[a])));
        centre_largest = std::fmax(centre_largest, std::fabs(k.centre[a]));
    }
    k.sat_plane = std::fmax(1e-6 * centre_largest, 1e-6);
    k.keep = std::fmax(1e-6 * largest, 1e-6);
    return k;
}

// The pieces of the triangle outside the box, clipped plane by plane; a piece cut off by one
// plane is outside and goes no further.
void pieces_outside(const Tri& tri, const Vec3& lo, const Vec3& hi, double eps, std::vector<Tri>& outside) {
    // Scratch buffers kept per thread to reuse their memory. pieces holds what is still inside
    // every plane tried so far; whatever is left there after the sixth plane lies in the box and
    // is discarded.
    thread_local std::vector<Tri> pieces, next;
    pieces.assign(1, tri);
    outside.clear();
    for (int plane = 0; plane < 6; ++plane) {
        const int axis = plane / 2;
        const bool upper = plane % 2 == 1;
        // Signed distance to the plane, positive towards the box interior. Planes 0 and 1 are the
        // low and high x sides, 2 and 3 the y sides, 4 and 5 the z sides.
        auto dist = [&](const Vec3& p) { return upper ? hi[axis] - p[axis] : p[axis] - lo[axis]; };
        next.clear();
        for (const Tri& piece : pieces) {
            const double d[3] = {dist(piece.p[0]), dist(piece.p[1]), dist(piece.p[2])};
            if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) {
                outside.push_back(piece);
                continue;
            }
            // A corner up to eps beyond the plane still counts as inside, so a host face flush
            // with a side of the box is removed rather than left as a skin over the opening.
            const bool in[3] = {d[0] >= -eps, d[1] >= -eps, d[2] >= -eps};
            const int count = int(in[0]) + int(in[1]) + int(in[2]);
            if (count == 0) {
                outside.push_back(piece);
                continue;
            }
            if (count == 3) {
                next.push_back(piece);
                continue;
            }
            // The corner alone on its side, rotated to the front keeping the winding.
            int lone = 0;
            // With one corner inside this finds that corner; with two inside it finds the one
            // outside.
            for (int q = 0; q < 3; ++q)
                if (in[q] == (count == 1)) lone = q;
            const int qi = (lone + 1) % 3, ri = (lone + 2) % 3;
            const Vec3& P = piece.p[lone];
            const Vec3& Q = piece.p[qi];
            const Vec3& R = piece.p[ri];
            const double dp = d[lone], dq = d[qi], dr = d[ri];
            // The divisions below need a real difference in distance. A piece that straddles the
            // plane by less than this stays whole and counts as inside.
            if (std::fabs(dp - dq) < 1e-12 || std::fabs(dp - dr) < 1e-12) {
                next.push_back(piece);
                continue;
            }
            // With dp = 3 and dq = -1 the cut lies 0.75 of the way from P to Q. The clamp matters
            // because corners are sorted at -eps but cut at 0: dp = -5e-7 can count as inside, and
            // its negative fraction becomes 0.
            const double tq = std::clamp(dp / (dp - dq), 0.0, 1.0);
            const double tr = std::clamp(dp / (dp - dr), 0.0, 1.0);
            const Vec3 X = add(P, scale(sub(Q, P), tq));
            const Vec3 Y = add(P, scale(sub(R, P), tr));
            if (!finite3(X) || !finite3(Y)) {
                next.push_back(piece);
                continue;
            }
            const Tri lone_side{{P, X, Y}};
            // The four-sided remainder X, Q, R, Y is split along X-R; all three triangles keep the
            // winding of P, Q, R.
            const Tri other_a{{X, Q, R}}, other_b{{X, R, Y}};
            if (count == 1) {  // the lone corner is inside
                next.push_back(lone_side);
                outside.push_back(other_a);
                outside.push_back(other_b);
            } else {
                outside.push_back(lone_side);
                next.push_back(other_a);
                next.push_back(other_b);
            }
        }
        pieces.swap(next);
    }
}

}  // namespace

Mesh clip_mesh_by_aabb(const Mesh& host, const Vec3& lo, const Vec3& hi) {
    const ClipSlack k = clip_slack(lo, hi);
    Mesh out;
    const std::size_t nv = host.vertex_count();
    // Normals are used only if they cover every position; otherwise each triangle gets its face
    // normal, or (0, 0, 1) when it has almost no area. Host normals are not interpolated: the
    // first corner's normal serves the whole triangle and all its pieces.
    const bool face_normals = host.normals.size() < host.positions.size();
    thread_local std::vector<Tri> outside;
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        const std::uint32_t i0 = host.indices[t], i1 = host.indices[t + 1], i2 = host.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        auto at = [&](std::uint32_t i) {
            const std::size_t j = static_cast<std::size_t>(i) * 3;
            return Vec3{host.positions[j], host.positions[j + 1], host.positions[j + 2]};
        };
        const Tri tri{{at(i0), at(i1), at(i2)}};
        Vec3 n;
        if (face_normals) {
            const Vec3 f = cross(sub(tri.p[1], tri.p[0]), sub(tri.p[2], tri.p[0]));
            const double lf = length(f);
            n = lf > 1e-10 ? scale(f, 1.0 / lf) : Vec3{0, 0, 1};
        } else {
            const std::size_t j = static_cast<std::size_t>(i0) * 3;
            n = {host.normals[j], host.normals[j + 1], host.normals[j + 2]};
        }
        Vec3 tmin, tmax;
        for (int a = 0; a < 3; ++a) {
            tmin[a] = std::min({tri.p[0][a], tri.p[1][a], tri.p[2][a]});
            tmax[a] = std::max({tri.p[0][a], tri.p[1][a], tri.p[2][a]});
        }
        bool apart = false, within = true;
        for (int a = 0; a < 3; ++a) {
            // Touching the box is not enough to be apart: the bounds must clear it by the slack.
            // Triangles near a side therefore go on to the finer tests.
            apart = apart || tmax[a] <= lo[a] - k.apart[a] || tmin[a] >= hi[a] + k.apart[a];
            within = within && lo[a] + 1e-6 <= tmin[a] && tmax[a] <= hi[a] - 1e-6;
        }
        if (apart) {
            emit(out, tri, n);
            continue;
        }
        if (within) continue;
        const Vec3 rel[3] = {sub(tri.p[0], k.centre), sub(tri.p[1], k.centre), sub(tri.p[2], k.centre)};
        // A triangle with a non-finite corner that gets this far is copied whole, because no cut
        // point could be computed for it.
        if (separated(rel, k.half, k.sat, k.sat_plane) || !finite3(tri.p[0]) || !finite3(tri.p[1]) ||
            !finite3(tri.p[2])) {
            emit(out, tri, n);
            continue;
        }
        pieces_outside(tri, lo, hi, k.keep, outside);
        // Only output of the plane clipping is checked for slivers; triangles copied earlier keep
        // their shape, however thin.
        for (const Tri& piece : outside)
            if (!is_sliver(piece)) emit(out, piece, n);
    }
    return out;
}

}  // namespace brisel::geometry::voids
