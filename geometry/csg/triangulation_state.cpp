/*
 * Keeps a triangulation as triples of point ids and refines it by inserting one point at a time.
 * insert_point collects the triangles that the point lies in or on, gets the outline of that
 * cavity from cavity_boundary_edges and joins each outline edge to the point. Coordinates stay in
 * the interner: its orientation signs make the decisions, and approximate positions only skip
 * triangles far away. The state carries the projection axis, the meter that sign tests charge, and
 * a revision that tells vertices() when its cached id list is stale.
 */
#include "geometry/csg/triangulation_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/csg/budget.h"
#include "geometry/csg/fminmax.h"

namespace brisel::geometry::csg {
namespace {

// A point without an approximation stays without one, so callers must fall back on the exact
// tests.
std::optional<Approx2> project(const std::optional<Vec3>& p, std::uint8_t axis) {
    if (!p) return std::nullopt;
    return Approx2{(*p)[kernel::proj_u(axis)], (*p)[kernel::proj_v(axis)]};
}

// Whether the approximate point lies outside the triangle's approximate box widened by the slack
// that approximation errors can never reach.
bool outside_box(const Approx2& p, const Approx2& a, const Approx2& b, const Approx2& c) {
    // The slack grows with the coordinate: at 1000 it is 1e-6 + 1e-6 = 2e-6, near zero just 1e-6.
    const double su = std::fabs(p[0]) * 1e-9 + 1e-6, sv = std::fabs(p[1]) * 1e-9 + 1e-6;
    const double umin = fmin_inline(a[0], fmin_inline(b[0], c[0])), umax = fmax_inline(a[0], fmax_inline(b[0], c[0]));
    const double vmin = fmin_inline(a[1], fmin_inline(b[1], c[1])), vmax = fmax_inline(a[1], fmax_inline(b[1], c[1]));
    // A NaN in p makes all four comparisons false, so the triangle is kept for the exact tests.
    return p[0] > umax + su || p[0] < umin - su || p[1] < vmin - sv || p[1] > vmax + sv;
}

}  // namespace

// Adds n steps and turns each full kStepsPerEscalation into one escalation, carrying the remainder
// over: two and a half times that amount counts two and keeps the half. The budget is looked at
// only when such a boundary is crossed; otherwise the result is false.
bool WorkMeter::charge(std::uint64_t n) {
    steps += n;
    if (steps < kStepsPerEscalation) return false;
    const std::uint64_t escalations = steps / kStepsPerEscalation;
    steps %= kStepsPerEscalation;
    for (std::uint64_t i = 0; i < escalations; ++i) count_escalation();
    return csg_budget_exhausted();
}

// Orientation tests go through here so that they are metered and use the state's axis; asking the
// interner directly would leave the step out.
Sign TriangulationState::orient(const PointInterner& interner, PointId a, PointId b, PointId c) {
    work.charge();
    return interner.orient2d(a, b, c, axis);
}

void TriangulationState::replace_triangles(std::vector<IdTriangle> next) {
    triangles = std::move(next);
    // vertices() compares this number, so a change to triangles that bypasses this method would
    // leave its list stale.
    ++revision_;
}

// The reference is to the cached list, whose contents are replaced by the first call after a
// change of the triangles.
const std::vector<PointId>& TriangulationState::vertices() {
    if (vertices_revision_ != revision_) {
        vertices_ = ordered_id_set(collect_triangle_ids(triangles));
        vertices_revision_ = revision_;
    }
    return vertices_;
}

Sign TriangulationState::cmp(const PointInterner& interner, PointId a, PointId b) {
    work.charge();
    return interner.compare(a, b);
}

std::optional<kernel::ProjectionChoice> dominant_axis(const KernelTriangle& corners) {
    return kernel::dominant_axis(corners);
}

std::optional<Approx2> approx_2d(const TriangulationState& state, const PointInterner& interner, PointId id) {
    return project(interner.approx(id), state.axis);
}

// Returns the directed edges of the cavity's outline as seen from v. An edge shared by two cavity
// triangles occurs in both directions and cancels. An edge in line with v is dropped too, since
// joining it to v would give a flat triangle.
std::vector<IdEdge> cavity_boundary_edges(TriangulationState& state, const PointInterner& interner,
                                          const std::vector<IdTriangle>& cavity, PointId v) {
    std::vector<IdEdge> edges;
    edges.reserve(cavity.size() * 3);
    for (const IdTriangle& t : cavity)
        for (int i = 0; i < 3; ++i) edges.push_back({t[i], t[(i + 1) % 3]});
    // The binary search for the reversed edge needs this order.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<IdEdge> out;
    for (const IdEdge& e : edges) {
        if (std::binary_search(edges.begin(), edges.end(), IdEdge{e[1], e[0]})) continue;
        if (state.orient(interner, e[0], e[1], v) == Sign::Zero) continue;
        out.push_back(e);
    }
    return out;
}

// Adds v as a vertex and returns true, or returns false with the triangles unchanged when v is
// already a corner, coincides with one or lies in no triangle. Inside one triangle v gives three
// new ones. On the edge shared by two it gives four, and on an outer edge two.
bool insert_point(TriangulationState& state, const PointInterner& interner, PointId v) {
    std::optional<Approx2> p;
    // For up to 32 triangles p stays empty and each one goes straight to the exact tests.
    if (state.triangles.size() > 32) p = approx_2d(state, interner, v);
    // The sign orient gives when v lies strictly outside an edge.
    const Sign anti = state.anti();
    const bool v_narrow = interner.narrow(v);
    std::vector<std::size_t> noted;
    for (std::size_t i = 0; i < state.triangles.size(); ++i) {
        const IdTriangle t = state.triangles[i];
        if (p) {
            state.work.charge();
            const auto a = approx_2d(state, interner, t[0]);
            const auto b = approx_2d(state, interner, t[1]);
            const auto c = approx_2d(state, interner, t[2]);
            if (a && b && c && outside_box(*p, *a, *b, *c)) continue;
        }
        if (has_vertex(t, v)) return false;
        // With all four points narrow the interner counts nothing: once v lies behind an edge
        // the other tests are left out, and only their steps are charged.
        const bool uncounted = v_narrow && interner.narrow(t[0]) && interner.narrow(t[1]) && interner.narrow(t[2]);
        const Sign o0 = state.orient(interner, t[0], t[1], v);
        if (o0 == anti && uncounted) {
            state.work.charge(2);
            continue;
        }
        const Sign o1 = state.orient(interner, t[1], t[2], v);
        if (o1 == anti && uncounted) {
            state.work.charge();
            continue;
        }
        const Sign o2 = state.orient(interner, t[2], t[0], v);
        if (o0 == anti || o1 == anti || o2 == anti) continue;
        const int zeros = (o0 == Sign::Zero) + (o1 == Sign::Zero) + (o2 == Sign::Zero);
        // Within the closed triangle, lying on two edges at once means v sits on their common
        // corner under another id.
        if (zeros > 1) return false;
        noted.push_back(i);
    }
    if (noted.empty()) return false;
    std::vector<IdTriangle> cavity;
    cavity.reserve(noted.size());
    for (std::size_t i : noted) cavity.push_back(state.triangles[i]);
    const std::vector<IdEdge> boundary = cavity_boundary_edges(state, interner, cavity, v);
    std::vector<IdTriangle> next = collect_kept_triangles(state.triangles, noted);
    // The edge keeps the direction it had in its old triangle, so the new triangle keeps that
    // winding.
    for (const IdEdge& e : boundary) next.push_back({e[0], e[1], v});
    state.replace_triangles(std::move(next));
    return true;
}

std::vector<PointId> ordered_id_set(std::vector<PointId> ids) {
    // Triangle corners name each vertex about six times: repeats dropped through an
    // open-addressed table first leave a sixth as many to sort.
    if (ids.size() >= 48) {
        thread_local std::vector<std::uint64_t> table;  // id + 1, 0 when empty
        std::size_t size = 64;
        while (size < 2 * ids.size()) size *= 2;
        // Clears what the previous call on this thread left; the size is a power of two for the
        // mask and at least twice the id count, so probing always meets an empty slot. 48 ids give
        // 128 slots.
        table.assign(size, 0);
        const std::size_t mask = size - 1;
        std::size_t kept = 0;
        for (const PointId id : ids) {
            // The shift by one lets id 0 be told from an empty slot.
            const std::uint64_t entry = std::uint64_t{id} + 1;
            std::size_t slot = (static_cast<std::size_t>(id) * 0x9E3779B97F4A7C15ull >> 20) & mask;
            while (table[slot] != 0 && table[slot] != entry) slot = (slot + 1) & mask;
            if (table[slot] == entry) continue;
            table[slot] = entry;
            // Compacts in place: kept never passes the position being read.
            ids[kept++] = id;
        }
        ids.resize(kept);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<PointId> collect_triangle_ids(const std::vector<IdTriangle>& triangles) {
    std::vector<PointId> ids;
    ids.reserve(triangles.size() * 3);
    for (const IdTriangle& t : triangles) ids.insert(ids.end(), t.begin(), t.end());
    return ids;
}

// Walks both lists once, so removed must be ascending. Removing {1, 3} from five triangles keeps
// 0, 2 and 4 in their order.
std::vector<IdTriangle> collect_kept_triangles(const std::vector<IdTriangle>& triangles,
                                               const std::vector<std::size_t>& removed) {
    std::vector<IdTriangle> out;
    out.reserve(triangles.size());
    std::size_t r = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        while (r < removed.size() && removed[r] < i) ++r;
        if (r < removed.size() && removed[r] == i) continue;
        out.push_back(triangles[i]);
    }
    return out;
}

// Keeps the order and the repeats of ids; only the set has to be sorted.
std::vector<PointId> collect_ids_not_in_set(const std::vector<PointId>& ids,
                                            const std::vector<PointId>& ascending_set) {
    std::vector<PointId> out;
    for (PointId id : ids)
        if (!std::binary_search(ascending_set.begin(), ascending_set.end(), id)) out.push_back(id);
    return out;
}

// Reads positions from up to but not including to, counted from shift and wrapping round. A ring
// of 4 with shift 3 and range 0 to 3 gives entries 3, 0 and 1.
std::vector<PointId> collect_rotated_ids(const std::vector<PointId>& ring, std::size_t shift, std::size_t from,
                                         std::size_t to) {
    std::vector<PointId> out;
    // Without this the modulo below would divide by zero.
    if (ring.empty()) return out;
    out.reserve(to > from ? to - from : 0);
    for (std::size_t k = from; k < to; ++k) out.push_back(ring[(k + shift) % ring.size()]);
    return out;
}

std::vector<std::optional<Approx2>> collect_projected_points(const std::vector<PointId>& ids,
                                                             const PointInterner& interner, std::uint8_t axis) {
    std::vector<std::optional<Approx2>> out;
    out.reserve(ids.size());
    // Missing approximations keep their place as empty entries, so out[i] belongs to ids[i].
    for (PointId id : ids) out.push_back(project(interner.approx(id), axis));
    return out;
}

}  // namespace brisel::geometry::csg
