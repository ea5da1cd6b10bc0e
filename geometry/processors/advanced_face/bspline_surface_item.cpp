/*
 * Meshes a whole B-spline surface as an item of its own. Weights are read only for the rational
 * type, and unreadable ones leave the surface plain instead of failing it. The grid's buffers are
 * moved into the returned Mesh.
 */
#include "geometry/processors/advanced_face/bspline_surface_item.h"

#include "geometry/processors/advanced_face/bspline_surface.h"

namespace brisel::geometry {

GeometryResult<Mesh> process_bspline_surface_item(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                  DetailLevel detail) {
    std::optional<WeightRows> weights;
    if (item.ifc_type == core::IfcType::IfcRationalBSplineSurfaceWithKnots) weights = read_surface_weights(item);
    auto face = tessellate_bspline_surface(item, decoder, weights, detail);
    if (!face) return tl::unexpected(face.error());
    Mesh mesh;
    mesh.positions = std::move(face->positions);
    mesh.indices = std::move(face->indices);
    return mesh;
}

}  // namespace brisel::geometry
