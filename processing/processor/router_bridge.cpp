#include "processing/processor/router_bridge.h"

#include <algorithm>
#include <cmath>

namespace brisel::processing::router_bridge {

geometry::Vec3 compute_model_origin(const geometry::GeometryRouter& router, std::span<const OriginSample> elements,
                                    core::EntityDecoder& decoder) {
    constexpr std::size_t kMaxSamples = 50;
    std::array<std::vector<double>, 3> axes;
    for (const auto& e : elements) {
        if (axes[0].size() >= kMaxSamples) break;
        auto entity = decoder.decode_at(e.start, e.end);
        if (!entity) continue;
        const auto* rep = entity->get(6);
        if (entity->attribute_count() < 7 || rep == nullptr || rep->is_null() || rep->is_derived()) continue;
        auto t = geometry::element_world_transform(router, *entity, decoder);
        if (!t) continue;
        const double x = t->m[12], y = t->m[13], z = t->m[14];
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        axes[0].push_back(x);
        axes[1].push_back(y);
        axes[2].push_back(z);
    }
    if (axes[0].empty()) return {0.0, 0.0, 0.0};
    geometry::Vec3 m{};
    for (int a = 0; a < 3; ++a) {
        auto& v = axes[static_cast<std::size_t>(a)];
        std::sort(v.begin(), v.end());
        m[static_cast<std::size_t>(a)] = v[v.size() / 2];
    }
    const bool far = std::fabs(m[0]) > 10000.0 || std::fabs(m[1]) > 10000.0 || std::fabs(m[2]) > 10000.0;
    return far ? m : geometry::Vec3{0.0, 0.0, 0.0};
}

geometry::Mesh process_element_voids(geometry::GeometryRouter&, geometry::Mesh host, const core::DecodedEntity&,
                                     std::span<const std::uint32_t>, core::EntityDecoder&) {
    return host;
}

void weld_default(geometry::Mesh& mesh) {
    if (mesh.positions.empty()) return;
    mesh = geometry::weld_positions(mesh, 1.0f / 65536.0f);
}

}  // namespace brisel::processing::router_bridge
