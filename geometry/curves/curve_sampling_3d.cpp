/*
 * Samples curve entities into 3D points so that height and tilt survive, falling back to the 2D
 * sampler with z = 0 for types without a case of their own. The dispatcher checks depth and
 * budget, then picks a sampler by type; composite, gradient and trimmed curves can lead back to it
 * one level deeper. Composite curves are joined by leaving out a start point that repeats the last
 * output point. A second entry point samples only a parameter range of a composite curve, counting
 * one unit per segment.
 */
#include "geometry/curves/curve_sampling_3d.h"

#include <algorithm>
#include <cmath>

#include "geometry/curves/arc_sampling.h"
#include "geometry/curves/curve_primitives.h"
#include "geometry/curves/curve_sampling.h"
#include "geometry/curves/curve_sampling_2d.h"
#include "geometry/curves/visit_budget.h"

namespace brisel::geometry {
namespace {

using namespace read;

using Points = std::vector<Point3>;

GeometryResult<Points> sample_circle(const ProfileProcessor& processor, const DecodedEntity& curve,
                                     EntityDecoder& dec) {
    const auto radius = number_at(curve, 1);
    if (!radius) return geometry_fail("Circle missing Radius");
    auto frame = read_conic_position_3d(curve, dec);
    if (!frame) return tl::unexpected(frame.error());
    return closed_conic_points(*frame, *radius, *radius, processor.detail);
}

// The same points as the 2D sampler, but placed in the ellipse's own 3D frame, so a tilted
// ellipse keeps its plane. Without a usable 3D position it is sampled flat as before.
GeometryResult<Points> sample_ellipse(const ProfileProcessor& processor, const DecodedEntity& curve, EntityDecoder& dec,
                                      std::uint32_t depth) {
    auto frame = read_conic_position_3d(curve, dec);
    if (!frame) {
        // The frame's error is dropped in favour of the flat result. The 2D sampler enters the
        // same curve again at the same depth, so this path spends a second visit.
        auto flat = get_curve_points(processor, curve, dec, depth);
        if (!flat) return tl::unexpected(flat.error());
        return lift_points_3d(*flat);
    }
    const double r1 = number_at(curve, 1).value_or(1.0);
    const double r2 = number_at(curve, 2).value_or(1.0);
    return full_turn_points(circle_segments(processor.detail), false, [&](double t) { return frame->at(r1, r2, t); });
}

GeometryResult<Points> sample_gradient_curve(const ProfileProcessor& processor, const DecodedEntity& curve,
                                             EntityDecoder& dec, std::uint32_t depth) {
    const AttributeValue* base = attr(curve, 2);
    if (count(curve) > 2 && !is_null_or_derived(base)) {
        auto entity = optional_ref(dec, base);
        if (!entity) return tl::unexpected(entity.error());
        // A base curve that resolves is sampled on its own, one level deeper; the curve's own
        // segments are used only when there is no base.
        if (*entity) return get_curve_points_3d(processor, **entity, dec, depth + 1);
    }
    return sample_composite_curve_3d(processor, curve, dec, depth);
}

GeometryResult<Points> sample_trimmed_curve(const ProfileProcessor& processor, const DecodedEntity& curve,
                                            EntityDecoder& dec, std::uint32_t depth) {
    std::optional<DecodedEntity> basis;
    if (count(curve) > 0) {
        auto b = optional_ref(dec, attr(curve, 0));
        if (!b) return tl::unexpected(b.error());
        basis = std::move(*b);
    }
    if (!basis) {
        auto flat = trimmed_curve_points(processor, curve, dec, depth);
        if (!flat) return tl::unexpected(flat.error());
        return lift_points_3d(*flat);
    }
    const IfcType type = type_of(*basis);
    if (type == IfcType::IfcCircle || type == IfcType::IfcEllipse)
        return trimmed_conic_points_3d(processor, curve, *basis, dec);
    if (type == IfcType::IfcLine) return trimmed_line_points(curve, *basis, dec);
    // Other bases are sampled whole, as in 2D, but in 3D so that their z survives.
    return get_curve_points_3d(processor, *basis, dec, depth + 1);
}

// An IfcCurveSegment contributes its placement point and, with a positive length, a pending end
// point along its RefDirection. The parent curve itself is not sampled.
struct CurveSegmentPoints {
    // Both stay empty when the placement gives no usable point; an end is set only together with a
    // start.
    std::optional<Point3> start;
    std::optional<Point3> pending_end;
};
GeometryResult<CurveSegmentPoints> read_curve_segment(const DecodedEntity& segment, EntityDecoder& dec) {
    CurveSegmentPoints out;
    const AttributeValue* placement_attr = attr(segment, 1);
    // A placement that is absent, unresolved or of another type gives an empty result and no
    // failure; only an error from resolving its reference is passed on.
    if (count(segment) <= 1 || is_null_or_derived(placement_attr)) return out;
    auto placement_r = optional_ref(dec, placement_attr);
    if (!placement_r) return tl::unexpected(placement_r.error());
    if (!*placement_r) return out;
    const DecodedEntity& placement = **placement_r;
    const IfcType ptype = type_of(placement);
    const bool is_3d = ptype == IfcType::IfcAxis2Placement3D;
    if ((!is_3d && ptype != IfcType::IfcAxis2Placement2D) || count(placement) == 0) return out;
    const AttributeValue* loc_attr = attr(placement, 0);
    if (is_null_or_derived(loc_attr)) return out;
    auto location = optional_ref_lenient(dec, loc_attr);
    if (!location || type_of(*location) != IfcType::IfcCartesianPoint || count(*location) == 0 ||
        !is_list(attr(*location, 0)))
        return out;
    const AttributeValue* coords = attr(*location, 0);
    const Point3 start{number(item(coords, 0)).value_or(0.0), number(item(coords, 1)).value_or(0.0),
                       number(item(coords, 2)).value_or(0.0)};
    out.start = start;

    Vec3 direction{1.0, 0.0, 0.0};
    // RefDirection is attribute 2 of the 3D placement, after Axis, and attribute 1 of the 2D one.
    const AttributeValue* ref_attr = attr(placement, is_3d ? 2 : 1);
    if (ref_attr && !is_null_or_derived(ref_attr)) {
        auto ref = optional_ref_lenient(dec, ref_attr);
        if (ref && type_of(*ref) == IfcType::IfcDirection && count(*ref) > 0 && is_list(attr(*ref, 0))) {
            const AttributeValue* r = attr(*ref, 0);
            const Vec3 d{number(item(r, 0)).value_or(0.0), number(item(r, 1)).value_or(0.0),
                         number(item(r, 2)).value_or(0.0)};
            const double len = length(d);
            // A near-zero vector cannot be normalised, so the direction stays at +X as if none had
            // been given.
            if (len > 1e-12) direction = scale(d, 1.0 / len);
        }
    }
    const double seg_length = count(segment) >= 4 ? number(attr(segment, 3)).value_or(0.0) : 0.0;
    // Start (1,0,0), RefDirection (0,2,0) and length 5 give the unit direction (0,1,0) and the end
    // (1,5,0). Zero, negative and unreadable lengths leave no end.
    if (seg_length > 1e-9) out.pending_end = add(start, scale(direction, seg_length));
    return out;
}

}  // namespace

bool within_per_axis(const Point3& a, const Point3& b, double tol) {
    // The test is strict and per axis, so points up to about 1.7 tol apart in distance can still
    // match; NaN on any axis never matches.
    return std::fabs(a[0] - b[0]) < tol && std::fabs(a[1] - b[1]) < tol && std::fabs(a[2] - b[2]) < tol;
}

std::optional<Point3> read_coordinates_3(const AttributeValue& value) {
    if (!is_list(&value)) return std::nullopt;
    // Gaps and non-numbers become 0, so (1,2) reads as (1,2,0); only a value that is not a list
    // yields nothing.
    return Point3{number(item(&value, 0)).value_or(0.0), number(item(&value, 1)).value_or(0.0),
                  number(item(&value, 2)).value_or(0.0)};
}

std::vector<Point3> read_coord_list_3d(std::span<const AttributeValue> list) {
    std::vector<Point3> out;
    out.reserve(list.size());
    for (const AttributeValue& v : list)
        if (auto p = read_coordinates_3(v)) out.push_back(*p);
    return out;
}

std::vector<Point3> lift_points_3d(const std::vector<Point2>& points) {
    std::vector<Point3> out;
    out.reserve(points.size());
    for (const Point2& p : points) out.push_back({p.x, p.y, 0.0});
    return out;
}

GeometryResult<Points> get_curve_points_3d(const ProfileProcessor& processor, const DecodedEntity& curve,
                                           EntityDecoder& dec, std::uint32_t depth) {
    VisitScope scope;
    if (auto entered = enter_curve(scope, curve, depth); !entered) return tl::unexpected(entered.error());
    const IfcType type = type_of(curve);
    if (type == IfcType::IfcCircle) return sample_circle(processor, curve, dec);
    if (type == IfcType::IfcEllipse) return sample_ellipse(processor, curve, dec, depth);
    if (type == IfcType::IfcCompositeCurve) return sample_composite_curve_3d(processor, curve, dec, depth);
    if (type == IfcType::IfcGradientCurve) return sample_gradient_curve(processor, curve, dec, depth);
    if (type == IfcType::IfcIndexedPolyCurve) return sample_indexed_poly_curve<Point3>(processor, curve, dec);
    if (type == IfcType::IfcLine) {
        auto pts = line_points_between(curve, dec, 0.0, 1.0);
        if (!pts) return tl::unexpected(pts.error());
        return Points{(*pts)[0], (*pts)[1]};
    }
    if (type == IfcType::IfcPolyline) return read_polyline_points_3d(curve, dec);
    if (type == IfcType::IfcTrimmedCurve) return sample_trimmed_curve(processor, curve, dec, depth);
    // Reached by the IFC2X3 2D composite curve, among others. The 2D sampler enters the curve
    // again at the same depth and reports the types it does not support.
    auto flat = get_curve_points(processor, curve, dec, depth);
    if (!flat) return tl::unexpected(flat.error());
    return lift_points_3d(*flat);
}

GeometryResult<Points> sample_composite_curve_3d(const ProfileProcessor& processor, const DecodedEntity& curve,
                                                 EntityDecoder& dec, std::uint32_t depth) {
    if (count(curve) == 0) return geometry_fail("CompositeCurve missing Segments");
    auto entries = ref_list(dec, attr(curve, 0));
    if (!entries) return tl::unexpected(entries.error());
    Points out;
    std::optional<Point3> pending;
    for (const DecodedEntity& entry : *entries) {
        if (type_of(entry) == IfcType::IfcCurveSegment) {
            auto seg = read_curve_segment(entry, dec);
            if (!seg) return tl::unexpected(seg.error());
            if (seg->start && (out.empty() || length(sub(out.back(), *seg->start)) > 1e-9)) out.push_back(*seg->start);
            // Each new segment replaces the pending end, since its own start takes that place;
            // only the last one's end is added after the loop. Segments starting at x = 0 and x =
            // 5 with lengths 5 and 3 give x = 0, 5, 8.
            pending = seg->pending_end;
            continue;
        }
        auto points = composite_segment_points<Point3>(processor, entry, dec, depth + 1);
        if (!points) return points;
        // The joint is shared only when the segment really starts where the previous one ended.
        std::size_t first = 0;
        if (!out.empty() && !points->empty() && within_per_axis(out.back(), points->front(), 1e-9)) first = 1;
        out.insert(out.end(), points->begin() + static_cast<std::ptrdiff_t>(first), points->end());
        // These points already run to the segment's own end, so an end left over from an earlier
        // placement must not be added later.
        pending.reset();
    }
    if (pending && (out.empty() || length(sub(out.back(), *pending)) > 1e-9)) out.push_back(*pending);
    return out;
}

GeometryResult<Points> get_composite_curve_points_3d(const ProfileProcessor& processor, const DecodedEntity& curve,
                                                     EntityDecoder& dec, std::optional<double> start_param,
                                                     std::optional<double> end_param) {
    VisitScope scope;
    // This entry bypasses the dispatcher, so it spends the curve's visit itself; the segments are
    // then sampled at depth 1.
    if (!scope.spend()) return tl::unexpected(curve_budget_error(id_of(curve)));
    if (count(curve) == 0) return geometry_fail("CompositeCurve missing Segments");
    auto entries = ref_list(dec, attr(curve, 0));
    if (!entries) return tl::unexpected(entries.error());
    Points out;
    if (entries->empty()) return out;
    const double k = static_cast<double>(entries->size());
    // A NaN parameter counts as absent.
    const double end = end_param ? std::fmin(*end_param, k) : k;
    // fmin and fmax return the other operand when one is NaN, which std::min and std::max do not
    // guarantee.
    const double start = start_param ? std::fmax(*start_param, 0.0) : 0.0;
    // An empty or reversed range gives no points and no error.
    if (!(start < end)) return out;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const double fi = static_cast<double>(i);
        // Tested before sampling, so a segment outside the range costs no visits and cannot fail
        // the curve.
        if (fi >= end || fi + 1.0 <= start) continue;
        auto points = composite_segment_points<Point3>(processor, (*entries)[i], dec, 1);
        if (!points) return points;
        if (points->size() < 2) continue;
        // Shifts the range into the segment's own 0 to 1. With three segments and a range of 0.5
        // to 2.25, segment 0 gets 0.5 to 1, segment 1 gets 0 to 1 and segment 2 gets 0 to 0.25.
        const double t0 = std::clamp(start - fi, 0.0, 1.0), t1 = std::clamp(end - fi, 0.0, 1.0);
        if (!(t0 < t1)) continue;
        // Clamping returns the bounds 0 and 1 themselves, so the exact comparison works, and a
        // segment wholly in range keeps its points unaltered.
        Points piece = (t0 == 0.0 && t1 == 1.0) ? std::move(*points) : trim_polyline_by_fraction(*points, t0, t1);
        if (piece.empty()) continue;
        std::size_t first = 0;
        // The joint tolerance is 1e-6 here, wider than the 1e-9 of the whole-curve sampler; beyond
        // it both points are kept, so a gap stays in the output.
        if (!out.empty() && within_per_axis(out.back(), piece.front(), 1e-6)) first = 1;
        out.insert(out.end(), piece.begin() + static_cast<std::ptrdiff_t>(first), piece.end());
    }
    return out;
}

}  // namespace brisel::geometry
