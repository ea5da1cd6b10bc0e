// Stand-in until the cylinder and revolution grids land: such faces are drawn by their outline.
#include "geometry/processors/advanced_face/curved_faces.h"
#include "geometry/processors/advanced_face/planar_face.h"

namespace brisel::geometry {

GeometryResult<FaceMesh> process_cylindrical_face(const core::DecodedEntity& face, const core::DecodedEntity&,
                                                  core::EntityDecoder& decoder, DetailLevel detail) {
    return triangulate_face_bounds(face, decoder, detail);
}

GeometryResult<FaceMesh> process_revolution_face(const core::DecodedEntity& face, const core::DecodedEntity&,
                                                 core::EntityDecoder& decoder, DetailLevel detail) {
    return triangulate_face_bounds(face, decoder, detail);
}

}  // namespace brisel::geometry
