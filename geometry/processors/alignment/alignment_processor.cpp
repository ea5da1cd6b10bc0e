#include "geometry/processors/alignment/alignment_processor.h"

#include <cmath>

#include "core/util/float_cast.h"
#include "geometry/processors/alignment/curve_segment_axis.h"
#include "geometry/processors/alignment/layout_segments.h"
#include "geometry/processors/alignment/legacy_types.h"
#include "geometry/readers/entity_read.h"

namespace brisel::geometry {

namespace {

constexpr std::uint64_t kMaxStationSteps = 5000;

bool is_axis_type(core::IfcType t) { return t == core::IfcType::IfcPolyline || t == alignment_types().curve; }

// How much of the axis a curve of the later schema carries: heights and plan, plan only, nothing.
int axis_rank(const core::DecodedEntity& curve, core::EntityDecoder& dec) {
    const core::IfcType t = curve.ifc_type;
    if (t == core::IfcType::IfcGradientCurve || t == core::IfcType::IfcSegmentedReferenceCurve) return 2;
    return is_curve_segment_axis(curve, dec) ? 1 : 0;
}

// The best axis curve among the items of a product's representations (any label: alignments
// keep theirs under "Axis" or "FootPrint").
std::optional<core::DecodedEntity> axis_in_representation(const core::AttributeValue* rep, core::EntityDecoder& dec) {
    auto shape = read::optional_ref_lenient(dec, rep);
    if (!shape || shape->ifc_type != core::IfcType::IfcProductDefinitionShape) return std::nullopt;
    auto reps = dec.decode_ref_list(shape->get(2) ? *shape->get(2) : core::AttributeValue::null());
    if (!reps) return std::nullopt;
    std::optional<core::DecodedEntity> best;
    int best_rank = 0;
    for (const auto& r : *reps) {
        if (r.ifc_type != core::IfcType::IfcShapeRepresentation || !r.get(3)) continue;
        auto items = dec.decode_ref_list(*r.get(3));
        if (!items) continue;
        for (auto& item : *items) {
            const int rank = axis_rank(item, dec);
            if (rank > best_rank) {
                best_rank = rank;
                best = std::move(item);
            }
        }
    }
    return best;
}

// An alignment's axis curve through its nested horizontal and vertical layouts (the vertical
// one's gradient curve carries both).
std::optional<core::DecodedEntity> nested_axis_curve(const core::DecodedEntity& alignment, const NestIndex& nests,
                                                     core::EntityDecoder& dec) {
    auto it = nests.find(alignment.id);
    if (it == nests.end()) return std::nullopt;
    std::optional<core::DecodedEntity> best;
    int best_rank = 0;
    for (std::uint32_t part_id : it->second) {
        auto part = dec.decode_by_id(part_id);
        if (!part) continue;
        if (part->ifc_type != core::IfcType::IfcAlignmentHorizontal &&
            part->ifc_type != core::IfcType::IfcAlignmentVertical)
            continue;
        auto curve = axis_in_representation(part->get(6), dec);
        if (!curve) continue;
        const int rank = axis_rank(*curve, dec);
        if (rank > best_rank) {
            best_rank = rank;
            best = std::move(curve);
        }
    }
    return best;
}

}  // namespace

std::vector<double> ribbon_stations(double h) {
    std::vector<double> out;
    if (!std::isfinite(h) || !(h > 0.0)) return out;
    const std::uint64_t m = core::saturating_cast<std::uint64_t>(std::ceil(h));
    const std::uint64_t steps = m <= kMaxStationSteps ? m : kMaxStationSteps;
    const double step = m <= kMaxStationSteps ? 1.0 : h / static_cast<double>(kMaxStationSteps);
    out.reserve(steps + 1);
    for (std::uint64_t i = 0; i <= steps; ++i) out.push_back(std::fmin(static_cast<double>(i) * step, h));
    return out;
}

Mesh alignment_ribbon(const AlignmentModel& model, double half_width) {
    const auto stations = ribbon_stations(model.horizontal_length());
    if (stations.size() < 2) return Mesh{};
    const std::size_t n = stations.size();
    Mesh mesh = Mesh::with_capacity(2 * n, 6 * (n - 1));
    const Vec3 up{0.0, 0.0, 1.0};
    for (double s : stations) {
        const StationFrame f = evaluate_station(model, s);
        const auto& p = f.position;
        const auto& r = f.right;
        push_vertex(mesh, {p[0] - half_width * r[0], p[1] - half_width * r[1], p[2]}, up);
        push_vertex(mesh, {p[0] + half_width * r[0], p[1] + half_width * r[1], p[2]}, up);
    }
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        const std::uint32_t a = 2 * i;
        mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
    }
    return mesh;
}

GeometryResult<Mesh> AlignmentProcessor::process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                 const core::ProcessorRegistry&, DetailLevel) const {
    // Axis (IFC4x1), then PredefinedType and Representation, for files that moved the axis.
    std::optional<core::DecodedEntity> axis;
    for (std::size_t i : {std::size_t{7}, std::size_t{8}, std::size_t{6}}) {
        const auto* v = item.get(i);
        if (!v || !v->is_entity_ref()) continue;
        auto e = decoder.decode_by_id(*v->as_entity_ref());
        if (!e) return tl::unexpected(GeometryError(e.error()));
        if (is_axis_type(e->ifc_type)) {
            axis = std::move(*e);
            break;
        }
    }
    // The later schema: an axis curve in the alignment's own representation, else in those of
    // its nested layouts, else the layouts' segment parameters.
    if (!axis) axis = axis_in_representation(item.get(6), decoder);
    std::optional<NestIndex> own_nests;
    if (!axis) axis = nested_axis_curve(item, nests_of(decoder, own_nests), decoder);
    GeometryResult<std::optional<AlignmentModel>> model = std::optional<AlignmentModel>{};
    bool approximated = false;
    if (axis && is_curve_segment_axis(*axis, decoder)) {
        model = read_curve_segment_axis(*axis, decoder, &approximated);
    } else if (axis) {
        model = evaluate_alignment_curve(*axis, decoder);
    }
    // Curves with stretches read as straight stand-ins (spirals), or no curve at all: the
    // layouts' segment parameters describe every transition shape.
    if (!axis || approximated) {
        if (auto layouts = read_layout_segments(item, nests_of(decoder, own_nests), decoder))
            model = std::optional<AlignmentModel>(std::move(*layouts));
    }
    if (!axis && !*model)
        return geometry_fail(
            "IfcAlignment missing recognisable Axis curve (expected IfcAlignmentCurve or IfcPolyline)");
    if (!model) return tl::unexpected(model.error());
    if (!*model) return Mesh{};
    // The width is a display size in metres; the router scales file units to metres afterwards.
    const double scale = decoder.length_unit_scale();
    const double half_width = std::isfinite(scale) && scale > 0.0 ? kRibbonHalfWidthMetres / scale
                                                                  : kRibbonHalfWidthMetres;
    return alignment_ribbon(**model, half_width);
}

}  // namespace brisel::geometry
