#pragma once
// IfcAdvancedBrep and IfcAdvancedBrepWithVoids: the outer shell's advanced faces, each meshed by
// the handler of its surface kind, merged into one mesh without normals. Void shells are not
// meshed. One failing face fails the whole item.
#include "geometry/processors/brep/face_triangulation.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// One IfcAdvancedFace: the triangles of its surface's handler, reversed when SameSense is false.
// Surface kinds without a handler give an empty mesh, not an error.
GeometryResult<FaceMesh> process_advanced_face(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                               DetailLevel detail);

GeometryResult<Mesh> process_advanced_brep(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                           DetailLevel detail);

class AdvancedBrepProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) const override {
        return process_advanced_brep(item, decoder, detail);
    }
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcAdvancedBrep, core::IfcType::IfcAdvancedBrepWithVoids};
    }
};

}  // namespace brisel::geometry
