/*
 * Turns the edges of a loop, and curves on their own, into point lists. edge_loop_points hands
 * each oriented edge to append_oriented_edge, which settles start, end and direction and lets
 * edge_curve_points choose a sampler by curve type. An edge gives its start but not its end, which
 * the next edge supplies, so a shared corner is not repeated. sample_curve_points is the second
 * way in: it samples a curve without an edge, for composite segments among others, and follows
 * trimmed curves down to a fixed depth. Unreadable entities are passed over, not reported.
 */
#include "geometry/processors/advanced_face/edge_loops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/util/float_cast.h"
#include "geometry/curves/bspline_curve.h"
#include "geometry/curves/curve_primitives.h"
#include "geometry/readers/placement_readers.h"

namespace brisel::geometry {
namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;

constexpr double kTwoPi = 6.283185307179586;
// One arc segment per 12 degrees.
constexpr double kArcStep = 0.20943951023931953;
// Trimmed curves may refer to trimmed curves; real files nest one or two deep, a cycle must end.
constexpr unsigned kMaxCurveNesting = 16;

// A null attribute, a value that is not a reference and a failed decode all come back as nothing,
// so callers can pass the result of get() straight in and test once.
std::optional<DecodedEntity> decode_ref(const AttributeValue* v, EntityDecoder& decoder) {
    if (v == nullptr) return std::nullopt;
    const auto id = v->as_entity_ref();
    if (!id) return std::nullopt;
    auto e = decoder.decode_by_id(*id);
    if (!e) return std::nullopt;
    return std::move(*e);
}

bool has_name(const DecodedEntity& e, std::string_view name) { return e.ifc_type.upper_name() == name; }

double number_or_zero(const AttributeValue& v) { return core::attribute_as_f64(v).value_or(0.0); }

// x, y, z of a coordinate list, missing or non-numeric values 0.0.
Vec3 coords_of(const AttributeValue::List& list) {
    Vec3 p{0.0, 0.0, 0.0};
    for (std::size_t a = 0; a < 3 && a < list.size(); ++a) p[a] = number_or_zero(list[a]);
    return p;
}

// The coordinate list (first attribute) of a point entity, whatever its type.
std::optional<Vec3> point_entity_coords(const DecodedEntity& point) {
    const AttributeValue* c = point.get(0);
    const AttributeValue::List* list = c ? c->as_list() : nullptr;
    if (!list) return std::nullopt;
    return coords_of(*list);
}

// Left squared, so limits compared with it must be squared as well: 1e-12 stands for a distance of
// 1e-6.
double distance_sq(const Vec3& a, const Vec3& b) {
    const Vec3 d = sub(a, b);
    return dot(d, d);
}

// Follows the vertex's first attribute to its point; a broken link or a missing coordinate list
// gives nothing.
std::optional<Vec3> read_vertex_point(const DecodedEntity& vertex, EntityDecoder& decoder) {
    auto point = decode_ref(vertex.get(0), decoder);
    if (!point) return std::nullopt;
    return point_entity_coords(*point);
}

// Points of a polyline's Points list; none when that attribute is missing or not a list.
std::optional<std::vector<Vec3>> polyline_points(const DecodedEntity& polyline, EntityDecoder& decoder) {
    const AttributeValue* attr = polyline.get(0);
    const AttributeValue::List* list = attr ? attr->as_list() : nullptr;
    if (!list) return std::nullopt;
    std::vector<Vec3> out;
    out.reserve(list->size());
    for (const auto& item : *list) {
        auto point = decode_ref(&item, decoder);
        // An unreadable point is dropped and its neighbours become adjacent; the rest of the
        // polyline is kept.
        if (!point) continue;
        if (auto p = point_entity_coords(*point)) out.push_back(*p);
    }
    return out;
}

// Runs the list from the edge's start (or by the sense when the start is unknown) and drops its
// last point, which the next edge supplies.
std::optional<std::vector<Vec3>> orient_edge_polyline(std::vector<Vec3> points, const std::optional<Vec3>& start,
                                                      bool sense) {
    // A single point has no direction, and dropping the last point would leave nothing; the edge
    // then falls back to its start vertex.
    if (points.size() < 2) return std::nullopt;
    bool reverse = false;
    // The end nearer to the start wins, whatever the sense says. For points at 0, 4, 9 on a line
    // and a start at 9, the squared distances are 81 and 0, so the list is reversed and loses its
    // last point, leaving 9, 4. On a tie, as with a closed polyline, the stored order stays.
    if (start) reverse = distance_sq(*start, points.front()) > distance_sq(*start, points.back());
    else reverse = !sense;
    if (reverse) std::reverse(points.begin(), points.end());
    points.pop_back();
    return points;
}

// fmod keeps the sign of its argument, so negative remainders are shifted up by a turn: a quarter
// turn back, -1.571, becomes 4.712.
double positive_mod_two_pi(double a) {
    double r = std::fmod(a, kTwoPi);
    if (r < 0.0) r += kTwoPi;
    return r;
}

// Circles and ellipses share one form. A circle has a equal to b, so at() serves both, and only
// the angle lookup has to tell them apart.
struct Conic {
    ConicFrame frame;
    double a = 0.0;  // radius, or semi-axis along the reference direction
    double b = 0.0;  // radius, or semi-axis along Y
    bool ellipse = false;

    double angle_of(const Vec3& p) const { return ellipse ? frame.angle_of(p, a, b) : frame.angle_of(p); }
    Vec3 at(double angle) const { return frame.at(a, b, angle); }
};

// Sizes must be greater than zero. The negated comparisons refuse NaN as well, and a missing
// circle radius is read as 0 and refused by the same test. A conic without a readable placement
// gives nothing.
std::optional<Conic> read_conic(const DecodedEntity& curve, EntityDecoder& decoder, bool ellipse) {
    Conic c;
    c.ellipse = ellipse;
    if (ellipse) {
        const auto s1 = curve.as_float(1);
        const auto s2 = curve.as_float(2);
        if (!s1 || !s2 || !(*s1 > 0.0) || !(*s2 > 0.0)) return std::nullopt;
        c.a = *s1;
        c.b = *s2;
    } else {
        const double r = curve.as_float(1).value_or(0.0);
        if (!(r > 0.0)) return std::nullopt;
        c.a = c.b = r;
    }
    auto placement = decode_ref(curve.get(0), decoder);
    if (!placement) return std::nullopt;
    const PlacementAxes axes = read_placement_axes(*placement, decoder);
    // The cross product of axis and reference direction completes a right-handed frame, so growing
    // angles run counter-clockwise when seen from the tip of the axis. The sense handling in
    // conic_arc_points relies on this.
    c.frame = {axes.location, axes.ref_direction, cross(axes.axis, axes.ref_direction)};
    return c;
}

// Start point, then the interior points of the arc towards the end point (end excluded); the
// start alone when the curve cannot be read. Coinciding ends give the closed curve.
std::vector<Vec3> conic_arc_points(const DecodedEntity& curve, const Vec3& start, const Vec3& end, bool sense,
                                   EntityDecoder& decoder, DetailLevel detail, bool ellipse) {
    const auto conic = read_conic(curve, decoder, ellipse);
    if (!conic) return {start};
    const double a0 = conic->angle_of(start);
    const double a1 = conic->angle_of(end);
    // Both ways round are measured and the sense picks one below. From angle 0 to 1.571 the
    // counter-clockwise way is 1.571 and the clockwise way 4.712.
    double ccw = positive_mod_two_pi(a1 - a0);
    double cw = positive_mod_two_pi(a0 - a1);
    const double size = std::max(conic->a, conic->b);
    // The tolerance grows with the conic but does not drop below 1e-6 for small ones.
    const double tolerance = std::max(size, 1.0) * 1e-6;
    // Coinciding ends would otherwise give a span of zero and no curve. Both spans become a whole
    // turn, so the sense still decides the direction.
    if (ccw < 1e-9 || std::sqrt(distance_sq(start, end)) < tolerance) ccw = cw = kTwoPi;
    const double span = sense ? ccw : cw;
    // A quarter circle spans 7.5 steps of 12 degrees and asks for 8 segments. With n = 8 the list
    // holds the start and 7 interior points.
    const auto k = core::saturating_cast<std::uint64_t>(std::ceil(span / kArcStep));
    const std::uint64_t n = scaled_count_with_min(k, 2, 32, detail);
    std::vector<Vec3> out;
    out.reserve(static_cast<std::size_t>(n));
    // The given start is kept as it is, not replaced by the conic's point at a0, so the corner
    // stays exactly on the vertex even if that lies slightly off the curve.
    out.push_back(start);
    for (std::uint64_t i = 1; i < n; ++i) {
        const double step = static_cast<double>(i) * span / static_cast<double>(n);
        out.push_back(conic->at(sense ? a0 + step : a0 - step));
    }
    return out;
}

// The closed curve from the reference direction round towards Y, first point repeated at the end.
std::vector<Vec3> full_conic_points(const DecodedEntity& curve, EntityDecoder& decoder, DetailLevel detail,
                                    bool ellipse) {
    if (ellipse && curve.attribute_count() < 3) return {};
    const auto conic = read_conic(curve, decoder, ellipse);
    if (!conic) return {};
    return closed_conic_points(conic->frame, conic->a, conic->b, detail);
}

// Takes the first item that refers to a Cartesian point and passes over parameter values. That
// first point settles the result, even when it has no coordinate list.
std::optional<Vec3> read_trim_point(const DecodedEntity& trimmed, std::size_t which, EntityDecoder& decoder) {
    const AttributeValue* attr = trimmed.get(which);
    const AttributeValue::List* list = attr ? attr->as_list() : nullptr;
    if (!list) return std::nullopt;
    for (const auto& item : *list) {
        if (!item.is_entity_ref()) continue;
        auto point = decode_ref(&item, decoder);
        if (!point || !has_name(*point, "IFCCARTESIANPOINT")) continue;
        return point_entity_coords(*point);
    }
    return std::nullopt;
}

// Accepts bare integers and reals only; typed values arrive as lists and are unwrapped by
// trim_parameter.
std::optional<double> plain_number(const AttributeValue& v) {
    if (auto i = v.as_integer()) return static_cast<double>(*i);
    if (auto r = v.as_real()) return *r;
    return std::nullopt;
}

// The last parameter value among a trim's items (points are ignored).
std::optional<double> trim_parameter(const AttributeValue* attr) {
    const AttributeValue::List* list = attr ? attr->as_list() : nullptr;
    if (!list) return std::nullopt;
    std::optional<double> found;
    for (const auto& item : *list) {
        if (auto n = plain_number(item)) {
            found = n;
            continue;
        }
        // A typed value is a list with the type name first and the number second, so
        // IFCPARAMETERVALUE followed by 0.5 gives 0.5. For that type the number may also sit one
        // level deeper, as the second entry of an inner list.
        const AttributeValue::List* typed = item.as_list();
        if (!typed || typed->empty() || !(*typed)[0].is_string()) continue;
        const bool parameter = *(*typed)[0].as_string() == "IFCPARAMETERVALUE";
        std::optional<double> value;
        if (typed->size() > 1) {
            const AttributeValue& second = (*typed)[1];
            value = plain_number(second);
            if (!value && parameter) {
                const AttributeValue::List* inner = second.as_list();
                if (inner && inner->size() > 1) value = plain_number((*inner)[1]);
            }
        }
        // A later item replaces an earlier one, and a parameter value without a readable number
        // clears what was found before.
        if (value) found = value;
        else if (parameter) found.reset();
    }
    return found;
}

// Declared ahead because this function and sample_trimmed_curve call each other.
std::vector<Vec3> sample_curve_nested(const DecodedEntity& curve, EntityDecoder& decoder, DetailLevel detail,
                                      unsigned depth);

// Lines and circles are cut at the two trim points, and B-splines start from the first. When the
// points needed are missing, or the basis is of another type, the basis curve is sampled whole.
std::vector<Vec3> sample_trimmed_curve(const DecodedEntity& curve, EntityDecoder& decoder, DetailLevel detail,
                                       unsigned depth) {
    auto basis = decode_ref(curve.get(0), decoder);
    if (!basis) return {};
    const bool sense = read_logical_flag(curve, 3);
    const auto t1 = read_trim_point(curve, 1, decoder);
    const auto t2 = read_trim_point(curve, 2, decoder);
    if (has_name(*basis, "IFCLINE") && t1 && t2) {
        if (sense) return {*t1, *t2};
        return {*t2, *t1};
    }
    if (has_name(*basis, "IFCBSPLINECURVEWITHKNOTS") && t1) {
        auto out = bspline_points_from(*basis, *t1, sense, std::nullopt, decoder, detail);
        if (t2) out.push_back(*t2);
        return out;
    }
    if (has_name(*basis, "IFCCIRCLE") && t1 && t2) {
        auto out = conic_arc_points(*basis, *t1, *t2, sense, decoder, detail, false);
        // conic_arc_points leaves the end out for the sake of edge chains; a curve sampled on its
        // own needs it back.
        out.push_back(*t2);
        return out;
    }
    // The depth grows by one for each trimmed curve passed through, which is what ends a cycle of
    // references.
    return sample_curve_nested(*basis, decoder, detail, depth + 1);
}

Vec3 line_point(const DecodedEntity& line, EntityDecoder& decoder) {
    auto pnt = decode_ref(line.get(0), decoder);
    if (!pnt) return {0.0, 0.0, 0.0};
    return point_entity_coords(*pnt).value_or(Vec3{0.0, 0.0, 0.0});
}

// Draws an unbounded line as one segment from its point, as long as the vector's magnitude. A
// direction of (0, 3, 4) has length 5, so with magnitude 10 the segment ends at an offset of (0,
// 6, 8). What cannot be read defaults to the origin, the x direction and magnitude 1, and a
// direction of nearly zero length keeps x too, which avoids dividing by zero.
std::vector<Vec3> sample_line(const DecodedEntity& line, EntityDecoder& decoder) {
    const Vec3 start = line_point(line, decoder);
    Vec3 dir{1.0, 0.0, 0.0};
    double magnitude = 1.0;
    if (auto vector = decode_ref(line.get(1), decoder); vector && vector->attribute_count() > 0) {
        magnitude = vector->as_float(1).value_or(1.0);
        if (auto orientation = decode_ref(vector->get(0), decoder)) {
            const Vec3 d = point_entity_coords(*orientation).value_or(Vec3{0.0, 0.0, 0.0});
            const double len = length(d);
            if (len > 1e-12) dir = scale(d, 1.0 / len);
        }
    }
    return {start, add(start, scale(dir, magnitude))};
}

std::vector<Vec3> sample_curve_nested(const DecodedEntity& curve, EntityDecoder& decoder, DetailLevel detail,
                                      unsigned depth) {
    // Depths 0 to 16 are sampled and 17 gives nothing, so a trimmed curve that refers back to
    // itself ends with an empty list.
    if (depth > kMaxCurveNesting) return {};
    const std::string_view name = curve.ifc_type.upper_name();
    if (name == "IFCLINE") return sample_line(curve, decoder);
    if (name == "IFCCIRCLE") return full_conic_points(curve, decoder, detail, false);
    if (name == "IFCELLIPSE") return full_conic_points(curve, decoder, detail, true);
    if (name == "IFCPOLYLINE") return polyline_points(curve, decoder).value_or(std::vector<Vec3>{});
    if (name == "IFCTRIMMEDCURVE") return sample_trimmed_curve(curve, decoder, detail, depth);
    if (name == "IFCBSPLINECURVEWITHKNOTS" || name == "IFCRATIONALBSPLINECURVEWITHKNOTS")
        return sample_bspline_curve(curve, decoder, detail);
    return {};
}

bool is_bspline_name(std::string_view name) {
    return name == "IFCBSPLINECURVEWITHKNOTS" || name == "IFCRATIONALBSPLINECURVEWITHKNOTS";
}

// The edge's own vertices bound a conic here, not the trim points. A B-spline starts from the
// start vertex and gets a parameter range only when both trims hold a number. Any other basis type
// gives nothing, and the caller then keeps just the start vertex.
std::optional<std::vector<Vec3>> trimmed_edge_points(const DecodedEntity& trimmed, const std::optional<Vec3>& start,
                                                     const std::optional<Vec3>& end, bool edge_sense,
                                                     EntityDecoder& decoder, DetailLevel detail) {
    auto basis = decode_ref(trimmed.get(0), decoder);
    if (!basis) return std::nullopt;
    // Two reversals cancel out: equal flags, both true or both false, run the basis curve forward,
    // and unequal ones run it backward.
    const bool sense = edge_sense == read_logical_flag(trimmed, 3);
    const std::string_view name = basis->ifc_type.upper_name();
    if (name == "IFCCIRCLE" || name == "IFCELLIPSE") {
        if (!start || !end) return std::nullopt;
        return conic_arc_points(*basis, *start, *end, sense, decoder, detail, name == "IFCELLIPSE");
    }
    if (is_bspline_name(name)) {
        if (!start) return std::nullopt;
        BsplineRange range;
        if (trimmed.attribute_count() >= 3) {
            const auto t1 = trim_parameter(trimmed.get(1));
            const auto t2 = trim_parameter(trimmed.get(2));
            if (t1 && t2) range = std::make_pair(*t1, *t2);
        }
        return bspline_points_from(*basis, *start, sense, range, decoder, detail);
    }
    return std::nullopt;
}

// Samples the segments in their listed order, turns each by its own flag and joins them into one
// polyline, which is oriented as a whole only at the end. Segments that cannot be read or give no
// points are left out.
std::optional<std::vector<Vec3>> composite_edge_points(const DecodedEntity& composite, const std::optional<Vec3>& start,
                                                       bool edge_sense, EntityDecoder& decoder, DetailLevel detail) {
    const AttributeValue* attr = composite.get(0);
    const AttributeValue::List* segments = attr ? attr->as_list() : nullptr;
    if (!segments) return std::nullopt;
    std::vector<Vec3> points;
    for (const auto& item : *segments) {
        auto segment = decode_ref(&item, decoder);
        if (!segment || segment->attribute_count() < 2) continue;
        const bool sense = read_logical_flag(*segment, 1);
        auto parent = decode_ref(segment->get(2), decoder);
        if (!parent) continue;
        // A parent that is itself a composite curve gives no points here, so composites do not
        // recurse.
        std::vector<Vec3> sample = sample_curve_points(*parent, decoder, detail);
        if (sample.empty()) continue;
        if (!sense && sample.size() > 1) std::reverse(sample.begin(), sample.end());
        auto first = sample.begin();
        // The first point of a segment is dropped when it lies within 1e-6 of the last point
        // collected, which keeps joints from appearing twice.
        if (!points.empty() && distance_sq(points.back(), sample.front()) < 1e-12) ++first;
        points.insert(points.end(), first, sample.end());
    }
    return orient_edge_polyline(std::move(points), start, edge_sense);
}

// The points one edge contributes: its start and the samples short of its end; none when the
// curve gives nothing usable.
std::optional<std::vector<Vec3>> edge_curve_points(const DecodedEntity& curve, const std::optional<Vec3>& start,
                                                   const std::optional<Vec3>& end, bool sense, EntityDecoder& decoder,
                                                   DetailLevel detail) {
    const std::string_view name = curve.ifc_type.upper_name();
    if (name == "IFCCIRCLE" || name == "IFCELLIPSE") {
        // An arc is found from the angles of both its ends, so neither may be missing; a polyline
        // can do without them and go by the sense.
        if (!start || !end) return std::nullopt;
        return conic_arc_points(curve, *start, *end, sense, decoder, detail, name == "IFCELLIPSE");
    }
    if (name == "IFCPOLYLINE") {
        auto points = polyline_points(curve, decoder);
        if (!points) return std::nullopt;
        return orient_edge_polyline(std::move(*points), start, sense);
    }
    if (name == "IFCTRIMMEDCURVE") return trimmed_edge_points(curve, start, end, sense, decoder, detail);
    if (name == "IFCCOMPOSITECURVE") return composite_edge_points(curve, start, sense, decoder, detail);
    if (is_bspline_name(name))
        return bspline_points_from(curve, start.value_or(Vec3{0.0, 0.0, 0.0}), sense, std::nullopt, decoder, detail);
    return std::nullopt;
}

void append_oriented_edge(const DecodedEntity& oriented, std::vector<Vec3>& out, EntityDecoder& decoder,
                          DetailLevel detail) {
    // An edge that cannot be followed contributes the vertex in its first attribute, if any.
    auto fallback = [&] {
        if (auto vertex = decode_ref(oriented.get(0), decoder))
            if (auto p = read_vertex_point(*vertex, decoder)) out.push_back(*p);
    };
    if (oriented.attribute_count() < 3) return fallback();
    // An oriented edge too short to hold the flag counts as running forward.
    const bool orientation = oriented.attribute_count() >= 4 ? read_logical_flag(oriented, 3) : true;
    auto edge = decode_ref(oriented.get(2), decoder);
    if (!edge) return fallback();
    // The curve runs forward when the loop's use of the edge and the edge's own flag agree.
    const bool sense = edge->attribute_count() < 4 ? orientation : orientation == read_logical_flag(*edge, 3);
    std::optional<Vec3> start, end;
    if (auto v = decode_ref(edge->get(0), decoder)) start = read_vertex_point(*v, decoder);
    if (auto v = decode_ref(edge->get(1), decoder)) end = read_vertex_point(*v, decoder);
    // From here on start and end are in loop order: an edge from A to B used backward runs from B
    // to A. Only the orientation swaps them; the edge's own flag affects the direction of the
    // curve but not its vertices.
    if (!orientation) std::swap(start, end);
    std::optional<std::vector<Vec3>> points;
    if (edge->attribute_count() > 2)
        if (auto curve = decode_ref(edge->get(2), decoder))
            points = edge_curve_points(*curve, start, end, sense, decoder, detail);
    // Without curve points the start vertex alone is added, so the loop keeps this corner and runs
    // straight to the next one.
    if (points) out.insert(out.end(), points->begin(), points->end());
    else if (start) out.push_back(*start);
}

}  // namespace

// The match is exact and in upper case; any other text counts as false.
bool enum_is_true(std::string_view text) { return text == "TRUE" || text == "T"; }

// A missing attribute or a value that is not an enumeration reads as true, so directions default
// to forward and only an enumeration that is present can reverse them.
bool read_logical_flag(const core::DecodedEntity& entity, std::size_t index) {
    const AttributeValue* v = entity.get(index);
    if (v == nullptr || !v->is_enum()) return true;
    return enum_is_true(*v->as_enum());
}

// Skips the same bounds in the same order as face_boundary_loops. The two have to change together,
// or the flat list and the separate loops no longer match.
std::vector<Vec3> face_boundary_points(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                       DetailLevel detail) {
    std::vector<Vec3> out;
    const AttributeValue* attr = face.get(0);
    const AttributeValue::List* bounds = attr ? attr->as_list() : nullptr;
    if (!bounds) return out;
    for (const auto& item : *bounds) {
        auto bound = decode_ref(&item, decoder);
        if (!bound) continue;
        auto loop = decode_ref(bound->get(0), decoder);
        if (!loop || !has_name(*loop, "IFCEDGELOOP")) continue;
        std::vector<Vec3> points = edge_loop_points(*loop, decoder, detail);
        out.insert(out.end(), points.begin(), points.end());
    }
    return out;
}

// The edges are appended in their listed order and an unreadable one is skipped. The closing point
// is not repeated: the last edge leaves out its end, which is the first point of the list when the
// loop closes.
std::vector<Vec3> edge_loop_points(const core::DecodedEntity& loop, core::EntityDecoder& decoder, DetailLevel detail) {
    std::vector<Vec3> out;
    const AttributeValue* attr = loop.get(0);
    const AttributeValue::List* edges = attr ? attr->as_list() : nullptr;
    if (!edges) return out;
    for (const auto& item : *edges) {
        auto oriented = decode_ref(&item, decoder);
        if (!oriented) continue;
        append_oriented_edge(*oriented, out, decoder, detail);
    }
    return out;
}

// Starts the nesting count afresh, so the depth limit applies to each curve sampled through this
// call.
std::vector<Vec3> sample_curve_points(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                                      DetailLevel detail) {
    return sample_curve_nested(curve, decoder, detail, 0);
}

}  // namespace brisel::geometry
