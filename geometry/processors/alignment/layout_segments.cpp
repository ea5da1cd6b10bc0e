/*
 * Builds an AlignmentModel from the design parameters nested under an alignment, where no curve is
 * given. The nest index maps a parent to its parts and is followed twice: from the alignment to
 * its layouts, then from a layout to its segments. read_layout_segments drives this, turning
 * parameters into plan and profile segments and summing plan lengths into stations. The index must
 * exist first, and nests_of supplies it from the decoder or builds it once.
 */
#include "geometry/processors/alignment/layout_segments.h"

#include <cmath>
#include <string_view>

#include "core/parser/scanner.h"
#include "geometry/readers/entity_read.h"

namespace brisel::geometry {

namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using namespace read;

// The design parameters of the segments nested under a layout, in order.
std::vector<DecodedEntity> segment_parameters(std::uint32_t layout, IfcType wanted, const NestIndex& nests,
                                              EntityDecoder& dec) {
    // Parts that cannot be decoded, are not alignment segments or carry parameters of another type
    // are left out; the rest keep their nesting order, on which the plan's stations depend.
    std::vector<DecodedEntity> out;
    auto it = nests.find(layout);
    if (it == nests.end()) return out;
    for (std::uint32_t id : it->second) {
        auto seg = dec.decode_by_id(id);
        if (!seg || type_of(*seg) != IfcType::IfcAlignmentSegment) continue;
        // Attribute 7 of an alignment segment refers to its design parameters.
        auto params = optional_ref_lenient(dec, attr(*seg, 7));
        if (params && type_of(*params) == wanted) out.push_back(std::move(*params));
    }
    return out;
}

// A radius of -500 gives -0.002, a turn to the right.
double curvature_of(std::optional<double> radius) {
    // A radius of 0 (or none) stands for a straight; the sign says which way the curve turns.
    return radius && std::fabs(*radius) > 1e-12 && std::isfinite(*radius) ? 1.0 / *radius : 0.0;
}

std::optional<HorizontalSegment> plan_segment(const DecodedEntity& p, EntityDecoder& dec, double angle,
                                              double station) {
    auto length = p.as_float(6);
    // A segment without a usable length is dropped, as no later station could be computed from it;
    // a length of exactly 0 is accepted.
    if (!length || !std::isfinite(*length) || *length < 0.0) return std::nullopt;
    HorizontalSegment h;
    if (auto start = optional_ref_lenient(dec, attr(p, 2))) {
        const AttributeValue* c = attr(*start, 0);
        h.start_x = number(item(c, 0)).value_or(0.0);
        h.start_y = number(item(c, 1)).value_or(0.0);
    }
    // The file gives the direction in its own angle unit; `angle` converts it to radians.
    h.start_heading = p.as_float(3).value_or(0.0) * angle;
    h.length = *length;
    h.station = station;
    const std::string_view type = text(attr(p, 8));
    const double k0 = curvature_of(p.as_float(4)), k1 = curvature_of(p.as_float(5));
    // An arc without a usable start radius is not taken here; its name is not in the table below
    // either, so it ends up as a line.
    if (type == "CIRCULARARC" && k0 != 0.0) {
        h.kind = HorizontalSegment::Arc;
        h.radius = std::fabs(1.0 / k0);
        // The radius is stored unsigned, so the flag alone keeps the side: 1 for a left turn.
        h.flag = k0 > 0.0 ? 1 : 0;
        return h;
    }
    struct Shape {
        std::string_view name;
        TransitionShape shape;
    };
    // Helmert's curve is the biquadratic parabola; the Viennese bend is closest to Bloss's.
    static constexpr Shape kShapes[] = {
        {"CLOTHOID", TransitionShape::Clothoid},  {"CUBIC", TransitionShape::CubicParabola},
        {"BLOSSCURVE", TransitionShape::Bloss},   {"COSINECURVE", TransitionShape::Cosine},
        {"SINECURVE", TransitionShape::Sine},     {"HELMERTCURVE", TransitionShape::BiquadraticParabola},
        {"VIENNESEBEND", TransitionShape::Bloss},
    };
    // Names not found in the table, such as that of a plain line, fall through to a line.
    for (const Shape& s : kShapes) {
        if (s.name != type) continue;
        h.kind = HorizontalSegment::Transition;
        h.flag = static_cast<std::uint8_t>(s.shape);
        h.start_curvature = k0;
        h.end_curvature = k1;
        return h;
    }
    h.kind = HorizontalSegment::Line;
    return h;
}

std::optional<VerticalSegment> profile_segment(const DecodedEntity& p) {
    auto dist = p.as_float(2), length = p.as_float(3), height = p.as_float(4), g0 = p.as_float(5);
    if (!dist || !length || !height || !g0 || !std::isfinite(*length) || *length < 0.0) return std::nullopt;
    VerticalSegment v;
    v.station = *dist;
    v.horizontal_length = *length;
    v.start_height = *height;
    v.start_gradient = *g0;
    // Without an end gradient the start gradient holds throughout, so the change is 0 and the
    // segment stays a constant slope.
    const double g1 = p.as_float(6).value_or(*g0);
    const std::string_view type = text(attr(p, 8));
    const double change = std::fabs(g1 - *g0);
    // Returning here also keeps the division by `change` below away from zero.
    if (type == "CONSTANTGRADIENT" || change < 1e-15) return v;
    // The curve parameter is the length over which the gradient changes by one.
    v.kind = type == "CIRCULARARC" ? VerticalSegment::Arc : VerticalSegment::Parabola;
    const double radius = std::fabs(p.as_float(7).value_or(0.0));
    // From 0.02 to -0.03 over 200 the change is 0.05, giving 4000, and the falling gradient makes
    // it convex. An arc without a stated radius uses the same quotient.
    v.curve_parameter = v.kind == VerticalSegment::Arc && radius > 1e-12 ? radius : *length / change;
    v.convex = g1 < *g0 ? 1 : 0;
    return v;
}

}  // namespace

NestIndex build_nest_index(EntityDecoder& dec) {
    NestIndex out;
    core::EntityScanner scanner(dec.content());
    while (auto rec = scanner.next_entity()) {
        // Compares the raw type name first, so only nesting relations are decoded.
        if (rec->type_name != "IFCRELNESTS") continue;
        auto rel = dec.decode_at_uncached(rec->start, rec->end);
        if (!rel) continue;
        // Attribute 4 is the parent and attribute 5 the list of its parts.
        auto parent = rel->ref_at(4);
        auto parts = rel->attr_ref_ids(5);
        if (!parent || !parts) continue;
        auto& list = out[*parent];
        // Appending lets several relations of one parent add up in file order.
        list.insert(list.end(), parts->begin(), parts->end());
    }
    return out;
}

// The result refers into the decoder or into `own`, so both must outlive its use. Passing the same
// `own` again avoids a second pass over the file.
const NestIndex& nests_of(EntityDecoder& dec, std::optional<NestIndex>& own) {
    if (const auto& given = dec.nested_parts()) return *given;
    if (!own) own = build_nest_index(dec);
    return *own;
}

std::optional<AlignmentModel> read_layout_segments(const DecodedEntity& alignment, const NestIndex& nests,
                                                   EntityDecoder& dec) {
    auto it = nests.find(alignment.id);
    if (it == nests.end()) return std::nullopt;
    const double angle = dec.plane_angle_to_radians();
    AlignmentModel model;
    for (std::uint32_t id : it->second) {
        auto layout = dec.decode_by_id(id);
        if (!layout) continue;
        // The first layout that yields segments wins; a later one is read only while the list is
        // still empty. The vertical layout follows the same rule.
        if (type_of(*layout) == IfcType::IfcAlignmentHorizontal && model.horizontal.empty()) {
            double station = 0.0;
            for (const DecodedEntity& p : segment_parameters(id, IfcType::IfcAlignmentHorizontalSegment, nests, dec)) {
                auto h = plan_segment(p, dec, angle, station);
                // A dropped segment does not advance the station, so the next one takes its place
                // along the axis.
                if (!h) continue;
                station += h->length;
                model.horizontal.push_back(*h);
            }
        } else if (type_of(*layout) == IfcType::IfcAlignmentVertical && model.vertical.empty()) {
            for (const DecodedEntity& p : segment_parameters(id, IfcType::IfcAlignmentVerticalSegment, nests, dec)) {
                if (auto v = profile_segment(p)) model.vertical.push_back(*v);
            }
        }
    }
    // Heights alone give no axis to follow, so a vertical layout without a plan counts as no
    // model.
    if (model.horizontal.empty()) return std::nullopt;
    return model;
}

}  // namespace brisel::geometry
