/*
 * Replaces open cutter meshes that have far stray vertices by boxes, and moves cutters onto a
 * host's origin. fit_oriented_box works on absolute points: it measures distances from a median
 * centre, cuts the sorted list at a large gap and takes the box axes from the covariance of the
 * points kept. subtract_oriented_boxes turns boxes into meshes relative to the host's origin and
 * cuts them in turn, each from the previous result. The rebase functions shift positions and leave
 * directions alone.
 */
#include "geometry/voids/oriented_box.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <Eigen/Eigenvalues>

#include "geometry/csg/drivers.h"

namespace brisel::geometry::voids {
namespace {

// Whether every edge of the welded mesh is used by exactly two triangles.
bool welded_closed(const Mesh& cutter) {
    // 12 indices are four triangles, the fewest that can enclose a volume.
    if (cutter.indices.size() < 12) return false;
    // Faces may store their own copies of a corner; without the weld their common edges would
    // count as open.
    const Mesh w = weld_positions(cutter, 1e-5f);
    if (w.indices.size() < 12) return false;
    std::unordered_map<std::uint64_t, std::uint32_t> edges;
    for (std::size_t t = 0; t + 2 < w.indices.size(); t += 3) {
        for (int e = 0; e < 3; ++e) {
            std::uint32_t a = w.indices[t + e], b = w.indices[t + (e + 1) % 3];
            if (a > b) std::swap(a, b);
            ++edges[(static_cast<std::uint64_t>(a) << 32) | b];
        }
    }
    for (const auto& [key, count] : edges)
        if (count != 2) return false;
    return true;
}

}  // namespace

std::vector<Vec3> absolute_points(const Mesh& mesh) {
    std::vector<Vec3> out;
    out.reserve(mesh.positions.size() / 3);
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        out.push_back(add({mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]}, mesh.origin));
    return out;
}

// `points` must not be empty. Sorted values 1, 2, 3, 100 give index 2, the value 3; the mean would
// be dragged to 26.5 by the stray.
double axis_median(const std::vector<Vec3>& points, int axis) {
    std::vector<double> v;
    v.reserve(points.size());
    for (const Vec3& p : points) v.push_back(p[static_cast<std::size_t>(axis)]);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::optional<OrientedBox> fit_oriented_box(const Mesh& cutter) {
    if (welded_closed(cutter)) return std::nullopt;
    const std::vector<Vec3> pts = absolute_points(cutter);
    const std::size_t n = pts.size();
    if (n < 8) return std::nullopt;
    // Refused before the sorts, since NaN would break the ordering they rely on.
    for (const Vec3& p : pts)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return std::nullopt;
    const Vec3 m{axis_median(pts, 0), axis_median(pts, 1), axis_median(pts, 2)};
    std::vector<std::pair<double, std::size_t>> dist(n);
    for (std::size_t i = 0; i < n; ++i) dist[i] = {length(sub(pts[i], m)), i};
    std::stable_sort(dist.begin(), dist.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t k = n / 2;
    const double D = std::fmax(dist[k].first, 0.001);
    std::size_t cut = 0;
    // Starts beyond the median distance, so at least half of the points stay. With eight points at
    // distance 1.2 and two at 50, D is 1.2; r = 8 passes because 50 exceeds 4, 3.6 and twice 1.2.
    // The list is sorted, so cut = 8 is also the number of points kept.
    for (std::size_t r = k + 1; r < n; ++r) {
        const double dr = dist[r].first, prev = dist[r - 1].first;
        if (dr > 4.0 && dr > 3.0 * D && dr - prev > prev) {
            cut = r;
            break;
        }
    }
    if (cut == 0 || cut < 8) return std::nullopt;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (std::size_t r = 0; r < cut; ++r) {
        const Vec3& p = pts[dist[r].second];
        mean += Eigen::Vector3d(p[0], p[1], p[2]);
    }
    mean /= static_cast<double>(cut);
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (std::size_t r = 0; r < cut; ++r) {
        const Vec3& p = pts[dist[r].second];
        const Eigen::Vector3d d = Eigen::Vector3d(p[0], p[1], p[2]) - mean;
        cov += d * d.transpose();
    }
    cov /= static_cast<double>(cut);
    // Eigen returns the eigenvalues in increasing order, so columns 0 and 1 are the directions of
    // least spread.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
    if (solver.info() != Eigen::Success) return std::nullopt;
    const Eigen::Vector3d v1 = solver.eigenvectors().col(0), v2 = solver.eigenvectors().col(1);
    Vec3 e1{v1[0], v1[1], v1[2]}, e2{v2[0], v2[1], v2[2]};
    const double l1 = length(e1), l2 = length(e2);
    if (!(l1 > 1e-9) || !(l2 > 1e-9)) return std::nullopt;
    e1 = scale(e1, 1.0 / l1);
    e2 = scale(e2, 1.0 / l2);
    // The cross product makes the axes right-handed, which an eigenvector's arbitrary sign would
    // not; the face order in deepened_box_mesh faces outward only for right-handed axes.
    Vec3 e3 = cross(e1, e2);
    const double l3 = length(e3);
    if (!(l3 > 1e-9)) return std::nullopt;
    e3 = scale(e3, 1.0 / l3);
    const std::array<Vec3, 3> axes{e1, e2, e3};
    OrientedBox box;
    box.axes = axes;
    box.centre = {0, 0, 0};
    for (std::size_t a = 0; a < 3; ++a) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t r = 0; r < cut; ++r) {
            const double v = dot(pts[dist[r].second], axes[a]);
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
        // The box is centred on the middle of the extents, not the mean, so unevenly spread
        // vertices do not shift it. Projections from 2 to 5 give a half extent of 1.5 and add 3.5
        // times the axis to the centre.
        box.half_extents[a] = (hi - lo) / 2;
        if (!(box.half_extents[a] >= 0.001)) return std::nullopt;
        box.centre = add(box.centre, scale(axes[a], (hi + lo) / 2));
    }
    return box;
}

Mesh deepened_box_mesh(const OrientedBox& b, const Vec3& origin) {
    static constexpr std::array<std::array<int, 4>, 6> kFaces{
        {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}}};
    Vec3 h = b.half_extents;
    std::size_t thin = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (h[k] < h[thin]) thin = k;  // ties keep the earlier axis; a NaN never wins
    // The thinnest axis stands for the way through the host: a half extent of 0.15 becomes 2.15.
    h[thin] += 2.0;
    std::array<Vec3, 8> c;
    for (int i = 0; i < 8; ++i) {
        const double sx = (i == 1 || i == 2 || i == 5 || i == 6) ? 1.0 : -1.0;
        const double sy = (i == 2 || i == 3 || i == 6 || i == 7) ? 1.0 : -1.0;
        const double sz = i >= 4 ? 1.0 : -1.0;
        Vec3 p = b.centre;
        p = add(p, scale(b.axes[0], sx * h[0]));
        p = add(p, scale(b.axes[1], sy * h[1]));
        p = add(p, scale(b.axes[2], sz * h[2]));
        // Subtracted while still f64, so a large origin cancels before the corner is stored.
        c[static_cast<std::size_t>(i)] = sub(p, origin);
    }
    Mesh box = Mesh::with_capacity(24, 36);
    for (const auto& face : kFaces) {
        const Vec3& c0 = c[static_cast<std::size_t>(face[0])];
        const Vec3 nn = cross(sub(c[static_cast<std::size_t>(face[1])], c0),
                              sub(c[static_cast<std::size_t>(face[2])], c0));
        const double ln = length(nn);
        const Vec3 normal = ln > 1e-12 ? scale(nn, 1.0 / ln) : Vec3{0, 0, 1};
        const auto base = static_cast<std::uint32_t>(box.vertex_count());
        for (int k : face) push_vertex(box, c[static_cast<std::size_t>(k)], normal);
        box.indices.insert(box.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return box;
}

void subtract_oriented_boxes(csg::CsgContext& context, Mesh& host, const std::vector<OrientedBox>& boxes) {
    if (boxes.empty() || host.indices.empty()) return;
    for (const OrientedBox& b : boxes) {
        Mesh r = csg::csg_difference(context, host, deepened_box_mesh(b, host.origin));
        if (!r.positions.empty()) {
            // Set before the move, because the next box is built relative to host.origin.
            r.origin = host.origin;
            host = std::move(r);
        }
    }
}

// A coordinate of 2 with origin 100 and target 98 becomes 4. A pure shift leaves normals and
// indices valid, so they are copied.
Mesh rebase_mesh(const Mesh& mesh, const Vec3& target) {
    Mesh out;
    out.positions.resize(mesh.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const std::size_t k = i % 3;
        out.positions[i] = static_cast<float>(static_cast<double>(mesh.positions[i]) + mesh.origin[k] - target[k]);
    }
    out.normals = mesh.normals;
    out.indices = mesh.indices;
    out.origin_shift_applied = mesh.origin_shift_applied;
    return out;
}

// Shifts only what holds a place. The box corners have no separate origin, so only the target is
// subtracted, while rebase_mesh also adds the mesh origin. A Mesh cutter needs both moved
// together; a Framed one keeps its box fields as copied.
VoidCutter rebase_cutter(const VoidCutter& c, const Vec3& target) {
    VoidCutter out = c;
    switch (c.kind) {
        case VoidCutter::Kind::Box:
            out.box.min = sub(c.box.min, target);
            out.box.max = sub(c.box.max, target);
            break;
        case VoidCutter::Kind::Framed: out.mesh = rebase_mesh(c.mesh, target); break;
        case VoidCutter::Kind::Mesh:
            out.mesh = rebase_mesh(c.mesh, target);
            out.box.min = sub(c.box.min, target);
            out.box.max = sub(c.box.max, target);
            break;
    }
    return out;
}

std::vector<VoidCutter> rebase_cutters(const std::vector<VoidCutter>& cutters, const Vec3& target) {
    std::vector<VoidCutter> out;
    out.reserve(cutters.size());
    for (const VoidCutter& c : cutters) out.push_back(rebase_cutter(c, target));
    return out;
}

}  // namespace brisel::geometry::voids
