#pragma once
// Advanced faces on cylinders and surfaces of revolution: a grid over the angular span and the
// extent that the face's boundary covers.
#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/processors/brep/face_triangulation.h"

namespace brisel::geometry {

GeometryResult<FaceMesh> process_cylindrical_face(const core::DecodedEntity& face, const core::DecodedEntity& surface,
                                                  core::EntityDecoder& decoder, DetailLevel detail);

GeometryResult<FaceMesh> process_revolution_face(const core::DecodedEntity& face, const core::DecodedEntity& surface,
                                                 core::EntityDecoder& decoder, DetailLevel detail);

}  // namespace brisel::geometry
