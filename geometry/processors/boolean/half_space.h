#pragma once
// Half-space cutters of boolean results: the base plane and agreement flag of an
// IfcHalfSpaceSolid (or its polygonal bounded subtype), and the capped plane clip that subtracts
// an unbounded half-space from a host.

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"

namespace brisel::geometry {

struct HalfSpace {
    Vec3 point{};           // on the base plane: the Location of the IfcPlane's Position
    Vec3 normal{};          // the base plane's unit normal: the Position's Z axis
    bool agreement = true;  // AgreementFlag; false only for the enumeration F
};

// Attribute 0 BaseSurface (must be exactly an IfcPlane), attribute 1 AgreementFlag.
GeometryResult<HalfSpace> read_half_space_solid(const core::DecodedEntity& entity, core::EntityDecoder& decoder);

// Keeps the part of the host outside the half-space's material (on the side the normal points
// to when the agreement flag is set, the other side otherwise) and caps the cut, unless
// FERRUNE_HALFSPACE_CAP_OFF is set. Never fails.
Mesh clip_by_half_space(const Mesh& host, const Vec3& point, const Vec3& normal, bool agreement);

}  // namespace brisel::geometry
