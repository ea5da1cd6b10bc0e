#pragma once
// Advanced faces meshed from their boundary loops alone, as one flat polygon with holes: planes,
// and the surfaces (cones, spheres, tori, linear extrusions) that are drawn by their outline.
#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/processors/brep/face_triangulation.h"

namespace brisel::geometry {

// The outer bound (the last IfcFaceOuterBound, else the first usable bound) with every other edge
// loop of at least 3 points cut out as a hole. Positions are the 3D boundary points (outer loop,
// then holes in order); an empty mesh when no bound is usable. The surface is never read, and
// the face's SameSense is left to the caller.
GeometryResult<FaceMesh> triangulate_face_bounds(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                                 DetailLevel detail);

}  // namespace brisel::geometry
