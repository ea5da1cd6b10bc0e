#include "geometry/voids/synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/csg/drivers.h"
#include "geometry/csg/grids.h"
#include "geometry/csg/mesh_query.h"
#include "geometry/voids/geom.h"

namespace brisel::geometry::voids {
namespace {

constexpr double kJoinReach = 0.01;  // the most two boxes may be apart and still join

double largest_abs(const Vec3& v) { return std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2]))); }

// Two boxes are joined only where their union is a box: equal on two axes and overlapping or
// meeting on the third, each within what the rounding of their positions can move (half a weld
// step, or a few f32 steps far out). Joined any wider, the box takes material that neither
// opening holds: a door 3 mm lower than the window beside it cut up to the window's head, a
// mullion 5 mm wide between two windows cut away.
bool can_join(const CutBox& s, const CutBox& q) {
    const double far = std::fmax(std::fmax(largest_abs(s.min), largest_abs(s.max)),
                                 std::fmax(largest_abs(q.min), largest_abs(q.max)));
    const double hair = std::fmin(std::fmax(0.5 * csg::kMeshGridStep, 4 * far * std::numeric_limits<float>::epsilon()),
                                  kJoinReach);
    for (int k = 0; k < 3; ++k)
        if (!(s.min[k] <= q.max[k] + hair && s.max[k] >= q.min[k] - hair)) return false;
    int same = 0;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(s.min[k] - q.min[k]) <= hair && std::fabs(s.max[k] - q.max[k]) <= hair) ++same;
    if (same < 2) return false;
    if (s.direction.has_value() != q.direction.has_value()) return false;
    return !s.direction || std::fabs(dot(*s.direction, *q.direction)) > 0.99;
}

Vec3 vertex(const Mesh& m, std::size_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

// The smallest and largest projection of the vertices on a direction.
std::pair<double, double> projection_range(const Mesh& mesh, const Vec3& d) {
    const double inf = std::numeric_limits<double>::infinity();
    double lo = inf, hi = -inf;
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        const double q = dot(vertex(mesh, i / 3), d);
        lo = std::fmin(lo, q);
        hi = std::fmax(hi, q);
    }
    return {lo, hi};
}

// The distance from |x| to the next f32.
double f32_step(double x) {
    const float f = static_cast<float>(std::fmin(std::fabs(x), 3.0e38));
    return static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()) - f);
}

constexpr double kFlushSlack = csg::kMeshGridStep;  // the weld grid's step

std::int64_t level_key(double v) { return core::saturating_cast<std::int64_t>(std::round(v)); }

struct Rect {
    double lo0 = std::numeric_limits<double>::infinity(), hi0 = -std::numeric_limits<double>::infinity();
    double lo1 = std::numeric_limits<double>::infinity(), hi1 = -std::numeric_limits<double>::infinity();
    bool present = false;
    void widen(double a, double b) {
        lo0 = std::fmin(lo0, a);
        hi0 = std::fmax(hi0, a);
        lo1 = std::fmin(lo1, b);
        hi1 = std::fmax(hi1, b);
        present = true;
    }
};

struct Level {
    Rect slot[2];  // facing along the direction, facing against it
};

// Without a usable direction the caps are looked for along the cutter's longest span.
Vec3 cap_axis(const Mesh& cutter, const Vec3& direction) {
    const double l = length(direction);
    if (l >= 1e-12) return scale(direction, 1.0 / l);
    const Bounds b = mesh_bounds(cutter);
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (b.max[k] - b.min[k] >= b.max[axis] - b.min[axis]) axis = k;  // ties go to the later axis
    Vec3 u{0, 0, 0};
    u[axis] = 1.0;
    return u;
}

Mesh remove_stacked_caps(const Mesh& cutter, const Vec3& direction) {
    if (cutter.indices.size() < 12) return cutter;
    const Vec3 u = cap_axis(cutter, direction);
    const auto [m, l] = projection_range(cutter, u);
    if (!(l - m >= 1e-12)) return cutter;
    const double grid = std::fmax(0.005 * (l - m), 0.0005);
    const Vec3 w = std::fabs(u[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 e1 = cross(u, w);
    e1 = scale(e1, 1.0 / length(e1));
    const Vec3 e2 = cross(u, e1);
    const std::int64_t end_lo = level_key(m / grid), end_hi = level_key(l / grid);

    struct TriLevel {
        bool has = false;
        std::int64_t level = 0;
        double p0 = 0, p1 = 0;
    };
    std::vector<TriLevel> tri_levels(cutter.indices.size() / 3);
    std::unordered_map<std::int64_t, Level> levels;
    for (std::size_t t = 0; t + 2 < cutter.indices.size(); t += 3) {
        const Vec3 a = vertex(cutter, cutter.indices[t]), b = vertex(cutter, cutter.indices[t + 1]),
                   c = vertex(cutter, cutter.indices[t + 2]);
        const Vec3 n = cross(sub(b, a), sub(c, a));
        const double ln = length(n);
        if (!(ln >= 1e-12) || !(std::fabs(dot(n, u)) / ln > 0.9)) continue;
        const Vec3 g = scale(add(add(a, b), c), 1.0 / 3.0);
        TriLevel& tl = tri_levels[t / 3];
        tl.has = true;
        tl.level = level_key(dot(g, u) / grid);
        tl.p0 = dot(g, e1);
        tl.p1 = dot(g, e2);
        if (tl.level == end_lo || tl.level == end_hi) continue;
        levels[tl.level].slot[dot(n, u) > 0 ? 0 : 1].widen(tl.p0, tl.p1);
    }
    std::unordered_map<std::int64_t, Rect> removal;
    for (const auto& [key, lv] : levels) {
        if (!lv.slot[0].present || !lv.slot[1].present) continue;
        Rect r;
        r.lo0 = std::fmax(lv.slot[0].lo0, lv.slot[1].lo0);
        r.hi0 = std::fmin(lv.slot[0].hi0, lv.slot[1].hi0);
        r.lo1 = std::fmax(lv.slot[0].lo1, lv.slot[1].lo1);
        r.hi1 = std::fmin(lv.slot[0].hi1, lv.slot[1].hi1);
        if (r.hi0 - r.lo0 > 0.001 && r.hi1 - r.lo1 > 0.001) removal.emplace(key, r);
    }
    if (removal.empty()) return cutter;
    Mesh out = cutter;
    out.indices.clear();
    for (std::size_t t = 0; t + 2 < cutter.indices.size(); t += 3) {
        const TriLevel& tl = tri_levels[t / 3];
        if (tl.has) {
            auto it = removal.find(tl.level);
            if (it != removal.end()) {
                const Rect& r = it->second;
                if (tl.p0 >= r.lo0 - 0.0001 && tl.p0 <= r.hi0 + 0.0001 && tl.p1 >= r.lo1 - 0.0001 &&
                    tl.p1 <= r.hi1 + 0.0001)
                    continue;
            }
        }
        out.indices.insert(out.indices.end(), cutter.indices.begin() + static_cast<std::ptrdiff_t>(t),
                           cutter.indices.begin() + static_cast<std::ptrdiff_t>(t + 3));
    }
    return out;
}

// Every box and every merge as the pairwise passes below make them, the candidates of each box
// taken from a grid of buckets: each box grows only by boxes it touches, so a pass costs
// about the number of boxes, not its square. False (boxes untouched) for coordinates the grid
// cannot bucket.
bool merge_boxes_bucketed(std::vector<CutBox>& boxes) {
    const std::size_t n = boxes.size();
    Vec3 lo{0, 0, 0}, hi{0, 0, 0}, mean{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double a = boxes[i].min[k], b = boxes[i].max[k];
            if (!std::isfinite(a) || !std::isfinite(b)) return false;
            lo[k] = i == 0 ? a : std::fmin(lo[k], a);
            hi[k] = i == 0 ? b : std::fmax(hi[k], b);
            mean[k] += std::fabs(b - a) / static_cast<double>(n);
        }
    }
    Vec3 cell;
    for (int k = 0; k < 3; ++k) cell[k] = std::max({2 * mean[k], (hi[k] - lo[k]) / 1024.0, 0.02});
    using Key = std::array<std::int64_t, 3>;
    auto index = [&](double v, int k) { return static_cast<std::int64_t>(std::floor((v - lo[k]) / cell[k])); };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::int64_t>()(k[0] * 73856093 ^ k[1] * 19349663 ^ k[2] * 83492791);
        }
    };
    std::unordered_map<Key, std::vector<std::uint32_t>, KeyHash> buckets;
    std::vector<std::uint32_t> large;  // boxes over too many buckets: candidates of every box
    auto range = [&](const CutBox& b, double pad, Key& from, Key& to) {
        std::int64_t count = 1;
        for (int k = 0; k < 3; ++k) {
            from[k] = index(b.min[k] - pad, k);
            to[k] = index(b.max[k] + pad, k);
            count *= to[k] - from[k] + 1;
        }
        return count;
    };
    auto insert = [&](std::uint32_t i) {
        Key from, to;
        if (range(boxes[i], 0.0, from, to) > 512) {
            large.push_back(i);
            return;
        }
        for (std::int64_t x = from[0]; x <= to[0]; ++x)
            for (std::int64_t y = from[1]; y <= to[1]; ++y)
                for (std::int64_t z = from[2]; z <= to[2]; ++z) buckets[{x, y, z}].push_back(i);
    };
    for (std::uint32_t i = 0; i < n; ++i) insert(i);
    std::vector<bool> alive(n, true);
    std::vector<std::uint32_t> near;
    // The live boxes after `after` that may lie within kJoinReach of box g, ascending.
    auto candidates = [&](std::uint32_t g, std::uint32_t after) {
        near.clear();
        Key from, to;
        if (range(boxes[g], 1.1 * kJoinReach, from, to) > 4096) {
            for (std::uint32_t i = after + 1; i < n; ++i)
                if (alive[i]) near.push_back(i);
            return;
        }
        for (std::int64_t x = from[0]; x <= to[0]; ++x)
            for (std::int64_t y = from[1]; y <= to[1]; ++y)
                for (std::int64_t z = from[2]; z <= to[2]; ++z) {
                    const auto it = buckets.find({x, y, z});
                    if (it == buckets.end()) continue;
                    for (std::uint32_t i : it->second)
                        if (i > after && alive[i]) near.push_back(i);
                }
        for (std::uint32_t i : large)
            if (i > after && alive[i]) near.push_back(i);
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
    };
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::uint32_t g = 0; g < n; ++g) {
            if (!alive[g]) continue;
            candidates(g, g);
            for (std::size_t c = 0; c < near.size(); ++c) {
                const std::uint32_t i = near[c];
                if (!can_join(boxes[g], boxes[i])) continue;
                for (int k = 0; k < 3; ++k) {
                    boxes[g].min[k] = std::fmin(boxes[g].min[k], boxes[i].min[k]);
                    boxes[g].max[k] = std::fmax(boxes[g].max[k], boxes[i].max[k]);
                }
                alive[i] = false;
                merged = true;
                insert(g);
                // The grown box reaches further: the rest of the pass looks again from here.
                candidates(g, i);
                c = static_cast<std::size_t>(-1);
            }
        }
    }
    std::vector<CutBox> kept;
    for (std::size_t i = 0; i < n; ++i)
        if (alive[i]) kept.push_back(std::move(boxes[i]));
    boxes = std::move(kept);
    return true;
}

}  // namespace

std::vector<VoidCutter> synthesize_cutters(const std::vector<VoidCutter>& cutters) {
    std::vector<CutBox> boxes;
    std::vector<VoidCutter> others;
    for (const VoidCutter& c : cutters) {
        if (c.is_box()) boxes.push_back(c.box);
        else others.push_back(c);
    }
    bool merged = boxes.size() <= 128 || !merge_boxes_bucketed(boxes);
    while (merged) {
        merged = false;
        for (std::size_t g = 0; g < boxes.size(); ++g) {
            std::size_t i = g + 1;
            while (i < boxes.size()) {
                if (can_join(boxes[g], boxes[i])) {
                    for (int k = 0; k < 3; ++k) {
                        boxes[g].min[k] = std::fmin(boxes[g].min[k], boxes[i].min[k]);
                        boxes[g].max[k] = std::fmax(boxes[g].max[k], boxes[i].max[k]);
                    }
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
                    merged = true;
                } else {
                    ++i;
                }
            }
        }
    }
    std::vector<VoidCutter> out;
    out.reserve(boxes.size() + others.size());
    for (CutBox& b : boxes) out.push_back(VoidCutter::make_box(std::move(b)));
    for (VoidCutter& c : others) out.push_back(std::move(c));
    return out;
}

Mesh box_mesh(const Vec3& lo, const Vec3& hi) {
    const std::array<Vec3, 8> c{Vec3{lo[0], lo[1], lo[2]}, Vec3{hi[0], lo[1], lo[2]}, Vec3{hi[0], hi[1], lo[2]},
                                Vec3{lo[0], hi[1], lo[2]}, Vec3{lo[0], lo[1], hi[2]}, Vec3{hi[0], lo[1], hi[2]},
                                Vec3{hi[0], hi[1], hi[2]}, Vec3{lo[0], hi[1], hi[2]}};
    static constexpr std::array<std::array<int, 4>, 6> kFaces{
        {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}}};
    static constexpr std::array<Vec3, 6> kNormals{Vec3{0, 0, -1}, Vec3{0, 0, 1},  Vec3{0, -1, 0},
                                                  Vec3{0, 1, 0},  Vec3{-1, 0, 0}, Vec3{1, 0, 0}};
    Mesh m = Mesh::with_capacity(24, 36);
    for (std::size_t f = 0; f < 6; ++f) {
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        for (int k : kFaces[f]) push_vertex(m, c[static_cast<std::size_t>(k)], kNormals[f]);
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return m;
}

namespace {

// Where the plane of a host face meets the lines along d through the box's corners, as positions
// along d from c: the face's span over the box's footprint.
struct FaceSpan {
    double lo = 0.0, hi = 0.0;
};

// The host's outermost faces along d on the line through c, each spanned over the box's
// footprint; none unless both are found. Only faces within about 10 degrees of square to d count.
std::optional<std::array<FaceSpan, 2>> host_faces_along(const Mesh& host, const Vec3& lo, const Vec3& hi, const Vec3& c,
                                                        const Vec3& d) {
    const double inf = std::numeric_limits<double>::infinity();
    double t_back = inf, t_front = -inf;
    Vec3 a_back{}, n_back{}, a_front{}, n_front{};
    const csg::MeshQuery query(host);
    for (const csg::MeshQuery::Crossing& x : query.line_crossings(c, d)) {
        const csg::KernelTriangle& tri = query.soup()[x.triangle];
        const Vec3 n = cross(sub(tri[1], tri[0]), sub(tri[2], tri[0]));
        const double ln = length(n);
        if (!(ln >= 1e-12) || !(std::fabs(dot(n, d)) / ln >= 0.985)) continue;
        if (x.t < t_back) {
            t_back = x.t;
            a_back = tri[0];
            n_back = n;
        }
        if (x.t > t_front) {
            t_front = x.t;
            a_front = tri[0];
            n_front = n;
        }
    }
    if (!(t_front > t_back)) return std::nullopt;
    auto span = [&](const Vec3& a, const Vec3& n) {
        FaceSpan s{inf, -inf};
        for (int i = 0; i < 8; ++i) {
            const Vec3 q{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
            const double at = dot(sub(q, c), d) + dot(n, sub(a, q)) / dot(n, d) * dot(d, d);
            s.lo = std::fmin(s.lo, at);
            s.hi = std::fmax(s.hi, at);
        }
        return s;
    };
    return std::array<FaceSpan, 2>{span(a_back, n_back), span(a_front, n_front)};
}

}  // namespace

Bounds extend_box_through_host(const Vec3& lo, const Vec3& hi, const Bounds& host, const Vec3& d,
                               const Mesh* host_mesh) {
    const Bounds unchanged{lo, hi};
    const Vec3 c = scale(add(lo, hi), 0.5);
    const double inf = std::numeric_limits<double>::infinity();
    double L = inf, M = -inf, A = inf, B = -inf;
    for (int i = 0; i < 8; ++i) {
        const Vec3 p{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
        const Vec3 q{(i & 1) ? host.max[0] : host.min[0], (i & 2) ? host.max[1] : host.min[1],
                     (i & 4) ? host.max[2] : host.min[2]};
        const double vp = dot(sub(p, c), d), vq = dot(sub(q, c), d);
        L = std::fmin(L, vp);
        M = std::fmax(M, vp);
        A = std::fmin(A, vq);
        B = std::fmax(B, vq);
    }
    double host_smallest = inf, box_largest = -inf;
    for (int k = 0; k < 3; ++k) {
        host_smallest = std::fmin(host_smallest, host.max[k] - host.min[k]);
        box_largest = std::fmax(box_largest, hi[k] - lo[k]);
    }
    if (M - L > 1.05 * host_smallest) return unchanged;
    if (B - A > box_largest) return unchanged;
    const double tol = 1e-5 * (B - A);
    // A recess: flush with one face and short of the other, both judged within what the positions
    // can move (host faces welded onto the 2^-16 grid sit up to half a step off the opening's, and
    // both are f32). Judged any finer, a recess a few micrometres off its face is stretched through
    // the wall, and a through opening a few micrometres short of one face is left a recess.
    const double far = std::fmax(std::fmax(largest_abs(lo), largest_abs(hi)),
                                 std::fmax(largest_abs(host.min), largest_abs(host.max)));
    const double flush = std::fmax(tol, kFlushSlack + 2 * f32_step(far));
    const double margin = std::fmax(tol, 1e-5);
    auto stretched = [&](double back, double front) {
        Bounds out{lo, hi};
        for (int k = 0; k < 3; ++k) {
            for (double shift : {-back * d[k], front * d[k]}) {
                out.min[k] = std::fmin(out.min[k], lo[k] + shift);
                out.max[k] = std::fmax(out.max[k], hi[k] + shift);
            }
        }
        return out;
    };
    // An end short of a face (welded onto the grid) by more than half a grid step is snapped a step
    // off it and leaves a skin there: such an end, flush within the slack, goes through the face.
    // This holds for a box out through the other face, and for a recess, which keeps its depth.
    const double skin = 0.5 * kFlushSlack;
    const double back_gap = L - A, front_gap = B - M;
    const bool back_skin = back_gap > skin && back_gap < flush;
    const bool front_skin = front_gap > skin && front_gap < flush;
    const bool out_back = back_gap < -1e-6, out_front = front_gap < -1e-6;
    if (out_back || out_front) {
        if (out_back && !out_front && front_skin) return stretched(0.0, front_gap + margin);
        if (out_front && !out_back && back_skin) return stretched(back_gap + margin, 0.0);
        return unchanged;
    }
    if (std::fabs(back_gap) < flush && front_gap > flush)
        return back_skin ? stretched(back_gap + margin, 0.0) : unchanged;
    if (std::fabs(front_gap) < flush && back_gap > flush)
        return front_skin ? stretched(0.0, front_gap + margin) : unchanged;
    // A box off the cut direction (the bounds of an opening turned a little off the axes) reaches
    // past the opening's own faces along it by up to `tilt` on each side, and the bounding box of
    // the turned host is thicker than the host: a niche flush with a face would look short of both
    // and be stretched through. Judged against the host's faces, with that reach allowed for. A
    // box square to the direction keeps the bounding-box rule (and skips the scan of the host).
    const double dl = length(d);
    int main_axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(d[k]) > std::fabs(d[main_axis])) main_axis = k;
    double tilt = 0.0;
    for (int k = 0; k < 3; ++k)
        if (k != main_axis) tilt += std::fabs(d[k]) * (hi[k] - lo[k]);
    if (host_mesh != nullptr && dl >= 1e-12 && tilt > flush) {
        if (const auto faces = host_faces_along(*host_mesh, lo, hi, c, d)) {
            const FaceSpan& fb = (*faces)[0];
            const FaceSpan& ff = (*faces)[1];
            const double along = std::fabs(d[main_axis]) / dl;
            const double slack = flush + tilt * std::sqrt(std::fmax(1.0 - along * along, 0.0));
            const double back = L + tilt, front = M - tilt;  // the opening's own faces, nearly
            const bool on_back = back > fb.lo - slack && back < fb.hi + slack;
            const bool on_front = front > ff.lo - slack && front < ff.hi + slack;
            if ((on_back && front < ff.lo - slack) || (on_front && back > fb.hi + slack)) return unchanged;
        }
    }
    return stretched(std::fmax(L - A, 0.0) + margin, std::fmax(B - M, 0.0) + margin);
}

namespace {

// A point seen along the cut direction: its coordinates across it and its depth past an end.
struct Seen {
    double x = 0.0, y = 0.0, depth = 0.0;
};

// The part of a convex polygon where the linear function f is >= 0.
template <class F>
void clip_polygon(std::vector<Seen>& poly, std::vector<Seen>& scratch, F f) {
    scratch.clear();
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Seen& a = poly[i];
        const Seen& b = poly[(i + 1) % poly.size()];
        const double fa = f(a), fb = f(b);
        if (fa >= 0) scratch.push_back(a);
        if ((fa < 0) != (fb < 0)) {
            const double s = fa / (fa - fb);
            scratch.push_back({a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.depth + s * (b.depth - a.depth)});
        }
    }
    poly.swap(scratch);
}

// The convex hull of the points, counter-clockwise, without repeated points.
std::vector<Seen> convex_hull(std::vector<Seen> p) {
    std::sort(p.begin(), p.end(), [](const Seen& a, const Seen& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) return p;
    auto turn = [](const Seen& o, const Seen& a, const Seen& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Seen> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && turn(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && turn(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    h.resize(k - 1);
    return h;
}

// What the host offers one end of a cutter that would be stretched along u by up to `stretch`,
// judged over the end's footprint (the hull of the vertices that move, seen along u).
struct EndReach {
    bool flush = false;  // a face square to u comes within `reach` of the end over the footprint
    double reentry = std::numeric_limits<double>::infinity();  // depth where material begins again
    double exit = 0.0;  // the deepest the host's faces leaving the material lie before that
    // The deepest first exit of lines through the footprint; infinite where one stays in the
    // material past the stretch (a wide end on a thick curved host). Lines in air add nothing.
    double through = 0.0;
};

// Lines along u through the footprint: its corners and edge midpoints, each pulled halfway and
// 1% towards the centroid, and the centroid.
std::vector<Seen> footprint_lines(const std::vector<Seen>& footprint) {
    Seen c;
    for (const Seen& a : footprint) c.x += a.x, c.y += a.y;
    c.x /= static_cast<double>(footprint.size());
    c.y /= static_cast<double>(footprint.size());
    std::vector<Seen> out{c};
    for (std::size_t i = 0; i < footprint.size(); ++i) {
        const Seen& a = footprint[i];
        const Seen& b = footprint[(i + 1) % footprint.size()];
        for (const Seen& p : {a, Seen{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.0}})
            for (double f : {0.5, 0.99}) out.push_back({c.x + f * (p.x - c.x), c.y + f * (p.y - c.y), 0.0});
    }
    return out;
}

EndReach end_reach(const Mesh& host, double orientation, const std::vector<Seen>& footprint, const Vec3& u,
                   const Vec3& e1, const Vec3& e2, double cap, double reach, double stretch) {
    EndReach r;
    double diam = 0.0;
    for (const Seen& a : footprint)
        for (const Seen& b : footprint) diam = std::fmax(diam, std::hypot(a.x - b.x, a.y - b.y));
    // Faces along the footprint's border (a wall's end flush with the opening's side) are not
    // over it.
    const double inset = std::fmax(1e-6 * diam, 1e-7);
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
    for (const Seen& a : footprint) {
        x0 = std::fmin(x0, a.x), x1 = std::fmax(x1, a.x);
        y0 = std::fmin(y0, a.y), y1 = std::fmax(y1, a.y);
    }
    std::vector<std::pair<double, double>> exits;  // depth ranges of leaving faces over the footprint
    // The triangles whose crossings the lines across the footprint count (facing across u, over
    // the footprint and not wholly past the stretch), in host order, and per triangle whether it
    // leaves the material along u.
    std::vector<csg::KernelTriangle> crossed;
    std::vector<bool> leaves;
    std::vector<Seen> poly, scratch, beyond;
    const std::size_t hv = host.vertex_count();
    for (std::size_t k = 0; k + 2 < host.indices.size(); k += 3) {
        const std::uint32_t i0 = host.indices[k], i1 = host.indices[k + 1], i2 = host.indices[k + 2];
        if (i0 >= hv || i1 >= hv || i2 >= hv) continue;
        const csg::KernelTriangle p{vertex(host, i0), vertex(host, i1), vertex(host, i2)};
        poly.clear();
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const Vec3& q : p) {
            poly.push_back({dot(q, e1), dot(q, e2), dot(q, u) - cap});
            lo = std::fmin(lo, poly.back().depth);
            hi = std::fmax(hi, poly.back().depth);
        }
        if (lo > stretch) continue;
        bool apart = false;
        apart = apart || std::fmax(poly[0].x, std::fmax(poly[1].x, poly[2].x)) < x0 - inset;
        apart = apart || std::fmin(poly[0].x, std::fmin(poly[1].x, poly[2].x)) > x1 + inset;
        apart = apart || std::fmax(poly[0].y, std::fmax(poly[1].y, poly[2].y)) < y0 - inset;
        apart = apart || std::fmin(poly[0].y, std::fmin(poly[1].y, poly[2].y)) > y1 + inset;
        if (apart) continue;
        const Vec3 n = cross(sub(p[1], p[0]), sub(p[2], p[0]));
        const double ln = length(n);
        if (!(ln >= 1e-12)) continue;
        const double nu = orientation * dot(n, u) / ln;
        if (std::fabs(nu) < 1e-6) continue;  // along u: crossed by no line of the sweep
        crossed.push_back(p);
        leaves.push_back(nu > 0);
        if (hi < -reach) continue;
        for (std::size_t i = 0; i < footprint.size() && !poly.empty(); ++i) {
            const Seen& a = footprint[i];
            const Seen& b = footprint[(i + 1) % footprint.size()];
            const double ex = b.x - a.x, ey = b.y - a.y, el = std::hypot(ex, ey);
            if (!(el > 0)) continue;
            clip_polygon(poly, scratch,
                         [&](const Seen& v) { return (ex * (v.y - a.y) - ey * (v.x - a.x)) / el - inset; });
        }
        if (poly.empty()) continue;
        double dlo = std::numeric_limits<double>::infinity(), dhi = -dlo;
        for (const Seen& v : poly) {
            dlo = std::fmin(dlo, v.depth);
            dhi = std::fmax(dhi, v.depth);
        }
        if (std::fabs(nu) >= 0.985 && dlo <= reach && dhi >= -reach) r.flush = true;
        if (nu < 0 && dhi > 0) r.reentry = std::fmin(r.reentry, std::fmax(dlo, 0.0));
        if (nu > 0 && dhi > -reach) exits.emplace_back(dlo, dhi);
        // A face leaving the material past the reach over part of the footprint: the lines
        // through the middle of that part and through its deepest corner (pulled 1% towards the
        // middle) are asked too, for the lines spread over the footprint may all miss it (the
        // far end of a long box on a curved wall lies in the wall towards its sides, where the
        // wall bends away from its facet), and a facet that slants past the end leaves deepest
        // at a corner, where the middle may still lie within the reach.
        if (nu > 0 && dhi > reach) {
            Seen mid;
            const Seen* deepest = &poly.front();
            for (const Seen& v : poly) {
                mid.x += v.x, mid.y += v.y;
                if (v.depth > deepest->depth) deepest = &v;
            }
            mid.x /= static_cast<double>(poly.size());
            mid.y /= static_cast<double>(poly.size());
            beyond.push_back(mid);
            beyond.push_back({mid.x + 0.99 * (deepest->x - mid.x), mid.y + 0.99 * (deepest->y - mid.y), 0.0});
        }
    }
    // Per line along u through the footprint: the nearest crossing behind the end (whether it
    // enters the material) and the first one past it (whether it leaves). Crossings come in
    // triangle order, so of equal ones the first is kept.
    const csg::MeshQuery query{std::span<const csg::KernelTriangle>(crossed)};
    std::vector<Seen> lines = footprint_lines(footprint);
    lines.insert(lines.end(), beyond.begin(), beyond.end());
    for (const Seen& line : lines) {
        double behind = -std::numeric_limits<double>::infinity(), past = std::numeric_limits<double>::infinity();
        bool behind_enters = false, past_leaves = false;
        const Vec3 at_end = add(add(scale(e1, line.x), scale(e2, line.y)), scale(u, cap));
        for (const csg::MeshQuery::Crossing& x : query.line_crossings(at_end, u)) {
            if (x.t <= -reach && x.t > behind) behind = x.t, behind_enters = !leaves[x.triangle];
            if (x.t > -reach && x.t < past) past = x.t, past_leaves = leaves[x.triangle];
        }
        if (std::isfinite(past) && past_leaves) r.through = std::fmax(r.through, past);
        // In the material at the end (entered behind it) and not left within the stretch.
        else if (!std::isfinite(past) && behind_enters) r.through = std::numeric_limits<double>::infinity();
    }
    for (const auto& [lo, hi] : exits)
        if (lo < r.reentry) r.exit = std::fmax(r.exit, std::fmin(hi, r.reentry));
    return r;
}

}  // namespace

Mesh extend_cutter_through_host(const Mesh& cutter, const Mesh& host, const Vec3& direction) {
    Mesh work = remove_stacked_caps(cutter, direction);
    work = csg::past_flush_host_levels(std::move(work), host, csg::kFaceAbsoluteTolerance);
    // Dropping coincident caps joins stacked parts into one closed surface; a cutter that was
    // closed already (a body with many faces across the cut at inner levels) must not be opened.
    if (work.indices.size() != cutter.indices.size() && is_closed_mesh(cutter) && !is_closed_mesh(work)) work = cutter;
    const double dl = length(direction);
    if (!(dl >= 1e-12)) return work;
    const Vec3 d = scale(direction, 1.0 / dl);
    const auto [m, l] = projection_range(work, d);
    const double L = l - m;
    if (!(L >= 1e-12)) return work;
    // An end short of a host face by up to 1 mm (more for cutters over a metre deep) counts as
    // flush with it: openings drawn to a wall's nominal thickness or ending on the facets of a
    // curved wall meet its faces that far off, and a skin so thin is no part of a building. In a
    // thin part (a panel, a shallow recess) a millimetre is the part's own shape: there no more
    // than 1% of the cutter's depth counts, and never less than the distance the kernel takes a
    // point to lie on a face at these coordinates (2^-22 of them, at least 2^-13).
    double far = 1.0;
    for (const Mesh* mesh : {static_cast<const Mesh*>(&work), &host})
        for (float v : mesh->positions) far = std::fmax(far, std::fabs(static_cast<double>(v)));
    const double reach = std::fmax(std::fmin(0.001 * std::fmax(L, 1.0), 0.01 * L),
                                   std::fmax(csg::kFaceRelativeTolerance * far, csg::kFaceAbsoluteTolerance));
    double t = m, s = l;
    bool back = false, front = false;
    const std::size_t hv = host.vertex_count();
    for (std::size_t k = 0; k + 2 < host.indices.size(); k += 3) {
        const std::uint32_t i0 = host.indices[k], i1 = host.indices[k + 1], i2 = host.indices[k + 2];
        if (i0 >= hv || i1 >= hv || i2 >= hv) continue;
        const Vec3 a = vertex(host, i0), b = vertex(host, i1), c = vertex(host, i2);
        const Vec3 n = cross(sub(b, a), sub(c, a));
        const double ln = length(n);
        if (!(ln >= 1e-12) || !(std::fabs(dot(n, d)) / ln >= 0.985)) continue;
        const double v = dot(a, d);
        if (std::fabs(v - m) <= reach) {
            back = true;
            t = std::fmin(t, v);
        }
        if (std::fabs(v - l) <= reach) {
            front = true;
            s = std::fmax(s, v);
        }
    }
    if (!back && !front) return work;
    const double clear = std::fmax(0.3 * L, 0.01);
    const double band = std::fmax(0.25 * L, 1e-6);
    double back_shift = std::fmax(m - t, 0.0) + clear;
    double front_shift = std::fmax(s - l, 0.0) + clear;
    // A face near an end's level may lie anywhere beside it (a curved wall's facets), and a
    // stretch by a share of the length may reach the host again: an end goes only where the host
    // leaves off within reach of it over its whole footprint, and stops short of the material
    // beyond. Anything else would take material the opening does not hold.
    if (const double volume = signed_volume(host); volume != 0.0) {
        const Vec3 side = std::fabs(d[0]) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        const Vec3 e1 = scale(cross(d, side), 1.0 / length(cross(d, side)));
        const Vec3 e2 = cross(d, e1);
        std::vector<Seen> back_points, front_points;
        for (std::size_t i = 0; i + 2 < work.positions.size(); i += 3) {
            const Vec3 p = vertex(work, i / 3);
            const double q = dot(p, d);
            if (q <= m + band) back_points.push_back({dot(p, e1), dot(p, e2), 0.0});
            else if (q >= l - band) front_points.push_back({dot(p, e1), dot(p, e2), 0.0});
        }
        const double orientation = volume > 0 ? 1.0 : -1.0;
        auto limit = [&](bool& on, double& shift, const std::vector<Seen>& points, const Vec3& u, double cap) {
            const std::vector<Seen> footprint = convex_hull(points);
            if (!on || footprint.size() < 3) return;
            const EndReach r = end_reach(host, orientation, footprint, u, e1, e2, cap, reach, shift);
            if (!r.flush) {
                on = false;
                return;
            }
            // Midway between the faces it leaves through and the material beyond them.
            if (std::isfinite(r.reentry)) shift = std::fmin(shift, 0.5 * (std::fmin(r.exit, r.reentry) + r.reentry));
            // Part of the end in the material short of the face (a curved face flush at the
            // middle only): the stretch would take the material beside the flush part.
            if (!(shift > 0) || !(r.through <= reach)) on = false;
        };
        limit(back, back_shift, back_points, scale(d, -1.0), -m);
        limit(front, front_shift, front_points, d, l);
        if (!back && !front) return work;
    }
    back_shift = -back_shift;
    for (std::size_t i = 0; i + 2 < work.positions.size(); i += 3) {
        const Vec3 p = vertex(work, i / 3);
        const double q = dot(p, d);
        double shift = 0.0;
        if (q <= m + band && back) shift = back_shift;
        else if (q >= l - band && front) shift = front_shift;
        else continue;
        for (int k = 0; k < 3; ++k) work.positions[i + k] = static_cast<float>(p[k] + shift * d[k]);
    }
    return work;
}

}  // namespace brisel::geometry::voids
