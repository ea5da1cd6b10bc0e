/*
 * Turns one operand of a boolean into a triangle mesh, picking the mesher from the entity's type.
 * Nested booleans and CSG solids go back to the evaluator one level deeper, while the solids, face
 * sets and primitives named here go straight to their own functions. Whatever type is left is
 * looked up in the context's processor table. Most results then pass through a step that folds the
 * mesh origin into the vertex positions, and errors travel through that step unchanged.
 */
#include "geometry/processors/boolean/operands.h"

#include <algorithm>
#include <cmath>

#include "geometry/processors/brep/csg_primitives.h"
#include "geometry/processors/brep/csg_solid.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/processors/swept/disk.h"
#include "geometry/processors/swept/revolved.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"

namespace brisel::geometry {

namespace {

using core::IfcType;

// Operands are combined by their stored positions: bring any origin into them.
Mesh at_zero_origin(Mesh m) {
    if (m.origin == Vec3{0.0, 0.0, 0.0}) return m;
    // Positions are flat x, y, z triples, so i % 3 picks the axis: i = 4 is the second vertex's y.
    // The sum is made in double and narrowed once; a stored 1.5 with origin 100 becomes 101.5.
    for (std::size_t i = 0; i < m.positions.size(); ++i)
        m.positions[i] = static_cast<float>(static_cast<double>(m.positions[i]) + m.origin[i % 3]);
    // Cleared only after the loop has used it; left set, the offset would count twice.
    m.origin = {0.0, 0.0, 0.0};
    return m;
}

GeometryResult<Mesh> zero_origin(GeometryResult<Mesh> r) {
    if (!r) return r;
    return at_zero_origin(std::move(*r));
}

GeometryResult<Mesh> mesh_by_router(BooleanResultContext& context, const core::DecodedEntity& entity,
                                    core::EntityDecoder& decoder, DetailLevel detail) {
    // The locked pointer keeps the table alive while the processor runs; an expired table gives an
    // empty mesh, not an error.
    const auto table = context.fallback_processors.lock();
    if (!table) return Mesh{};
    const auto it = table->find(entity.ifc_type);
    if (it == table->end() || !it->second) return Mesh{};
    // Boolean types never get here; a processor that is itself a boolean evaluator would nest
    // outside the depth count.
    if (dynamic_cast<const CsgFailureSource*>(it->second.get())) return Mesh{};
    // Counted only once a processor is certain to run, so lookups that end in an empty mesh don't
    // show.
    boolean_stats::count_operand_fallback();
    return it->second->process(entity, decoder, context.registry, detail);
}

}  // namespace

GeometryResult<Mesh> mesh_triangulated_face_set_flat(const core::DecodedEntity& entity, core::EntityDecoder& decoder) {
    auto parsed = parse_triangulated_face_set(entity, decoder);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    const std::size_t np = parsed->positions.size() / 3;
    // No vertex is shared, so there is one per index; skipped triangles only leave spare capacity.
    Mesh m = Mesh::with_capacity(parsed->indices.size(), parsed->indices.size());
    auto point = [&](std::uint32_t i) {
        return Vec3{parsed->positions[3 * i], parsed->positions[3 * i + 1], parsed->positions[3 * i + 2]};
    };
    for (std::size_t t = 0; t + 3 <= parsed->indices.size(); t += 3) {
        const std::uint32_t i0 = parsed->indices[t], i1 = parsed->indices[t + 1], i2 = parsed->indices[t + 2];
        // Must precede point(), which reads without a bounds check. With 4 points, index 3 passes
        // and index 4 drops the triangle.
        if (i0 >= np || i1 >= np || i2 >= np) continue;
        const Vec3 p0 = point(i0), p1 = point(i1), p2 = point(i2);
        const Vec3 c = cross(sub(p1, p0), sub(p2, p0));
        const double l = length(c);
        Vec3 n{0.0, 0.0, 1.0};
        // The cross product's length is twice the triangle's area. A sliver at or under the limit
        // is still emitted, with +Z as its normal, which avoids dividing by almost zero.
        if (l > 1e-12) {
            // Narrowed to f32 as a normal is stored.
            n = {static_cast<float>(c[0] / l), static_cast<float>(c[1] / l), static_cast<float>(c[2] / l)};
        }
        // Taken before the pushes: after two emitted triangles it is 6, giving indices 6, 7, 8.
        // Skipped triangles leave no gap.
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        push_vertex(m, p0, n);
        push_vertex(m, p1, n);
        push_vertex(m, p2, n);
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
    return m;
}

GeometryResult<Mesh> mesh_boolean_operand(BooleanResultContext& context, const core::DecodedEntity& entity,
                                          core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail) {
    const IfcType t = entity.ifc_type;
    if (t == IfcType::IfcBooleanResult || t == IfcType::IfcBooleanClippingResult)
        return evaluate_boolean_result(context, entity, decoder, depth + 1, detail);
    // A CSG solid uses up a level too, so booleans and CSG solids nested in each other share one
    // depth count.
    if (t == IfcType::IfcCsgSolid)
        return zero_origin(process_csg_solid_nested(context, entity, decoder, depth + 1, detail));
    if (t == IfcType::IfcExtrudedAreaSolid || t == IfcType::IfcRevolvedAreaSolid || t == IfcType::IfcSweptDiskSolid) {
        ProfileProcessor profiles;
        profiles.registry = context.registry;
        if (t == IfcType::IfcExtrudedAreaSolid)
            return zero_origin(process_extruded_area_solid(profiles, entity, decoder, detail));
        if (t == IfcType::IfcRevolvedAreaSolid)
            return zero_origin(process_revolved_area_solid(profiles, entity, decoder, detail));
        return zero_origin(process_swept_disk_solid(profiles, entity, decoder, detail));
    }
    if (t == IfcType::IfcFacetedBrep) return zero_origin(process_faceted_brep(entity, decoder));
    // Needs no origin step, since the parsed points are written as they are and no origin is set.
    if (t == IfcType::IfcTriangulatedFaceSet) return mesh_triangulated_face_set_flat(entity, decoder);
    if (t == IfcType::IfcBlock) return zero_origin(process_block(entity, decoder));
    // Spheres are the other primitive of CSG trees; polygonal face sets are common cutters.
    if (t == IfcType::IfcSphere) return zero_origin(process_sphere(entity, decoder, detail));
    if (t == IfcType::IfcPolygonalFaceSet) return zero_origin(process_polygonal_face_set(entity, decoder));
    return zero_origin(mesh_by_router(context, entity, decoder, detail));
}

}  // namespace brisel::geometry
