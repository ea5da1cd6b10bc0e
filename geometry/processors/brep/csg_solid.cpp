/*
 * Turns a solid into a mesh by decoding the entity its first attribute refers to and choosing an
 * evaluator from that entity's type. The top-level entry sets up a fresh context, runs the nested
 * entry at depth 0 and then hands the recorded failures to the caller. The nested entry works in a
 * context it is given, so operands inside a tree share one failure list.
 */
#include "geometry/processors/brep/csg_solid.h"

#include <string>

#include "geometry/env_switches.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/processors/brep/csg_primitives.h"

namespace brisel::geometry {

GeometryResult<Mesh> process_csg_solid_nested(BooleanResultContext& context, const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail) {
    if (item.attribute_count() == 0) return geometry_fail("IfcCsgSolid missing TreeRootExpression");
    const auto ref = item.get(0)->as_entity_ref();
    if (!ref) return geometry_fail("IfcCsgSolid TreeRootExpression unresolved");
    auto root = decoder.decode_by_id(*ref);
    if (!root) return tl::unexpected<GeometryError>(GeometryError(root.error()));
    const core::IfcType t = root->ifc_type;
    // The depth is passed on unchanged: the solid itself adds no level to the tree. Only this
    // branch uses the context.
    if (t == core::IfcType::IfcBooleanResult || t == core::IfcType::IfcBooleanClippingResult)
        return evaluate_boolean_result(context, *root, decoder, depth, detail);
    if (t == core::IfcType::IfcBlock) return process_block(*root, decoder);
    if (t == core::IfcType::IfcSphere) return process_sphere(*root, decoder, detail);
    // Refused rather than followed, so a solid that names itself as its root ends here instead of
    // recursing.
    if (t == core::IfcType::IfcCsgSolid)
        return geometry_fail(
            "IfcCsgSolid TreeRootExpression must be IfcBooleanResult or IfcCsgPrimitive3D, not another IfcCsgSolid "
            "(spec violation)");
    return geometry_fail("Unsupported IfcCsgSolid TreeRootExpression: " + std::string(t.name()));
}

GeometryResult<Mesh> process_csg_solid(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                       DetailLevel detail, csg::CsgFailureList& failures,
                                       std::weak_ptr<const ProcessorTable> processors) {
    // Must be a named variable: it lives until the function returns and so spans the whole
    // evaluation.
    const boolean_stats::EvaluationTimer timer;
    BooleanResultContext context;
    context.fallback_processors = std::move(processors);
    context.plane_road = env::plane_road();
    auto mesh = process_csg_solid_nested(context, item, decoder, 0, detail);
    // Failures are moved out before anyone looks at the mesh, so they reach the caller even when
    // the evaluation returns an error.
    for (csg::CsgFailure& f : context.failures.take_all()) failures.append(std::move(f));
    return mesh;
}

}  // namespace brisel::geometry
