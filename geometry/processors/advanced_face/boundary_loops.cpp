/*
 * Walks a face's bounds to their loops and samples each edge loop into its own point list,
 * following references through the decoder. A broken link drops that bound alone, so the result
 * can hold fewer lists than the face has bounds. A readable loop without usable edges still adds
 * an empty list.
 */
#include "geometry/processors/advanced_face/boundary_loops.h"

#include "geometry/processors/advanced_face/edge_loops.h"

namespace brisel::geometry {

std::vector<std::vector<Vec3>> face_boundary_loops(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                                   DetailLevel detail) {
    std::vector<std::vector<Vec3>> loops;
    const core::AttributeValue* first = face.get(0);
    const core::AttributeValue::List* bounds = first ? first->as_list() : nullptr;
    if (!bounds) return loops;
    for (const core::AttributeValue& item : *bounds) {
        const auto bound_id = item.as_entity_ref();
        if (!bound_id) continue;
        const auto bound = decoder.decode_by_id(*bound_id);
        if (!bound) continue;
        const auto loop_id = bound->ref_at(0);
        if (!loop_id) continue;
        const auto loop = decoder.decode_by_id(*loop_id);
        if (!loop || loop->ifc_type.upper_name() != "IFCEDGELOOP") continue;
        loops.push_back(edge_loop_points(*loop, decoder, detail));
    }
    return loops;
}

}  // namespace brisel::geometry
