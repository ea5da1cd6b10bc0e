#include "geometry/processors/advanced_face/planar_face.h"

namespace brisel::geometry {

GeometryResult<FaceMesh> triangulate_face_bounds(const core::DecodedEntity&, core::EntityDecoder&, DetailLevel) {
    return FaceMesh{};
}

}  // namespace brisel::geometry
