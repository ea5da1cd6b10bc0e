/*
 * Reads conics, lines, polylines and their trims from decoded IFC entities and turns them into 2D
 * or 3D points. Placement readers produce a centre with axes or a rotation, and read_trim_select
 * reduces a trim to a point or a parameter. For a trimmed conic both trims become angles in
 * radians, conic_arc applies the sense, the segment count follows from arc and radii, and each
 * resulting angle is mapped back through the placement. Trimmed lines take one path for 2D and 3D.
 * Missing optional values fall back to defaults, while missing required ones are returned as
 * errors that callers pass on.
 */
#include "geometry/curves/curve_primitives.h"

#include <cmath>
#include <numbers>

#include "geometry/curves/arc_sampling.h"
#include "geometry/curves/curve_sampling_2d.h"
#include "geometry/readers/placement_matrix.h"

namespace brisel::geometry {
namespace {

using namespace read;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double num_or(const AttributeValue* v, double fallback) { return number(v).value_or(fallback); }

// Each missing or non-numeric component takes its own default, so a two-number point read with
// zeros lands on z = 0.
Vec3 xyz_of(const AttributeValue* list, double dx, double dy, double dz) {
    return {num_or(item(list, 0), dx), num_or(item(list, 1), dy), num_or(item(list, 2), dz)};
}

// The ratio list of a direction-like entity, when it has one.
const AttributeValue* ratio_list(const std::optional<DecodedEntity>& e) {
    if (!e || count(*e) == 0) return nullptr;
    const AttributeValue* v = attr(*e, 0);
    return is_list(v) ? v : nullptr;
}

Vec3 normalized_or(const Vec3& v, const Vec3& fallback) {
    const double len = length(v);
    // The negated comparison also rejects a NaN length, and the finite test rejects an overflowing
    // one, so the division never sees a zero or infinite length.
    if (!(len > 1e-12) || !std::isfinite(len)) return fallback;
    return scale(v, 1.0 / len);
}

// A right-handed frame from an axis and a reference direction, orthonormalised the way every
// placement of the engine is, so a zero, parallel or slanted file frame never turns into NaN
// coordinates or a sheared conic.
void orthonormal_axes(const Vec3& z, const Vec3& x, Vec3& out_x, Vec3& out_y) {
    // The origin is passed as location because just the first two columns, the x and y axes, are
    // used; the centre is kept separately in ConicFrame.
    const Transform t = placement_matrix({0.0, 0.0, 0.0}, z, x);
    out_x = {t(0, 0), t(1, 0), t(2, 0)};
    out_y = {t(0, 1), t(1, 1), t(2, 1)};
}

// A trim that gives no usable angle (a point on a conic of zero radius, an infinite parameter)
// counts as absent rather than filling the arc with NaN.
std::optional<double> finite_or_none(double a) { return std::isfinite(a) ? std::optional<double>(a) : std::nullopt; }

std::optional<double> conic_trim_angle(const TrimValue& t, const ConicFrame& f, double r1, double r2,
                                       double angle_factor) {
    // A point already yields radians through the frame, while a parameter is in the file's plane
    // angle unit and needs angle_factor.
    if (t.point) return finite_or_none(f.angle_of(*t.point, r1, r2));
    if (t.parameter) return finite_or_none(*t.parameter * angle_factor);
    return std::nullopt;
}

std::optional<Vec3> line_trim_point(const TrimValue& t, const LineGeometry& line) {
    if (t.point) return t.point;
    // The parameter counts in multiples of line.v, which includes the magnitude: with direction
    // (1, 0, 0), magnitude 2 and parameter 3 the point lies 6 units from pnt.
    if (t.parameter) return add(line.pnt, scale(line.v, *t.parameter));
    return std::nullopt;
}

struct ConicRadii {
    double r1 = 1.0;
    double r2 = 1.0;
};
// Without a second radius an ellipse is treated as a circle of radius r1, and without a first one
// r1 is 1.
ConicRadii trimmed_conic_radii(const DecodedEntity& basis) {
    const double r1 = number_at(basis, 1).value_or(1.0);
    const double r2 = type_of(basis) == IfcType::IfcEllipse ? number_at(basis, 2).value_or(r1) : r1;
    return {r1, r2};
}

// An entity too short to hold this trim gives an empty TrimValue, which callers replace by the
// default end of the curve.
TrimValue trim_at(const DecodedEntity& trimmed, std::size_t index, EntityDecoder& dec) {
    if (count(trimmed) <= index) return {};
    return read_trim_select(trimmed, index, dec);
}

}  // namespace

Vec3 ConicFrame::at(double r1, double r2, double phi) const {
    return add(centre, add(scale(x_axis, r1 * std::cos(phi)), scale(y_axis, r2 * std::sin(phi))));
}

// This is the plain polar angle in the frame's plane. It equals the parameter that `at` takes only
// when both radii are equal; the overload below handles ellipses.
double ConicFrame::angle_of(const Vec3& p) const {
    const Vec3 d = sub(p, centre);
    return std::atan2(dot(d, y_axis), dot(d, x_axis));
}

// Dividing by the radii undoes the stretching in `at`. With r1 = 2 and r2 = 1 the point at 45
// degrees is about (1.414, 0.707): its polar angle is 26.6 degrees, but after the division atan2
// returns 45.
double ConicFrame::angle_of(const Vec3& p, double r1, double r2) const {
    const Vec3 d = sub(p, centre);
    return std::atan2(dot(d, y_axis) / r2, dot(d, x_axis) / r1);
}

std::vector<Point3> closed_conic_points(const ConicFrame& frame, double r1, double r2, DetailLevel detail) {
    // Passing true repeats the first point at the end, so a count of n gives n + 1 points and the
    // polyline closes.
    return full_turn_points(scaled_segment_count(24, 96, detail), true,
                            [&](double phi) { return frame.at(r1, r2, phi); });
}

// Rotates by theta first and then shifts to the centre. With theta = pi / 2 and centre (5, 0), the
// local point (1, 0) maps to (5, 1).
Point2 ConicPosition2D::map(double lx, double ly) const {
    const double c = std::cos(theta), s = std::sin(theta);
    return {c * lx - s * ly + cx, c * ly + s * lx + cy};
}

// An absent or empty position leaves the defaults of ConicPosition2D in place, but a reference
// that fails to decode is an error. The 3D reader is stricter and refuses a conic without a
// position.
GeometryResult<ConicPosition2D> read_conic_position_2d(const DecodedEntity& conic, EntityDecoder& dec) {
    ConicPosition2D out;
    const AttributeValue* pos_attr = attr(conic, 0);
    if (!pos_attr || is_null_or_derived(pos_attr)) return out;
    auto placement = optional_ref(dec, pos_attr);
    if (!placement) return tl::unexpected(placement.error());
    if (!*placement || count(**placement) == 0) return out;
    const DecodedEntity& p = **placement;

    auto location = optional_ref(dec, attr(p, 0));
    if (!location) return tl::unexpected(location.error());
    if (*location && count(**location) > 0) {
        const AttributeValue* coords = attr(**location, 0);
        if (is_list(coords) && !items(coords).empty()) {
            out.cx = num_or(item(coords, 0), 0.0);
            out.cy = num_or(item(coords, 1), 0.0);
        }
    }

    // A 3D placement holds its axis at index 1, which moves the reference direction to index 2.
    const std::size_t ref_pos = type_of(p) == IfcType::IfcAxis2Placement3D ? 2 : 1;
    if (count(p) <= ref_pos) return out;
    auto ref = optional_ref(dec, attr(p, ref_pos));
    if (!ref) return tl::unexpected(ref.error());
    if (const AttributeValue* ratios = ratio_list(*ref)) {
        // Only the direction matters, so the ratios need no normalising: (0, 2) gives pi / 2. The
        // default of 1 for the first ratio makes an empty list mean no rotation.
        out.theta = std::atan2(num_or(item(ratios, 1), 0.0), num_or(item(ratios, 0), 1.0));
    }
    return out;
}

// A 3D placement must have a location with coordinates and gets both axes from orthonormal_axes.
// Any other placement is read as a 2D one lying in the plane z = 0, where a missing location or
// direction keeps the frame's defaults.
GeometryResult<ConicFrame> read_conic_position_3d(const DecodedEntity& conic, EntityDecoder& dec) {
    if (count(conic) == 0) return geometry_fail("Conic missing Position");
    auto placement = optional_ref(dec, attr(conic, 0));
    if (!placement) return tl::unexpected(placement.error());
    if (!*placement) return geometry_fail("Failed to resolve conic position");
    const DecodedEntity& p = **placement;
    ConicFrame frame;

    if (type_of(p) == IfcType::IfcAxis2Placement3D) {
        if (count(p) == 0) return geometry_fail("Axis2Placement3D missing Location");
        auto location = optional_ref(dec, attr(p, 0));
        if (!location) return tl::unexpected(location.error());
        if (!*location) return geometry_fail("Failed to resolve location");
        const AttributeValue* coords = count(**location) > 0 ? attr(**location, 0) : nullptr;
        if (!is_list(coords)) return geometry_fail("Location missing coordinates");
        frame.centre = xyz_of(coords, 0.0, 0.0, 0.0);

        Vec3 z{0.0, 0.0, 1.0};
        const AttributeValue* axis_attr = attr(p, 1);
        if (axis_attr && !is_null_or_derived(axis_attr)) {
            auto axis = optional_ref(dec, axis_attr);
            if (!axis) return tl::unexpected(axis.error());
            // The third component defaults to 1, so an axis given as just (0, 0) still points
            // along z.
            if (const AttributeValue* ratios = ratio_list(*axis)) z = xyz_of(ratios, 0.0, 0.0, 1.0);
        }
        Vec3 x{1.0, 0.0, 0.0};
        const AttributeValue* ref_attr = attr(p, 2);
        if (ref_attr && !is_null_or_derived(ref_attr)) {
            auto ref = optional_ref(dec, ref_attr);
            if (!ref) return tl::unexpected(ref.error());
            if (const AttributeValue* ratios = ratio_list(*ref)) x = xyz_of(ratios, 1.0, 0.0, 0.0);
        }
        // Axis and reference direction are passed as read, neither unit length nor perpendicular;
        // the call settles both.
        orthonormal_axes(z, x, frame.x_axis, frame.y_axis);
        return frame;
    }

    if (count(p) == 0) return frame;
    auto location = optional_ref(dec, attr(p, 0));
    if (!location) return tl::unexpected(location.error());
    if (*location && count(**location) > 0) {
        const AttributeValue* coords = attr(**location, 0);
        if (is_list(coords) && !items(coords).empty())
            frame.centre = {num_or(item(coords, 0), 0.0), num_or(item(coords, 1), 0.0), 0.0};
    }
    const AttributeValue* ref_attr = attr(p, 1);
    if (ref_attr && !is_null_or_derived(ref_attr)) {
        // The lenient lookup has no error to return, so a reference direction that cannot be read
        // leaves the default x axis here, whereas the 3D branch above fails.
        auto ref = optional_ref_lenient(dec, ref_attr);
        if (const AttributeValue* ratios = ratio_list(ref)) {
            const Vec3 d{num_or(item(ratios, 0), 1.0), num_or(item(ratios, 1), 0.0), 0.0};
            // Unit length is needed because `at` multiplies the axes by the radii. Ratios (3, 4)
            // give x = (0.6, 0.8) and, below, y = (-0.8, 0.6).
            frame.x_axis = normalized_or(d, {1.0, 0.0, 0.0});
        }
    }
    // Must follow the update of x_axis, as it is that axis turned a quarter turn counterclockwise.
    frame.y_axis = {-frame.x_axis[1], frame.x_axis[0], 0.0};
    return frame;
}

GeometryResult<LineGeometry> read_line_geometry(const DecodedEntity& line, EntityDecoder& dec) {
    if (count(line) == 0) return geometry_fail("Line missing Pnt");
    auto pnt = optional_ref(dec, attr(line, 0));
    if (!pnt) return tl::unexpected(pnt.error());
    if (!*pnt) return geometry_fail("Failed to resolve Line Pnt");
    const AttributeValue* coords = count(**pnt) > 0 ? attr(**pnt, 0) : nullptr;
    if (!is_list(coords)) return geometry_fail("Line Pnt missing coordinates");
    LineGeometry out;
    out.pnt = xyz_of(coords, 0.0, 0.0, 0.0);

    if (count(line) < 2) return geometry_fail("Line missing Dir");
    auto dir = optional_ref(dec, attr(line, 1));
    if (!dir) return tl::unexpected(dir.error());
    if (!*dir) return geometry_fail("Failed to resolve Line Dir");
    const DecodedEntity& vec = **dir;
    const double magnitude = number(attr(vec, 1)).value_or(1.0);
    Vec3 orientation{1.0, 0.0, 0.0};
    if (count(vec) > 0) {
        if (const AttributeValue* ratios = ratio_list(optional_ref_lenient(dec, attr(vec, 0))))
            orientation = normalized_or(xyz_of(ratios, 0.0, 0.0, 0.0), {1.0, 0.0, 0.0});
    }
    // v is the unit direction times the magnitude, so callers step along the line by multiplying v
    // with the parameter and must not normalise it.
    out.v = scale(orientation, magnitude);
    return out;
}

// The parameters are multiples of the line's v and may come in either order: 0 and 1 give pnt and
// pnt + v.
GeometryResult<std::array<Vec3, 2>> line_points_between(const DecodedEntity& line, EntityDecoder& dec, double t0,
                                                        double t1) {
    auto g = read_line_geometry(line, dec);
    if (!g) return tl::unexpected(g.error());
    return std::array<Vec3, 2>{add(g->pnt, scale(g->v, t0)), add(g->pnt, scale(g->v, t1))};
}

GeometryResult<std::vector<Point3>> read_polyline_points_3d(const DecodedEntity& polyline, EntityDecoder& dec) {
    if (count(polyline) == 0) return geometry_fail("Polyline missing Points");
    auto points = ref_list(dec, attr(polyline, 0));
    if (!points) return tl::unexpected(points.error());
    std::vector<Point3> out;
    out.reserve(points->size());
    for (const DecodedEntity& p : *points) {
        // A point without coordinates fails the whole polyline. Skipping it would renumber the
        // later vertices, and trimmed_polyline_points cuts by vertex number.
        if (count(p) == 0) return geometry_fail("CartesianPoint missing Coordinates");
        const AttributeValue* coords = attr(p, 0);
        if (!is_list(coords)) return geometry_fail("Coordinates is not a list");
        out.push_back(xyz_of(coords, 0.0, 0.0, 0.0));
    }
    return out;
}

GeometryResult<std::vector<Point3>> trimmed_polyline_points(const DecodedEntity& polyline, EntityDecoder& dec,
                                                            std::optional<double> start, std::optional<double> end) {
    auto points = read_polyline_points_3d(polyline, dec);
    if (!points) return points;
    return trim_polyline_by_parameters(*points, start, end);
}

TrimValue read_trim_select(const DecodedEntity& trimmed, std::size_t index, EntityDecoder& dec) {
    std::optional<double> parameter;
    std::optional<Vec3> point;
    const AttributeValue* trim = attr(trimmed, index);
    // A trim is a set that may hold a parameter, a point or both, in any order, so the choice
    // waits until the loop is done. When two members are of the same kind, the later one wins.
    for (const AttributeValue& v : items(trim)) {
        if (is_int_or_real(&v)) {
            parameter = number(&v);
        } else if (is_list(&v)) {
            // A typed value arrives as a list of type name and number. Names other than the
            // expected one are accepted as well, provided a number follows.
            const AttributeValue* head = item(&v, 0);
            if (!is_string(head)) continue;
            if (text(head) == "IFCPARAMETERVALUE") {
                parameter = number(item(&v, 1));
            } else if (is_int_or_real(item(&v, 1))) {
                parameter = number(item(&v, 1));
            }
        } else if (is_ref(&v)) {
            auto e = optional_ref_lenient(dec, &v);
            if (e && type_of(*e) == IfcType::IfcCartesianPoint && count(*e) > 0 && is_list(attr(*e, 0)))
                point = xyz_of(attr(*e, 0), 0.0, 0.0, 0.0);
        }
    }
    const AttributeValue* master = attr(trimmed, 4);
    const bool prefer_cartesian = count(trimmed) >= 5 && is_enum(master) && text(master) == "CARTESIAN";
    TrimValue out;
    // At most one member is set. The point wins when the master representation is CARTESIAN and a
    // point was read; otherwise the parameter comes first and the point serves as fallback.
    if (prefer_cartesian && point) out.point = point;
    else if (parameter) out.parameter = parameter;
    else if (point) out.point = point;
    return out;
}

bool trim_sense_agreement(const DecodedEntity& trimmed) {
    const AttributeValue* v = attr(trimmed, 3);
    // A missing or non-enum flag counts as agreement, so the curve keeps the direction of its
    // basis.
    if (count(trimmed) < 4 || !is_enum(v)) return true;
    return text(v) == "T";
}

GeometryResult<Ring2> trimmed_curve_points(const ProfileProcessor& processor, const DecodedEntity& trimmed,
                                           EntityDecoder& dec, std::uint32_t depth) {
    if (count(trimmed) == 0) return geometry_fail("TrimmedCurve missing BasisCurve");
    auto basis_r = optional_ref(dec, attr(trimmed, 0));
    if (!basis_r) return tl::unexpected(basis_r.error());
    if (!*basis_r) return geometry_fail("Failed to resolve BasisCurve");
    const DecodedEntity& basis = **basis_r;

    const IfcType type = type_of(basis);
    if (type == IfcType::IfcCircle || type == IfcType::IfcEllipse) {
        const TrimValue t1 = trim_at(trimmed, 1, dec);
        const TrimValue t2 = trim_at(trimmed, 2, dec);
        const bool sense = count(trimmed) < 2 || trim_sense_agreement(trimmed);
        auto pos = read_conic_position_2d(basis, dec);
        if (!pos) return tl::unexpected(pos.error());
        const ConicRadii radii = trimmed_conic_radii(basis);
        const double angle_factor = plane_angle_to_radians(dec);
        // The inverse of pos->map: shift by the centre, rotate by -theta, then divide by the
        // radii. With theta = pi / 2, centre (5, 0) and radii 1, the point (5, 1) goes back to the
        // local (1, 0), which is angle 0.
        auto angle = [&](const TrimValue& t) -> std::optional<double> {
            if (t.point) {
                const double dx = (*t.point)[0] - pos->cx, dy = (*t.point)[1] - pos->cy;
                const double c = std::cos(pos->theta), s = std::sin(pos->theta);
                return finite_or_none(std::atan2((c * dy - s * dx) / radii.r2, (c * dx + s * dy) / radii.r1));
            }
            if (t.parameter) return finite_or_none(*t.parameter * angle_factor);
            return std::nullopt;
        };
        // The defaults are already in radians and are filled in after unit conversion, so two
        // absent trims stand for 0 and a full turn whatever the file's angle unit.
        const ConicArc arc = conic_arc(angle(t1).value_or(0.0), angle(t2).value_or(kTwoPi), sense);
        // The length scale goes in because the permitted chord error is given in metres, while the
        // radii are in file units.
        const std::uint64_t n = trimmed_conic_segments(arc, radii.r1, radii.r2, length_unit_scale(dec),
                                                       processor.detail);
        Ring2 out;
        for (double phi : conic_arc_angles(arc, n))
            out.push_back(pos->map(radii.r1 * std::cos(phi), radii.r2 * std::sin(phi)));
        return out;
    }
    if (type == IfcType::IfcLine) {
        // The 3D routine does the trimming and z is dropped afterwards, which keeps trim and sense
        // handling the same in both dimensions.
        auto pts = trimmed_line_points(trimmed, basis, dec);
        if (!pts) return tl::unexpected(pts.error());
        Ring2 out;
        for (const Point3& p : *pts) out.push_back({p[0], p[1]});
        return out;
    }
    // Other basis curves go to the general 2D sampler without the trims. The depth grows by one
    // with each such step so that nesting can be counted.
    return get_curve_points(processor, basis, dec, depth + 1);
}

// Takes the same steps as the conic branch of trimmed_curve_points, but through a ConicFrame, so
// the arc may lie in any plane. A change to the defaults or the sense handling belongs in both.
GeometryResult<std::vector<Point3>> trimmed_conic_points_3d(const ProfileProcessor& processor,
                                                            const DecodedEntity& trimmed, const DecodedEntity& basis,
                                                            EntityDecoder& dec) {
    auto frame = read_conic_position_3d(basis, dec);
    if (!frame) return tl::unexpected(frame.error());
    const ConicRadii radii = trimmed_conic_radii(basis);
    const double angle_factor = plane_angle_to_radians(dec);
    const TrimValue t1 = trim_at(trimmed, 1, dec);
    const TrimValue t2 = trim_at(trimmed, 2, dec);
    const bool sense = count(trimmed) < 2 || trim_sense_agreement(trimmed);
    const double a0 = conic_trim_angle(t1, *frame, radii.r1, radii.r2, angle_factor).value_or(0.0);
    const double a1 = conic_trim_angle(t2, *frame, radii.r1, radii.r2, angle_factor).value_or(kTwoPi);
    const ConicArc arc = conic_arc(a0, a1, sense);
    const std::uint64_t n = trimmed_conic_segments(arc, radii.r1, radii.r2, length_unit_scale(dec), processor.detail);
    std::vector<Point3> out;
    for (double phi : conic_arc_angles(arc, n)) out.push_back(frame->at(radii.r1, radii.r2, phi));
    return out;
}

GeometryResult<std::vector<Point3>> trimmed_line_points(const DecodedEntity& trimmed, const DecodedEntity& basis,
                                                        EntityDecoder& dec) {
    auto line = read_line_geometry(basis, dec);
    if (!line) return tl::unexpected(line.error());
    const TrimValue t1 = trim_at(trimmed, 1, dec);
    const TrimValue t2 = trim_at(trimmed, 2, dec);
    const bool sense = count(trimmed) < 2 || trim_sense_agreement(trimmed);
    // Without trims the segment runs from pnt to pnt + v, the parameters 0 and 1. An opposite
    // sense swaps the two ends and leaves the points themselves unchanged.
    const Vec3 start = line_trim_point(t1, *line).value_or(line->pnt);
    const Vec3 end = line_trim_point(t2, *line).value_or(add(line->pnt, line->v));
    if (sense) return std::vector<Point3>{start, end};
    return std::vector<Point3>{end, start};
}

}  // namespace brisel::geometry
