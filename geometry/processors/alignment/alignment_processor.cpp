#include "geometry/processors/alignment/alignment_processor.h"

#include <cmath>

#include "core/util/float_cast.h"

namespace brisel::geometry {

namespace {

constexpr std::uint64_t kMaxStationSteps = 5000;

bool is_axis_type(core::IfcType t) {
    static const core::IfcType curve = core::IfcType::from_str("IFCALIGNMENTCURVE");
    return t == core::IfcType::IfcPolyline || t == curve;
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
                                                  const core::ProcessorRegistry&, DetailLevel) {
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
    if (!axis)
        return geometry_fail("IfcAlignment missing recognisable Axis curve (expected IfcAlignmentCurve or IfcPolyline)");
    auto model = evaluate_alignment_curve(*axis, decoder);
    if (!model) return tl::unexpected(model.error());
    if (!*model) return Mesh{};
    // The width is a display size in metres; the router scales file units to metres afterwards.
    const double scale = decoder.length_unit_scale();
    const double half_width = std::isfinite(scale) && scale > 0.0 ? kRibbonHalfWidthMetres / scale : kRibbonHalfWidthMetres;
    return alignment_ribbon(**model, half_width);
}

}  // namespace brisel::geometry
