#include "geometry/csg/arrangement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/csg/budget.h"
#include "geometry/csg/classify.h"
#include "geometry/csg/tri_tri.h"
#include "geometry/csg/triangle_tree.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/prepared_point.h"
#include "geometry/kernel/robust.h"
#include "geometry/kernel/segment_clip.h"

namespace brisel::geometry::csg {
namespace {

// Pair tests and the crossing tests between segments decide in f64 or on intervals, or order
// contact ends exactly without counting, yet two large operands lying over each other make
// millions of pairs. Each is charged to a work meter, so the boolean's budget bounds them as
// well: a pair whose ends need exact ordering costs about as much as ten escalations, one that
// the plane sides settle far less, so sixteen pairs count as one escalation.
constexpr std::uint64_t kStepsPerPair = WorkMeter::kStepsPerEscalation / 16;  // one triangle-triangle test
constexpr std::uint64_t kStepsPerTreeQuery = 1;                               // plus one per candidate found
constexpr std::uint64_t kStepsPerSegmentPair = 4;                             // four interval orientations
// Up to this many constraints on one triangle, every pair of them is charged and looked at.
constexpr std::size_t kMaxAllPairsConstraints = 256;

Vec3 centroid_of(const KernelTriangle& t) {
    return {((t[0][0] + t[1][0]) + t[2][0]) / 3.0, ((t[0][1] + t[1][1]) + t[2][1]) / 3.0,
            ((t[0][2] + t[1][2]) + t[2][2]) / 3.0};
}

void record_contact(const KernelTriangle& ta, const KernelTriangle& tb, TriangleContacts& ca, TriangleContacts& cb) {
    const TriTriResult r = tritri_intersect(ta, tb);
    switch (r.kind) {
        case TriTriResult::Kind::Disjoint: break;
        case TriTriResult::Kind::Coplanar: {
            std::vector<kernel::Segment> on_a = kernel::clip_segments_to_triangle(ta, tb);
            ca.coplanar_clips.insert(ca.coplanar_clips.end(), on_a.begin(), on_a.end());
            std::vector<kernel::Segment> on_b = kernel::clip_segments_to_triangle(tb, ta);
            cb.coplanar_clips.insert(cb.coplanar_clips.end(), on_b.begin(), on_b.end());
            // A triangle wholly inside its partner gets no clips but lies on the partner's face.
            if (on_a.empty() && triangle_contains_point(tb, centroid_of(ta))) ca.inside_partner = true;
            if (on_b.empty() && triangle_contains_point(ta, centroid_of(tb))) cb.inside_partner = true;
            break;
        }
        case TriTriResult::Kind::Point:
            ca.points.push_back(r.start);
            cb.points.push_back(r.start);
            break;
        case TriTriResult::Kind::Segment:
            ca.segments.push_back(IntersectionSegment{r.start, r.end, tb, r.start_interval, r.end_interval});
            cb.segments.push_back(IntersectionSegment{r.start, r.end, ta, r.start_interval, r.end_interval});
            break;
    }
}

// Contacts of every pair (i, j) whose triangle boxes overlap, ascending by i, then j, the tree
// over b. The pairs of one triangle of a are made when it is reached, never the whole list. Ends
// early, leaving later pairs without contacts, once the budget is exhausted. With `groups`, a
// and b are one soup of several solids and only pairs from different solids are taken, each
// once (the group of j above that of i).
void gather_contacts(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b,
                     std::span<TriangleContacts> ca, std::span<TriangleContacts> cb, WorkMeter& meter,
                     const std::vector<std::uint32_t>* groups = nullptr) {
    if (a.empty() || b.empty()) return;
    const TriangleTree tree = build_triangle_tree(b);
    meter.charge(b.size());
    std::vector<std::uint32_t> hits;
    for (std::size_t i = 0; i < a.size(); ++i) {
        hits.clear();
        query_box(tree, tree.root, triangle_box(a[i]), hits);
        meter.charge(kStepsPerTreeQuery + hits.size());
        if (groups != nullptr) std::erase_if(hits, [&](std::uint32_t j) { return (*groups)[j] <= (*groups)[i]; });
        std::sort(hits.begin(), hits.end());
        for (std::uint32_t j : hits) {
            if (csg_budget_exhausted()) return;
            meter.charge(kStepsPerPair);
            record_contact(a[i], b[j], ca[i], cb[j]);
        }
    }
}

struct SoupConstraints {
    std::vector<std::vector<ConstraintSegment>> segments;
    std::vector<std::vector<KernelPoint>> points;
    std::vector<bool> coplanar;
};

using kernel::PreparedPoint;

// orient2d_any(a, b, c) with the interval terms of the edge a-b made once for all c.
Sign segment_orient(const kernel::IntervalEdge& edge, const PreparedPoint& a, const PreparedPoint& b,
                    const PreparedPoint& c, std::uint8_t axis) {
    return kernel::orient2d_edge(edge, a, b, c, axis);
}

// sort_points_exact then dedup_points_exact, each point prepared once: the same comparisons in
// the same order (a stable sort of indices makes the same calls as one of the points).
void sort_dedup_prepared(std::vector<KernelPoint>& points) {
    if (points.size() < 2) return;
    std::vector<PreparedPoint> prepared;
    prepared.reserve(points.size());
    for (const KernelPoint& q : points) prepared.emplace_back(q);
    std::vector<std::uint32_t> order(points.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return kernel::cmp_xyz(prepared[x], prepared[y]) == kernel::kLess;
    });
    std::size_t kept = 1;
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (kernel::cmp_xyz(prepared[order[kept - 1]], prepared[order[i]]) == kernel::kEqual) continue;
        order[kept++] = order[i];
    }
    std::vector<KernelPoint> out;
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) out.push_back(points[order[i]]);
    points = std::move(out);
}

// One constraint of a cut triangle with what carries it: an intersection segment lies in the
// plane of the other triangle, a coplanar clip on the line of the partner's edge.
struct Carried {
    const KernelPoint* start;
    const KernelPoint* end;
    const KernelTriangle* plane = nullptr;  // intersection segment
    Vec3 p{}, q{};                          // coplanar clip: the partner edge's line
    // The ends' interval forms, when the contact test made them.
    const std::optional<kernel::IntervalPoint>* start_interval = nullptr;
    const std::optional<kernel::IntervalPoint>* end_interval = nullptr;
};

// A prepared end with the interval form the contact test made, when there is one.
void prepare_end(std::vector<PreparedPoint>& out, const KernelPoint& p,
                 const std::optional<kernel::IntervalPoint>* interval) {
    if (interval != nullptr && interval->has_value()) out.emplace_back(p, **interval);
    else out.emplace_back(p);
}

// A clip's ends are partner corners or crossings of the partner's edge line (p, q payload).
Carried carried_clip(const ConstraintSegment& clip) {
    Carried c{&clip[0], &clip[1]};
    const KernelPoint* line = clip[0].kind == kernel::KernelPointKind::LinePlane   ? &clip[0]
                              : clip[1].kind == kernel::KernelPointKind::LinePlane ? &clip[1]
                                                                                   : nullptr;
    if (line != nullptr) {
        c.p = line->payload_point(0);
        c.q = line->payload_point(1);
    } else {
        c.p = kernel::explicit_coord(clip[0]);
        c.q = kernel::explicit_coord(clip[1]);
    }
    return c;
}

// A box round a constraint in the projection that drops `axis`, from its ends' intervals; whole
// plane when a weight's sign is unknown.
struct Box2 {
    double u0, u1, v0, v1;
};
void widen_by_quotient(const kernel::Interval& c, const kernel::Interval& w, double& lo, double& hi) {
    if (!(w.lo > 0.0 || w.hi < 0.0)) {
        lo = -std::numeric_limits<double>::infinity();
        hi = std::numeric_limits<double>::infinity();
        return;
    }
    const double q[4] = {c.lo / w.lo, c.lo / w.hi, c.hi / w.lo, c.hi / w.hi};
    for (double x : q) {
        if (x != x) {
            lo = -std::numeric_limits<double>::infinity();
            hi = std::numeric_limits<double>::infinity();
            return;
        }
        lo = std::fmin(lo, kernel::next_down(x));
        hi = std::fmax(hi, kernel::next_up(x));
    }
}
Box2 segment_box(const kernel::IntervalPoint& a, const kernel::IntervalPoint& b, std::uint8_t axis) {
    const int u = kernel::proj_u(axis), v = kernel::proj_v(axis);
    const double inf = std::numeric_limits<double>::infinity();
    Box2 box{inf, -inf, inf, -inf};
    for (const kernel::IntervalPoint* p : {&a, &b}) {
        widen_by_quotient(p->coord(u), p->w, box.u0, box.u1);
        widen_by_quotient(p->coord(v), p->w, box.v0, box.v1);
    }
    return box;
}
bool apart(const Box2& a, const Box2& b) { return a.u1 < b.u0 || b.u1 < a.u0 || a.v1 < b.v0 || b.v1 < a.v0; }
bool same_point(const KernelPoint& a, const KernelPoint& b) {
    return a.kind == b.kind && std::equal(a.v.begin(), a.v.begin() + a.payload_size(), b.v.begin());
}

// Where two constraints that cross properly in t's plane meet, exactly.
std::optional<KernelPoint> crossing_point(const KernelTriangle& t, const Carried& x, const Carried& y,
                                          const std::optional<Vec3>& offset) {
    if (x.plane != nullptr && y.plane != nullptr) {
        const KernelTriangle& u = *x.plane;
        const KernelTriangle& w = *y.plane;
        return KernelPoint::ThreePlanes(t[0], t[1], t[2], u[0], u[1], u[2], w[0], w[1], w[2]);
    }
    if (x.plane != nullptr || y.plane != nullptr) {
        const Carried& line = x.plane != nullptr ? y : x;
        const KernelTriangle& u = x.plane != nullptr ? *x.plane : *y.plane;
        return KernelPoint::LinePlane(line.p, line.q, u[0], u[1], u[2]);
    }
    // Two edge lines in t's plane: the second one lifted out of the plane along the offset.
    if (!offset) return std::nullopt;
    const Vec3 lifted = {y.p[0] + (*offset)[0], y.p[1] + (*offset)[1], y.p[2] + (*offset)[2]};
    return KernelPoint::LinePlane(x.p, x.q, y.p, y.q, lifted);
}

// The constraints of one cut triangle: its intersection segments, then its coplanar clips, each
// split where two of them cross properly in their interiors. Clips of two partners, or a clip and
// a segment, only cross when the other soup overlaps itself (several cutters in one soup); were
// they left whole, the retriangulation could not make both edges and a piece would straddle a
// face of the other soup.
std::vector<ConstraintSegment> split_with_meter(const KernelTriangle& t,
                                                const std::vector<IntersectionSegment>& segments,
                                                std::vector<ConstraintSegment>* clips, WorkMeter* meter) {
    std::vector<ConstraintSegment> out;
    const auto projection = kernel::dominant_axis(t);
    if (!projection) {
        if (clips != nullptr) out = std::move(*clips);
        return out;
    }
    const std::uint8_t axis = projection->axis;
    std::vector<Carried> all;
    all.reserve(segments.size() + (clips != nullptr ? clips->size() : 0));
    for (const IntersectionSegment& s : segments)
        all.push_back(Carried{&s.start, &s.end, &s.other, {}, {}, &s.start_interval, &s.end_interval});
    if (clips != nullptr)
        for (const ConstraintSegment& c : *clips) all.push_back(carried_clip(c));
    const std::size_t n = all.size();
    // The prepared ends, edges and boxes serve the pairs only: a lone constraint needs none.
    std::vector<PreparedPoint> starts, ends;
    std::vector<kernel::IntervalEdge> edges;
    std::vector<Box2> boxes;
    if (n > 1) {
        starts.reserve(n);
        ends.reserve(n);
        for (const Carried& c : all) {
            prepare_end(starts, *c.start, c.start_interval);
            prepare_end(ends, *c.end, c.end_interval);
        }
        edges.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            edges.push_back(kernel::interval_edge(starts[i].interval(), ends[i].interval(), axis));
        boxes.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            boxes.push_back(segment_box(starts[i].interval(), ends[i].interval(), axis));
    }
    const std::optional<Vec3> offset = kernel::crossing_offset(t);
    std::vector<std::vector<KernelPoint>> splits(n);
    const int pu = kernel::proj_u(axis), pv = kernel::proj_v(axis);
    // Two clips on one edge line, in the projection: their ends lie on each other's lines, so
    // the pair test below finds an orientation of zero and passes them over. Decided on the
    // lines' explicit points (f64, exact, uncounted).
    const auto same_line = [&](const Carried& x, const Carried& y) {
        if (x.plane != nullptr || y.plane != nullptr) return false;
        const Point2 a{x.p[pu], x.p[pv]}, b{x.q[pu], x.q[pv]};
        if (a.x == b.x && a.y == b.y) return false;
        return orient2d(a, b, Point2{y.p[pu], y.p[pv]}) == 0 && orient2d(a, b, Point2{y.q[pu], y.q[pv]}) == 0;
    };
    // Where constraints i and j cross properly; none when they do not.
    const auto crossing = [&](std::size_t i, std::size_t j, bool lines_first) -> std::optional<KernelPoint> {
        const Carried& ci = all[i];
        const Carried& cj = all[j];
        // Neither a pair whose boxes are apart nor one sharing an end can cross properly;
        // skipping them spares the exact tests of the many clips that meet end to end.
        if (apart(boxes[i], boxes[j]) || same_point(*ci.start, *cj.start) || same_point(*ci.start, *cj.end) ||
            same_point(*ci.end, *cj.start) || same_point(*ci.end, *cj.end))
            return std::nullopt;
        if (lines_first && same_line(ci, cj)) return std::nullopt;
        const Sign o1 = segment_orient(edges[i], starts[i], ends[i], starts[j], axis);
        const Sign o2 = segment_orient(edges[i], starts[i], ends[i], ends[j], axis);
        const Sign o3 = segment_orient(edges[j], starts[j], ends[j], starts[i], axis);
        const Sign o4 = segment_orient(edges[j], starts[j], ends[j], ends[i], axis);
        if (o1 == Sign::Zero || o2 == Sign::Zero || o3 == Sign::Zero || o4 == Sign::Zero) return std::nullopt;
        if (o1 == o2 || o3 == o4) return std::nullopt;
        return crossing_point(t, ci, cj, offset);
    };
    if (n <= kMaxAllPairsConstraints) {
        for (std::size_t i = 0; i < n; ++i) {
            // The splits only shape a result the caller discards once the budget is gone.
            if (meter != nullptr && i + 1 < n) {
                meter->charge(kStepsPerSegmentPair * (n - i - 1));
                if (csg_budget_exhausted()) break;
            }
            for (std::size_t j = i + 1; j < n; ++j) {
                if (apart(boxes[i], boxes[j])) continue;
                if (const std::optional<KernelPoint> x = crossing(i, j, false)) {
                    splits[i].push_back(*x);
                    splits[j].push_back(*x);
                }
            }
        }
    } else {
        // A face flush with a face of the other soup that earlier cuts left in thousands of
        // pieces carries clips by the thousand, most of them apart or on a few shared lines.
        // Only pairs whose boxes overlap are looked at (a sweep along u finds them) and charged,
        // clips on one line without exact tests. Each constraint takes its crossings in the
        // order of the partners' indices, as the all-pairs loop gives them.
        std::vector<std::uint32_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
        std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
            return boxes[x].u0 != boxes[y].u0 ? boxes[x].u0 < boxes[y].u0 : x < y;
        });
        std::vector<std::vector<std::pair<std::uint32_t, KernelPoint>>> met(n);
        for (std::size_t k = 0; k < n; ++k) {
            const Box2& bk = boxes[order[k]];
            std::uint64_t tested = 0;
            for (std::size_t l = k + 1; l < n && !(bk.u1 < boxes[order[l]].u0); ++l) {
                if (apart(bk, boxes[order[l]])) continue;
                ++tested;
                const auto [i, j] = std::minmax(order[k], order[l]);
                if (const std::optional<KernelPoint> x = crossing(i, j, true)) {
                    met[i].push_back({j, *x});
                    met[j].push_back({i, *x});
                }
            }
            if (meter != nullptr && meter->charge(1 + kStepsPerSegmentPair * tested)) break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::sort(met[i].begin(), met[i].end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            for (auto& [partner, x] : met[i]) splits[i].push_back(std::move(x));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= segments.size() && splits[i].empty()) {
            out.push_back({*all[i].start, *all[i].end});  // a clip nothing crosses stays as it is
            continue;
        }
        std::vector<KernelPoint> chain;
        chain.reserve(splits[i].size() + 2);
        chain.push_back(*all[i].start);
        chain.insert(chain.end(), splits[i].begin(), splits[i].end());
        chain.push_back(*all[i].end);
        sort_dedup_prepared(chain);
        for (std::size_t k = 0; k + 1 < chain.size(); ++k) out.push_back({chain[k], chain[k + 1]});
    }
    return out;
}

// Per triangle: coplanar when it has coplanar clips; its constraints as split_with_meter gives
// them. The contacts are consumed.
SoupConstraints constraints_of(std::span<const KernelTriangle> soup, std::vector<TriangleContacts>& contacts,
                               WorkMeter& meter) {
    SoupConstraints c;
    c.segments.resize(soup.size());
    c.points.resize(soup.size());
    c.coplanar.resize(soup.size());
    for (std::size_t k = 0; k < soup.size(); ++k) {
        TriangleContacts& t = contacts[k];
        c.coplanar[k] = t.inside_partner || !t.coplanar_clips.empty();
        if (!t.segments.empty() || !t.coplanar_clips.empty())
            c.segments[k] = split_with_meter(soup[k], t.segments, &t.coplanar_clips, &meter);
        c.points[k] = std::move(t.points);
        t = TriangleContacts{};
    }
    return c;
}

}  // namespace

std::vector<ConstraintSegment> split_segments_at_crossings(const KernelTriangle& triangle,
                                                           const std::vector<IntersectionSegment>& segments) {
    return split_with_meter(triangle, segments, nullptr, nullptr);
}

RetriangulatedSoup retriangulate_all(std::span<const KernelTriangle> soup,
                                     std::vector<std::vector<ConstraintSegment>>& constraints,
                                     std::vector<std::vector<KernelPoint>>& points, const std::vector<bool>& coplanar,
                                     PointInterner& interner, std::uint64_t& missing) {
    RetriangulatedSoup out;
    out.triangles.reserve(soup.size());
    const auto whole = [&](const KernelTriangle& t) {
        out.triangles.push_back({interner.intern(KernelPoint::Explicit(t[0])),
                                 interner.intern(KernelPoint::Explicit(t[1])),
                                 interner.intern(KernelPoint::Explicit(t[2]))});
    };
    for (std::size_t k = 0; k < soup.size(); ++k) {
        if (csg_budget_exhausted()) break;
        const bool tag = k < coplanar.size() && coplanar[k];
        const bool has_segments = k < constraints.size() && !constraints[k].empty();
        const bool has_points = k < points.size() && !points[k].empty();
        if (!has_segments && !has_points) {
            whole(soup[k]);
        } else {
            CutTriangle cut{soup[k], {}, {}};
            if (has_segments) cut.segments = std::move(constraints[k]);
            if (has_points) cut.points = std::move(points[k]);
            std::optional<TriangulationState> state = retriangulate_triangle(cut, interner);
            if (!state) {
                whole(soup[k]);
            } else {
                missing += state->missing_constraints;
                out.triangles.insert(out.triangles.end(), state->triangles.begin(), state->triangles.end());
            }
        }
        out.coplanar.resize(out.triangles.size(), tag);
        out.source.resize(out.triangles.size(), static_cast<std::uint32_t>(k));
    }
    return out;
}

namespace {

// The arrangement of a and b, where b is made of consecutive groups of the given sizes whose
// triangles are also cut against those of the other groups.
Arrangement arrangement_of(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b,
                           std::span<const std::size_t> groups, std::vector<std::uint32_t>* source_b = nullptr) {
    std::vector<TriangleContacts> ca(a.size()), cb(b.size());
    WorkMeter meter;
    gather_contacts(a, b, ca, cb, meter);
    if (groups.size() > 1 && !csg_budget_exhausted()) {
        std::vector<std::uint32_t> group_of;
        group_of.reserve(b.size());
        for (std::size_t g = 0; g < groups.size(); ++g)
            group_of.insert(group_of.end(), groups[g], static_cast<std::uint32_t>(g));
        gather_contacts(b, b, cb, cb, meter, &group_of);
    }
    SoupConstraints sa = constraints_of(a, ca, meter);
    SoupConstraints sb = constraints_of(b, cb, meter);
    ca = {};
    cb = {};

    Arrangement out;
    RetriangulatedSoup ra = retriangulate_all(a, sa.segments, sa.points, sa.coplanar, out.interner,
                                              out.missing_constraints);
    RetriangulatedSoup rb = retriangulate_all(b, sb.segments, sb.points, sb.coplanar, out.interner,
                                              out.missing_constraints);
    out.triangles_a = std::move(ra.triangles);
    out.coplanar_a = std::move(ra.coplanar);
    out.triangles_b = std::move(rb.triangles);
    if (source_b != nullptr) *source_b = std::move(rb.source);
    out.coplanar_b = std::move(rb.coplanar);
    out.coord_cache.assign(out.interner.size(), std::nullopt);
    return out;
}

}  // namespace

Arrangement build_arrangement(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b) {
    return arrangement_of(a, b, {});
}

GroupedArrangement build_arrangement_grouped(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b,
                                             std::span<const std::size_t> b_groups) {
    std::size_t total = 0;
    for (std::size_t n : b_groups) total += n;
    if (total != b.size()) b_groups = {};
    GroupedArrangement out;
    std::vector<std::uint32_t> source;
    out.arrangement = arrangement_of(a, b, b_groups, &source);
    // The group of each input triangle, then of each piece.
    std::vector<std::uint32_t> group_of(b.size(), 0);
    std::size_t start = 0;
    for (std::size_t g = 0; g < b_groups.size(); ++g) {
        std::fill_n(group_of.begin() + static_cast<std::ptrdiff_t>(start), b_groups[g], static_cast<std::uint32_t>(g));
        start += b_groups[g];
    }
    out.group_b.reserve(source.size());
    for (std::uint32_t k : source) out.group_b.push_back(group_of[k]);
    return out;
}

ArrangementMany build_arrangement_many(std::span<const TriangleSoup> soups) {
    std::vector<std::vector<TriangleContacts>> contacts;
    contacts.reserve(soups.size());
    for (const TriangleSoup& s : soups) contacts.emplace_back(s.size());
    WorkMeter meter;
    for (std::size_t l = 0; l < soups.size(); ++l) {
        if (csg_budget_exhausted()) break;
        for (std::size_t m = l + 1; m < soups.size(); ++m) {
            if (csg_budget_exhausted()) break;
            gather_contacts(soups[l], soups[m], contacts[l], contacts[m], meter);
        }
    }
    ArrangementMany out;
    out.triangles.reserve(soups.size());
    for (std::size_t k = 0; k < soups.size(); ++k) {
        SoupConstraints c = constraints_of(soups[k], contacts[k], meter);
        contacts[k] = {};
        std::uint64_t missing = 0;
        out.triangles.push_back(
            retriangulate_all(soups[k], c.segments, c.points, c.coplanar, out.interner, missing).triangles);
    }
    return out;
}

}  // namespace brisel::geometry::csg
