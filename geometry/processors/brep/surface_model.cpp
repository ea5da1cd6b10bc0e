#include "geometry/processors/brep/surface_model.h"

namespace brisel::geometry {
namespace {

struct ModelWords {
    const char* missing;
    const char* not_list;
    const char* not_ref;
};

GeometryResult<Mesh> mesh_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                        DetailLevel detail, const AdvancedFaceMesher& advanced,
                                        const ModelWords& words, const Vec3* origin) {
    const Vec3 o = origin ? *origin : Vec3{0.0, 0.0, 0.0};
    if (item.attribute_count() == 0) return geometry_fail(words.missing);
    const auto* collections = item.get(0)->as_list();
    if (!collections) return geometry_fail(words.not_list);
    const LoopPointReader uncached = [&decoder](std::uint32_t loop) { return raw_point_list(decoder, loop); };
    Mesh mesh;
    for (const auto& entry : *collections) {
        const auto collection = entry.as_entity_ref();
        if (!collection) return geometry_fail(words.not_ref);
        const auto face_ids = decoder.raw_ref_list(*collection);
        if (!face_ids) continue;
        for (const std::uint32_t face_id : *face_ids) {
            const auto face = decoder.decode_by_id(face_id);
            if (!face) continue;
            if (face->ifc_type == core::IfcType::IfcAdvancedFace) {
                if (!advanced) continue;
                const auto fm = advanced(*face, decoder, detail);
                if (fm && !fm->positions.empty()) {
                    if (!origin) {
                        append_face_mesh(mesh.positions, mesh.indices, *fm);
                        continue;
                    }
                    FaceMesh moved = *fm;
                    for (std::size_t i = 0; i < moved.positions.size(); ++i)
                        moved.positions[i] = static_cast<float>(static_cast<double>(moved.positions[i]) - o[i % 3]);
                    append_face_mesh(mesh.positions, mesh.indices, moved);
                }
                continue;
            }
            const auto polygon = read_face_polygon(face_id, decoder, uncached);
            if (!polygon) continue;
            append_face_mesh(mesh.positions, mesh.indices, triangulate_face(*polygon, o));
        }
    }
    if (origin) mesh.origin_shift_applied = true;
    return mesh;
}

}  // namespace

GeometryResult<Mesh> process_shell_based_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                       DetailLevel detail, const AdvancedFaceMesher& advanced,
                                                       const Vec3* origin) {
    return mesh_surface_model(item, decoder, detail, advanced,
                              {"ShellBasedSurfaceModel missing SbsmBoundary", "Expected shell list",
                               "Expected entity reference for shell"},
                              origin);
}

GeometryResult<Mesh> process_face_based_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                      DetailLevel detail, const AdvancedFaceMesher& advanced,
                                                      const Vec3* origin) {
    return mesh_surface_model(item, decoder, detail, advanced,
                              {"FaceBasedSurfaceModel missing FbsmFaces", "Expected face set list",
                               "Expected entity reference for face set"},
                              origin);
}

}  // namespace brisel::geometry
