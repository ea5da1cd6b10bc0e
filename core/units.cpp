#include "core/units.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/parser/scanner.h"
#include "core/util/unicode_upper.h"

namespace brisel::core {
namespace {

bool enum_is(const DecodedEntity& e, std::size_t i, std::string_view name) {
    const AttributeValue* v = e.get(i);
    const std::string* s = v ? v->as_enum() : nullptr;
    return s && *s == name;
}

// Prefix factor of attribute i when it is an enumeration, else 1.0.
double prefix_at(const DecodedEntity& e, std::size_t i) {
    const AttributeValue* v = e.get(i);
    const std::string* s = v ? v->as_enum() : nullptr;
    return s ? si_prefix_factor(*s) : 1.0;
}

bool type_is(const DecodedEntity& e, std::string_view upper) { return e.ifc_type.upper_name() == upper; }

// A usable unit factor: finite and positive (zero, negative, NaN and infinities are not).
bool usable_factor(double v) { return std::isfinite(v) && v > 0.0; }

// The unit references of the project's assignment. An empty optional means the answer is 1.0
// (no usable project or assignment shape); an error means a decode failed.
struct UnitRefs {
    std::optional<std::vector<std::uint32_t>> ids;
};

CoreResult<UnitRefs> unit_refs(EntityDecoder& dec, std::uint32_t project_id) {
    auto project = dec.decode_by_id(project_id);
    if (!project) return tl::unexpected(std::move(project).error());
    const auto assignment_id = project->ref_at(8);
    if (!type_is(*project, "IFCPROJECT") || project->attribute_count() < 9 || !assignment_id) return UnitRefs{};
    auto assignment = dec.decode_by_id(*assignment_id);
    if (!assignment) return tl::unexpected(std::move(assignment).error());
    const AttributeValue* units = assignment->get(0);
    if (!type_is(*assignment, "IFCUNITASSIGNMENT") || !units || !units->is_list()) return UnitRefs{};
    std::vector<std::uint32_t> ids;
    for (const AttributeValue& item : *units->as_list())
        if (auto id = item.as_entity_ref()) ids.push_back(*id);
    return UnitRefs{std::move(ids)};
}

bool is_si_unit_of(const DecodedEntity& u, std::string_view kind) {
    return type_is(u, "IFCSIUNIT") && u.attribute_count() >= 2 && enum_is(u, 1, kind);
}

bool is_conversion_unit_of(const DecodedEntity& u, std::string_view kind) {
    return type_is(u, "IFCCONVERSIONBASEDUNIT") && u.attribute_count() >= 2 && enum_is(u, 1, kind);
}

// The measure of a conversion-based unit (attribute 3), decoded; none when absent or failing.
std::optional<DecodedEntity> conversion_measure(EntityDecoder& dec, const DecodedEntity& unit) {
    if (unit.attribute_count() < 4) return std::nullopt;
    const auto ref = unit.ref_at(3);
    if (!ref) return std::nullopt;
    auto m = dec.decode_by_id(*ref);
    if (!m) return std::nullopt;
    return std::move(*m);
}

// Scale of a conversion-based length unit, or none when the unit must be skipped.
std::optional<double> conversion_length_scale(EntityDecoder& dec, const DecodedEntity& unit) {
    if (auto name = value_as_string(unit.get(2))) {
        if (auto f = named_length_unit_factor(*name)) return f;
    }
    const auto measure = conversion_measure(dec, unit);
    if (!measure || measure->attribute_count() == 0) return std::nullopt;
    // A value component that is no number counts as one unit of its unit component.
    const double value = attribute_as_f64(*measure->get(0)).value_or(1.0);
    if (!usable_factor(value)) return std::nullopt;
    double unit_factor = 1.0;
    if (const auto component = measure->ref_at(1)) {
        auto si = dec.decode_by_id(*component);
        if (si && type_is(*si, "IFCSIUNIT") && si->attribute_count() >= 3 && si->get(2)->is_enum())
            unit_factor = prefix_at(*si, 2);
    }
    const double scale = value * unit_factor;
    if (!usable_factor(scale)) return std::nullopt;
    return scale;
}

// Factor of a conversion-based angle unit, or none when it is unusable.
std::optional<double> conversion_angle_factor(EntityDecoder& dec, const DecodedEntity& unit) {
    const auto measure = conversion_measure(dec, unit);
    if (!measure) return std::nullopt;
    const AttributeValue* v = measure->get(0);
    const double value = v ? attribute_as_f64(*v).value_or(0.0) : 0.0;
    if (!usable_factor(value)) return std::nullopt;
    return value;
}

// What one unit of the project's list means to a reader: pass it over, or end the walk with
// this answer (none: a quick reader that declines).
struct UnitVerdict {
    bool decides = false;
    std::optional<double> value;
};

// The walk every reader shares: the project's units in list order, up to the first that decides.
struct UnitWalk {
    std::optional<CoreError> error;  // the project or its unit assignment did not decode
    bool decided = false;
    std::optional<double> value;   // the deciding unit's answer
    bool any_failed = false;       // some listed unit did not decode
    std::uint32_t decided_by = 0;  // the deciding unit's id
};

template <class Decide>
UnitWalk walk_units(EntityDecoder& dec, std::uint32_t project_id, Decide&& decide) {
    UnitWalk walk;
    auto refs = unit_refs(dec, project_id);
    if (!refs) {
        walk.error = std::move(refs).error();
        return walk;
    }
    if (!refs->ids) return walk;
    for (const std::uint32_t id : *refs->ids) {
        auto u = dec.decode_by_id(id);
        if (!u) {
            walk.any_failed = true;
            continue;
        }
        UnitVerdict v = decide(*u);
        if (v.decides) {
            walk.decided = true;
            walk.value = v.value;
            walk.decided_by = id;
            return walk;
        }
    }
    return walk;
}

// Quick readers decline on decode failures; with no deciding unit the answer is 1.0.
std::optional<double> quick_answer(const UnitWalk& walk) {
    if (walk.error) return std::nullopt;
    if (walk.decided) return walk.value;
    if (walk.any_failed) return std::nullopt;
    return 1.0;
}

// Resolvers pass the project's or assignment's error on and skip units that fail.
CoreResult<double> resolved_answer(UnitWalk walk) {
    if (walk.error) return tl::unexpected(std::move(*walk.error));
    if (walk.decided) return *walk.value;
    return 1.0;
}

}  // namespace

double si_prefix_factor(std::string_view p) {
    struct Row {
        std::string_view name;
        double factor;
    };
    static constexpr Row kRows[] = {
        {"EXA", 1e18},    {"PETA", 1e15},  {"TERA", 1e12},   {"GIGA", 1e9},   {"MEGA", 1e6},    {"KILO", 1000.0},
        {"HECTO", 100.0}, {"DECA", 10.0},  {"DECI", 0.1},    {"CENTI", 0.01}, {"MILLI", 0.001}, {"MICRO", 1e-6},
        {"NANO", 1e-9},   {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18},
    };
    for (const Row& r : kRows)
        if (r.name == p) return r.factor;
    return 1.0;
}

std::optional<double> named_length_unit_factor(std::string_view name) {
    const std::string upper = unicode_upper(name);
    if (upper == "FOOT" || upper == "FEET" || upper == "'FOOT'") return 0.3048;
    if (upper == "INCH" || upper == "'INCH'") return 0.0254;
    if (upper == "YARD" || upper == "'YARD'") return 0.9144;
    if (upper == "MILE" || upper == "'MILE'") return 1609.344;
    return std::nullopt;
}

std::optional<std::uint32_t> find_project_id(std::string_view content) {
    EntityScanner scanner(content);
    while (auto e = scanner.next_entity())
        if (e->type_name == "IFCPROJECT") return e->id;
    return std::nullopt;
}

std::optional<std::string> describe_unit_assignment_fault(EntityDecoder& dec, std::uint32_t project_id) {
    auto project = dec.decode_by_id(project_id);
    if (!project || !type_is(*project, "IFCPROJECT") || project->attribute_count() < 9) return std::nullopt;
    const AttributeValue* units = project->get(8);
    if (units->is_null() || units->is_derived()) return std::nullopt;
    const std::string head = "the units of project #" + std::to_string(project_id) + " cannot be read: ";
    const std::string tail = "; the model is read in metres and radians";
    const auto id = units->as_entity_ref();
    if (!id) return head + "its UnitsInContext is not a reference" + tail;
    const std::string names = "its UnitsInContext names #" + std::to_string(*id);
    auto assignment = dec.decode_by_id(*id);
    if (!assignment) {
        const auto* pe = assignment.error().get_if<ParseError>();
        if (pe && pe->cause == ParseFailure::EntityNotFound) return head + names + ", which has no record" + tail;
        return head + names + ", whose record does not parse" + tail;
    }
    if (!type_is(*assignment, "IFCUNITASSIGNMENT"))
        return head + names + " (" + std::string(assignment->ifc_type.name()) + "), not an IfcUnitAssignment" + tail;
    const AttributeValue* list = assignment->get(0);
    if (!list || !list->is_list())
        return head + "IfcUnitAssignment #" + std::to_string(*id) + " holds no unit list" + tail;
    return std::nullopt;
}

std::optional<double> quick_length_unit_scale(EntityDecoder& dec, std::uint32_t project_id) {
    return quick_answer(walk_units(dec, project_id, [](const DecodedEntity& u) -> UnitVerdict {
        if (is_si_unit_of(u, "LENGTHUNIT")) return {true, prefix_at(u, 2)};
        // Conversion-based lengths (feet, inches, ...) are left to the resolver.
        if (is_conversion_unit_of(u, "LENGTHUNIT")) return {true, std::nullopt};
        return {};
    }));
}

CoreResult<double> resolve_length_unit_scale(EntityDecoder& dec, std::uint32_t project_id) {
    return resolved_answer(walk_units(dec, project_id, [&](const DecodedEntity& u) -> UnitVerdict {
        if (is_si_unit_of(u, "LENGTHUNIT")) return {true, prefix_at(u, 2)};
        if (is_conversion_unit_of(u, "LENGTHUNIT") && u.attribute_count() >= 3)
            if (auto scale = conversion_length_scale(dec, u)) return {true, *scale};
        return {};
    }));
}

std::optional<double> quick_plane_angle_to_radians(EntityDecoder& dec, std::uint32_t project_id) {
    return quick_answer(walk_units(dec, project_id, [&](const DecodedEntity& u) -> UnitVerdict {
        if (is_si_unit_of(u, "PLANEANGLEUNIT")) return {true, prefix_at(u, 2)};
        if (is_conversion_unit_of(u, "PLANEANGLEUNIT")) return {true, conversion_angle_factor(dec, u)};
        return {};
    }));
}

namespace {
// The resolver's walk over the angle units: usable SI and conversion-based units decide.
UnitWalk resolve_angle_walk(EntityDecoder& dec, std::uint32_t project_id) {
    return walk_units(dec, project_id, [&](const DecodedEntity& u) -> UnitVerdict {
        if (is_si_unit_of(u, "PLANEANGLEUNIT")) return {true, prefix_at(u, 2)};
        if (is_conversion_unit_of(u, "PLANEANGLEUNIT"))
            if (auto f = conversion_angle_factor(dec, u)) return {true, *f};
        return {};
    });
}

// Shortest text that reads back as the same double.
std::string number_text(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

// The IFCPARAMETERVALUE of a trim select list whose magnitude lies beyond a full turn, if any.
std::optional<double> trim_beyond_full_turn(const AttributeValue* trim) {
    // A written 2π rounded up in its last digits is still a full turn, not degrees.
    constexpr double kFullTurn = 2.0 * std::numbers::pi + 1e-3;
    const AttributeValue::List* items = trim ? trim->as_list() : nullptr;
    if (!items) return std::nullopt;
    for (const AttributeValue& item : *items) {
        const AttributeValue::List* typed = item.as_list();
        if (!typed || typed->size() < 2 || !(*typed)[0].as_string()) continue;
        if (!ascii_iequal(*(*typed)[0].as_string(), "IFCPARAMETERVALUE")) continue;
        const std::optional<double> v = attribute_as_f64(item);
        if (v && std::isfinite(*v) && std::fabs(*v) > kFullTurn) return v;
    }
    return std::nullopt;
}
}  // namespace

CoreResult<double> resolve_plane_angle_to_radians(EntityDecoder& dec, std::uint32_t project_id) {
    return resolved_answer(resolve_angle_walk(dec, project_id));
}

std::string_view PlaneAngleDecision::basis_name() const {
    switch (basis) {
        case Basis::Assigned: return "assigned";
        case Basis::JudgedDegrees: return "degrees";
        case Basis::JudgedRadians: return "radians";
        case Basis::Default: break;
    }
    return "default";
}

namespace {

// Records looked at by the degree evidence are decoded without the cache: the look passes over
// many of them once.
std::optional<DecodedEntity> fetch(EntityDecoder& dec, std::optional<std::uint32_t> id) {
    if (!id) return std::nullopt;
    const std::optional<EntitySpan> span = dec.span_of(*id);
    if (!span) return std::nullopt;
    auto e = dec.decode_at_uncached(span->start, span->end);
    if (!e) return std::nullopt;
    return std::move(*e);
}

struct P2 {
    double x = 0.0, y = 0.0;
};

// The first two coordinates of a point, or the normalised first two of a direction.
std::optional<P2> coords_of(EntityDecoder& dec, std::optional<std::uint32_t> id, IfcType type) {
    const auto e = fetch(dec, id);
    if (!e || e->ifc_type != type || e->attribute_count() < 1 || !e->get(0)->as_list()) return std::nullopt;
    const AttributeValue::List& l = *e->get(0)->as_list();
    if (l.size() < 2) return std::nullopt;
    const auto x = attribute_as_f64(l[0]), y = attribute_as_f64(l[1]);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    if (type == IfcType::IfcDirection) {
        const double n = std::hypot(*x, *y);
        if (!(n > 0.0)) return std::nullopt;
        return P2{*x / n, *y / n};
    }
    return P2{*x, *y};
}

// One end of a trimmed curve: its Cartesian point, or its parameter value.
struct TrimEnd {
    std::optional<P2> point;
    std::optional<double> parameter;
};

TrimEnd trim_end(EntityDecoder& dec, const AttributeValue* trim, bool prefer_point) {
    TrimEnd t;
    const AttributeValue::List* items = trim ? trim->as_list() : nullptr;
    if (!items) return t;
    for (const AttributeValue& item : *items) {
        if (auto ref = item.as_entity_ref()) {
            if (!t.point) t.point = coords_of(dec, ref, IfcType::IfcCartesianPoint);
        } else if (const AttributeValue::List* typed = item.as_list();
                   typed && typed->size() >= 2 && (*typed)[0].as_string() &&
                   ascii_iequal(*(*typed)[0].as_string(), "IFCPARAMETERVALUE")) {
            if (!t.parameter) t.parameter = attribute_as_f64(item);
        }
    }
    if (t.point && t.parameter) {
        if (prefer_point) t.parameter.reset();
        else t.point.reset();
    }
    return t;
}

// Where a composite segment's curve starts and ends with its angles read by `factor`; none when
// the curve is not one of the few read here. `radius` grows to the largest conic radius met.
struct CurveEnds {
    P2 start, end;
    bool by_angle = false;  // an end lies where a conic's parameter puts it
};

std::optional<CurveEnds> curve_ends(EntityDecoder& dec, const DecodedEntity& curve, double factor, double& radius) {
    if (curve.ifc_type == IfcType::IfcPolyline) {
        const AttributeValue::List* pts = curve.get(0) ? curve.get(0)->as_list() : nullptr;
        if (!pts || pts->size() < 2) return std::nullopt;
        const auto a = coords_of(dec, pts->front().as_entity_ref(), IfcType::IfcCartesianPoint);
        const auto b = coords_of(dec, pts->back().as_entity_ref(), IfcType::IfcCartesianPoint);
        if (!a || !b) return std::nullopt;
        return CurveEnds{*a, *b, false};
    }
    if (curve.ifc_type != IfcType::IfcTrimmedCurve || curve.attribute_count() < 3) return std::nullopt;
    const auto basis = fetch(dec, curve.ref_at(0));
    if (!basis) return std::nullopt;
    const bool prefer_point = enum_is(curve, 4, "CARTESIAN");
    const TrimEnd t1 = trim_end(dec, curve.get(1), prefer_point), t2 = trim_end(dec, curve.get(2), prefer_point);
    CurveEnds out;
    if (basis->ifc_type == IfcType::IfcCircle || basis->ifc_type == IfcType::IfcEllipse) {
        const auto place = fetch(dec, basis->ref_at(0));
        if (!place || place->ifc_type != IfcType::IfcAxis2Placement2D) return std::nullopt;
        const auto c = coords_of(dec, place->ref_at(0), IfcType::IfcCartesianPoint);
        const P2 x = place->ref_at(1) ? coords_of(dec, place->ref_at(1), IfcType::IfcDirection).value_or(P2{1, 0})
                                      : P2{1, 0};
        const auto r1 = basis->get(1) ? attribute_as_f64(*basis->get(1)) : std::nullopt;
        const auto r2 = basis->ifc_type == IfcType::IfcEllipse && basis->get(2) ? attribute_as_f64(*basis->get(2)) : r1;
        if (!c || !r1 || !r2) return std::nullopt;
        radius = std::fmax(radius, std::fmax(std::fabs(*r1), std::fabs(*r2)));
        auto at = [&](const TrimEnd& t) -> std::optional<P2> {
            if (t.point) return t.point;
            if (!t.parameter) return std::nullopt;
            out.by_angle = true;
            const double a = *t.parameter * factor, u = *r1 * std::cos(a), v = *r2 * std::sin(a);
            return P2{c->x + u * x.x - v * x.y, c->y + u * x.y + v * x.x};
        };
        const auto a = at(t1), b = at(t2);
        if (!a || !b) return std::nullopt;
        out.start = *a;
        out.end = *b;
        return out;
    }
    if (basis->ifc_type == IfcType::IfcLine) {
        const auto p = coords_of(dec, basis->ref_at(0), IfcType::IfcCartesianPoint);
        const auto vec = fetch(dec, basis->ref_at(1));
        std::optional<P2> d;
        double magnitude = 1.0;
        if (vec && vec->ifc_type == IfcType::IfcVector) {
            d = coords_of(dec, vec->ref_at(0), IfcType::IfcDirection);
            if (vec->get(1)) magnitude = attribute_as_f64(*vec->get(1)).value_or(1.0);
        }
        auto at = [&](const TrimEnd& t) -> std::optional<P2> {
            if (t.point) return t.point;
            if (!t.parameter || !p || !d) return std::nullopt;
            return P2{p->x + *t.parameter * magnitude * d->x, p->y + *t.parameter * magnitude * d->y};
        };
        const auto a = at(t1), b = at(t2);
        if (!a || !b) return std::nullopt;
        return CurveEnds{*a, *b, false};
    }
    return std::nullopt;
}

// The widest gap between one segment's end and the next one's start, angles read by `factor`;
// none when a segment is not read here or no end depends on an angle.
std::optional<double> widest_gap(EntityDecoder& dec, const std::vector<DecodedEntity>& segments, double factor,
                                 double& radius) {
    std::vector<CurveEnds> ends;
    bool by_angle = false;
    for (const DecodedEntity& seg : segments) {
        const auto parent = fetch(dec, seg.ref_at(2));
        if (!parent) return std::nullopt;
        auto e = curve_ends(dec, *parent, factor, radius);
        if (!e) return std::nullopt;
        if (enum_is(seg, 1, "F")) std::swap(e->start, e->end);
        by_angle = by_angle || e->by_angle;
        ends.push_back(*e);
    }
    if (!by_angle) return std::nullopt;
    double widest = 0.0;
    for (std::size_t i = 0; i + 1 < ends.size(); ++i)
        widest = std::fmax(widest,
                           std::hypot(ends[i + 1].start.x - ends[i].end.x, ends[i + 1].start.y - ends[i].end.y));
    return widest;
}

// Each record written with the type name `name` (followed by its '('), in file order, as the
// index knows it; fn returns true to stop.
template <class Fn>
void for_each_record_named(EntityDecoder& dec, std::string_view name, Fn&& fn) {
    const std::string_view content = dec.content();
    for (std::size_t h = content.find(name); h != std::string_view::npos; h = content.find(name, h + 1)) {
        std::size_t open = h + name.size();
        while (open < content.size() && is_step_whitespace(static_cast<unsigned char>(content[open]))) ++open;
        if (open >= content.size() || content[open] != '(') continue;
        const std::optional<std::uint32_t> id = record_id_before(content, h);
        if (!id) continue;
        // The hit must be the head of the record the index knows by that id (not text in a string).
        const std::optional<EntitySpan> span = dec.span_of(*id);
        if (!span || !(span->start < h && h < span->end)) continue;
        auto e = dec.decode_at_uncached(span->start, span->end);
        if (e && fn(*id, *e)) return;
    }
}

// A composite curve whose segments meet when its conic trims are read as degrees, and not when
// they are read as radians.
std::optional<std::string> composite_meeting_as_degrees(EntityDecoder& dec) {
    std::optional<std::string> found;
    for_each_record_named(dec, "IFCCOMPOSITECURVE", [&](std::uint32_t id, const DecodedEntity& composite) {
        if (composite.ifc_type != IfcType::IfcCompositeCurve || composite.attribute_count() < 1) return false;
        const AttributeValue::List* refs = composite.get(0)->as_list();
        if (!refs || refs->size() < 2) return false;
        std::vector<DecodedEntity> segments;
        for (const AttributeValue& r : *refs) {
            auto seg = fetch(dec, r.as_entity_ref());
            if (!seg || seg->ifc_type != IfcType::IfcCompositeCurveSegment || seg->attribute_count() < 3) return false;
            segments.push_back(std::move(*seg));
        }
        double radius = 0.0;
        const auto as_degrees = widest_gap(dec, segments, std::numbers::pi / 180.0, radius);
        const auto as_radians = widest_gap(dec, segments, 1.0, radius);
        if (!as_degrees || !as_radians || !(radius > 0.0)) return false;
        if (*as_degrees <= 1e-6 * radius && *as_radians > 1e-3 * radius) {
            found = "the segments of IfcCompositeCurve #" + std::to_string(id) +
                    " meet only when its conic trims are read as degrees";
            return true;
        }
        return false;
    });
    return found;
}

}  // namespace

std::optional<std::string> degree_evidence(EntityDecoder& dec) {
    std::optional<std::string> found;
    for_each_record_named(dec, "IFCTRIMMEDCURVE", [&](std::uint32_t id, const DecodedEntity& trimmed) {
        if (trimmed.ifc_type != IfcType::IfcTrimmedCurve || trimmed.attribute_count() < 3) return false;
        const std::optional<std::uint32_t> basis = trimmed.ref_at(0);
        const std::optional<IfcType> basis_type = basis ? dec.type_of(*basis) : std::nullopt;
        if (basis_type != IfcType::IfcCircle && basis_type != IfcType::IfcEllipse) return false;
        for (std::size_t k : {std::size_t{1}, std::size_t{2}}) {
            if (const std::optional<double> v = trim_beyond_full_turn(trimmed.get(k))) {
                found = "IfcTrimmedCurve #" + std::to_string(id) + " trims " +
                        (basis_type == IfcType::IfcCircle ? "IfcCircle #" : "IfcEllipse #") + std::to_string(*basis) +
                        " at parameter " + number_text(*v) + ", beyond a full turn in radians";
                return true;
            }
        }
        return false;
    });
    // Trims within a turn either way: the composite curves whose segments must meet tell.
    if (!found) found = composite_meeting_as_degrees(dec);
    return found;
}

PlaneAngleDecision decide_plane_angle_unit(EntityDecoder& dec, std::optional<std::uint32_t> project_id) {
    using Basis = PlaneAngleDecision::Basis;
    constexpr std::string_view kRadians = ": angles are read in radians";
    if (!project_id) return {1.0, Basis::Default, "the file has no IFCPROJECT record" + std::string(kRadians)};
    const std::string project = "project #" + std::to_string(*project_id);
    const UnitWalk walk = resolve_angle_walk(dec, *project_id);
    if (walk.error) return {1.0, Basis::Default, "the units of " + project + " cannot be read" + std::string(kRadians)};
    if (walk.decided) {
        std::string unit = "#" + std::to_string(walk.decided_by);
        if (auto u = dec.type_of(walk.decided_by)) unit += " (" + std::string(u->name()) + ")";
        return {
            *walk.value, Basis::Assigned,
            project + " assigns the plane-angle unit " + unit + ", " + number_text(*walk.value) + " radians per unit"};
    }
    if (auto fault = describe_unit_assignment_fault(dec, *project_id)) return {1.0, Basis::Default, *fault};
    auto p = dec.decode_by_id(*project_id);
    if (!p || !type_is(*p, "IFCPROJECT") || p->attribute_count() < 9)
        return {1.0, Basis::Default, "#" + std::to_string(*project_id) + " is no IfcProject" + std::string(kRadians)};
    const std::string none = project + " assigns no plane-angle unit";
    if (auto evidence = degree_evidence(dec))
        return {std::numbers::pi / 180.0, Basis::JudgedDegrees,
                none + ", and " + *evidence + ": angles are read in degrees"};
    return {1.0, Basis::JudgedRadians,
            none + ", and no trimmed circle or ellipse is trimmed beyond a full turn" + std::string(kRadians)};
}

double EntityDecoder::length_unit_scale() {
    if (length_unit_scale_) return *length_unit_scale_;
    double scale = 1.0;
    if (const auto project = find_project_id(content_)) {
        if (auto quick = quick_length_unit_scale(*this, *project)) {
            scale = *quick;
        } else {
            // Conversion-based units (feet, inches, ...) need the resolver to get their real scale.
            scale = resolve_length_unit_scale(*this, *project).value_or(1.0);
        }
    }
    length_unit_scale_ = scale;
    return scale;
}

double EntityDecoder::plane_angle_to_radians() {
    if (plane_angle_to_radians_) return *plane_angle_to_radians_;
    // The same decision as the pipeline's, so every tool reads a model's angles alike.
    const double factor = decide_plane_angle_unit(*this, find_project_id(content_)).to_radians;
    plane_angle_to_radians_ = factor;
    return factor;
}

}  // namespace brisel::core
