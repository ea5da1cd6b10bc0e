/*
 * Turns one cut triangle and its constraints into a triangulation whose corners are interned ids.
 * Constraints are interned, ordered by exact position and filtered against the triangle's plane.
 * Their vertices are then inserted into the single starting triangle, and segments are recovered
 * in rounds until a round changes nothing or the limit is reached. A segment is handled as a chain
 * of pieces between neighbouring vertices on it, and a piece is present when one triangle holds
 * both its ends. TriangulationState carries the triangles, axis, sign, work meter and recovery
 * flag through these steps, so axis and sign are set before the first insertion.
 */
#include "geometry/csg/retriangulate.h"

#include <algorithm>
#include <cmath>

#include "geometry/csg/budget.h"
#include "geometry/csg/interned_predicates.h"
#include "geometry/csg/retriangulation_recovery.h"

namespace brisel::geometry::csg {
namespace {

using kernel::kGreater;
using kernel::kLess;

// Recovering one segment can remove an edge of another, so the segments are gone through again. If
// the fourth round still changes triangles, recovery_needed is set and the final pass takes over.
constexpr int kRecoveryRounds = 4;

bool less_in_point_order(const PointInterner& interner, PointId x, PointId y) {
    return interner.compare(x, y) == kLess;
}

bool piece_present(const std::vector<IdTriangle>& triangles, PointId p, PointId q) {
    return std::any_of(triangles.begin(), triangles.end(),
                       [&](const IdTriangle& t) { return has_vertex(t, p) && has_vertex(t, q); });
}

// edge_interior_points over the triangles' ascending vertex ids.
std::vector<PointId> interior_points_among(const std::vector<PointId>& vertices, const PointInterner& interner,
                                           PointId a, PointId b, std::uint8_t axis, WorkMeter* meter) {
    // The scan looks at each vertex, so the whole count is charged once, before it starts.
    if (meter != nullptr) meter->charge(vertices.size());
    std::vector<PointId> inside = collect_points_on_edge(vertices, a, b, axis, interner);
    // Id order says nothing about position, so the points are sorted exactly. That order starts at
    // the smaller end; when a is the larger end the list is turned round, which makes consecutive
    // entries neighbours on the way from a to b.
    std::sort(inside.begin(), inside.end(), [&](PointId x, PointId y) { return less_in_point_order(interner, x, y); });
    if (interner.compare(a, b) == kGreater) std::reverse(inside.begin(), inside.end());
    return inside;
}

std::vector<PointId> chain_among(const std::vector<PointId>& vertices, const PointInterner& interner, std::uint8_t axis,
                                 PointId a, PointId b, WorkMeter* meter) {
    std::vector<PointId> chain = {a};
    const std::vector<PointId> inside = interior_points_among(vertices, interner, a, b, axis, meter);
    chain.insert(chain.end(), inside.begin(), inside.end());
    chain.push_back(b);
    return chain;
}

// constraint_chain of the state's triangles, charged to its meter.
std::vector<PointId> state_chain(TriangulationState& state, const PointInterner& interner, PointId a, PointId b) {
    return chain_among(state.vertices(), interner, state.axis, a, b, &state.work);
}

bool any_piece_missing(TriangulationState& state, const PointInterner& interner, const ConstraintSet& set) {
    for (const IdEdge& s : set.segments) {
        const std::vector<PointId> chain = state_chain(state, interner, s[0], s[1]);
        for (std::size_t k = 0; k + 1 < chain.size(); ++k)
            if (!piece_present(state.triangles, chain[k], chain[k + 1])) return true;
    }
    return false;
}

}  // namespace

// Equal points share one id, so once the lists are sorted by position, duplicates are adjacent
// equal ids and std::unique removes them. A segment given in both directions also collapses,
// because collect_interned_points stores the smaller end first. Sorting by position rather than id
// keeps the constraint order independent of the input order.
ConstraintSet build_constraint_set(const RetriangulationInput& input, PointInterner& interner) {
    ConstraintSet set;
    set.a = interner.intern(KernelPoint::Explicit(input.corners[0]));
    set.b = interner.intern(KernelPoint::Explicit(input.corners[1]));
    set.c = interner.intern(KernelPoint::Explicit(input.corners[2]));
    set.segments = collect_interned_points(input.segments, interner);
    std::sort(set.segments.begin(), set.segments.end(), [&](const IdEdge& x, const IdEdge& y) {
        // Ids settle equality first, so an exact comparison is made only for different points;
        // second ends matter only when the first ends are the same point.
        if (x[0] != y[0]) return less_in_point_order(interner, x[0], y[0]);
        return x[1] != y[1] && less_in_point_order(interner, x[1], y[1]);
    });
    set.segments.erase(std::unique(set.segments.begin(), set.segments.end()), set.segments.end());
    set.points.reserve(input.points.size());
    for (const KernelPoint& p : input.points) set.points.push_back(interner.intern(p));
    std::sort(set.points.begin(), set.points.end(),
              [&](PointId x, PointId y) { return less_in_point_order(interner, x, y); });
    set.points.erase(std::unique(set.points.begin(), set.points.end()), set.points.end());
    return set;
}

void filter_constraints(ConstraintSet& set, const KernelTriangle& corners, const PointInterner& interner,
                        std::uint8_t axis) {
    // This test needs no normal, so it applies even when the plane tests below are skipped.
    std::erase_if(set.segments, [&](const IdEdge& s) { return !segment_distinct_in_projection(interner, axis, s); });
    const Vec3& a = corners[0];
    const Vec3 e1 = {corners[1][0] - a[0], corners[1][1] - a[1], corners[1][2] - a[2]};
    const Vec3 e2 = {corners[2][0] - a[0], corners[2][1] - a[1], corners[2][2] - a[2]};
    const Vec3 n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double nn = (n[0] * n[0] + n[1] * n[1]) + n[2] * n[2];
    // A normal that computes to zero cannot be scaled to unit length, so the plane tests are left
    // out and the remaining constraints stay.
    if (nn == 0.0) return;
    const double len = std::sqrt(nn);
    const Vec3 unit = {n[0] / len, n[1] / len, n[2] / len};
    double m = 0.0;
    for (const Vec3& v : corners)
        for (double c : v) m = std::fmax(m, std::fabs(c));
    // The fixed floor rules up to coordinates of about 4194: for m = 1000 the scaled part is about
    // 0.00024, so 0.001 is used, while m = 8192 gives 2^-9, about 0.00195.
    const double tolerance = std::fmax(m * 0x1p-22, 0.001);
    std::erase_if(set.segments, [&](const IdEdge& s) { return !segment_on_plane(interner, a, unit, tolerance, s); });
    retain_points_on_plane(set.points, interner, a, unit, tolerance);
}

std::vector<PointId> edge_interior_points(const std::vector<IdTriangle>& triangles, const PointInterner& interner,
                                          PointId a, PointId b, std::uint8_t axis, WorkMeter* meter) {
    // The ids are gathered from the triangles at each call, whereas state_chain takes them from
    // the state.
    return interior_points_among(ordered_id_set(collect_triangle_ids(triangles)), interner, a, b, axis, meter);
}

std::vector<PointId> constraint_chain(const std::vector<IdTriangle>& triangles, const PointInterner& interner,
                                      std::uint8_t axis, PointId a, PointId b, WorkMeter* meter) {
    return chain_among(ordered_id_set(collect_triangle_ids(triangles)), interner, axis, a, b, meter);
}

void final_constraint_pass(TriangulationState& state, const PointInterner& interner, const ConstraintSet& set) {
    for (const IdEdge& s : set.segments) {
        const std::vector<PointId> chain = state_chain(state, interner, s[0], s[1]);
        for (std::size_t k = 0; k + 1 < chain.size(); ++k)
            if (!piece_present(state.triangles, chain[k], chain[k + 1]))
                recover_constraint_by_walk(state, interner, chain[k], chain[k + 1]);
    }
    // Counting waits until all walks are done, because a later walk may remove a piece that an
    // earlier one put in. Pieces are counted, not segments: a chain a, x, b with both pieces
    // absent adds two.
    for (const IdEdge& s : set.segments) {
        const std::vector<PointId> chain = state_chain(state, interner, s[0], s[1]);
        for (std::size_t k = 0; k + 1 < chain.size(); ++k)
            if (!piece_present(state.triangles, chain[k], chain[k + 1])) ++state.missing_constraints;
    }
}

std::optional<TriangulationState> retriangulate_triangle(const RetriangulationInput& input, PointInterner& interner) {
    // Tested before anything is interned, so a triangle without a usable projection leaves the
    // interner unchanged.
    const auto projection = dominant_axis(input.corners);
    if (!projection) return std::nullopt;
    ConstraintSet set = build_constraint_set(input, interner);
    filter_constraints(set, input.corners, interner, projection->axis);

    TriangulationState state;
    state.replace_triangles({{set.a, set.b, set.c}});
    state.axis = projection->axis;
    state.sign = projection->orientation;

    std::vector<PointId> vertices = set.points;
    for (const IdEdge& s : set.segments) vertices.insert(vertices.end(), s.begin(), s.end());
    vertices = ordered_id_set(std::move(vertices));
    // The corners are already vertices of the starting triangle and must not be inserted again.
    std::erase_if(vertices, [&](PointId v) { return v == set.a || v == set.b || v == set.c; });
    // Insertion order affects the resulting triangles, so it follows point order instead of the
    // order in which ids were handed out.
    std::sort(vertices.begin(), vertices.end(),
              [&](PointId x, PointId y) { return state.cmp(interner, x, y) == kLess; });
    for (PointId v : vertices) {
        if (csg_budget_exhausted()) break;
        insert_point(state, interner, v);
    }

    for (int round = 1;; ++round) {
        // Once the budget is spent, the triangulation is returned as it stands, without the final
        // pass.
        if (csg_budget_exhausted()) return state;
        // A full copy, because the stop test asks whether the whole round left the list as it was,
        // not whether single recoveries succeeded.
        const std::vector<IdTriangle> before = state.triangles;
        for (const IdEdge& s : set.segments) {
            if (csg_budget_exhausted()) break;
            recover_constraint(state, interner, s[0], s[1]);
        }
        if (state.triangles == before) break;
        if (round == kRecoveryRounds) {
            state.recovery_needed = true;
            break;
        }
    }
    // Covers a budget that ran out inside the last round: the segment loop is then cut short, and
    // the unchanged triangles may look like a finished recovery.
    if (csg_budget_exhausted()) return state;
    // Two constraints that cross without a common vertex flip each other's edges back and forth:
    // a round can then end with the triangles it started with while a piece is missing and the
    // flag was restored. Such a piece is still walked and counted.
    if (!state.recovery_needed && any_piece_missing(state, interner, set)) state.recovery_needed = true;
    if (state.recovery_needed) final_constraint_pass(state, interner, set);
    return state;
}

}  // namespace brisel::geometry::csg
