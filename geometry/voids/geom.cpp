/*
 * Moves meshes between the model frame and the frame of an opening or box, recognises boxes and
 * the own axes of opening bodies, groups overlapping boxes, and measures volume, closedness and
 * bounds. The functions share no state: each reads its arguments and returns a new value.
 * Arithmetic runs in f64 and is rounded to f32 when a mesh component is stored. Frame changes copy
 * the index list untouched, so triangles keep their order. Triangles whose indices run past the
 * positions are skipped, except in is_closed_oriented_mesh, which fails on them.
 */
#include "geometry/voids/geom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/flat_table.h"
#include "geometry/voids/tolerances.h"

namespace brisel::geometry::voids {
namespace {

Vec3 vertex(const Mesh& m, std::size_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

// `t` is the place of the triangle's first index in the list, not the triangle's number, so
// callers step it by 3. With 24 floats, index 7 passes (23 < 24) and index 8 fails (26).
bool valid_triangle(const Mesh& m, std::size_t t) {
    const std::size_t n = m.positions.size();
    for (int c = 0; c < 3; ++c)
        if (static_cast<std::size_t>(m.indices[t + c]) * 3 + 2 >= n) return false;
    return true;
}

// A copy carrying only what the frame helpers keep: indices and the origin-shift flag.
Mesh shell_of(const Mesh& src, const Vec3& origin) {
    Mesh out;
    out.indices = src.indices;
    out.origin = origin;
    out.origin_shift_applied = src.origin_shift_applied;
    return out;
}

void push3(std::vector<float>& out, const Vec3& v) {
    out.push_back(static_cast<float>(v[0]));
    out.push_back(static_cast<float>(v[1]));
    out.push_back(static_cast<float>(v[2]));
}

// Has no guard against a zero vector; callers test the length first.
Vec3 normalised(const Vec3& v) { return scale(v, 1.0 / length(v)); }

std::int64_t grid_key(double v) { return core::saturating_cast<std::int64_t>(std::round(v)); }

}  // namespace

// Projects onto the three axes: with c = (1, 0, 0) and a[0] = (0, 1, 0) the point (1, 2, 0) gets
// q0 = 2. Normals are directions, so they are turned but not shifted by c.
Mesh to_local_frame(const Mesh& mesh, const Frame& a, const Vec3& c) {
    Mesh out = shell_of(mesh, mesh.origin);
    out.positions.reserve(mesh.positions.size());
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        const Vec3 d = sub(vertex(mesh, i / 3), c);
        push3(out.positions, {dot(a[0], d), dot(a[1], d), dot(a[2], d)});
    }
    out.normals.reserve(mesh.normals.size());
    for (std::size_t i = 0; i + 2 < mesh.normals.size(); i += 3) {
        const Vec3 n{mesh.normals[i], mesh.normals[i + 1], mesh.normals[i + 2]};
        push3(out.normals, {dot(a[0], n), dot(a[1], n), dot(a[2], n)});
    }
    return out;
}

// Sums the axes weighted by the local coordinates, the transpose of the projection. This undoes
// to_local_frame only when the axes are unit and mutually perpendicular, and then up to f32
// rounding.
Mesh from_local_frame(const Mesh& mesh, const Frame& a, const Vec3& c) {
    Mesh out = shell_of(mesh, mesh.origin);
    auto back = [&](const Vec3& q) {
        return Vec3{q[0] * a[0][0] + q[1] * a[1][0] + q[2] * a[2][0], q[0] * a[0][1] + q[1] * a[1][1] + q[2] * a[2][1],
                    q[0] * a[0][2] + q[1] * a[1][2] + q[2] * a[2][2]};
    };
    out.positions.reserve(mesh.positions.size());
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        push3(out.positions, add(c, back(vertex(mesh, i / 3))));
    out.normals.reserve(mesh.normals.size());
    for (std::size_t i = 0; i + 2 < mesh.normals.size(); i += 3)
        push3(out.normals, back({mesh.normals[i], mesh.normals[i + 1], mesh.normals[i + 2]}));
    return out;
}

std::optional<Bounds> local_frame_bounds(const Mesh& mesh, const Frame& a, const Vec3& c) {
    if (mesh.positions.size() < 3) return std::nullopt;
    const double inf = std::numeric_limits<double>::infinity();
    Bounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        const Vec3 d = sub(vertex(mesh, i / 3), c);
        for (int k = 0; k < 3; ++k) {
            const double q = dot(a[k], d);
            // fmin and fmax drop a NaN operand, so a single NaN vertex is passed over; a
            // coordinate that is NaN throughout leaves its bound infinite and fails the test
            // below.
            b.min[k] = std::fmin(b.min[k], q);
            b.max[k] = std::fmax(b.max[k], q);
        }
    }
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(b.min[k]) || !std::isfinite(b.max[k])) return std::nullopt;
    return b;
}

Mesh mesh_to_box_frame(const Mesh& mesh, const std::array<double, 9>& m, const Vec3& v) {
    Mesh out = shell_of(mesh, {0, 0, 0});
    out.positions.reserve(mesh.positions.size());
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        const Vec3 d = sub(vertex(mesh, i / 3), v);
        Vec3 q;
        // Row k of the matrix sits at m[k], m[k + 3], m[k + 6]; for k = 0 these are X.x, X.y, X.z,
        // so q[0] is the dot product of X and d.
        for (int k = 0; k < 3; ++k) q[k] = m[k] * d[0] + m[k + 3] * d[1] + m[k + 6] * d[2];
        push3(out.positions, q);
    }
    out.normals.assign(out.positions.size(), 0.0f);
    return out;
}

// The centre becomes the origin and is not added to the positions, so the f32 values stay relative
// to the box; from_local_frame adds its centre instead and keeps the old origin.
Mesh mesh_from_box_frame(const Mesh& mesh, const std::array<double, 9>& b, const Vec3& centre) {
    Mesh out = shell_of(mesh, centre);
    auto map = [&](const Vec3& q) {
        Vec3 p;
        for (int k = 0; k < 3; ++k) p[k] = b[k] * q[0] + b[k + 3] * q[1] + b[k + 6] * q[2];
        return p;
    };
    out.positions.reserve(mesh.positions.size());
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) push3(out.positions, map(vertex(mesh, i / 3)));
    out.normals.reserve(mesh.normals.size());
    for (std::size_t i = 0; i + 2 < mesh.normals.size(); i += 3)
        push3(out.normals, map({mesh.normals[i], mesh.normals[i + 1], mesh.normals[i + 2]}));
    return out;
}

// Reads w by columns: for each coordinate j it finds the vector with the largest share of j. For w
// = (0, 1, 0), (-1, 0, 0), (0, 0, 1) the result is (1, -1), (0, 1), (2, 1).
std::optional<AxisPermutation> axis_permutation(const std::array<Vec3, 3>& w, double tol) {
    AxisPermutation out{};
    std::array<bool, 3> used{false, false, false};
    for (int j = 0; j < 3; ++j) {
        std::array<double, 3> col{std::fabs(w[0][j]), std::fabs(w[1][j]), std::fabs(w[2][j])};
        int i = 0;
        for (int k = 1; k < 3; ++k)
            if (col[k] > col[i]) i = k;
        double second = -1.0;
        for (int k = 0; k < 3; ++k)
            if (k != i) second = std::max(second, col[k]);
        // The largest entry must be close to 1 and the others close to 0. `used` keeps one vector
        // from carrying two coordinates, which would not be a permutation.
        if (!(col[i] >= 1.0 - tol) || !(second <= tol) || used[i]) return std::nullopt;
        used[i] = true;
        out[j] = {i, std::signbit(w[i][j]) ? -1.0 : 1.0};
    }
    return out;
}

// Union-find over all pairs: boxes A and C that lie apart still count as one group when B touches
// both.
std::size_t count_overlap_clusters(const std::vector<CutBox>& boxes) {
    const std::size_t n = boxes.size();
    if (n < 2) return n;
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    // Path halving: each step hangs x on its grandparent, which keeps the chains short for later
    // lookups.
    auto find = [&](std::size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            bool linked = true;
            for (int k = 0; k < 3 && linked; ++k)
                linked = boxes[a].min[k] <= boxes[b].max[k] + kBoxContact &&
                         boxes[b].min[k] <= boxes[a].max[k] + kBoxContact;
            if (linked) parent[find(a)] = find(b);
        }
    }
    std::size_t clusters = 0;
    for (std::size_t i = 0; i < n; ++i) clusters += find(i) == i ? 1 : 0;
    return clusters;
}

// Counts planes, not triangles, so a face may be split into many triangles. Normals are grouped by
// direction without regard to sign, and each group collects the distinct offsets of its planes. A
// box 2 wide along x puts +x and -x in one group with offsets such as 0 and 2.
bool is_box_mesh(const Mesh& mesh) {
    std::vector<Vec3> classes;
    std::vector<std::vector<double>> offsets;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (!valid_triangle(mesh, t)) continue;
        const Vec3 a = vertex(mesh, mesh.indices[t]), b = vertex(mesh, mesh.indices[t + 1]),
                   c = vertex(mesh, mesh.indices[t + 2]);
        const Vec3 n = cross(sub(b, a), sub(c, a));
        const double ln = length(n);
        // Skips triangles without area, whose normal has no direction; the negated comparison
        // skips a NaN length too.
        if (!(ln > 1e-12)) continue;
        const Vec3 nh = scale(n, 1.0 / ln);
        std::size_t cls = classes.size();
        for (std::size_t k = 0; k < classes.size(); ++k) {
            if (std::fabs(dot(nh, classes[k])) > kParallelNormals) {
                cls = k;
                break;
            }
        }
        if (cls == classes.size()) {
            if (classes.size() == 3) return false;
            classes.push_back(nh);
            offsets.emplace_back();
        }
        // Measured along the group's first normal, not the triangle's own: opposite faces have
        // opposite normals, and their offsets could not be compared otherwise.
        const double off = dot(classes[cls], a);
        auto& list = offsets[cls];
        bool known = false;
        for (double o : list) known = known || std::fabs(off - o) < 0.001;
        if (!known) {
            // A third plane in one direction, as a step or notch makes, rules the box out.
            if (list.size() == 2) return false;
            list.push_back(off);
        }
    }
    if (classes.size() != 3) return false;
    if (std::fabs(dot(classes[0], classes[1])) > kRightAngle || std::fabs(dot(classes[0], classes[2])) > kRightAngle ||
        std::fabs(dot(classes[1], classes[2])) > kRightAngle)
        return false;
    for (const auto& list : offsets)
        if (list.size() != 2) return false;
    return true;
}

std::vector<Vec3> collect_points_near_plane(const std::vector<NormalClass>& classes, std::size_t chosen,
                                            const Vec3& axis) {
    std::vector<Vec3> out;
    for (std::size_t k = 0; k < classes.size(); ++k) {
        if (k == chosen) continue;
        if (std::fabs(dot(classes[k].normal, axis)) < 0.25) out.push_back(classes[k].normal);
    }
    return out;
}

// Groups triangle normals by direction, picks one group as the cut axis and builds the in-plane
// axes from groups roughly at right angles to it. With a usable hint the group most parallel to it
// wins, otherwise the one along which the body is thinnest: extents of 1.0, 2.1 and 0.3 select the
// 0.3 axis.
std::optional<Frame> opening_local_frame(const Mesh& mesh, const std::optional<Vec3>& hint) {
    std::vector<NormalClass> classes;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (!valid_triangle(mesh, t)) continue;
        const Vec3 a = vertex(mesh, mesh.indices[t]), b = vertex(mesh, mesh.indices[t + 1]),
                   c = vertex(mesh, mesh.indices[t + 2]);
        const Vec3 n = cross(sub(b, a), sub(c, a));
        // Twice the triangle's area, used as its weight, so slivers hardly turn a group's normal.
        const double h = length(n);
        if (!(h > 1e-12)) continue;
        const Vec3 nh = scale(n, 1.0 / h);
        bool absorbed = false;
        for (NormalClass& cls : classes) {
            const double d = dot(nh, cls.normal);
            if (std::fabs(d) > kParallelNormals) {
                // Opposite faces share a group, so the normal is first turned to the group's side;
                // otherwise the two would cancel in the sum.
                const Vec3 s = d < 0 ? scale(nh, -1.0) : nh;
                const Vec3 merged = add(scale(cls.normal, cls.weight), scale(s, h));
                const double lm = length(merged);
                if (lm > 1e-12) {
                    cls.normal = scale(merged, 1.0 / lm);
                    cls.weight += h;
                }
                absorbed = true;
                break;
            }
        }
        if (!absorbed) classes.push_back({nh, h});
    }
    auto frame_of = [](const Vec3& d) -> std::optional<Frame> {
        auto f = orthonormal_frame(d);
        if (!f) return std::nullopt;
        return Frame{f->normal, f->u_axis, f->v_axis};
    };
    // Fewer than three directions do not settle the body's own axes, so the hint alone decides.
    if (classes.size() < 3) {
        if (hint) return frame_of(*hint);
        return std::nullopt;
    }
    std::size_t chosen = 0;
    const bool usable_hint = hint && length(*hint) > 1e-12;
    if (usable_hint) {
        const Vec3 hn = normalised(*hint);
        double best = -1.0;
        for (std::size_t k = 0; k < classes.size(); ++k) {
            const double v = std::fabs(dot(classes[k].normal, hn));
            if (v >= best) {  // the later class wins a tie
                best = v;
                chosen = k;
            }
        }
    } else {
        if (mesh.positions.size() < 3) return std::nullopt;
        bool found = false;
        double best = 0.0;
        for (std::size_t k = 0; k < classes.size(); ++k) {
            const double inf = std::numeric_limits<double>::infinity();
            double lo = inf, hi = -inf;
            for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
                const double v = dot(vertex(mesh, i / 3), classes[k].normal);
                lo = std::fmin(lo, v);
                hi = std::fmax(hi, v);
            }
            if (!std::isfinite(lo)) continue;
            const double extent = hi - lo;
            // Total order: the earlier class wins ties, NaN sorts last.
            auto less = [](double x, double y) {
                if (std::isnan(x)) return false;
                if (std::isnan(y)) return true;
                return x < y;
            };
            if (!found || less(extent, best)) {
                best = extent;
                chosen = k;
                found = true;
            }
        }
        if (!found) return std::nullopt;
    }
    Vec3 n = classes[chosen].normal;
    // The sign of a group's normal comes from the triangle that started it, so the hint settles
    // which way the cut axis points.
    if (hint && dot(*hint, n) < 0) n = scale(n, -1.0);
    const std::vector<Vec3> side = collect_points_near_plane(classes, chosen, n);
    if (side.size() <= 1) return frame_of(n);
    // Side normals may lean up to about 14.5 degrees out of the plane; taking off the part along n
    // makes the axis perpendicular to the cut axis.
    const Vec3 f = sub(side[0], scale(n, dot(side[0], n)));
    const double lf = length(f);
    if (!(lf > 1e-12)) return std::nullopt;
    const Vec3 fh = scale(f, 1.0 / lf);
    const Vec3 t = cross(n, fh);
    const double lt = length(t);
    if (!(lt > 1e-12)) return std::nullopt;
    Vec3 th = scale(t, 1.0 / lt);
    // A flip here makes the frame left-handed, so callers cannot count on its handedness:
    // to_local_frame then mirrors the mesh, and from_local_frame mirrors it back.
    if (dot(side[1], th) < 0) th = scale(th, -1.0);
    return Frame{n, fh, th};
}

// Adds the signed volumes of the tetrahedra from the coordinate origin to each triangle. For a
// closed mesh the parts outside the body cancel, and triangles facing outward give a positive sum.
// For a tetrahedron with corners 0 and the three unit points only the slanted face counts, giving
// 1 / 6.
double signed_volume(const Mesh& mesh) {
    if (mesh.indices.size() < 3) return -0.0;
    double sum = 0.0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (!valid_triangle(mesh, t)) continue;  // the Mesh invariant excludes these
        const Vec3 a = vertex(mesh, mesh.indices[t]), b = vertex(mesh, mesh.indices[t + 1]),
                   c = vertex(mesh, mesh.indices[t + 2]);
        sum += dot(a, cross(b, c));
    }
    return sum / 6.0;
}

// Both tests below number the distinct corner keys through a hash table and sort the edge uses
// as pairs of those numbers: the same counts per edge as a map over the keys, without a node
// per edge (a terrain cutter has tens of thousands).
namespace {

// The first id fills the high half, so sorting brings equal edges together. Callers that want
// direction ignored pass the smaller id first: 1 to 2 and 2 to 1 both become 4294967298.
std::uint64_t edge_of(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

}  // namespace

bool is_closed_mesh(const Mesh& mesh) {
    using Key = std::array<std::int64_t, 3>;
    FlatTable<Key, std::uint32_t, IntTupleHash> table;
    table.reset(mesh.vertex_count());
    std::vector<std::uint32_t> ids(mesh.vertex_count());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Vec3 p = vertex(mesh, i);
        // Values that round to the same multiple of 1e-4 become one corner: 0.50001 and 0.50003
        // both give 5000. The cells are fixed, so points closer than 1e-4 can still land in
        // neighbouring cells.
        const Key k = {grid_key(p[0] / 1e-4), grid_key(p[1] / 1e-4), grid_key(p[2] / 1e-4)};
        ids[i] = *table.try_emplace(k, static_cast<std::uint32_t>(i)).first;
    }
    std::vector<std::uint64_t> edges;
    edges.reserve(mesh.indices.size());
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (!valid_triangle(mesh, t)) continue;
        const std::uint32_t k[3] = {ids[mesh.indices[t]], ids[mesh.indices[t + 1]], ids[mesh.indices[t + 2]]};
        // A triangle with two corners in one cell has no area left and would add an edge from a
        // corner to itself.
        if (k[0] == k[1] || k[1] == k[2] || k[0] == k[2]) continue;
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = k[e], b = k[(e + 1) % 3];
            edges.push_back(a < b ? edge_of(a, b) : edge_of(b, a));
        }
    }
    if (edges.empty()) return false;
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        // One use marks the rim of a hole; three or more mean that several sheets meet there. The
        // direction of the uses plays no part.
        if (j - i != 2) return false;
        i = j;
    }
    return true;
}

// Corners match bit for bit, so 0.0 and -0.0 are different corners here. An edge may be used more
// than twice as long as the directions balance: two uses each way pass, two uses the same way do
// not.
bool is_closed_oriented_mesh(const Mesh& mesh) {
    if (mesh.indices.empty()) return false;
    using Bits = std::array<std::uint32_t, 3>;
    FlatTable<Bits, std::uint32_t, IntTupleHash> table;
    table.reset(mesh.vertex_count());
    std::vector<std::uint32_t> ids(mesh.vertex_count());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Bits b;
        std::memcpy(b.data(), &mesh.positions[3 * i], sizeof b);
        ids[i] = *table.try_emplace(b, static_cast<std::uint32_t>(i)).first;
    }
    // Per use: the undirected edge, +1 for a -> b and -1 for b -> a.
    std::vector<std::pair<std::uint64_t, int>> uses;
    uses.reserve(mesh.indices.size());
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (!valid_triangle(mesh, t)) return false;
        const std::uint32_t c[3] = {ids[mesh.indices[t]], ids[mesh.indices[t + 1]], ids[mesh.indices[t + 2]]};
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = c[e], b = c[(e + 1) % 3];
            // A repeated corner fails the mesh, where is_closed_mesh passes over such a triangle.
            if (a == b) return false;
            uses.emplace_back(a < b ? edge_of(a, b) : edge_of(b, a), a < b ? 1 : -1);
        }
    }
    std::sort(uses.begin(), uses.end());
    for (std::size_t i = 0; i < uses.size();) {
        std::int64_t balance = 0;
        std::size_t j = i;
        for (; j < uses.size() && uses[j].first == uses[i].first; ++j) balance += uses[j].second;
        if (balance != 0) return false;
        i = j;
    }
    return true;
}

Bounds mesh_bounds(const Mesh& mesh) {
    const auto b = positions_bounds(mesh.positions);
    return {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
}

}  // namespace brisel::geometry::voids
