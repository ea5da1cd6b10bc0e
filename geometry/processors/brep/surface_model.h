#pragma once
// IfcShellBasedSurfaceModel and IfcFaceBasedSurfaceModel: every face of every listed shell or
// connected face set, merged into one mesh without normals.
#include <functional>

#include "geometry/processors/brep/face_triangulation.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// Meshes an IfcAdvancedFace; an error or an empty result makes the face contribute nothing.
using AdvancedFaceMesher =
    std::function<GeometryResult<FaceMesh>(const core::DecodedEntity& face, core::EntityDecoder&, DetailLevel)>;

// With `origin` (file length units) it is subtracted from every planar face's points in f64 before
// they are rounded (advanced faces, already f32, are moved as they are), and the mesh is marked
// origin_shift_applied.
GeometryResult<Mesh> process_shell_based_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                       DetailLevel detail, const AdvancedFaceMesher& advanced = {},
                                                       const Vec3* origin = nullptr);
GeometryResult<Mesh> process_face_based_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                      DetailLevel detail, const AdvancedFaceMesher& advanced = {},
                                                      const Vec3* origin = nullptr);

// Advanced faces are meshed by `advanced` when set; until the curved-surface faces are wired in,
// processors without one skip them.
class ShellBasedSurfaceModelProcessor : public GeometryProcessor {
public:
    explicit ShellBasedSurfaceModelProcessor(AdvancedFaceMesher advanced = {}) : advanced_(std::move(advanced)) {}
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) const override {
        return process_shell_based_surface_model(item, decoder, detail, advanced_);
    }
    GeometryResult<Mesh> process_with_origin(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                             DetailLevel detail, const Vec3& origin) const {
        return process_shell_based_surface_model(item, decoder, detail, advanced_, &origin);
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcShellBasedSurfaceModel}; }

private:
    AdvancedFaceMesher advanced_;
};

class FaceBasedSurfaceModelProcessor : public GeometryProcessor {
public:
    explicit FaceBasedSurfaceModelProcessor(AdvancedFaceMesher advanced = {}) : advanced_(std::move(advanced)) {}
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) const override {
        return process_face_based_surface_model(item, decoder, detail, advanced_);
    }
    GeometryResult<Mesh> process_with_origin(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                             DetailLevel detail, const Vec3& origin) const {
        return process_face_based_surface_model(item, decoder, detail, advanced_, &origin);
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcFaceBasedSurfaceModel}; }

private:
    AdvancedFaceMesher advanced_;
};

}  // namespace brisel::geometry
