#include "geometry/csg/mesh_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "core/util/float_cast.h"
#include "geometry/csg/t_junctions.h"
#include "geometry/csg/triangle_tree.h"
#include "geometry/kernel/robust.h"

namespace brisel::geometry::csg {
namespace {

__extension__ typedef __int128 I128;

double dot3(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross3(const Vec3& u, const Vec3& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
double l1(const Vec3& v) { return (std::fabs(v[0]) + std::fabs(v[1])) + std::fabs(v[2]); }

// Scaling by a power of two is exact (bar overflow, which both forms take to infinity), and far
// cheaper as a product than through ldexp.
constexpr double k2p16 = 65536.0, k2m16 = 1.0 / 65536.0, k2p36 = 0x1p36, k2m36 = 0x1p-36;

double snap_to_grid16(double c) { return std::round(c * k2p16) * k2m16; }

double max_abs_coord(std::span<const KernelTriangle> soup) {
    double m = 0.0;
    for (const KernelTriangle& t : soup)
        for (const Vec3& p : t)
            for (double c : p) m = std::fmax(m, std::fabs(c));
    return m;
}

// A record's face can place a corner only inside v0 + s e1 + t e2 with |s|, |t| <= 8; the box
// adds the in-plane quantisation allowance of the displacement check (twice over, for rounding).
Aabb reach_box(const HostPlane& r) {
    const Vec3 e1 = sub3(r.corners[1], r.corners[0]), e2 = sub3(r.corners[2], r.corners[0]);
    const double quant = std::ldexp(l1(e1) + l1(e2), -19);
    Aabb b;
    for (int k = 0; k < 3; ++k) {
        const double reach = 8.0 * (std::fabs(e1[k]) + std::fabs(e2[k])) + quant;
        b.min[k] = r.corners[0][k] - reach;
        b.max[k] = r.corners[0][k] + reach;
    }
    return b;
}

bool box_contains(const Aabb& b, const Vec3& p, double e) {
    for (int k = 0; k < 3; ++k)
        if (!(p[k] >= b.min[k] - e && b.max[k] + e >= p[k])) return false;
    return true;
}

// Host planes with a box tree over their reach; built once per host.
struct HostPlaneIndex {
    std::vector<HostPlane> records;
    std::vector<Aabb> boxes;
    TriangleTree tree;
    double max_abs = 0.0;

    explicit HostPlaneIndex(const TriangleSoup& host) : records(collect_csg_edges(host)), max_abs(max_abs_coord(host)) {
        boxes.reserve(records.size());
        for (const HostPlane& r : records) boxes.push_back(reach_box(r));
        tree = build_box_tree(boxes);
    }
};

// The exact point v0 + (s e1 + t e2) / 2^20 on the 2^-36 grid, or none when it cannot be formed.
std::optional<Vec3> exact_plane_point(const HostPlane& r, double s, double t) {
    Vec3 out;
    const auto si = core::saturating_cast<std::int64_t>(s), ti = core::saturating_cast<std::int64_t>(t);
    for (int k = 0; k < 3; ++k) {
        I128 v[3];
        for (int i = 0; i < 3; ++i) {
            const double scaled = r.corners[i][k] * k2p16;
            if (!(std::fabs(scaled) < 9e18) || std::trunc(scaled) != scaled) return std::nullopt;
            v[i] = core::saturating_cast<std::int64_t>(scaled);
        }
        const I128 x = v[0] * (I128{1} << 20) + (v[1] - v[0]) * si + (v[2] - v[0]) * ti;
        const double xd = static_cast<double>(x);
        if (static_cast<I128>(xd) != x) return std::nullopt;
        out[k] = xd * k2m36;  // xd is a whole number: no underflow
    }
    return out;
}

// Whether record r's plane holds the direction of axis k exactly (its corners, on the 2^-16
// grid, are collinear seen along that axis).
bool plane_contains_axis(const HostPlane& r, int k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    I128 c[3][2];
    for (int v = 0; v < 3; ++v)
        for (int a = 0; a < 2; ++a) {
            const double scaled = r.corners[v][a == 0 ? i : j] * k2p16;
            if (!(std::fabs(scaled) < 9e18) || std::trunc(scaled) != scaled) return false;
            c[v][a] = core::saturating_cast<std::int64_t>(scaled);
        }
    return (c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) == (c[1][1] - c[0][1]) * (c[2][0] - c[0][0]);
}

// Where corner p goes onto record r's plane, or none when it stays.
std::optional<Vec3> project_onto(const HostPlane& r, const Vec3& p, double tol) {
    const Vec3& v0 = r.corners[0];
    const Vec3 e1 = sub3(r.corners[1], v0), e2 = sub3(r.corners[2], v0);
    const double a = dot3(e1, e1), b = dot3(e1, e2), c = dot3(e2, e2);
    const double det = a * c - b * b;
    if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
    const Vec3 w = sub3(p, v0);
    const double q1 = dot3(w, e1), q2 = dot3(w, e2);
    const double s = std::round((c * q1 - b * q2) / det * 1048576.0);
    const double t = std::round((a * q2 - b * q1) / det * 1048576.0);
    constexpr double kLimit = 8388608.0;  // 2^23
    if (!std::isfinite(s) || !std::isfinite(t) || std::fabs(s) > kLimit || std::fabs(t) > kLimit) return std::nullopt;
    std::optional<Vec3> x = exact_plane_point(r, s, t);
    if (!x) return std::nullopt;
    // Along an axis the plane runs parallel to (a wall facet's height), the corner keeps its own
    // coordinate: the rounded parameters would shift it there by up to 2^-21 of the face's
    // extent, bending the cutter's faces that meet at the corner (a box's floor under a facet).
    for (int k = 0; k < 3; ++k)
        if (plane_contains_axis(r, k)) (*x)[k] = p[k];
    // An ill-conditioned face (a sliver whose det lost its digits) can give parameters far from
    // the true projection; such a move would tear the cutter apart, so it is refused.
    const Vec3 moved = sub3(*x, p);
    const double limit = tol + std::ldexp(l1(e1) + l1(e2), -20);
    if (!(dot3(moved, moved) <= limit * limit)) return std::nullopt;
    return x;
}

// Whether q lies exactly on record r's plane, in integers: the corners on the 2^-16 grid and q on
// the 2^-36 grid, all within 2^15 of the origin, make the determinant's products fit 128 bits.
// None when they do not (orient3d decides then); an exact zero costs that adaptive predicate
// its longest path, and every corner moved onto a plane is tested so.
std::optional<bool> on_grid_plane(const HostPlane& r, const Vec3& q) {
    const auto grid = [](double c, double unit, std::int64_t& out) {
        const double scaled = c * unit;
        if (!(std::fabs(scaled) < 0x1p51) || std::trunc(scaled) != scaled) return false;
        out = static_cast<std::int64_t>(scaled);
        return true;
    };
    std::int64_t c[3][3], w[3];
    for (int k = 0; k < 3; ++k) {
        for (int v = 0; v < 3; ++v)
            if (!grid(r.corners[v][k], k2p16, c[v][k]) || std::abs(c[v][k]) >= (std::int64_t{1} << 31))
                return std::nullopt;
        std::int64_t qk = 0;
        if (!grid(q[k], k2p36, qk)) return std::nullopt;
        w[k] = qk - c[0][k] * (std::int64_t{1} << 20);  // below 2^52 in magnitude
    }
    I128 e1[3], e2[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = c[1][k] - c[0][k];  // below 2^32
        e2[k] = c[2][k] - c[0][k];
    }
    const I128 n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};    // below 2^65
    return n[0] * w[0] + n[1] * w[1] + n[2] * w[2] == 0;  // below 2^119
}

// Hosts with at most this many faces are scanned face by face for each cutter corner.
constexpr std::size_t kScanAllRecords = 1024;
// From this many corner-plane pairs on the scan runs plane by plane (below, the tree costs more
// than it saves).
constexpr std::size_t kPlaneByPlanePairs = std::size_t{1} << 14;

struct CornerRef {
    Vec3 p;
    std::size_t index;  // triangle * 3 + corner
};

// A corner of the small host's scan: its coordinates in the scan's axis order, its position, its
// group.
struct ScanCorner {
    std::array<double, 3> q;
    Vec3 p;
    std::uint32_t group;
};

// The scan's box test of q against one widened box (low and high along each of the scan's axes).
bool in_widened(const double* w, const std::array<double, 3>& q) {
    return (q[0] >= w[0] && w[1] >= q[0]) && (q[1] >= w[2] && w[3] >= q[1]) && (q[2] >= w[4] && w[5] >= q[2]);
}

// A plane of the small host's scan as the corner tree takes it: its widened box (low and high
// along each of the scan's axes), its unit normal in the scan's axis order, the offset and the
// distance limit of the scan's test.
struct ScanPlane {
    const double* box;
    std::array<double, 3> n;
    double offset, limit;
};

// A tree of corner boxes for the small host's scan, which it takes plane by plane: how many
// corners a plane's box holds (in_widened), and which of them pass the distance test. A node
// whose box lies inside the plane's counts whole unless the plane may pass through it; one
// apart from it counts nothing; a leaf otherwise takes the scan's own tests corner by corner.
class CornerTree {
public:
    explicit CornerTree(const std::vector<ScanCorner>& corners) : corners_(corners) {
        order_.resize(corners.size());
        for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
        nodes_.reserve(2 * corners.size() / kLeaf + 2);
        if (!order_.empty()) build(0, static_cast<std::uint32_t>(order_.size()));
    }
    // The count of corners the box holds; `near` gets (group, corner index) of those that also
    // pass `passes`, the scan's distance test.
    template <class Passes>
    std::uint64_t visit(const ScanPlane& plane, const Passes& passes, std::vector<std::uint32_t>& near) const {
        if (nodes_.empty()) return 0;
        for (int k = 0; k < 3; ++k)
            if (!(plane.box[2 * k] <= plane.box[2 * k + 1])) return 0;  // a NaN bound holds none
        return walk(0, plane, passes, near);
    }

private:
    static constexpr std::uint32_t kLeaf = 16;
    struct Node {
        std::array<double, 3> lo, hi;
        double size = 0.0;  // the sum over the axes of the larger of |lo| and |hi|
        std::uint32_t begin = 0, end = 0, left = 0, right = 0;
    };
    std::uint32_t build(std::uint32_t begin, std::uint32_t end) {
        const auto at = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        Node n;
        n.begin = begin;
        n.end = end;
        n.lo = n.hi = corners_[order_[begin]].q;
        for (std::uint32_t i = begin + 1; i < end; ++i)
            for (int k = 0; k < 3; ++k) {
                const double c = corners_[order_[i]].q[k];  // finite
                n.lo[k] = c < n.lo[k] ? c : n.lo[k];
                n.hi[k] = c > n.hi[k] ? c : n.hi[k];
            }
        for (int k = 0; k < 3; ++k) n.size += std::fmax(std::fabs(n.lo[k]), std::fabs(n.hi[k]));
        if (end - begin > kLeaf) {
            int axis = 0;
            for (int k = 1; k < 3; ++k)
                if (n.hi[k] - n.lo[k] > n.hi[axis] - n.lo[axis]) axis = k;
            const std::uint32_t mid = begin + (end - begin) / 2;
            std::nth_element(
                order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                [&](std::uint32_t x, std::uint32_t y) { return corners_[x].q[axis] < corners_[y].q[axis]; });
            n.left = build(begin, mid);
            n.right = build(mid, end);
        }
        nodes_[at] = n;
        return at;
    }
    // Whether the plane may pass within its limit of a point of the node's box: the range of
    // n.q over the box against the offset, with room far past the rounding of this and of the
    // scan's test.
    static bool may_pass(const Node& n, const ScanPlane& plane) {
        double lo = 0.0, hi = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double a = plane.n[k] * n.lo[k], b = plane.n[k] * n.hi[k];
            lo += a < b ? a : b;
            hi += a < b ? b : a;
        }
        const double size = 1.0 + std::fabs(plane.offset) + plane.limit + n.size;
        const double room = plane.limit + 1e-12 * size;
        return !(lo - plane.offset > room || hi - plane.offset < -room);
    }
    // `inside`: the node's parent box already lies inside the plane's, and so does this one.
    template <class Passes>
    std::uint64_t walk(std::uint32_t at, const ScanPlane& plane, const Passes& passes, std::vector<std::uint32_t>& near,
                       bool inside = false) const {
        const Node& n = nodes_[at];
        const double* w = plane.box;
        if (!inside) {
            inside = true;
            for (int k = 0; k < 3; ++k) {
                if (n.hi[k] < w[2 * k] || w[2 * k + 1] < n.lo[k]) return 0;
                inside = inside && w[2 * k] <= n.lo[k] && n.hi[k] <= w[2 * k + 1];
            }
        }
        if (inside && !may_pass(n, plane)) return n.end - n.begin;
        if (n.left == 0) {
            std::uint64_t held = 0;
            for (std::uint32_t i = n.begin; i < n.end; ++i) {
                const ScanCorner& c = corners_[order_[i]];
                if (!inside && !in_widened(w, c.q)) continue;
                ++held;
                if (passes(c.p)) near.push_back(order_[i]);
            }
            return held;
        }
        return walk(n.left, plane, passes, near, inside) + walk(n.right, plane, passes, near, inside);
    }
    const std::vector<ScanCorner>& corners_;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};

SnapReport snap_with_index(TriangleSoup& cutter, const HostPlaneIndex& index, const SnapLimits& limits) {
    SnapReport report;
    if (cutter.empty() || index.records.empty()) return report;
    const double scale = std::fmax(1.0, std::fmax(max_abs_coord(cutter), index.max_abs));
    const double tol = snap_tolerance(scale);
    const double query_extra = tol * (1.0 + std::ldexp(1.0, -20));

    // Distinct corner positions, each decided once, in order of first appearance.
    std::vector<CornerRef> corners;
    corners.reserve(cutter.size() * 3);
    for (std::size_t t = 0; t < cutter.size(); ++t)
        for (std::size_t k = 0; k < 3; ++k) {
            const Vec3& p = cutter[t][k];
            // A corner that is not finite meets no plane (and would break the sort).
            if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) corners.push_back({p, t * 3 + k});
        }
    std::stable_sort(corners.begin(), corners.end(), [](const CornerRef& a, const CornerRef& b) {
        return std::tie(a.p[0], a.p[1], a.p[2]) < std::tie(b.p[0], b.p[1], b.p[2]);
    });
    struct Group {
        std::size_t begin, end, first;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < corners.size();) {
        std::size_t j = i + 1;
        while (j < corners.size() && corners[j].p == corners[i].p) ++j;
        groups.push_back({i, j, corners[i].index});
        i = j;
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.first < b.first; });

    // A corner moves onto a plane only along with a whole cutter triangle of its own that lies
    // within the tolerance of it: then the snap makes a face that runs along the host's face
    // meet it exactly. A plane that only passes near the corner (a neighbouring facet of a
    // curved wall, nearly tangent to the cutter's face) would bend the cutter's face and leave
    // it nearly, not exactly, on the host's.
    const TriangleSoup original = cutter;
    std::vector<double> reach2(index.records.size());
    for (std::size_t h = 0; h < reach2.size(); ++h) {
        const double reach = snap_reach(index.records[h], tol);
        reach2[h] = reach * reach;
    }
    // For the scan of a small host: per plane its unit normal and offset, and how far from it a
    // corner may lie and still pass the exact test (the reach, widened well past the rounding of
    // either distance).
    struct PlaneFilter {
        Vec3 n;
        double offset, limit;
    };
    std::vector<PlaneFilter> filters;
    if (index.records.size() <= kScanAllRecords) {
        filters.reserve(index.records.size());
        for (std::size_t h = 0; h < index.records.size(); ++h) {
            const HostPlane& r = index.records[h];
            const double len = std::sqrt(r.nn);
            const Vec3 n = {r.n[0] / len, r.n[1] / len, r.n[2] / len};
            const double offset = (n[0] * r.corners[0][0] + n[1] * r.corners[0][1]) + n[2] * r.corners[0][2];
            filters.push_back({n, offset, std::sqrt(reach2[h]) * (1.0 + 1e-9) + 1e-12 * (1.0 + scale)});
        }
    }
    // box_contains for the scan, with the widened bounds made once (the same sums) and the axes
    // taken thinnest first: the same test, but most boxes are left after one or two comparisons
    // (a terrain's reach boxes are wide across and thin in height).
    const auto records = static_cast<std::uint32_t>(index.records.size());
    std::array<int, 3> axes = {0, 1, 2};
    std::vector<double> widened;  // per box: low and high along axes[0], axes[1], axes[2]
    if (records <= kScanAllRecords) {
        std::array<double, 3> width = {0.0, 0.0, 0.0};
        for (const Aabb& b : index.boxes)
            for (int k = 0; k < 3; ++k) width[k] += b.max[k] - b.min[k];
        std::stable_sort(axes.begin(), axes.end(), [&](int x, int y) { return width[x] < width[y]; });
        widened.reserve(6 * index.boxes.size());
        for (const Aabb& b : index.boxes)
            for (int k : axes) {
                widened.push_back(b.min[k] - query_extra);
                widened.push_back(b.max[k] + query_extra);
            }
    }
    auto record_of = [&](const HostPlane& r) { return static_cast<std::size_t>(&r - index.records.data()); };
    auto near_plane = [&](const HostPlane& r, const Vec3& q) {
        const Vec3& v0 = r.corners[0];
        const double dist = ((q[0] - v0[0]) * r.n[0] + (q[1] - v0[1]) * r.n[1]) + (q[2] - v0[2]) * r.n[2];
        return dist * dist / r.nn <= reach2[record_of(r)];
    };
    auto runs_along = [&](const Group& g, const HostPlane& r) {
        for (std::size_t i = g.begin; i < g.end; ++i) {
            const KernelTriangle& t = original[corners[i].index / 3];
            if (near_plane(r, t[0]) && near_plane(r, t[1]) && near_plane(r, t[2])) return true;
        }
        return false;
    };

    struct Move {
        const Group* group;
        const HostPlane* plane;
        bool cancelled = false;
    };
    // A small host's scan taken plane by plane rather than corner by corner, on a tree over the
    // corners, with the same tests: a plane whose box holds a corner counts as tested, and the
    // corners near the plane are looked for only where it passes. When the whole count stays
    // under the limit no corner is left unasked, and the planes near each corner, in plane
    // order, are what the corner's own scan would find.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> near_planes;  // (group, plane)
    std::uint64_t scanned_tests = 0;
    bool by_plane = false;
    if (records <= kScanAllRecords && groups.size() * records >= kPlaneByPlanePairs) {
        std::vector<ScanCorner> along;
        along.reserve(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const Vec3& p = corners[groups[i].begin].p;
            along.push_back({{p[axes[0]], p[axes[1]], p[axes[2]]}, p, static_cast<std::uint32_t>(i)});
        }
        const CornerTree tree(along);
        std::vector<std::uint32_t> near;
        const double* w = widened.data();
        for (std::uint32_t h = 0; h < records; ++h, w += 6) {
            const PlaneFilter& f = filters[h];
            const auto passes = [&](const Vec3& p) {
                return std::fabs((f.n[0] * p[0] + f.n[1] * p[1]) + f.n[2] * p[2] - f.offset) <= f.limit;
            };
            near.clear();
            scanned_tests += tree.visit({w, {f.n[axes[0]], f.n[axes[1]], f.n[axes[2]]}, f.offset, f.limit}, passes,
                                        near);
            for (std::uint32_t i : near) near_planes.emplace_back(along[i].group, h);
        }
        by_plane = scanned_tests < limits.max_plane_tests;
        // Planes ascending within each group, as they were found.
        if (by_plane)
            std::stable_sort(near_planes.begin(), near_planes.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
    }
    std::size_t next_near = 0;

    std::vector<Move> moves;
    std::vector<std::uint32_t> hits;
    for (const Group& g : groups) {
        if (report.plane_tests >= limits.max_plane_tests) {
            report.capped = true;
            break;
        }
        const Vec3 p = corners[g.begin].p;
        hits.clear();
        // A host of few faces is scanned whole: their reach boxes are wide and overlap, so the
        // tree's walk would visit most of it anyway. The box test below decides either way.
        if (by_plane) {
            const auto at = static_cast<std::uint32_t>(&g - groups.data());
            for (; next_near < near_planes.size() && near_planes[next_near].first == at; ++next_near)
                hits.push_back(near_planes[next_near].second);
        } else if (index.records.size() <= kScanAllRecords) {
            // Every plane whose box holds the corner counts as tested; only those that pass near
            // it go on to the exact distance test below.
            std::uint64_t boxed = 0;
            const double q0 = p[axes[0]], q1 = p[axes[1]], q2 = p[axes[2]];
            const double* w = widened.data();
            for (std::uint32_t h = 0; h < records; ++h, w += 6) {
                if (!(q0 >= w[0] && w[1] >= q0) || !(q1 >= w[2] && w[3] >= q1) || !(q2 >= w[4] && w[5] >= q2)) continue;
                ++boxed;
                const PlaneFilter& f = filters[h];
                if (std::fabs((f.n[0] * p[0] + f.n[1] * p[1]) + f.n[2] * p[2] - f.offset) <= f.limit) hits.push_back(h);
            }
            report.plane_tests += boxed - hits.size();
        } else {
            query_point(index.tree, index.tree.root, p, query_extra, hits);
        }
        // The nearest candidate, ties to the first record: the plain scan's choice, whatever
        // order the tree gives the hits in.
        const HostPlane* best = nullptr;
        std::uint32_t best_index = 0;
        double best_d2 = 0.0;
        for (std::uint32_t h : hits) {
            if (!box_contains(index.boxes[h], p, query_extra)) continue;  // the tree's own padding
            ++report.plane_tests;
            const HostPlane& r = index.records[h];
            const Vec3& v0 = r.corners[0];
            const double dist = ((p[0] - v0[0]) * r.n[0] + (p[1] - v0[1]) * r.n[1]) + (p[2] - v0[2]) * r.n[2];
            if (dist == 0.0) continue;
            const double d2 = dist * dist / r.nn;
            if (!(d2 <= reach2[h])) continue;
            if (!(!best || d2 < best_d2 || (d2 == best_d2 && h < best_index))) continue;
            if (!runs_along(g, r)) continue;
            best = &r;
            best_index = h;
            best_d2 = d2;
        }
        if (!best) continue;
        const std::optional<Vec3> moved = project_onto(*best, p, tol);
        if (!moved) continue;
        moves.push_back({&g, best});
        for (std::size_t i = g.begin; i < g.end; ++i) cutter[corners[i].index / 3][corners[i].index % 3] = *moved;
    }

    // A cutter face that runs along a plane goes onto it whole or not at all: with only the corners
    // within the host face's reach moved (a box longer than the facet it lies along), the face
    // would lean by the gap across its length and cross the facet and its neighbours in slivers
    // narrower than any tolerance. A move stays when every corner of each cutter triangle that runs
    // along the plane with it ends exactly on that plane.
    auto ends_on = [](const HostPlane& r, const Vec3& q) {
        if (const std::optional<bool> on = on_grid_plane(r, q)) return *on;
        return orient3d(r.corners[0], r.corners[1], r.corners[2], q) == 0;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (Move& m : moves) {
            if (m.cancelled) continue;
            bool whole = true;
            for (std::size_t i = m.group->begin; i < m.group->end && whole; ++i) {
                const std::size_t t = corners[i].index / 3;
                const KernelTriangle& o = original[t];
                if (!(near_plane(*m.plane, o[0]) && near_plane(*m.plane, o[1]) && near_plane(*m.plane, o[2]))) continue;
                for (int k = 0; k < 3 && whole; ++k) whole = ends_on(*m.plane, cutter[t][k]);
            }
            if (whole) continue;
            m.cancelled = true;
            changed = true;
            for (std::size_t i = m.group->begin; i < m.group->end; ++i) {
                const std::size_t t = corners[i].index / 3, k = corners[i].index % 3;
                cutter[t][k] = original[t][k];
            }
        }
    }
    for (const Move& m : moves) report.corners_moved += m.cancelled ? 0 : 1;
    // The loop counted the near planes; the rest of the planes whose boxes held a corner too.
    if (by_plane) report.plane_tests += scanned_tests - near_planes.size();
    return report;
}

}  // namespace

std::optional<KernelTriangle> triangle_to_kernel(const Mesh& mesh, const std::array<std::uint32_t, 3>& triple) {
    KernelTriangle t;
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t base = std::uint64_t{triple[i]} * 3;
        if (base + 2 >= mesh.positions.size()) return std::nullopt;
        for (int k = 0; k < 3; ++k) {
            const double c = mesh.positions[base + k];
            if (!std::isfinite(c)) return std::nullopt;
            t[i][k] = snap_to_grid16(c);
        }
    }
    return t;
}

TriangleSoup collect_bridge_triangles(const Mesh& mesh) {
    TriangleSoup soup;
    soup.reserve(mesh.indices.size() / 3);
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3)
        if (auto t = triangle_to_kernel(mesh, {mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]}))
            soup.push_back(*t);
    return soup;
}

double soup_signed_volume(std::span<const KernelTriangle> soup) {
    if (soup.empty()) return 0.0;
    Vec3 lo = soup[0][0], hi = soup[0][0];
    for (const KernelTriangle& t : soup)
        for (const Vec3& p : t)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(lo[k], p[k]);
                hi[k] = std::fmax(hi[k], p[k]);
            }
    const Vec3 c = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    double sum = 0.0;
    for (const KernelTriangle& t : soup) sum += dot3(sub3(t[0], c), cross3(sub3(t[1], c), sub3(t[2], c)));
    return sum;
}

void orient_soup(TriangleSoup& soup) {
    if (soup.empty() || !(soup_signed_volume(soup) < 0.0)) return;
    for (KernelTriangle& t : soup) std::swap(t[1], t[2]);
}

std::vector<HostPlane> collect_csg_edges(std::span<const KernelTriangle> host) {
    std::vector<HostPlane> records;
    records.reserve(host.size());
    for (const KernelTriangle& t : host) {
        const Vec3 n = cross3(sub3(t[1], t[0]), sub3(t[2], t[0]));
        const double nn = n[2] * n[2] + (n[0] * n[0] + n[1] * n[1]);
        if (nn == 0.0 || !std::isfinite(nn)) continue;
        records.push_back({t, n, nn});
    }
    return records;
}

double snap_tolerance(double scale) { return std::fmax(std::ldexp(scale, -22), std::ldexp(1.0, -13)); }

double snap_reach(const HostPlane& r, double tol) { return tol - std::ldexp(l1(r.n), -17) / std::sqrt(r.nn); }

SnapReport snap_to_host_planes(TriangleSoup& cutter, const TriangleSoup& host, const SnapLimits& limits) {
    if (cutter.empty() || host.empty()) return {};
    return snap_with_index(cutter, HostPlaneIndex(host), limits);
}

std::vector<TriangleSoup> prepare_cutter_soups(const TriangleSoup& host, const std::vector<Mesh>& cutters) {
    std::vector<TriangleSoup> soups;
    soups.reserve(cutters.size());
    std::optional<HostPlaneIndex> index;
    for (const Mesh& cutter : cutters) {
        TriangleSoup soup = collect_bridge_triangles(cutter);
        close_t_junctions(soup);
        if (!soup.empty() && !host.empty()) {
            if (!index) index.emplace(host);
            snap_with_index(soup, *index, {});
        }
        orient_soup(soup);
        soups.push_back(std::move(soup));
    }
    return soups;
}

Mesh build_result_mesh(std::span<const KernelTriangle> triangles) {
    const std::size_t n = triangles.size();
    Mesh mesh = Mesh::with_capacity(3 * n, 3 * n);
    for (const KernelTriangle& t : triangles) {
        const Vec3 nrm = cross3(sub3(t[1], t[0]), sub3(t[2], t[0]));
        const double nn = dot3(nrm, nrm);
        Vec3 unit = {0.0, 0.0, 1.0};
        if (nn > 0.0) {
            const double len = std::sqrt(nn);
            unit = {nrm[0] / len, nrm[1] / len, nrm[2] / len};
        }
        const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
        for (const Vec3& p : t) push_vertex(mesh, p, unit);
        mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
    }
    return mesh;
}

}  // namespace brisel::geometry::csg
