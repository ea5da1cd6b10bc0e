#include "geometry/processors/boolean/boolean_result.h"

#include <string>

#include "geometry/processors/brep/csg_primitives.h"
#include "geometry/processors/brep/csg_solid.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"

namespace brisel::geometry {
namespace {

csg::CsgOpKind operator_kind(const core::DecodedEntity& root) {
    const auto* op = root.attribute_count() > 0 ? root.get(0)->as_enum() : nullptr;
    if (!op || *op == "DIFFERENCE") return csg::CsgOpKind::Difference;
    if (*op == "UNION") return csg::CsgOpKind::Union;
    if (*op == "INTERSECTION") return csg::CsgOpKind::Intersection;
    return csg::CsgOpKind::Other;
}

GeometryResult<Mesh> mesh_operand(BooleanResultContext& ctx, const core::AttributeValue* value,
                                  core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail) {
    if (!value || !value->as_entity_ref()) return geometry_fail("Boolean operand is not an entity reference");
    auto operand = decoder.decode_by_id(*value->as_entity_ref());
    if (!operand) return tl::unexpected<GeometryError>(GeometryError(operand.error()));
    const core::IfcType t = operand->ifc_type;
    if (t == core::IfcType::IfcBooleanResult || t == core::IfcType::IfcBooleanClippingResult)
        return evaluate_boolean_result(ctx, *operand, decoder, depth + 1, detail);
    if (t == core::IfcType::IfcCsgSolid) return process_csg_solid_nested(ctx, *operand, decoder, depth + 1, detail);
    if (t == core::IfcType::IfcBlock) return process_block(*operand, decoder);
    if (t == core::IfcType::IfcSphere) return process_sphere(*operand, decoder, detail);
    if (t == core::IfcType::IfcFacetedBrep) return process_faceted_brep(*operand, decoder);
    if (t == core::IfcType::IfcTriangulatedFaceSet) return process_triangulated_face_set(*operand, decoder);
    if (t == core::IfcType::IfcPolygonalFaceSet) return process_polygonal_face_set(*operand, decoder);
    if (t == core::IfcType::IfcExtrudedAreaSolid) {
        ProfileProcessor profiles;
        profiles.detail = detail;
        return process_extruded_area_solid(profiles, *operand, decoder, detail);
    }
    return geometry_fail("Unsupported boolean operand: " + std::string(t.name()));
}

}  // namespace

GeometryResult<Mesh> evaluate_boolean_result(BooleanResultContext& ctx, const core::DecodedEntity& root,
                                             core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail) {
    if (depth > kMaxBooleanDepth)
        return geometry_fail("Boolean nesting depth " + std::to_string(depth) + " exceeds limit " +
                             std::to_string(kMaxBooleanDepth));
    const csg::CsgOpKind op = operator_kind(root);
    auto first = mesh_operand(ctx, root.get(1), decoder, depth, detail);
    if (!first) return first;
    Mesh result = std::move(*first);
    if (op == csg::CsgOpKind::Union) {
        auto second = mesh_operand(ctx, root.get(2), decoder, depth, detail);
        if (!second) return second;
        merge_mesh(result, *second);
    }
    csg::record_csg_failure(ctx.failures,
                            csg::BooleanDiagnosticReason::kernel_error("mesh boolean evaluation unavailable"), op);
    return result;
}

}  // namespace brisel::geometry
