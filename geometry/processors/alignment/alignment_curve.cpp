// Reading an axis (IFC4x1 alignment curve or a plain polyline) into an AlignmentModel.

#include <charconv>
#include <cmath>
#include <string>

#include "core/util/tracing.h"
#include "geometry/processors/alignment/alignment_model.h"
#include "geometry/processors/alignment/curve_segment_axis.h"
#include "geometry/processors/alignment/legacy_types.h"
#include "geometry/readers/entity_read.h"

namespace brisel::geometry {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

RecordRef id_text(std::uint32_t id) { return RecordRef{id}; }

// to_chars without a format writes the shortest text that reads back as the same double. That is
// at most 24 characters, so it fits the buffer and r.ec needs no check.
std::string number_text(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Rewraps a decoder error as a GeometryError, so the readers below can pass it on with a plain
// early return.
GeometryResult<DecodedEntity> decode(EntityDecoder& dec, std::uint32_t id) {
    auto r = dec.decode_by_id(id);
    if (!r) return tl::unexpected(GeometryError(r.error()));
    return std::move(*r);
}

// A null pointer gives none, so callers can hand over the result of get() unchecked and test once
// for both a missing attribute and one that is not a reference.
std::optional<std::uint32_t> ref_of(const AttributeValue* v) {
    if (!v) return std::nullopt;
    return v->as_entity_ref();
}

// Anything but the enumeration value T counts as false, so an unreadable flag means clockwise for
// plan curves and a sag for vertical ones.
bool is_true_enum(const AttributeValue* v) { return read::is_enum(v) && read::text(v) == "T"; }

// A coordinate that yields no number becomes 0 instead of failing the axis, so a plan-only
// polyline point gets height 0.
double coordinate(const AttributeValue* coords, std::size_t i) {
    return read::number(read::item(coords, i)).value_or(0.0);
}

// Zero passes: such a segment takes up no distance but stays in the model. Negative or non-finite
// lengths must be stopped because alignment_axis sums lengths into stations, and one bad value
// would spoil the station of each segment after it.
bool bad_length(double v) { return !std::isfinite(v) || v < 0.0; }

// Turns each usable edge into a pair, one plan line and one gradient with the same station and
// length, so heights stay in step with the plan. Stations count plan distance, not slope distance.
// From (0,0,0) to (3,4,1) the length is 5, the heading atan2(4,3) = 0.927, the gradient 1/5 = 0.2,
// and the next edge starts at station 5.
GeometryResult<AlignmentModel> polyline_axis(const DecodedEntity& axis, EntityDecoder& dec) {
    if (axis.attribute_count() == 0) return geometry_fail("IfcPolyline missing Points");
    const AttributeValue* points = axis.get(0);
    if (!read::is_list(points)) return geometry_fail("IfcPolyline Points is not a list");
    const auto items = read::items(points);
    if (items.size() < 2) return geometry_fail("IfcPolyline directrix needs \xe2\x89\xa5 2 points");

    // All points are resolved before any segment is built, so one unreadable point fails the whole
    // axis rather than leaving a gap in it.
    std::vector<std::array<double, 3>> pts;
    pts.reserve(items.size());
    for (const auto& item : items) {
        auto id = ref_of(&item);
        if (!id) return geometry_fail("Polyline point is not an entity ref");
        auto p = decode(dec, *id);
        if (!p) return tl::unexpected(p.error());
        const AttributeValue* coords = p->get(0);
        if (!read::is_list(coords)) return geometry_fail("CartesianPoint missing Coordinates");
        pts.push_back({coordinate(coords, 0), coordinate(coords, 1), coordinate(coords, 2)});
    }

    AlignmentModel model;
    double station = 0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const double dx = pts[i + 1][0] - pts[i][0];
        const double dy = pts[i + 1][1] - pts[i][1];
        const double len = std::sqrt(dx * dx + dy * dy);
        // The negated test also skips a NaN length, and it protects the division by len below. A
        // purely vertical edge is dropped here too: the station does not move, and the next edge
        // starts from its own point's height, so the rise becomes a step in the profile.
        if (!(len >= 1e-12)) continue;
        HorizontalSegment h;
        h.kind = HorizontalSegment::Line;
        h.start_x = pts[i][0];
        h.start_y = pts[i][1];
        h.start_heading = std::atan2(dy, dx);
        h.length = len;
        h.station = station;
        model.horizontal.push_back(h);
        VerticalSegment v;
        v.kind = VerticalSegment::Gradient;
        v.station = station;
        v.horizontal_length = len;
        v.start_height = pts[i][2];
        v.start_gradient = (pts[i + 1][2] - pts[i][2]) / len;
        model.vertical.push_back(v);
        station += len;
    }
    // Reached when the points all coincide in plan, for example a vertical line, which has no
    // heading to follow.
    if (model.horizontal.empty()) return geometry_fail("IfcPolyline directrix degenerated to zero horizontal length");
    return model;
}

// Follows the references from segment to curve (attribute 3) to start point (attribute 0).
// Attributes 1 and 2 of the curve are read alike for all curve types; what lies from 3 onwards
// depends on the type. The caller supplies angle, the factor from file units to radians, and
// station, the summed length of the segments before this one.
GeometryResult<HorizontalSegment> horizontal_segment(const AttributeValue& item, EntityDecoder& dec, double angle,
                                                     double station) {
    const auto& types = alignment_types();
    auto seg_id = ref_of(&item);
    if (!seg_id) return geometry_fail("Horizontal segment ref is not an entity reference");
    auto seg = decode(dec, *seg_id);
    if (!seg) return tl::unexpected(seg.error());
    if (!(seg->ifc_type == types.horizontal_segment))
        return geometry_fail(id_text(seg->id) + " is not IfcAlignment2DHorizontalSegment");
    auto curve_id = ref_of(seg->get(3));
    if (!curve_id)
        return geometry_fail("IfcAlignment2DHorizontalSegment " + id_text(seg->id) + " missing CurveGeometry");
    auto curve = decode(dec, *curve_id);
    if (!curve) return tl::unexpected(curve.error());
    const RecordRef cid = id_text(curve->id);

    auto start_id = ref_of(curve->get(0));
    if (!start_id) return geometry_fail("CurveSegment " + cid + " missing StartPoint");
    auto start = decode(dec, *start_id);
    if (!start) return tl::unexpected(start.error());
    const AttributeValue* coords = start->get(0);
    if (!read::is_list(coords)) return geometry_fail("StartPoint missing Coordinates");

    HorizontalSegment h;
    h.start_x = coordinate(coords, 0);
    h.start_y = coordinate(coords, 1);
    auto dir = curve->as_float(1);
    if (!dir) return geometry_fail("CurveSegment " + cid + " missing StartDirection");
    // In a file that uses degrees the factor is about 0.01745, so a direction of 90 becomes
    // 1.5708.
    h.start_heading = *dir * angle;
    auto len = curve->as_float(2);
    if (!len) return geometry_fail("CurveSegment " + cid + " missing SegmentLength");
    if (bad_length(*len))
        return geometry_fail("CurveSegment " + cid + " has negative/non-finite SegmentLength " + number_text(*len));
    h.length = *len;
    h.station = station;

    if (curve->ifc_type == types.line) {
        h.kind = HorizontalSegment::Line;
    } else if (curve->ifc_type == types.arc) {
        auto r = curve->as_float(3);
        if (!r) return geometry_fail("CircularArcSegment2D " + cid + " missing Radius");
        // Negated so that a NaN radius is refused as well; evaluation divides by the radius.
        if (!(*r >= 1e-12))
            return geometry_fail("CircularArcSegment2D " + cid + " has non-positive radius " + number_text(*r));
        h.kind = HorizontalSegment::Arc;
        h.radius = *r;
        // The count is checked first, so a record that ends before the direction flag reads as
        // clockwise.
        h.flag = curve->attribute_count() > 4 && is_true_enum(curve->get(4)) ? 1 : 0;
    } else if (curve->ifc_type == types.transition) {
        // Signed curvature at one end, positive for a left turn: radius 200 gives 0.005 with the
        // flag set and -0.005 without. A missing or near-zero radius stands for a straight end and
        // gives 0, which also avoids dividing by zero.
        auto curvature = [&](std::size_t radius_at, std::size_t ccw_at) {
            auto r = read::number(curve->get(radius_at));
            const double sign = is_true_enum(curve->get(ccw_at)) ? 1.0 : -1.0;
            return r && std::fabs(*r) > 1e-12 ? sign / *r : 0.0;
        };
        h.kind = HorizontalSegment::Transition;
        h.start_curvature = curvature(3, 5);
        h.end_curvature = curvature(4, 6);
        const AttributeValue* shape = curve->get(7);
        // The shape code shares the field that arcs use for their direction, so flag can be
        // interpreted only together with kind. A value that is not an enumeration reads as a
        // clothoid, the same fallback parse_transition_shape has for unknown names.
        h.flag = static_cast<std::uint8_t>(read::is_enum(shape) ? parse_transition_shape(read::text(shape))
                                                                : TransitionShape::Clothoid);
    } else {
        // An unknown plan curve fails the axis, whereas vertical_segment tolerates an unknown
        // type: without the shape in plan, the course of the axis is lost.
        return geometry_fail("Unsupported horizontal curve geometry at " + cid + ": " +
                             std::string(curve->ifc_type.name()));
    }
    return h;
}

// Reads the four values common to the vertical types first and looks at the type afterwards, so
// that an unsupported type still has enough for a straight gradient. Unlike plan segments, these
// carry their own distance along, so gaps and overlaps in the file survive into the model.
GeometryResult<VerticalSegment> vertical_segment(const AttributeValue& item, EntityDecoder& dec, double start_dist) {
    const auto& types = alignment_types();
    auto id = ref_of(&item);
    if (!id) return geometry_fail("Vertical segment ref is not an entity reference");
    auto seg = decode(dec, *id);
    if (!seg) return tl::unexpected(seg.error());
    const RecordRef sid = id_text(seg->id);

    auto dist = seg->as_float(3);
    if (!dist) return geometry_fail("VerticalSegment " + sid + " missing StartDistAlong");
    auto len = seg->as_float(4);
    if (!len) return geometry_fail("VerticalSegment " + sid + " missing HorizontalLength");
    if (bad_length(*len))
        return geometry_fail("VerticalSegment " + sid + " has negative/non-finite HorizontalLength " +
                             number_text(*len));
    auto height = seg->as_float(5);
    if (!height) return geometry_fail("VerticalSegment " + sid + " missing StartHeight");
    auto gradient = seg->as_float(6);
    if (!gradient) return geometry_fail("VerticalSegment " + sid + " missing StartGradient");

    VerticalSegment v;
    // Profile distances count from the layout's start distance while plan stations count from 0.
    // With a start distance of 1000, a segment at 1050 lands at station 50.
    v.station = *dist - start_dist;
    v.horizontal_length = *len;
    v.start_height = *height;
    v.start_gradient = *gradient;
    if (seg->ifc_type == types.ver_line) {
        v.kind = VerticalSegment::Gradient;
    } else if (seg->ifc_type == types.ver_parabola || seg->ifc_type == types.ver_arc) {
        // Both types keep their parameter in attribute 7 and their direction in attribute 8; the
        // distinction here serves the message and the kind, since vertical_at uses one formula for
        // both.
        const bool parabola = seg->ifc_type == types.ver_parabola;
        auto c = seg->as_float(7);
        if (!c)
            return geometry_fail(parabola ? "ParabolicVerSeg " + sid + " missing ParabolaConstant"
                                          : "CircularVerSeg " + sid + " missing Radius");
        v.kind = parabola ? VerticalSegment::Parabola : VerticalSegment::Arc;
        v.curve_parameter = *c;
        v.convex = is_true_enum(seg->get(8)) ? 1 : 0;
    } else {
        // Not fatal: the axis stays usable in plan, with this stretch read as a straight gradient.
        v.kind = VerticalSegment::Gradient;
        core::tracing::event("ferrune_geometry::alignment", core::tracing::Level::Warn,
                             "alignment: vertical segment of an unsupported type read as a straight gradient",
                             {{"segment", std::uint64_t{seg->id}}, {"type", std::string(seg->ifc_type.name())}});
    }
    return v;
}

// Builds the plan first, then the optional profile. An error in any segment fails the whole axis.
GeometryResult<AlignmentModel> alignment_axis(const DecodedEntity& axis, EntityDecoder& dec) {
    const auto& types = alignment_types();
    const double angle = dec.plane_angle_to_radians();

    auto hid = ref_of(axis.get(0));
    if (!hid) return geometry_fail("IfcAlignmentCurve missing Horizontal");
    auto horizontal = decode(dec, *hid);
    if (!horizontal) return tl::unexpected(horizontal.error());
    if (!(horizontal->ifc_type == types.horizontal))
        return geometry_fail("AlignmentCurve.Horizontal " + id_text(*hid) + " is not IfcAlignment2DHorizontal");
    // Shifts the profile alone; a missing value means both layouts start at 0.
    const double start_dist = horizontal->as_float(0).value_or(0.0);
    if (horizontal->attribute_count() < 2) return geometry_fail("IfcAlignment2DHorizontal missing Segments");
    const AttributeValue* segments = horizontal->get(1);
    if (!read::is_list(segments)) return geometry_fail("Horizontal Segments must be a list");

    AlignmentModel model;
    double station = 0.0;
    // Segments are laid end to end in list order: lengths 100 and 50 give stations 0 and 100. Each
    // start point is taken as written, without comparing it to the previous segment's end. An
    // empty list is accepted and gives a model of horizontal length 0.
    for (const auto& item : read::items(segments)) {
        auto seg = horizontal_segment(item, dec, angle, station);
        if (!seg) return tl::unexpected(seg.error());
        station += seg->length;
        model.horizontal.push_back(*seg);
    }

    auto vid = ref_of(axis.get(1));
    // No reference means an axis without a profile, which evaluates to height 0 and gradient 0. A
    // reference that is present but leads to the wrong type is an error.
    if (!vid) return model;
    auto vertical = decode(dec, *vid);
    if (!vertical) return tl::unexpected(vertical.error());
    if (!(vertical->ifc_type == types.vertical))
        return geometry_fail("AlignmentCurve.Vertical " + id_text(*vid) + " is not IfcAlignment2DVertical");
    if (vertical->attribute_count() == 0) return geometry_fail("IfcAlignment2DVertical missing Segments");
    const AttributeValue* vsegs = vertical->get(0);
    if (!read::is_list(vsegs)) return geometry_fail("Vertical Segments must be a list");
    // List order is kept and matters: vertical_state takes the first segment that covers a station
    // and extends the last one beyond the end.
    for (const auto& item : read::items(vsegs)) {
        auto seg = vertical_segment(item, dec, start_dist);
        if (!seg) return tl::unexpected(seg.error());
        model.vertical.push_back(*seg);
    }
    return model;
}

}  // namespace

GeometryResult<std::optional<AlignmentModel>> evaluate_alignment_curve(const DecodedEntity& axis, EntityDecoder& dec) {
    // The result type needs a starting value; both branches that reach the check below overwrite
    // this empty error.
    GeometryResult<AlignmentModel> r = geometry_fail("");
    if (axis.ifc_type == IfcType::IfcPolyline) {
        r = polyline_axis(axis, dec);
    } else if (axis.ifc_type == alignment_types().curve) {
        r = alignment_axis(axis, dec);
    } else {
        // The later schema writes the axis as curves of IfcCurveSegment.
        return read_curve_segment_axis(axis, dec);
    }
    if (!r) return tl::unexpected(r.error());
    return std::optional<AlignmentModel>(std::move(*r));
}

}  // namespace brisel::geometry
