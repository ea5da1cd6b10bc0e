#include "geometry/voids/with_voids.h"

#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {

GeometryResult<std::vector<ElementPart>> process_element_with_voids(GeometryRouter& router,
                                                                    const core::DecodedEntity& element,
                                                                    core::EntityDecoder& dec,
                                                                    const OpeningsTable& openings) {
    router.diagnostics().element_id = element.id;
    const LayerOpenings layer_openings{&openings, process_element_voids};
    if (auto sliced = slice_material_layers(router, element, dec, layer_openings)) return std::move(*sliced);
    std::vector<ElementPart> out;
    auto it = openings.find(element.id);
    if (it == openings.end() || it->second.empty()) return out;
    const std::vector<std::uint32_t> opening_ids = it->second;
    auto parts = process_element_parts(router, element, dec, false);
    if (!parts) return tl::unexpected(parts.error());
    if (parts->empty()) return out;
    const VoidSet voids = prepare_void_set(router, element, opening_ids, dec);
    for (ElementPart& p : *parts) {
        Mesh cut = subtract_void_set(router, std::move(p.mesh), voids, element.id);
        drop_thin_triangles_default(cut);
        if (!cut.positions.empty()) out.push_back(ElementPart{std::move(cut), p.item_id});
    }
    return out;
}

}  // namespace brisel::geometry
