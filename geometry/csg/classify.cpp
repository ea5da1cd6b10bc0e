#include "geometry/csg/classify.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <unordered_set>

#include "geometry/csg/grids.h"
#include "geometry/csg/interned_predicates.h"
#include "geometry/csg/triangle_tree.h"
#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/robust.h"

namespace brisel::geometry::csg {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 centroid(const Vec3& a, const Vec3& b, const Vec3& c) {
    return {((a[0] + b[0]) + c[0]) / 3.0, ((a[1] + b[1]) + c[1]) / 3.0, ((a[2] + b[2]) + c[2]) / 3.0};
}
Vec3 along(const Vec3& p, double t, const Vec3& unit) {
    return {p[0] + t * unit[0], p[1] + t * unit[1], p[2] + t * unit[2]};
}
double max_abs(const Vec3& p) { return std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}); }

double soup_max_abs(std::span<const KernelTriangle> soup) {
    double m = 0.0;
    for (const KernelTriangle& t : soup)
        for (const Vec3& c : t)
            for (double v : c)
                if (std::fabs(v) > m) m = std::fabs(v);  // NaN never compares greater
    return m;
}

bool box_contains(const SoupBox& b, const Vec3& p) {
    for (int i = 0; i < 3; ++i)
        if (!(b[i] <= p[i] && p[i] <= b[i + 3])) return false;
    return true;
}

// The segment p-e meets the box (parametric clip over [0, 1]).
bool segment_meets_box(const Vec3& p, const Vec3& e, const SoupBox& b) {
    double u0 = 0.0, u1 = 1.0;
    for (int i = 0; i < 3; ++i) {
        const double d = e[i] - p[i];
        if (d == 0.0) {
            if (p[i] < b[i] || p[i] > b[i + 3]) return false;
            continue;
        }
        const double r1 = (b[i] - p[i]) / d, r2 = (b[i + 3] - p[i]) / d;
        u0 = std::max(u0, std::min(r1, r2));
        u1 = std::min(u1, std::max(r1, r2));
        if (u0 > u1) return false;
    }
    return true;
}

bool odd_crossings(const TriangleTree& tree, std::span<const KernelTriangle> soup, const Vec3& s, const Vec3& e) {
    if (tree.empty()) return false;
    bool odd = false;
    for (std::uint32_t i : tree_segment_query(tree, s, e))
        if (segment_crosses_triangle(s, e, soup[i])) odd = !odd;
    return odd;
}

// The winding number of the soup about s, from the crossings of the segment s-e (e outside):
// +1 for each face it leaves through its front, -1 through its back. It is the parity's 0 or 1
// wherever the soup bounds a solid without overlapping itself.
int winding_along(const TriangleTree& tree, std::span<const KernelTriangle> soup, const Vec3& s, const Vec3& e) {
    if (tree.empty()) return 0;
    int winding = 0;
    for (std::uint32_t i : tree_segment_query(tree, s, e)) {
        const KernelTriangle& w = soup[i];
        if (segment_crosses_triangle(s, e, w)) winding += orient3d(w[0], w[1], w[2], s) > 0 ? 1 : -1;
    }
    return winding;
}

// Per edge (smaller id first) the directed uses that its reverse does not cancel: +1 for each
// use from the smaller id to the larger more than back.
using EdgeNets = std::map<std::pair<PointId, PointId>, int>;

EdgeNets open_edge_nets(const std::vector<IdTriangle>& triples) {
    std::vector<std::pair<std::pair<PointId, PointId>, int>> uses;
    uses.reserve(triples.size() * 3);
    for (const IdTriangle& t : triples)
        for (int c = 0; c < 3; ++c) {
            const PointId p = t[c], q = t[(c + 1) % 3];
            if (p != q) uses.push_back(p < q ? std::pair{std::pair{p, q}, 1} : std::pair{std::pair{q, p}, -1});
        }
    std::sort(uses.begin(), uses.end());
    EdgeNets open;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        int net = 0;
        for (; j < uses.size() && uses[j].first == uses[i].first; ++j) net += uses[j].second;
        if (net != 0) open.emplace_hint(open.end(), uses[i].first, net);
        i = j;
    }
    return open;
}

void split_at_seam_corners(const PointInterner& interner, std::vector<IdTriangle>& triples);

// How much the open uses of the result change when t is added (sign +1) or taken away (-1).
int open_change(const EdgeNets& nets, const IdTriangle& t, int sign) {
    int change = 0;
    for (int c = 0; c < 3; ++c) {
        const PointId p = t[c], q = t[(c + 1) % 3];
        const auto key = p < q ? std::pair{p, q} : std::pair{q, p};
        const int use = (p < q ? 1 : -1) * sign;
        const auto it = nets.find(key);
        const int net = it == nets.end() ? 0 : it->second;
        change += std::abs(net + use) - std::abs(net);
    }
    return change;
}

void apply_change(EdgeNets& nets, const IdTriangle& t, int sign) {
    for (int c = 0; c < 3; ++c) {
        const PointId p = t[c], q = t[(c + 1) % 3];
        const auto key = p < q ? std::pair{p, q} : std::pair{q, p};
        if ((nets[key] += (p < q ? 1 : -1) * sign) == 0) nets.erase(key);
    }
}

}  // namespace

// A target soup with its tree, built once per classification.
struct IndexedTarget {
    std::span<const KernelTriangle> soup;
    SoupBox box;
    double ray_length;
    double max_abs;
    TriangleTree tree;
};

namespace {

std::vector<IndexedTarget> index_targets(const ClassifyTargets& targets) {
    std::vector<IndexedTarget> out;
    const std::size_t n = std::min({targets.soups.size(), targets.boxes.size(), targets.ray_lengths.size()});
    out.reserve(n);
    for (std::size_t t = 0; t < n; ++t)
        out.push_back({targets.soups[t], targets.boxes[t], targets.ray_lengths[t], soup_max_abs(targets.soups[t]),
                       build_triangle_tree(targets.soups[t])});
    return out;
}

bool point_in_indexed(const std::vector<IndexedTarget>& targets, const Vec3& p) {
    for (const IndexedTarget& t : targets) {
        const Vec3 e = ray_end_leaving_box(p, t.box, t.ray_length);
        if (!segment_meets_box(p, e, t.box)) continue;
        if (odd_crossings(t.tree, t.soup, p, e)) return true;
    }
    return false;
}

// Candidates in soup order, so the first face found is the one a scan in order would find.
std::vector<std::uint32_t> sorted_candidates(const TriangleTree& tree, const Vec3& p, double extra) {
    if (tree.empty()) return {};
    std::vector<std::uint32_t> c = tree_point_query(tree, p, extra);
    std::sort(c.begin(), c.end());
    return c;
}

bool on_plane_within(const KernelTriangle& w, const Vec3& p, double tol) {
    const Vec3 n = cross(sub(w[1], w[0]), sub(w[2], w[0]));
    const double l = dot(n, n);
    if (!(l != 0.0 && std::isfinite(l))) return false;
    const double d = dot(n, sub(p, w[0]));
    return !(d * d / l > tol * tol);
}

// The target face p lies on exactly.
const KernelTriangle* exact_shared_face(const std::vector<IndexedTarget>& targets, const Vec3& p) {
    for (const IndexedTarget& t : targets) {
        if (!box_contains(t.box, p)) continue;
        for (std::uint32_t i : sorted_candidates(t.tree, p, 0.0)) {
            const KernelTriangle& w = t.soup[i];
            if (orient3d(w[0], w[1], w[2], p) == 0 && triangle_contains_point(w, p)) return &w;
        }
    }
    return nullptr;
}

// Whether the piece's own corners (exact, interned) all lie on w's plane.
bool piece_on_plane(const PointInterner& interner, const IdTriangle& piece, const KernelTriangle& w) {
    const KernelPoint b = KernelPoint::Explicit(w[0]), c = KernelPoint::Explicit(w[1]), d = KernelPoint::Explicit(w[2]);
    for (PointId id : piece)
        if (kernel::orient3d(interner.point(id), b, c, d) != Sign::Zero) return false;
    return true;
}

// The face of a soup that a piece lies on, judged by the piece's exact corners (its centroid in
// f64 is rarely exactly on a tilted plane) and the centroid inside the face.
const KernelTriangle* piece_face_in(const TriangleTree& tree, std::span<const KernelTriangle> soup,
                                    const PointInterner& interner, const IdTriangle& piece, const Vec3& p) {
    for (std::uint32_t i : sorted_candidates(tree, p, std::max(1.0, max_abs(p)) * kFaceRelativeTolerance)) {
        const KernelTriangle& w = soup[i];
        if (triangle_contains_point(w, p) && piece_on_plane(interner, piece, w)) return &w;
    }
    return nullptr;
}

// Whether a face of the soup other than the piece's own lies on the piece (its exact corners on
// the face's plane, its centroid inside the face) facing against the piece's normal n.
bool on_sheet(const TriangleTree& tree, std::span<const KernelTriangle> soup, const PointInterner& interner,
              const IdTriangle& piece, const Vec3& p, const Vec3& n) {
    if (tree.empty()) return false;
    // Any such face will do, so the candidates are taken in the tree's order.
    for (std::uint32_t i : tree_point_query(tree, p, std::max(1.0, max_abs(p)) * kFaceRelativeTolerance)) {
        const KernelTriangle& w = soup[i];
        if (!(dot(cross(sub(w[1], w[0]), sub(w[2], w[0])), n) < 0.0)) continue;
        if (triangle_contains_point(w, p) && piece_on_plane(interner, piece, w)) return true;
    }
    return false;
}

// The target face a point lies on: exactly, else within the tolerance.
const KernelTriangle* shared_face(const std::vector<IndexedTarget>& targets, const Vec3& p) {
    // exact_shared_face, then the faces within tol. One query per target serves both: a point
    // exactly on a face lies in the face's box, so the exact pass finds the same first face
    // among the wider candidates.
    const double h = std::max(1.0, max_abs(p));
    const auto tol_of = [&](const IndexedTarget& t) {
        return std::max(std::max(h, t.max_abs) * kFaceRelativeTolerance, kFaceAbsoluteTolerance);
    };
    // One target (the usual case, asked for every piece): its candidates need no list of lists.
    if (targets.size() == 1) {
        const IndexedTarget& t = targets.front();
        if (!box_contains(t.box, p)) return nullptr;
        const double tol = tol_of(t);
        const std::vector<std::uint32_t> near = sorted_candidates(t.tree, p, 2.0 * tol);
        for (std::uint32_t i : near) {
            const KernelTriangle& w = t.soup[i];
            if (orient3d(w[0], w[1], w[2], p) == 0 && triangle_contains_point(w, p)) return &w;
        }
        for (std::uint32_t i : near) {
            const KernelTriangle& w = t.soup[i];
            if (on_plane_within(w, p, tol) && triangle_contains_point(w, p)) return &w;
        }
        return nullptr;
    }
    std::vector<std::vector<std::uint32_t>> near(targets.size());
    std::vector<double> tols(targets.size(), 0.0);
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const IndexedTarget& t = targets[k];
        if (!box_contains(t.box, p)) continue;
        tols[k] = tol_of(t);
        near[k] = sorted_candidates(t.tree, p, 2.0 * tols[k]);
        for (std::uint32_t i : near[k]) {
            const KernelTriangle& w = t.soup[i];
            if (orient3d(w[0], w[1], w[2], p) == 0 && triangle_contains_point(w, p)) return &w;
        }
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
        // A point within tol of the plane and inside the face's main projection lies within
        // sqrt(3) tol of the face itself.
        for (std::uint32_t i : near[k]) {
            const KernelTriangle& w = targets[k].soup[i];
            if (on_plane_within(w, p, tols[k]) && triangle_contains_point(w, p)) return &w;
        }
    }
    return nullptr;
}

// Closes the loops of open edges of a result where each is a sliver: a fan over the loop from one
// of its corners whose every triangle has area and lies within the snap tolerance of its longest
// edge. False (result unchanged) when an edge is open more than once, a corner starts two open
// edges, or a loop is no such sliver.
bool fill_sliver_loops(const Arrangement& arrangement, std::span<const KernelTriangle> a,
                       std::vector<IdTriangle>& triples) {
    constexpr std::size_t kMaxLoop = 16;
    const EdgeNets nets = open_edge_nets(triples);
    if (nets.empty()) return false;
    // The edges a filling must add: the reverse of each use left over.
    std::map<PointId, PointId> next;
    for (const auto& [e, n] : nets) {
        if (n != 1 && n != -1) return false;
        const auto [from, to] = n == 1 ? std::pair{e.second, e.first} : e;
        if (!next.emplace(from, to).second) return false;
    }
    const double tol = std::max(std::max(1.0, soup_max_abs(a)) * kFaceRelativeTolerance, kFaceAbsoluteTolerance);
    std::vector<IdTriangle> fill;
    while (!next.empty()) {
        std::vector<PointId> loop{next.begin()->first};
        for (;;) {
            const auto it = next.find(loop.back());
            if (it == next.end()) return false;
            const PointId to = it->second;
            next.erase(it);
            if (to == loop.front()) break;
            if (loop.size() == kMaxLoop) return false;
            loop.push_back(to);
        }
        if (loop.size() < 3) return false;
        bool done = false;
        for (std::size_t root = 0; root < loop.size() && !done; ++root) {
            std::vector<IdTriangle> fan;
            bool ok = true;
            for (std::size_t k = 1; k + 1 < loop.size() && ok; ++k) {
                const IdTriangle t{loop[root], loop[(root + k) % loop.size()], loop[(root + k + 1) % loop.size()]};
                const Vec3 p = point_coords(arrangement, t[0]), q = point_coords(arrangement, t[1]),
                           r = point_coords(arrangement, t[2]);
                const Vec3 n = cross(sub(q, p), sub(r, p));
                const double longest = std::max(
                    {dot(sub(q, p), sub(q, p)), dot(sub(r, q), sub(r, q)), dot(sub(p, r), sub(p, r))});
                const double area2 = std::sqrt(dot(n, n));
                ok = area2 > 0.0 && area2 <= tol * std::sqrt(longest);
                fan.push_back(t);
            }
            if (!ok) continue;
            fill.insert(fill.end(), fan.begin(), fan.end());
            done = true;
        }
        if (!done) return false;
    }
    triples.insert(triples.end(), fill.begin(), fill.end());
    return true;
}

// A difference whose kept pieces leave edges open: the pieces next to those edges whose centroids
// lie within the face tolerance of the other operand's surface are the ones the classification
// cannot tell for certain (a host folded by the grid where nearly parallel cuts met lies a grid
// step over or under the cutter face that crosses it, and the ray or the exact face test decides
// a piece there one way, its neighbours on the same face the other). Such a piece is taken in or
// left out where that closes more open edges than it opens, one at a time while any does; a
// cutter piece taken in faces as its host winding of one or minus one would face it.
void close_open_edges_near_faces(const Arrangement& arrangement, std::span<const KernelTriangle> a,
                                 const std::vector<IndexedTarget>& indexed, std::vector<IdTriangle>& out) {
    // Beyond this many the result is not a few pieces off.
    constexpr std::size_t kMaxOpenEdges = 64;
    constexpr std::size_t kMaxChanges = 32;
    EdgeNets nets = open_edge_nets(out);
    if (nets.empty()) arrangement.closed_kept = out.size();
    if (nets.empty() || nets.size() > kMaxOpenEdges) return;
    // What the split at seam corners closes is no misjudged piece.
    std::vector<IdTriangle> split = out;
    split_at_seam_corners(arrangement.interner, split);
    const std::size_t open_after_split = open_edge_nets(split).size();
    if (open_after_split == 0) return;
    std::vector<PointId> ends;
    for (const auto& [e, n] : nets) ends.insert(ends.end(), {e.first, e.second});
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    const auto touches = [&](const IdTriangle& t) {
        if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) return false;
        for (PointId id : t)
            if (std::binary_search(ends.begin(), ends.end(), id)) return true;
        return false;
    };
    const auto near_face = [&](const std::vector<IndexedTarget>& targets, const IdTriangle& t) {
        const Vec3 p = centroid(point_coords(arrangement, t[0]), point_coords(arrangement, t[1]),
                                point_coords(arrangement, t[2]));
        return shared_face(targets, p) != nullptr;
    };
    // The forms a piece may take in the result: as it is and, for a cutter piece, reversed.
    std::vector<IdTriangle> forms;
    for (const IdTriangle& t : arrangement.triangles_a)
        if (touches(t) && near_face(indexed, t)) forms.push_back(t);
    std::vector<IndexedTarget> a_target;
    for (const IdTriangle& t : arrangement.triangles_b) {
        if (!touches(t)) continue;
        if (a_target.empty()) a_target = index_targets(single_target(a));
        if (!near_face(a_target, t)) continue;
        forms.push_back(t);
        forms.push_back({t[0], t[2], t[1]});
    }
    EdgeNets trial = nets;
    std::vector<IdTriangle> added, removed;
    for (std::size_t changes = 0; changes < kMaxChanges && !trial.empty(); ++changes) {
        int best = 0, sign = 0;
        std::size_t pick = 0;
        for (std::size_t f = 0; f < forms.size(); ++f) {
            const IdTriangle& t = forms[f];
            const bool present = std::find(out.begin(), out.end(), t) != out.end() ||
                                 std::find(added.begin(), added.end(), t) != added.end();
            const bool gone = std::find(removed.begin(), removed.end(), t) != removed.end();
            if (const int c = open_change(trial, t, 1); c < best) best = c, sign = 1, pick = f;
            if (present && !gone)
                if (const int c = open_change(trial, t, -1); c < best) best = c, sign = -1, pick = f;
        }
        if (sign == 0) break;
        apply_change(trial, forms[pick], sign);
        if (sign > 0) {
            const auto it = std::find(removed.begin(), removed.end(), forms[pick]);
            if (it != removed.end()) removed.erase(it);
            else added.push_back(forms[pick]);
        } else {
            const auto it = std::find(added.begin(), added.end(), forms[pick]);
            if (it != added.end()) added.erase(it);
            else removed.push_back(forms[pick]);
        }
    }
    std::vector<IdTriangle> mended = out;
    if (trial.size() < nets.size()) {
        for (const IdTriangle& t : removed) mended.erase(std::find(mended.begin(), mended.end(), t));
        mended.insert(mended.end(), added.begin(), added.end());
    }
    split = mended;
    split_at_seam_corners(arrangement.interner, split);
    // What is then left open may be a sliver between pieces of the two operands that no piece
    // covers (a crease the grid bent, a grid step wide): it is filled.
    if (fill_sliver_loops(arrangement, a, split)) {
        out = std::move(split);
        arrangement.closed_kept = out.size();
        return;
    }
    if (open_edge_nets(split).size() < open_after_split) out = std::move(mended);
}

}  // namespace

double soup_ray_length(std::span<const KernelTriangle> soup) {
    if (soup.empty()) return 3.0;
    return 2.0 * std::max(1.0, soup_max_abs(soup)) + 1.0;
}

std::vector<SoupBox> padded_soup_boxes(std::span<const std::span<const KernelTriangle>> soups, double pad) {
    std::vector<SoupBox> out;
    out.reserve(soups.size());
    const double big = std::numeric_limits<double>::max();
    for (std::span<const KernelTriangle> soup : soups) {
        SoupBox b = {big, big, big, -big, -big, -big};
        for (const KernelTriangle& t : soup)
            for (const Vec3& c : t)
                for (int i = 0; i < 3; ++i) {
                    b[i] = std::fmin(b[i], c[i]);
                    b[i + 3] = std::fmax(b[i + 3], c[i]);
                }
        for (int i = 0; i < 3; ++i) {
            b[i] -= pad;
            b[i + 3] += pad;
        }
        out.push_back(b);
    }
    return out;
}

ClassifyTargets single_target(std::span<const KernelTriangle> soup) {
    const double r = soup_ray_length(soup);
    const double pad = 4.0 * std::max(r * kFaceRelativeTolerance, kFaceAbsoluteTolerance);
    const std::span<const KernelTriangle> soups[1] = {soup};
    return {padded_soup_boxes(soups, pad), {r}, {soup}};
}

Vec3 ray_end_leaving_box(const Vec3& p, const SoupBox& box, double min_length) {
    // Every component of the direction is positive, so the ray leaves through the first maximum
    // face it reaches.
    double exit = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) exit = std::fmin(exit, (box[i + 3] - p[i]) / kRayDirection[i]);
    double length = min_length;
    if (std::isfinite(exit) && exit + 1.0 > length) length = exit + 1.0;
    return along(p, length, kRayDirection);
}

bool segment_crosses_triangle(const Vec3& s, const Vec3& e, const KernelTriangle& w) {
    const int os = orient3d(w[0], w[1], w[2], s);
    const int oe = orient3d(w[0], w[1], w[2], e);
    if (os == 0 || oe == 0 || os == oe) return false;
    const int a = orient3d(s, e, w[0], w[1]);
    if (a == 0) return false;
    return orient3d(s, e, w[1], w[2]) == a && orient3d(s, e, w[2], w[0]) == a;
}

bool triangle_contains_point(const KernelTriangle& w, const Vec3& c) {
    const Vec3 n = cross(sub(w[1], w[0]), sub(w[2], w[0]));
    const double nx = std::fabs(n[0]), ny = std::fabs(n[1]), nz = std::fabs(n[2]);
    const std::uint8_t axis = (nx >= ny && nx >= nz) ? 0 : (ny >= nz ? 1 : 2);
    const int u = kernel::proj_u(axis), v = kernel::proj_v(axis);
    auto orient = [&](const Vec3& a, const Vec3& b, const Vec3& q) {
        return orient2d({a[u], a[v]}, {b[u], b[v]}, {q[u], q[v]});
    };
    const int o0 = orient(w[0], w[1], w[2]);
    if (o0 == 0) return false;
    const int against = -o0;
    for (int i = 0; i < 3; ++i)
        if (orient(w[i], w[(i + 1) % 3], c) == against) return false;
    return true;
}

TargetIndex::TargetIndex(const ClassifyTargets& targets) : targets_(index_targets(targets)) {}
TargetIndex::~TargetIndex() = default;
TargetIndex::TargetIndex(TargetIndex&&) noexcept = default;
TargetIndex& TargetIndex::operator=(TargetIndex&&) noexcept = default;
bool TargetIndex::inside(const Vec3& p) const { return point_in_indexed(targets_, p); }
bool TargetIndex::on_face(const Vec3& p) const { return shared_face(targets_, p) != nullptr; }

bool point_in_solid(const ClassifyTargets& targets, const Vec3& p) {
    return point_in_indexed(index_targets(targets), p);
}

bool point_on_face(const ClassifyTargets& targets, const Vec3& p) {
    return shared_face(index_targets(targets), p) != nullptr;
}

bool point_in_or_on_solid(const ClassifyTargets& targets, const Vec3& p) {
    const std::vector<IndexedTarget> indexed = index_targets(targets);
    return shared_face(indexed, p) != nullptr || point_in_indexed(indexed, p);
}

Vec3 point_coords(const Arrangement& arrangement, PointId id) {
    auto& cache = arrangement.coord_cache;
    if (cache.size() <= id) cache.resize(std::max<std::size_t>(arrangement.interner.size(), id + std::size_t{1}));
    if (cache[id]) return *cache[id];
    std::optional<Vec3> out;
    if (const auto& key = arrangement.interner.key(id)) {
        const double d = kernel::i512_to_f64(key->w) * 65536.0;
        if (std::isfinite(d) && d != 0.0) {
            const Vec3 c = {kernel::i512_to_f64(key->x) / d, kernel::i512_to_f64(key->y) / d,
                            kernel::i512_to_f64(key->z) / d};
            if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2])) out = c;
        }
    }
    if (!out) out = arrangement.interner.approx(id);
    if (!out) {
        const KernelPoint& p = arrangement.interner.point(id);
        const kernel::RationalVec r = p.is_explicit() ? kernel::rational_coords(kernel::explicit_coord(p))
                                                      : kernel::rational_point(p);
        out = Vec3{kernel::rational_to_f64(r[0]), kernel::rational_to_f64(r[1]), kernel::rational_to_f64(r[2])};
    }
    cache[id] = out;
    return *out;
}

IdTriangle rotated_triple(const IdTriangle& t) {
    if (t[0] <= t[1] && t[0] <= t[2]) return t;
    if (t[1] <= t[2]) return {t[1], t[2], t[0]};
    return {t[2], t[0], t[1]};
}

std::vector<IdTriangle> classify_faces(const Arrangement& arrangement, std::span<const KernelTriangle> a,
                                       const ClassifyTargets& targets, CsgOpKind op) {
    arrangement.closed_kept = ~std::size_t{0};
    const std::vector<IndexedTarget> indexed = index_targets(targets);
    const double m_a = a.empty() ? 1.0 : std::max(1.0, soup_max_abs(a));
    const double r_a = 2.0 * m_a + 1.0;
    const TriangleTree tree_a = build_triangle_tree(a);
    const std::span<const KernelTriangle> a_only[1] = {a};
    const SoupBox box_a = padded_soup_boxes(a_only,
                                            4.0 * std::max(r_a * kFaceRelativeTolerance, kFaceAbsoluteTolerance))[0];
    double r_max = 0.0;
    for (const IndexedTarget& t : indexed) r_max = std::max(r_max, t.ray_length);

    std::unordered_set<IdTriangle, IdTriangleHash> kept;
    std::vector<IdTriangle> out;
    out.reserve(arrangement.triangles_a.size() + arrangement.triangles_b.size());

    for (std::size_t k = 0; k < arrangement.triangles_a.size(); ++k) {
        const IdTriangle& tri = arrangement.triangles_a[k];
        const Vec3 va = point_coords(arrangement, tri[0]), vb = point_coords(arrangement, tri[1]),
                   vc = point_coords(arrangement, tri[2]);
        const Vec3 p = centroid(va, vb, vc);
        const bool flag = k < arrangement.coplanar_a.size() && arrangement.coplanar_a[k];
        const Vec3 n = cross(sub(vb, va), sub(vc, va));
        bool keep;
        // A piece counts as lying on a face of the other operand only when it does so exactly.
        // Faces meant to coincide were made to (the cutter's corners snapped onto the host's
        // planes); a tolerance here takes pieces of faces that merely come close (a box side
        // 1e-5 off a facet, a cut 1e-4 rad off an end face) for shared faces, and decides the
        // pieces on either side of the crossing differently: the result comes out open.
        // For a triangle with coplanar contacts the piece's exact corners say it (its centroid
        // in f64 is rarely on a tilted plane); a piece that is not on a face lies wholly off the
        // other's surface, as the arrangement cut it where it meets it, and its centroid says on
        // which side. Probes a fixed step off the plane misjudge a small piece next to a crease
        // (a box side snapped onto one facet, running past its end): the step reaches the next.
        const KernelTriangle* w = exact_shared_face(indexed, p);
        if (!w && flag)
            for (const IndexedTarget& t : indexed)
                if (box_contains(t.box, p) && (w = piece_face_in(t.tree, t.soup, arrangement.interner, tri, p))) break;
        if (w) {
            const double d = dot(cross(sub((*w)[1], (*w)[0]), sub((*w)[2], (*w)[0])), n);
            keep = op == CsgOpKind::Difference ? !(d > 0.0) : d > 0.0;
            // A host piece facing away from the cutter face it lies on stays, as where the two
            // solids touch, unless a host face lies on it facing the other way: the grid folded
            // a skin a step or two thick flat there, and the host is a sheet of no thickness
            // whose other side, facing as the cutter face does, goes. The sheet goes whole.
            if (keep && op == CsgOpKind::Difference && on_sheet(tree_a, a, arrangement.interner, tri, p, n))
                keep = false;
        } else {
            const bool in = point_in_indexed(indexed, p);
            keep = op == CsgOpKind::Intersection ? in : !in;
        }
        if (!keep) continue;
        if (op != CsgOpKind::Difference) kept.insert(rotated_triple(tri));
        out.push_back(tri);
    }

    auto winding_a = [&](const Vec3& s) { return winding_along(tree_a, a, s, ray_end_leaving_box(s, box_a, r_a)); };
    for (std::size_t k = 0; k < arrangement.triangles_b.size(); ++k) {
        const IdTriangle& tri = arrangement.triangles_b[k];
        if (op != CsgOpKind::Difference && !kept.empty() && kept.count(rotated_triple(tri))) continue;
        const Vec3 va = point_coords(arrangement, tri[0]), vb = point_coords(arrangement, tri[1]),
                   vc = point_coords(arrangement, tri[2]);
        const Vec3 p = centroid(va, vb, vc);
        const bool flag = k < arrangement.coplanar_b.size() && arrangement.coplanar_b[k];
        const Vec3 n = cross(sub(vb, va), sub(vc, va));

        // A face of B lying exactly on a face of A was decided with A's copy.
        const double e = std::max(std::max(m_a, max_abs(p)) * kFaceRelativeTolerance, kFaceAbsoluteTolerance);
        bool on_a = false;
        if (!tree_a.empty()) {
            for (std::uint32_t i : tree_point_query(tree_a, p, e)) {
                const KernelTriangle& w = a[i];
                if (orient3d(w[0], w[1], w[2], p) == 0 && triangle_contains_point(w, p)) {
                    on_a = true;
                    break;
                }
            }
        }
        if (!on_a && flag && !tree_a.empty()) on_a = piece_face_in(tree_a, a, arrangement.interner, tri, p) != nullptr;
        if (on_a) continue;

        const double nn = dot(n, n);
        const double len = std::sqrt(nn);
        const Vec3 unit = nn != 0.0 ? Vec3{n[0] / len, n[1] / len, n[2] / len} : Vec3{0, 0, 0};
        const int winding = winding_a(p);
        const bool in = winding % 2 != 0;
        bool keep = op == CsgOpKind::Union ? !in : in;
        // A host the grid folded through itself (a sharp edge whose corners snapped to either
        // side) holds a sliver of space where it winds -1, which the parity takes for inside: a
        // cutter face there closes the host's faces around it only the other way round. Where
        // the host overlaps itself (+2) the cutter face closes each layer. So a difference keeps
        // a cutter piece as often as the host winds about it, facing by the sign.
        if (op == CsgOpKind::Difference) keep = winding != 0;
        // With several cutters, a cutter face whose outside lies in another cutter is inside the
        // removed region: keeping it would leave a membrane in the result.
        if (keep && op == CsgOpKind::Difference && indexed.size() > 1 && nn != 0.0 &&
            point_in_indexed(indexed, along(p, kProbeOffsetRelative * r_max, unit)))
            keep = false;
        if (!keep) continue;
        if (op != CsgOpKind::Difference) out.push_back(tri);
        else
            for (int k = 0; k < std::abs(winding); ++k)
                out.push_back(winding > 0 ? IdTriangle{tri[0], tri[2], tri[1]} : tri);
    }
    if (op == CsgOpKind::Difference) close_open_edges_near_faces(arrangement, a, indexed, out);
    return out;
}

std::vector<IdTriangle> classify_and_select(const Arrangement& arrangement, std::span<const KernelTriangle> a,
                                            std::span<const KernelTriangle> b, CsgOpKind op) {
    return classify_faces(arrangement, a, single_target(b), op);
}

namespace {

// Edges (smaller id first) whose uses in the two directions do not cancel.
std::vector<std::pair<PointId, PointId>> unmatched_edges(const std::vector<IdTriangle>& triples) {
    struct Use {
        PointId lo, hi;
        int sign;
    };
    std::vector<Use> uses;
    uses.reserve(triples.size() * 3);
    for (const IdTriangle& t : triples)
        for (int c = 0; c < 3; ++c) {
            const PointId p = t[c], q = t[(c + 1) % 3];
            if (p != q) uses.push_back(p < q ? Use{p, q, 1} : Use{q, p, -1});
        }
    std::sort(uses.begin(), uses.end(),
              [](const Use& x, const Use& y) { return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi; });
    std::vector<std::pair<PointId, PointId>> open;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        int net = 0;
        for (; j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi; ++j) net += uses[j].sign;
        if (net != 0) open.push_back({uses[i].lo, uses[i].hi});
        i = j;
    }
    return open;
}

// v lies strictly inside the segment a-b in space: collinear in all three projections (the
// components of the cross product), between the ends in point order.
bool strictly_on_segment(const PointInterner& interner, PointId a, PointId b, PointId v) {
    for (std::uint8_t axis = 0; axis < 3; ++axis)
        if (interner.orient2d(a, b, v, axis) != Sign::Zero) return false;
    return on_open_segment(interner, a, b, v, 0);
}

// One round of split_at_seam_corners; false when it split nothing.
bool split_at_seam_corners_once(const PointInterner& interner, std::vector<IdTriangle>& triples) {
    // Beyond this many open edges the pairing costs more than the result can win.
    constexpr std::size_t kMaxOpenEdges = 512;
    const std::vector<std::pair<PointId, PointId>> open = unmatched_edges(triples);
    if (open.empty() || open.size() > kMaxOpenEdges) return false;
    std::vector<PointId> corners;
    for (const auto& [p, q] : open) corners.insert(corners.end(), {p, q});
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());

    // Per open edge, the corners strictly inside it, in order from its smaller id.
    std::vector<std::vector<PointId>> inner(open.size());
    bool any = false;
    for (std::size_t e = 0; e < open.size(); ++e) {
        const auto [p, q] = open[e];
        const std::optional<Vec3>&ap = interner.approx(p), &aq = interner.approx(q);
        for (PointId v : corners) {
            if (v == p || v == q) continue;
            if (const std::optional<Vec3>& av = interner.approx(v); ap && aq && av) {
                // A corner well outside the edge's box cannot be on it.
                bool outside = false;
                for (int k = 0; k < 3 && !outside; ++k) {
                    const double lo = std::min((*ap)[k], (*aq)[k]), hi = std::max((*ap)[k], (*aq)[k]);
                    const double pad = 1e-9 * std::max({1.0, std::fabs(lo), std::fabs(hi)});
                    outside = (*av)[k] < lo - pad || (*av)[k] > hi + pad;
                }
                if (outside) continue;
            }
            if (strictly_on_segment(interner, p, q, v)) inner[e].push_back(v);
        }
        if (inner[e].empty()) continue;
        any = true;
        const PointId from = p, to = q;
        std::sort(inner[e].begin(), inner[e].end(), [&](PointId x, PointId y) {
            // Along the edge, nearer to `from` first: point order runs one way along a line.
            const bool up = interner.compare(from, to) == kernel::kLess;
            return up ? interner.compare(x, y) == kernel::kLess : interner.compare(y, x) == kernel::kLess;
        });
    }
    if (!any) return false;
    auto find_edge = [&](PointId p, PointId q) -> std::size_t {
        const std::pair<PointId, PointId> key = p < q ? std::pair{p, q} : std::pair{q, p};
        const auto it = std::lower_bound(open.begin(), open.end(), key);
        return it != open.end() && *it == key ? static_cast<std::size_t>(it - open.begin()) : open.size();
    };
    // A triangle with area ends as a triangulation of itself over at most every corner, so its
    // pieces are fewer than twice the corners and its splits fewer than its pieces. A triangle
    // whose corners lie on one line has no such bound: its pieces' other edges run along the
    // split edge, overlap other open edges and may split back into the triangle they came from.
    // One that takes more steps is kept whole.
    const std::size_t max_steps = 4 * (corners.size() + 3);
    std::vector<IdTriangle> out;
    out.reserve(triples.size() + 8);
    std::vector<IdTriangle> pending;
    for (const IdTriangle& first : triples) {
        pending.assign(1, first);
        const std::size_t kept_before = out.size();
        for (std::size_t steps = 0; !pending.empty(); ++steps) {
            if (steps == max_steps) {
                out.resize(kept_before);
                out.push_back(first);
                break;
            }
            const IdTriangle t = pending.back();
            pending.pop_back();
            int c = 0;
            std::size_t e = open.size();
            for (; c < 3; ++c) {
                e = find_edge(t[c], t[(c + 1) % 3]);
                if (e < open.size() && !inner[e].empty()) break;
            }
            if (c == 3) {
                out.push_back(t);
                continue;
            }
            // A fan from the opposite corner over the edge's inner corners, in the edge's
            // direction; the pieces' other edges are those of t and are looked at again. Every
            // corner inside a piece of the edge is inside the edge, so the pieces split no further.
            const PointId p = t[c], q = t[(c + 1) % 3], s = t[(c + 2) % 3];
            std::vector<PointId> chain{p};
            if (p == open[e].first) chain.insert(chain.end(), inner[e].begin(), inner[e].end());
            else chain.insert(chain.end(), inner[e].rbegin(), inner[e].rend());
            chain.push_back(q);
            for (std::size_t i = chain.size() - 1; i-- > 0;) pending.push_back({chain[i], chain[i + 1], s});
        }
    }
    triples = std::move(out);
    return true;
}

// Splits kept pieces at the corners of other kept pieces that lie exactly inside their edges.
// Coplanar triangles of one operand that overlap (a sliver of an earlier cut folded over by the
// 2^-16 grid) are cut apart where the other operand crosses them, each at its own points; the
// shell they make stays closed, but an edge of one passes through a corner of its neighbour and
// the result counts as open. Only edges that are open are looked at. A round splits the edges
// open before it; a piece of an earlier cut that the grid laid flat along a line (its corners
// on one line) takes the crossing on two of its edges at once, and leaves the edge of its
// neighbour along that line open with corners inside it: further rounds split those, as long as
// each leaves fewer edges open.
void split_at_seam_corners(const PointInterner& interner, std::vector<IdTriangle>& triples) {
    constexpr int kRounds = 4;
    if (!split_at_seam_corners_once(interner, triples)) return;
    std::size_t open = unmatched_edges(triples).size();
    for (int round = 1; round < kRounds && open != 0; ++round) {
        std::vector<IdTriangle> next = triples;
        if (!split_at_seam_corners_once(interner, next)) return;
        const std::size_t after = unmatched_edges(next).size();
        if (!(after < open)) return;
        triples = std::move(next);
        open = after;
    }
}

}  // namespace

std::vector<KernelTriangle> resolve_output_triangles(const Arrangement& arrangement, std::vector<IdTriangle> triples) {
    if (triples.size() != arrangement.closed_kept) split_at_seam_corners(arrangement.interner, triples);
    std::vector<KernelTriangle> out;
    out.reserve(triples.size());
    for (const IdTriangle& t : triples)
        out.push_back(
            {point_coords(arrangement, t[0]), point_coords(arrangement, t[1]), point_coords(arrangement, t[2])});
    triples.clear();
    return out;
}

}  // namespace brisel::geometry::csg
