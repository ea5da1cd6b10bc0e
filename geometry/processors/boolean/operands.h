#pragma once
// The operands of a boolean result, meshed by type in the operand's own coordinates with origin
// zero: the swept solids, B-reps, face sets and primitives the evaluator reads itself, nested
// booleans and CSG solids through the evaluator, any other type through the router's processor.
#include <cstdint>

#include "geometry/processors/boolean/boolean_result.h"

namespace brisel::geometry {

// A type meshed by no one gives an empty mesh, no error.
GeometryResult<Mesh> mesh_boolean_operand(BooleanResultContext& context, const core::DecodedEntity& entity,
                                          core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail);

// An IfcTriangulatedFaceSet, flat-shaded: three vertices of its own per triangle, face normals;
// triangles with an index past the point list are left out.
GeometryResult<Mesh> mesh_triangulated_face_set_flat(const core::DecodedEntity& entity, core::EntityDecoder& decoder);

}  // namespace brisel::geometry
