#pragma once
// The arrangement of two or more triangle soups: every triangle that touches a triangle of another
// soup is replaced by pieces whose edges follow all contact lines, over one shared exact point
// table. Afterwards no triangle of one soup crosses the interior of a triangle of another, so each
// piece lies wholly inside, outside or on the boundary of every other soup.
//
// Both builders stop early once the thread's work budget is exhausted; the callers test the budget
// afterwards and discard what was made.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/csg/point_interner.h"
#include "geometry/csg/retriangulate.h"
#include "geometry/csg/soup.h"

namespace brisel::geometry::csg {

// Must become a union of edges of the retriangulated triangle: (start, end).
using ConstraintSegment = kernel::Segment;

// A contact segment with a triangle of another soup, as the triangle-triangle test gave it.
struct IntersectionSegment {
    KernelPoint start, end;
    KernelTriangle other;  // its plane contains the segment
    // interval_form of start and end when the contact test made them.
    std::optional<kernel::IntervalPoint> start_interval, end_interval;
};

// What one input triangle met, gathered over all its pairs.
struct TriangleContacts {
    std::vector<IntersectionSegment> segments;
    std::vector<ConstraintSegment> coplanar_clips;  // a coplanar partner's edges clipped to it
    std::vector<KernelPoint> points;
    bool inside_partner = false;  // wholly inside a coplanar partner (so no clips)
};

// One retriangulation call: the constraint segments, the constraint points and the triangle.
using CutTriangle = RetriangulationInput;

struct RetriangulatedSoup {
    std::vector<IdTriangle> triangles;
    std::vector<bool> coplanar;         // one per entry of `triangles`
    std::vector<std::uint32_t> source;  // per entry of `triangles`: the index of its input triangle
};

struct Arrangement {
    PointInterner interner;
    // Pieces in the order of their input triangles, each input triangle's pieces together, each
    // with its input triangle's orientation.
    std::vector<IdTriangle> triangles_a;
    std::vector<IdTriangle> triangles_b;
    // Per piece: its input triangle had a coplanar contact.
    std::vector<bool> coplanar_a;
    std::vector<bool> coplanar_b;
    // Constraint pieces the retriangulation could not make edges, over both soups.
    std::uint64_t missing_constraints = 0;
    // f64 coordinates per point id, filled on first use by the classification.
    mutable std::vector<std::optional<Vec3>> coord_cache;
    // The size of the kept list a difference's classification found closed (every edge met once
    // each way), set by it: the split at seam corners then has nothing to do on that list.
    mutable std::size_t closed_kept = ~std::size_t{0};
};

struct ArrangementMany {
    PointInterner interner;
    std::vector<std::vector<IdTriangle>> triangles;  // one list per input soup, in input order
};

// The soups are not copied: the classification reads them again, so they must outlive the result.
Arrangement build_arrangement(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b);
ArrangementMany build_arrangement_many(std::span<const TriangleSoup> soups);
// As build_arrangement, for a b made of several solids (consecutive groups of the given sizes,
// summing to b's size): their triangles are cut against each other's too, so that where two of
// them overlap every piece lies wholly inside or outside the other. Sizes that do not sum to
// b's size are ignored (no group is cut against another).
struct GroupedArrangement {
    Arrangement arrangement;
    std::vector<std::uint32_t> group_b;  // per entry of triangles_b: its group
};
GroupedArrangement build_arrangement_grouped(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b,
                                             std::span<const std::size_t> b_groups);

// Retriangulates one soup's triangles in order over `interner`, adding each triangle's missing
// constraint count to `missing`. Stops at the first triangle met with the budget exhausted.
RetriangulatedSoup retriangulate_all(std::span<const KernelTriangle> soup,
                                     std::vector<std::vector<ConstraintSegment>>& constraints,
                                     std::vector<std::vector<KernelPoint>>& points, const std::vector<bool>& coplanar,
                                     PointInterner& interner, std::uint64_t& missing);

// The triangle's intersection segments, split where two of them cross in their interiors; empty
// when the triangle has no usable projection.
std::vector<ConstraintSegment> split_segments_at_crossings(const KernelTriangle& triangle,
                                                           const std::vector<IntersectionSegment>& segments);

}  // namespace brisel::geometry::csg
