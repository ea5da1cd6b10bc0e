/*
 * Samples composite curve segments and indexed poly curves for both 2D and 3D, with the point type
 * as template parameter. The traits supply what differs: the sampler for a nested curve, the
 * coordinate reader, the repeat test and the arc. A segment resolves its parent, samples it
 * through the traits and may reverse the result; since that sampler can meet another composite
 * curve, the caller's depth is passed along to bound the recursion. An indexed curve first loads
 * its whole coordinate table, then walks its segments by zero-based index into it.
 */
#include "geometry/curves/curve_sampling.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "geometry/curves/arc_sampling.h"
#include "geometry/curves/curve_sampling_2d.h"
#include "geometry/curves/curve_sampling_3d.h"
#include "geometry/readers/entity_read.h"

namespace brisel::geometry {
namespace {

using namespace read;

template <class P>
struct PointTraits;

template <>
struct PointTraits<Point2> {
    static GeometryResult<Ring2> sample(const ProfileProcessor& processor, const DecodedEntity& curve,
                                        EntityDecoder& dec, std::uint32_t depth) {
        return get_curve_points(processor, curve, dec, depth);
    }
    static GeometryResult<Ring2> coordinates(const DecodedEntity& points) {
        if (count(points) == 0) return geometry_fail("CartesianPointList2D missing CoordList");
        const AttributeValue* list = attr(points, 0);
        if (!is_list(list)) return geometry_fail("Expected coordinate list");
        return read_coord_list_2d(items(list));
    }
    // Only an exact repeat (NaN never equals).
    static bool repeats(const Point2& last, const Point2& p) { return last.x == p.x && last.y == p.y; }
    static Ring2 arc(const Point2& s, const Point2& m, const Point2& e, DetailLevel detail) {
        // The arc's height is taken from the chord's midpoint to m, which is exact when m lies
        // halfway along the arc. For s (0,0), m (1,1), e (2,0) the chord is 2 and the height 1;
        // both feed the segment count.
        const double chord = std::hypot(e.x - s.x, e.y - s.y);
        const double sagitta = std::hypot(m.x - (s.x + e.x) / 2.0, m.y - (s.y + e.y) / 2.0);
        return arc_through_points(s, m, e, indexed_arc_segments_2d(chord, sagitta, detail));
    }
};

template <>
struct PointTraits<Point3> {
    static GeometryResult<std::vector<Point3>> sample(const ProfileProcessor& processor, const DecodedEntity& curve,
                                                      EntityDecoder& dec, std::uint32_t depth) {
        return get_curve_points_3d(processor, curve, dec, depth);
    }
    static GeometryResult<std::vector<Point3>> coordinates(const DecodedEntity& points) {
        const AttributeValue* list = count(points) > 0 ? attr(points, 0) : nullptr;
        if (!is_list(list)) return geometry_fail("CartesianPointList missing CoordList");
        return read_coord_list_3d(items(list));
    }
    // Strictly less than 1e-9 on each axis, so nearly equal points merge in 3D where the 2D traits
    // need exact equality.
    static bool repeats(const Point3& last, const Point3& p) { return within_per_axis(last, p, 1e-9); }
    static std::vector<Point3> arc(const Point3& s, const Point3& m, const Point3& e, DetailLevel detail) {
        const double chord = length(sub(e, s));
        const double sagitta = length(sub(m, scale(add(s, e), 0.5)));
        return arc_through_points_3d(s, m, e, indexed_arc_segments_3d(chord, sagitta, detail));
    }
};

// A sense that is absent or not an enumeration counts as true. Enumeration text other than TRUE or
// T, not just F, makes the segment run backwards.
bool same_sense(const DecodedEntity& segment) {
    const AttributeValue* v = attr(segment, 1);
    if (!is_enum(v)) return true;
    return text(v) == "TRUE" || text(v) == "T";
}

}  // namespace

template <class P>
GeometryResult<std::vector<P>> composite_segment_points(const ProfileProcessor& processor, const DecodedEntity& segment,
                                                        EntityDecoder& dec, std::uint32_t depth) {
    if (count(segment) < 3) return geometry_fail("CompositeCurveSegment missing ParentCurve");
    auto parent = optional_ref(dec, attr(segment, 2));
    if (!parent) return tl::unexpected(parent.error());
    if (!*parent) return geometry_fail("Failed to resolve ParentCurve");
    auto points = PointTraits<P>::sample(processor, **parent, dec, depth);
    if (!points) return points;
    if (!same_sense(segment) && points->size() > 1) std::reverse(points->begin(), points->end());
    return points;
}

template <class P>
GeometryResult<std::vector<P>> sample_indexed_poly_curve(const ProfileProcessor& processor, const DecodedEntity& curve,
                                                         EntityDecoder& dec) {
    using Traits = PointTraits<P>;
    if (count(curve) == 0) return geometry_fail("IndexedPolyCurve missing Points");
    auto points_entity = optional_ref(dec, attr(curve, 0));
    if (!points_entity) return tl::unexpected(points_entity.error());
    if (!*points_entity) return geometry_fail("Failed to resolve Points list");
    auto table = Traits::coordinates(**points_entity);
    if (!table) return table;

    const AttributeValue* segments = attr(curve, 1);
    // Without Segments the table itself is the curve and is returned as read: repeated points stay
    // in, unlike on the path through push.
    if (count(curve) < 2 || is_null_or_derived(segments)) return table;
    if (!is_list(segments)) return geometry_fail("Expected segments list");

    std::vector<P> out;
    // Neighbouring segments share a joint, so indices (1,2) and (2,3) give points 1, 2, 3 with
    // point 2 once.
    auto push = [&out](const P& p) {
        if (!out.empty() && Traits::repeats(out.back(), p)) return;
        out.push_back(p);
    };
    const std::size_t n = table->size();
    for (const IndexedSegment& seg : read_indexed_segments(segments)) {
        // Unusable indices were dropped while reading, so an arc can arrive with fewer than three;
        // it then falls through and becomes a straight run over the points left.
        if (seg.arc && seg.indices.size() == 3) {
            const auto [i0, i1, i2] = std::array{seg.indices[0], seg.indices[1], seg.indices[2]};
            // An arc needs all three points, so one index past the table drops the whole arc; a
            // line run below loses only the bad index.
            if (i0 >= n || i1 >= n || i2 >= n) continue;
            for (const P& p : Traits::arc((*table)[i0], (*table)[i1], (*table)[i2], processor.detail)) push(p);
            continue;
        }
        for (std::uint64_t i : seg.indices)
            if (i < n) push((*table)[i]);
    }
    return out;
}

// The header declares these as extern templates, so the definitions must be instantiated here.
// Another point type needs its own traits plus a line in both places.
template GeometryResult<std::vector<Point2>> composite_segment_points<Point2>(const ProfileProcessor&,
                                                                              const DecodedEntity&, EntityDecoder&,
                                                                              std::uint32_t);
template GeometryResult<std::vector<Point3>> composite_segment_points<Point3>(const ProfileProcessor&,
                                                                              const DecodedEntity&, EntityDecoder&,
                                                                              std::uint32_t);
template GeometryResult<std::vector<Point2>> sample_indexed_poly_curve<Point2>(const ProfileProcessor&,
                                                                               const DecodedEntity&, EntityDecoder&);
template GeometryResult<std::vector<Point3>> sample_indexed_poly_curve<Point3>(const ProfileProcessor&,
                                                                               const DecodedEntity&, EntityDecoder&);

}  // namespace brisel::geometry
