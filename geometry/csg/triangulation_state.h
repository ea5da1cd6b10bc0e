#pragma once
// The working triangulation of one cut triangle in one projection plane, shared by the
// retriangulation and its edge recovery, and the insertion of one point into it. Every decision
// is an exact query on interned points; approximate coordinates only let a step skip triangles
// that cannot contain a point.

#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/csg/point_interner.h"
#include "geometry/csg/soup.h"

namespace brisel::geometry::csg {

using Approx2 = std::array<double, 2>;

// Exact tests on explicit points and approximate box tests cost no escalation, yet a cut
// triangle with thousands of constraints runs millions of them. Every kStepsPerEscalation such
// steps of one triangle count as one escalation, so the boolean's budget bounds the whole
// retriangulation; a triangle that needs fewer stays free, which keeps the uncounted rest linear
// in the number of cut triangles.
struct WorkMeter {
    static constexpr std::uint64_t kStepsPerEscalation = 1024;
    std::uint64_t steps = 0;
    // Adds n steps; true when this counted an escalation and the budget is now exhausted.
    bool charge(std::uint64_t n = 1);
};

struct TriangulationState {
    // Every triangle has the orientation `sign` in the projection that drops `axis`. Changes go
    // through replace_triangles once the state is in use, so that vertices() stays true.
    std::vector<IdTriangle> triangles;
    std::uint64_t missing_constraints = 0;
    bool recovery_needed = false;
    std::uint8_t axis = 2;
    Sign sign = Sign::Positive;
    WorkMeter work;

    Sign anti() const { return kernel::opposite(sign); }
    void replace_triangles(std::vector<IdTriangle> next);
    // The triangles' distinct vertex ids, ascending; rebuilt only after the triangles changed.
    // The reference holds until the next change.
    const std::vector<PointId>& vertices();
    // Exact queries of the interner, charged to the work meter.
    Sign orient(const PointInterner& interner, PointId a, PointId b, PointId c);
    Sign cmp(const PointInterner& interner, PointId a, PointId b);

private:
    std::uint64_t revision_ = 0;
    std::uint64_t vertices_revision_ = UINT64_MAX;
    std::vector<PointId> vertices_;
};

// The projection in which the corners have a non-Zero orientation, trying axes by decreasing
// normal component (ties to the lower axis); none for corners collinear in every projection.
std::optional<kernel::ProjectionChoice> dominant_axis(const KernelTriangle& corners);

// Approximate projected coordinates of a point: two of the coordinates the interner stored.
std::optional<Approx2> approx_2d(const TriangulationState& state, const PointInterner& interner, PointId id);

// Splits the triangles that contain v (inside: three; on a shared edge: four; on an outer edge:
// two). A point outside every triangle, already a vertex, or on two edges of one triangle
// changes nothing. Returns whether the point was inserted.
bool insert_point(TriangulationState& state, const PointInterner& interner, PointId v);

// The directed edges (p, q) of the given triangles whose reverse is not among them and that are
// not collinear with v, ascending by (p, q).
std::vector<IdEdge> cavity_boundary_edges(TriangulationState& state, const PointInterner& interner,
                                          const std::vector<IdTriangle>& cavity, PointId v);

// Small list steps of the retriangulation.
std::vector<PointId> ordered_id_set(std::vector<PointId> ids);  // distinct, ascending
std::vector<PointId> collect_triangle_ids(const std::vector<IdTriangle>& triangles);
// The triangles whose position is not in `removed` (ascending positions).
std::vector<IdTriangle> collect_kept_triangles(const std::vector<IdTriangle>& triangles,
                                               const std::vector<std::size_t>& removed);
// The ids absent from the ascending set, in input order.
std::vector<PointId> collect_ids_not_in_set(const std::vector<PointId>& ids, const std::vector<PointId>& ascending_set);
// ring[(k + shift) mod n] for k in [from, to).
std::vector<PointId> collect_rotated_ids(const std::vector<PointId>& ring, std::size_t shift, std::size_t from,
                                         std::size_t to);
// Approximate coordinates of each id in the projection; absent where none exist.
std::vector<std::optional<Approx2>> collect_projected_points(const std::vector<PointId>& ids,
                                                             const PointInterner& interner, std::uint8_t axis);

// Whether v is one of the triangle's corners.
inline bool has_vertex(const IdTriangle& t, PointId v) { return t[0] == v || t[1] == v || t[2] == v; }

}  // namespace brisel::geometry::csg
