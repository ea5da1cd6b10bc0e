/*
 * Merges the faces of all the collections an item lists into one mesh, in the order listed. Planar
 * faces are gathered into a run and meshed together by append_planar_faces, while advanced faces
 * go one at a time through the caller's mesher. The run is flushed before an advanced face is
 * handled and once more at the end, which keeps the triangles in list order. The two public
 * functions share this path and differ only in their error texts.
 */
#include "geometry/processors/brep/surface_model.h"

#include <string>
#include <unordered_set>

#include "geometry/processors/brep/shell_faces.h"
#include "geometry/processors/item_losses.h"

namespace brisel::geometry {
namespace {

struct ModelWords {
    const char* missing;
    const char* not_list;
    const char* not_ref;
};

// A null origin means no shift: planar faces then subtract zero, advanced faces are appended as
// they are, and the mesh is not flagged.
GeometryResult<Mesh> mesh_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                        DetailLevel detail, const AdvancedFaceMesher& advanced, const ModelWords& words,
                                        const Vec3* origin) {
    const Vec3 o = origin ? *origin : Vec3{0.0, 0.0, 0.0};
    if (item.attribute_count() == 0) return geometry_fail(words.missing);
    const auto* collections = item.get(0)->as_list();
    if (!collections) return geometry_fail(words.not_list);
    Mesh mesh;
    std::unordered_set<std::uint32_t> done;  // collections already meshed: one listed again adds nothing
    std::size_t again = 0;
    std::vector<std::uint32_t> planar;  // the run of planar faces not yet meshed
    // The run carries on across collections, so many small shells can together reach the length at
    // which append_planar_faces goes parallel.
    const auto flush_planar = [&] {
        append_planar_faces(planar, decoder, o, mesh.positions, mesh.indices);
        planar.clear();
    };
    for (const auto& entry : *collections) {
        const auto collection = entry.as_entity_ref();
        if (!collection) return geometry_fail(words.not_ref);
        // The id is recorded before the collection is read, so a second listing counts as a repeat
        // even if the first could not be read.
        if (!done.insert(*collection).second) {
            ++again;
            continue;
        }
        auto listed = decoder.raw_ref_list(*collection);
        // An unreadable collection is skipped, whereas an entry that is not a reference fails the
        // whole item above.
        if (!listed) continue;
        for (const std::uint32_t face_id : distinct_faces(*collection, std::move(*listed))) {
            // The type alone, from the record's head, tells a planar face: its bounds, loops and
            // points are read from the bytes, so its attributes are never decoded.
            const std::optional<core::IfcType> type = decoder.type_of(face_id);
            if (type && *type != core::IfcType::IfcAdvancedFace) {
                planar.push_back(face_id);
                continue;
            }
            // Reached by advanced faces and by those whose type could not be told from the head.
            // The waiting planar faces come earlier in the list, so their triangles must go in
            // first.
            flush_planar();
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
                    // The mesher's result is const here, so the shift is made on a copy.
                    FaceMesh moved = *fm;
                    // Positions are flat x, y, z triples, so i % 3 picks the axis: element 4 is
                    // the y of the second vertex and loses o[1].
                    for (std::size_t i = 0; i < moved.positions.size(); ++i)
                        moved.positions[i] = static_cast<float>(static_cast<double>(moved.positions[i]) - o[i % 3]);
                    append_face_mesh(mesh.positions, mesh.indices, moved);
                }
                continue;
            }
            // The head gave no type but decoding shows a face that is not advanced, so it takes
            // the planar path as a run of one.
            planar.push_back(face_id);
            flush_planar();
        }
    }
    // Planar faces after the last advanced face, or all of them when there is none, are still
    // waiting here.
    flush_planar();
    if (again != 0)
        note_item_loss("a surface model lists a face collection more than once (each is meshed once)",
                       "#" + std::to_string(item.id) + ": " + std::to_string(again) +
                           " repeated face collection references left out");
    if (origin) mesh.origin_shift_applied = true;
    return mesh;
}

}  // namespace

GeometryResult<Mesh> process_shell_based_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                       DetailLevel detail, const AdvancedFaceMesher& advanced,
                                                       const Vec3* origin) {
    return mesh_surface_model(
        item, decoder, detail, advanced,
        {"ShellBasedSurfaceModel missing SbsmBoundary", "Expected shell list", "Expected entity reference for shell"},
        origin);
}

GeometryResult<Mesh> process_face_based_surface_model(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                      DetailLevel detail, const AdvancedFaceMesher& advanced,
                                                      const Vec3* origin) {
    return mesh_surface_model(
        item, decoder, detail, advanced,
        {"FaceBasedSurfaceModel missing FbsmFaces", "Expected face set list", "Expected entity reference for face set"},
        origin);
}

}  // namespace brisel::geometry
