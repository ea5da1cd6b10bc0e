/*
 * Turns an alignment axis written as IfcCurveSegment curves into an AlignmentModel and picks the
 * stations at which such a model is sampled. read_curve_segment_axis tests the curve type, then
 * read_axis unwraps segmented reference curves, reads the plan and, for a gradient curve, adds the
 * profile. Plan and profile both go through read_segment, which reduces a segment to a
 * SegmentShape measured in lengths along its parent; plan_segment and profile_segment turn that
 * shape into model segments. Failures travel up as GeometryResult errors, while one `approximated`
 * flag is handed down by reference and is only ever raised on the way.
 */
#include "geometry/processors/alignment/curve_segment_axis.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry/readers/entity_read.h"

namespace brisel::geometry {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using namespace read;

// Gradient curve -> base curve -> ... : real files nest two levels; a cycle must not loop.
constexpr int kMaxBaseDepth = 4;

RecordRef id_text(std::uint32_t id) { return RecordRef{id}; }

// Type name of a typed value such as IFCPARAMETERVALUE(0.5); empty for a bare number.
std::string_view typed_name(const AttributeValue* v) {
    // A typed value is held as a list with its type name first, so anything that is not a list has
    // no name to report.
    if (!is_list(v)) return {};
    return text(item(v, 0));
}

// Placement of a segment (or of a parent curve): origin and unit x direction in its plane.
struct Frame2 {
    // The defaults describe a segment at the origin heading along +x; read_frame keeps them for a
    // missing location or direction.
    double x = 0.0, y = 0.0;
    double dx = 1.0, dy = 0.0;
};

// Gives none only when the attribute does not lead to a 2D or 3D axis placement. Missing
// coordinates read as 0, and the z values of a 3D placement are not read, because the frame lives
// in the segment's own plane.
std::optional<Frame2> read_frame(EntityDecoder& dec, const AttributeValue* v) {
    auto placement = optional_ref_lenient(dec, v);
    if (!placement) return std::nullopt;
    const bool is_3d = type_of(*placement) == IfcType::IfcAxis2Placement3D;
    if (!is_3d && type_of(*placement) != IfcType::IfcAxis2Placement2D) return std::nullopt;
    Frame2 f;
    if (auto loc = optional_ref_lenient(dec, attr(*placement, 0))) {
        const AttributeValue* c = attr(*loc, 0);
        f.x = number(item(c, 0)).value_or(0.0);
        f.y = number(item(c, 1)).value_or(0.0);
    }
    // The reference direction is attribute 1 of a 2D placement but attribute 2 of a 3D one, where
    // attribute 1 is the z axis.
    if (auto dir = optional_ref_lenient(dec, attr(*placement, is_3d ? 2 : 1))) {
        const AttributeValue* r = attr(*dir, 0);
        const double dx = number(item(r, 0)).value_or(0.0), dy = number(item(r, 1)).value_or(0.0);
        const double len = std::hypot(dx, dy);
        // A zero or non-finite direction keeps the default x axis instead of dividing by zero. A
        // direction of (3, 4) has length 5 and becomes (0.6, 0.8).
        if (len > 1e-12 && std::isfinite(len)) {
            f.dx = dx / len;
            f.dy = dy / len;
        }
    }
    return f;
}

// What a segment's parent curve contributes: its shape and the segment's length along it.
struct SegmentShape {
    // Other stays in place when read_segment does not recognise the parent curve; such a segment
    // is kept, read as straight and reported through `approximated`.
    enum Kind { Line, Circle, Clothoid, Parabola, Other } kind = Other;
    double radius = 0.0;  // circles
    // Signed: the sign says which way the curvature grows, see plan_segment.
    double clothoid_constant = 0.0;
    double parabola_a = 0.0;  // y = ... + a t^2 + b t^3 of a polynomial curve
    // Coefficient of t^3; used for the plan, while parabola_a is used for the profile.
    double cubic_b = 0.0;
    double start = 0.0;   // SegmentStart as a length along the parent
    double length = 0.0;  // signed: negative travels the parent backwards
    Frame2 placement;
};

// A parameter value along a parent as a length: circles are parameterised by angle, lines by
// multiples of their direction vector, the rest by length.
double as_length(const AttributeValue* v, const SegmentShape& s, double line_scale, double angle_factor) {
    const double raw = number(v).value_or(0.0);
    // Only a value explicitly typed as a parameter is converted; a bare number or another measure
    // is taken as a length already.
    if (typed_name(v) != "IFCPARAMETERVALUE") return raw;
    // Angle times radius gives arc length: a parameter of 90 in a file using degrees, on a radius
    // of 100, gives about 157.08.
    if (s.kind == SegmentShape::Circle) return raw * angle_factor * s.radius;
    // With a direction vector of magnitude 5, a parameter of 2 lies 10 length units along the
    // line.
    if (s.kind == SegmentShape::Line) return raw * line_scale;
    return raw;
}

// Reads placement (attribute 1), start (2), length (3) and parent curve (4). The parent is read
// before start and length although it comes last in the record, because as_length needs the kind,
// the radius and the line's vector magnitude to convert parameters.
GeometryResult<SegmentShape> read_segment(const DecodedEntity& seg, EntityDecoder& dec, double angle_factor) {
    const RecordRef sid = id_text(seg.id);
    if (count(seg) < 5) return geometry_fail("CurveSegment " + sid + " missing ParentCurve");
    SegmentShape s;
    auto frame = read_frame(dec, attr(seg, 1));
    if (!frame) return geometry_fail("CurveSegment " + sid + " missing Placement");
    s.placement = *frame;
    auto parent_ref = optional_ref(dec, attr(seg, 4));
    if (!parent_ref) return tl::unexpected(parent_ref.error());
    if (!*parent_ref) return geometry_fail("CurveSegment " + sid + " missing ParentCurve");
    const DecodedEntity& parent = **parent_ref;
    double line_scale = 1.0;
    const IfcType t = type_of(parent);
    if (t == IfcType::IfcLine) {
        s.kind = SegmentShape::Line;
        // The magnitude is taken without its sign, so the direction of travel depends on the sign
        // of SegmentLength alone. An absent vector or magnitude counts as 1.
        if (auto vec = optional_ref_lenient(dec, attr(parent, 1)))
            line_scale = std::fabs(number(attr(*vec, 1)).value_or(1.0));
    } else if (t == IfcType::IfcCircle) {
        s.kind = SegmentShape::Circle;
        s.radius = number(attr(parent, 1)).value_or(0.0);
        // Written as a negated comparison so that a NaN radius is refused too. profile_segment
        // later divides by this radius and relies on the check.
        if (!(s.radius > 1e-12) || !std::isfinite(s.radius))
            return geometry_fail("Circle " + id_text(parent.id) + " has non-positive radius");
    } else if (t == IfcType::IfcClothoid) {
        s.kind = SegmentShape::Clothoid;
        s.clothoid_constant = number(attr(parent, 1)).value_or(0.0);
    } else if (t == IfcType::IfcPolynomialCurve) {
        s.kind = SegmentShape::Parabola;
        // Attribute 2 holds the y coefficients in rising powers, so items 2 and 3 belong to t^2
        // and t^3. Missing ones count as 0, which leaves the segment straight.
        s.parabola_a = number(item(attr(parent, 2), 2)).value_or(0.0);
        s.cubic_b = number(item(attr(parent, 2), 3)).value_or(0.0);
    }
    s.start = as_length(attr(seg, 2), s, line_scale, angle_factor);
    s.length = as_length(attr(seg, 3), s, line_scale, angle_factor);
    // One bad length would spread into the station of each plan segment after it, so the read
    // fails here.
    if (!std::isfinite(s.start) || !std::isfinite(s.length))
        return geometry_fail("CurveSegment " + sid + " has a non-finite SegmentStart or SegmentLength");
    return s;
}

// The segments are attribute 0 of a composite curve and of the gradient and segmented reference
// curves derived from it, so one reader serves plan and profile.
GeometryResult<std::vector<DecodedEntity>> curve_segments(const DecodedEntity& curve, EntityDecoder& dec) {
    if (count(curve) == 0) return geometry_fail("CompositeCurve missing Segments");
    return ref_list(dec, attr(curve, 0));
}

// An empty list gives false, since all_of alone would accept it.
bool all_curve_segments(const std::vector<DecodedEntity>& segs) {
    return !segs.empty() && std::all_of(segs.begin(), segs.end(),
                                        [](const DecodedEntity& e) { return type_of(e) == IfcType::IfcCurveSegment; });
}

// Maps a shape to a plan segment that begins at `station`. Line and Other fall to the default case
// and keep the kind a new HorizontalSegment has.
HorizontalSegment plan_segment(const SegmentShape& s, double station) {
    HorizontalSegment h;
    h.start_x = s.placement.x;
    h.start_y = s.placement.y;
    h.start_heading = std::atan2(s.placement.dy, s.placement.dx);
    h.length = std::fabs(s.length);
    h.station = station;
    // The length is stored without its sign, so the direction of travel has to survive in the turn
    // flag or in the sign of the curvatures.
    const double travel = s.length < 0.0 ? -1.0 : 1.0;
    switch (s.kind) {
        case SegmentShape::Circle:
            h.kind = HorizontalSegment::Arc;
            h.radius = s.radius;
            // A circle's parameter runs counter-clockwise, so forward travel turns left (1) and
            // backward travel turns right (0).
            h.flag = travel > 0.0 ? 1 : 0;
            break;
        case SegmentShape::Clothoid: {
            const double a = s.clothoid_constant;
            // A clothoid's curvature at length s is s / A^2 with the sign of A. For A = 100 the
            // factor is 0.0001, so at s = 50 the curvature is 0.005, a radius of 200. A constant
            // near 0 gives no curvature instead of a division by zero.
            const double k = std::fabs(a) > 1e-12 ? std::copysign(1.0, a) / (a * a) : 0.0;
            // Curvature grows linearly with the parent's length; its sign is taken along travel.
            h.kind = HorizontalSegment::Transition;
            h.flag = static_cast<std::uint8_t>(TransitionShape::Clothoid);
            // With A = 100, a start of 0 and a length of 50 run from 0 to 0.005. The same stretch
            // travelled backwards (start 50, length -50) runs from -0.005 to 0: the left bend has
            // become a right bend.
            h.start_curvature = travel * k * s.start;
            h.end_curvature = travel * k * (s.start + s.length);
            break;
        }
        case SegmentShape::Parabola:
            // A cubic parabola y = b x^3 bends with curvature 6 b x (its slope stays small).
            if (s.cubic_b != 0.0 && std::isfinite(s.cubic_b)) {
                h.kind = HorizontalSegment::Transition;
                h.flag = static_cast<std::uint8_t>(TransitionShape::CubicParabola);
                // With b = 0.000001 and a start of 0, a length of 100 ends at curvature 0.0006.
                h.start_curvature = travel * 6.0 * s.cubic_b * s.start;
                h.end_curvature = travel * 6.0 * s.cubic_b * (s.start + s.length);
            }
            break;
        default: break;
    }
    return h;
}

// In a profile the placement's x is the distance along the plan and its y the height, so station,
// start height and gradient all come from the placement rather than from a running sum.
VerticalSegment profile_segment(const SegmentShape& s) {
    VerticalSegment v;
    const double len = std::fabs(s.length);
    // The floor keeps the gradient's division finite when the direction is vertical or points
    // backwards.
    const double dx = s.placement.dx > 1e-9 ? s.placement.dx : 1e-9;
    v.station = s.placement.x;
    v.start_height = s.placement.y;
    // A direction of (0.8, 0.6) gives a gradient of 0.75.
    v.start_gradient = s.placement.dy / dx;
    // The segment's length runs along the slope, while the model wants its horizontal extent: 100
    // units along a direction with dx 0.8 cover 80.
    v.horizontal_length = len * dx;
    if (s.kind == SegmentShape::Circle) {
        // Travel along the parent (counter-clockwise) bends upward: a sag; backwards a crest.
        const double a0 = std::atan2(s.placement.dy, dx);
        // The slope angle at the far end: the start angle changed by arc length over radius,
        // upward for forward travel and downward for backward travel.
        const double a1 = a0 + (s.length < 0.0 ? -1.0 : 1.0) * len / s.radius;
        v.kind = VerticalSegment::Arc;
        v.curve_parameter = s.radius;
        v.convex = s.length < 0.0 ? 1 : 0;
        // On a circle the horizontal distance is the radius times the sine of the slope angle.
        // With radius 1000, a level start and a length of 100, the end angle is 0.1 and the extent
        // about 99.83, which replaces the straight-line value set above.
        v.horizontal_length = s.radius * std::fabs(std::sin(a1) - std::sin(a0));
    } else if (s.kind == SegmentShape::Parabola && std::fabs(s.parabola_a) > 1e-15) {
        v.kind = VerticalSegment::Parabola;
        // The gradient of a t^2 changes at the rate 2a, so this is the length over which it
        // changes by one: a = 0.0005 gives 1000.
        v.curve_parameter = 1.0 / (2.0 * std::fabs(s.parabola_a));
        // A negative coefficient is a crest, and travelling backwards turns the parent half round
        // and swaps crest and sag. So exactly one of the two signs being negative gives 1; both
        // negative gives 0.
        v.convex = (s.parabola_a < 0.0) != (s.length < 0.0) ? 1 : 0;
    }
    // An unusable extent becomes 0, so that axis_sample_stations gets finite, ordered segment ends
    // from it.
    if (!std::isfinite(v.horizontal_length) || v.horizontal_length < 0.0) v.horizontal_length = 0.0;
    return v;
}

// Declared ahead because read_base_plan and read_plan call each other.
GeometryResult<std::vector<HorizontalSegment>> read_plan(const DecodedEntity& curve, EntityDecoder& dec, int depth,
                                                         bool& approximated);

// The plan of a gradient curve's or segmented reference curve's base.
GeometryResult<std::vector<HorizontalSegment>> read_base_plan(const DecodedEntity& curve, EntityDecoder& dec, int depth,
                                                              bool& approximated) {
    // A curve that names itself as its base, directly or through others, ends here once depth
    // passes the limit.
    if (depth > kMaxBaseDepth) return geometry_fail("Curve " + id_text(curve.id) + " nests its base curves too deeply");
    auto base = optional_ref(dec, attr(curve, 2));
    if (!base) return tl::unexpected(base.error());
    if (!*base)
        return geometry_fail(std::string(curve.ifc_type.name()) + " " + id_text(curve.id) + " missing BaseCurve");
    return read_plan(**base, dec, depth + 1, approximated);
}

// Follows base curves down to a composite curve and reads that. The segments of a gradient or
// segmented reference curve are passed by here, because they describe height or cant, not plan.
GeometryResult<std::vector<HorizontalSegment>> read_plan(const DecodedEntity& curve, EntityDecoder& dec, int depth,
                                                         bool& approximated) {
    const IfcType t = type_of(curve);
    if (t == IfcType::IfcGradientCurve || t == IfcType::IfcSegmentedReferenceCurve)
        return read_base_plan(curve, dec, depth, approximated);
    if (t != IfcType::IfcCompositeCurve)
        return geometry_fail("Base curve " + id_text(curve.id) + " is not a composite curve");
    auto segs = curve_segments(curve, dec);
    if (!segs) return tl::unexpected(segs.error());
    if (!all_curve_segments(*segs))
        return geometry_fail("Base curve " + id_text(curve.id) + " is not made of IfcCurveSegment");
    const double angle = dec.plane_angle_to_radians();
    std::vector<HorizontalSegment> out;
    out.reserve(segs->size());
    // Stations are the running sum of unsigned lengths: segments of 100, -50 and 30 start at 0,
    // 100 and 150.
    double station = 0.0;
    for (const DecodedEntity& e : *segs) {
        auto s = read_segment(e, dec, angle);
        if (!s) return tl::unexpected(s.error());
        if (s->kind == SegmentShape::Other) approximated = true;
        out.push_back(plan_segment(*s, station));
        station += out.back().length;
    }
    return out;
}

GeometryResult<std::vector<VerticalSegment>> read_profile(const DecodedEntity& curve, EntityDecoder& dec,
                                                          bool& approximated) {
    auto segs = curve_segments(curve, dec);
    if (!segs) return tl::unexpected(segs.error());
    const double angle = dec.plane_angle_to_radians();
    std::vector<VerticalSegment> out;
    out.reserve(segs->size());
    for (const DecodedEntity& e : *segs) {
        // Other segment kinds are passed over, whereas read_plan refuses the curve. A gap here
        // does not shift the rest, since each profile segment carries its own station.
        if (type_of(e) != IfcType::IfcCurveSegment) continue;
        auto s = read_segment(e, dec, angle);
        if (!s) return tl::unexpected(s.error());
        if (s->kind == SegmentShape::Other) approximated = true;
        out.push_back(profile_segment(*s));
    }
    return out;
}

GeometryResult<AlignmentModel> read_axis(const DecodedEntity& curve, EntityDecoder& dec, int depth,
                                         bool& approximated) {
    // The same depth counter runs on through read_plan, so wrappers met here and base curves met
    // there share one limit.
    if (depth > kMaxBaseDepth) return geometry_fail("Curve " + id_text(curve.id) + " nests its base curves too deeply");
    const IfcType t = type_of(curve);
    if (t == IfcType::IfcSegmentedReferenceCurve) {
        // The cant it adds does not move the axis itself.
        auto base = optional_ref(dec, attr(curve, 2));
        if (!base) return tl::unexpected(base.error());
        if (!*base) return geometry_fail("IfcSegmentedReferenceCurve " + id_text(curve.id) + " missing BaseCurve");
        return read_axis(**base, dec, depth + 1, approximated);
    }
    AlignmentModel model;
    // For a gradient curve this reads the plan of its base; for a composite curve it reads the
    // curve itself, and the model keeps no vertical segments.
    auto plan = read_plan(curve, dec, depth, approximated);
    if (!plan) return tl::unexpected(plan.error());
    model.horizontal = std::move(*plan);
    if (t == IfcType::IfcGradientCurve) {
        auto profile = read_profile(curve, dec, approximated);
        if (!profile) return tl::unexpected(profile.error());
        model.vertical = std::move(*profile);
    }
    return model;
}

}  // namespace

// Gradient and segmented reference curves are accepted by type alone, without looking at their
// contents. A composite curve whose segments cannot be read gives false, not an error.
bool is_curve_segment_axis(const DecodedEntity& curve, EntityDecoder& dec) {
    const IfcType t = type_of(curve);
    if (t == IfcType::IfcGradientCurve || t == IfcType::IfcSegmentedReferenceCurve) return true;
    if (t != IfcType::IfcCompositeCurve) return false;
    auto segs = curve_segments(curve, dec);
    return segs && all_curve_segments(*segs);
}

GeometryResult<std::optional<AlignmentModel>> read_curve_segment_axis(const DecodedEntity& curve, EntityDecoder& dec,
                                                                      bool* approximated) {
    // A curve of another kind is a success holding no model, so callers can try another reader;
    // `*approximated` is left untouched in that case.
    if (!is_curve_segment_axis(curve, dec)) return std::optional<AlignmentModel>{};
    bool approx = false;
    auto model = read_axis(curve, dec, 0, approx);
    // Written before the error check, so the caller's flag is set even when reading the axis
    // fails.
    if (approximated) *approximated = approx;
    if (!model) return tl::unexpected(model.error());
    return std::optional<AlignmentModel>(std::move(*model));
}

std::vector<double> axis_sample_stations(const AlignmentModel& model, double from, double to, DetailLevel detail) {
    const double h = model.horizontal_length();
    // A non-finite `from` means the start of the plan and a non-finite `to` its end.
    const double a = std::clamp(std::isfinite(from) ? from : 0.0, 0.0, h);
    const double b = std::clamp(std::isfinite(to) ? to : h, 0.0, h);
    std::vector<double> out;
    if (!(a < b)) return out;
    std::vector<double> breaks{a};
    auto add_break = [&](double s) {
        // Boundaries that practically coincide with an end are dropped, so the ends themselves
        // stay exact and are not doubled.
        if (s > a + 1e-9 && s < b - 1e-9) breaks.push_back(s);
    };
    // Plan segments follow one another, so their starts are enough. Profile segments may leave
    // gaps or stop short, so both of their ends are added.
    for (const auto& seg : model.horizontal) add_break(seg.station);
    for (const auto& seg : model.vertical) {
        add_break(seg.station);
        add_break(seg.station + seg.horizontal_length);
    }
    breaks.push_back(b);
    // Plan and profile boundaries arrive interleaved. For a stretch of 0 to 100 with a plan
    // boundary at 40 and a profile segment from 60 to 100, the sorted breaks are 0, 40, 60, 100.
    std::sort(breaks.begin(), breaks.end());
    out.push_back(breaks.front());
    for (std::size_t i = 1; i < breaks.size(); ++i) {
        const double s0 = breaks[i - 1], s1 = breaks[i];
        // Skips the empty interval left where two boundaries fall on the same station.
        if (!(s1 > s0 + 1e-9)) continue;
        // The interval is cut into n equal parts and only the inner points are added in the loop:
        // with n = 4, the interval 40 to 60 gives 45, 50 and 55, and then the exact end 60
        // follows.
        const std::uint64_t n = turn_segment_count(model, s0, s1, detail);
        for (std::uint64_t j = 1; j < n; ++j)
            out.push_back(s0 + (s1 - s0) * static_cast<double>(j) / static_cast<double>(n));
        out.push_back(s1);
    }
    return out;
}

}  // namespace brisel::geometry
