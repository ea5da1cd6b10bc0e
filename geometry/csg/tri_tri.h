#pragma once
// How two kernel triangles meet, in exact form: every end of a contact is a vertex of one
// triangle or the point where an edge of one crosses the plane of the other, never rounded.
// Every sign is decided exactly; f64 only declares nearly coplanar pairs coplanar and orders the
// ends along the line common to both planes.

#include <cstdint>
#include <optional>

#include "geometry/csg/soup.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/kernel_point.h"

namespace brisel::geometry::csg {

struct TriTriResult {
    enum class Kind : std::uint8_t { Segment, Point, Coplanar, Disjoint };
    Kind kind = Kind::Disjoint;
    // Segment: start lies strictly before end along the pair's direction. Point: start.
    kernel::KernelPoint start, end;
    // interval_form of start and end, where the contact test made them (its segments): the
    // constraint splitting takes them instead of making them again.
    std::optional<kernel::IntervalPoint> start_interval, end_interval;

    static TriTriResult segment(const kernel::KernelPoint& s, const kernel::KernelPoint& e) {
        return {Kind::Segment, s, e, std::nullopt, std::nullopt};
    }
    static TriTriResult point(const kernel::KernelPoint& p) { return {Kind::Point, p, {}, std::nullopt, std::nullopt}; }
    static TriTriResult coplanar() { return {Kind::Coplanar, {}, {}, std::nullopt, std::nullopt}; }
    static TriTriResult disjoint() { return {Kind::Disjoint, {}, {}, std::nullopt, std::nullopt}; }
};

// How t meets the plane through o's corners (its cut there, not yet ordered).
TriTriResult triangle_plane_cut(const KernelTriangle& t, const KernelTriangle& o);

// The contact of a and b. Order matters: a segment runs along na x nb, and when ends of the two
// cuts coincide b's copy is kept.
// A triangle whose corners are collinear is coplanar with one it lies in the plane of and has
// no contact with any other.
TriTriResult tritri_intersect(const KernelTriangle& a, const KernelTriangle& b);

// The integer direction (largest component +-2^20) along which the ends of a crossing pair are
// ordered: na x nb rounded from f64 when that is provably not perpendicular to the exact common
// line, otherwise rounded from the exact cross product of the exact normals. Zero only when the
// exact normals are parallel.
Vec3 tritri_direction(const KernelTriangle& a, const KernelTriangle& b);

}  // namespace brisel::geometry::csg
