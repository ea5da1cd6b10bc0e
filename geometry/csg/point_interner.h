#pragma once
// The exact point table of one arrangement: every distinct exact point gets a dense u32 id, so
// re-triangulated pieces of both operands are id triples and two corners are the same vertex
// exactly when their ids are equal. Per id the interner keeps the point, its exact integer key
// (when one exists) and its interval form, which decide most comparisons without the exact
// cascade.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/kernel_point.h"
#include "geometry/key_hash.h"

namespace brisel::geometry::csg {

using kernel::ExactKey;
using kernel::IntervalPoint;
using kernel::KernelPoint;
using kernel::Sign;
using kernel::Vec3;

using PointId = std::uint32_t;
using IdEdge = std::array<PointId, 2>;
using IdTriangle = std::array<PointId, 3>;

// For sets and maps keyed by a triangle's ids (lookups only: nothing iterates them for output).
using IdTriangleHash = IntTupleHash;

class PointInterner {
public:
    // The id of the stored point exactly equal to p; p is stored first when there is none.
    PointId intern(const KernelPoint& p);

    // Order of the stored point s relative to a candidate (with its key and interval form).
    Sign compare_candidate(PointId s, const KernelPoint& p, const std::optional<ExactKey>& kp,
                           const IntervalPoint& ip) const;

    // Exact lexicographic order (x, y, z) of two stored points: Less when a comes first. A strict
    // weak order also for implicit points without a single position: those sort after every
    // located point and among themselves by their defining data.
    Sign compare(PointId a, PointId b) const;
    // Orientation of (a, b, c) in the projection that drops `axis`.
    Sign orient2d(PointId a, PointId b, PointId c, std::uint8_t axis) const;

    std::size_t size() const { return points_.size(); }
    const KernelPoint& point(PointId id) const { return points_.at(id); }
    const std::optional<ExactKey>& key(PointId id) const { return keys_.at(id); }
    // Whether the point's key is narrow: then orient2d and compare answer it exactly and count
    // nothing, whichever order the points are given in.
    bool narrow(PointId id) const { return narrow_.at(id) != 0; }
    const kernel::SmallKey& small_key(PointId id) const { return small_.at(id); }
    const IntervalPoint& interval(PointId id) const { return intervals_.at(id); }
    // approx_coords of the point, computed once when it was stored.
    const std::optional<Vec3>& approx(PointId id) const { return approx_.at(id); }
    // Every id once, ascending by point order.
    const std::vector<PointId>& sorted() const { return sorted_; }

private:
    // cmp_exact_keys of a stored wide key with itself, asked once per point.
    kernel::MaybeSign self_comparison(PointId s);

    std::vector<KernelPoint> points_;
    std::vector<PointId> sorted_;
    std::vector<std::optional<ExactKey>> keys_;
    // small_key of each key: most comparisons and orientations end here, in 128-bit integers.
    std::vector<kernel::SmallKey> small_;
    // Whether the key is narrow (kernel::kNarrowKeyBits): the key rungs then always decide, so
    // any exact method may answer in their place.
    std::vector<std::uint8_t> narrow_;
    std::vector<IntervalPoint> intervals_;
    std::vector<std::optional<Vec3>> approx_;
    // Corners shared by several triangles, and segment ends given the same way twice, come back:
    // a point met again by the same definition takes its stored key instead of building it once
    // more. Keyed by a hash of the definition; a clash with another definition keeps the first.
    std::unordered_map<std::uint64_t, PointId> by_definition_;
    // Stored points whose key is absent or not narrow: while there are none, a narrow candidate's
    // search decides on keys alone, so a repeat may skip it.
    std::size_t wide_points_ = 0;
    std::vector<std::int8_t> self_cmp_;
};

// Orders kernel points by the counted ladder: interval filter, one escalation, fixed-point
// stages, rationals (kernel::cmp_xyz). The sort is stable.
void sort_points_exact(std::vector<KernelPoint>& points);
// Drops every point exactly equal to the one kept before it (same ladder); order is kept.
void dedup_points_exact(std::vector<KernelPoint>& points);
// The same, as a copy: sort first to keep each exact point once.
std::vector<KernelPoint> dedup_equal_points(std::vector<KernelPoint> points);

// Interns both ends of each segment; drops a segment whose ends are one point and stores the
// others smaller point first, in input order.
std::vector<IdEdge> collect_interned_points(const std::vector<kernel::Segment>& segments, PointInterner& interner);
// The ids (ascending input) strictly inside the edge a-b: collinear in the projection and
// strictly between a and b in point order.
std::vector<PointId> collect_points_on_edge(const std::vector<PointId>& ascending_ids, PointId a, PointId b,
                                            std::uint8_t axis, const PointInterner& interner);
// Keeps the ids whose approximate position lies within tolerance of the plane (o, unit n), and
// those without an approximation.
void retain_points_on_plane(std::vector<PointId>& ids, const PointInterner& interner, const Vec3& o, const Vec3& n,
                            double tolerance);
bool segment_on_plane(const PointInterner& interner, const Vec3& o, const Vec3& n, double tolerance, IdEdge segment);
// False only when both ends have approximations that coincide in the projection.
bool segment_distinct_in_projection(const PointInterner& interner, std::uint8_t axis, IdEdge segment);

}  // namespace brisel::geometry::csg
