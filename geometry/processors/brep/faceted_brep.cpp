/*
 * Turns the shell referenced by an item's first attribute into one triangle mesh. The face list
 * and the polygons are read one after another through the decoder, then triangulated into one slot
 * per face, then joined in list order. Since a slot belongs to a face and the joining is serial,
 * the threads' timing cannot change the output. The two process functions are thin entries to
 * mesh_faceted_brep and differ in the origin they pass and in the shift flag.
 */
#include "geometry/processors/brep/faceted_brep.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "geometry/processors/brep/face_triangulation.h"

namespace brisel::geometry {
GeometryResult<Mesh> mesh_faceted_brep(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                       const Vec3& origin, FacePath path) {
    if (item.attribute_count() == 0) return geometry_fail("FacetedBrep missing Outer shell");
    const auto shell = item.get(0)->as_entity_ref();
    if (!shell) return geometry_fail("Expected entity ref for Outer shell");
    auto listed = decoder.raw_ref_list(*shell);
    if (!listed) return geometry_fail("Failed to get faces from ClosedShell");
    const std::vector<std::uint32_t> face_ids = distinct_faces(*shell, std::move(*listed));

    // Reading stays on this thread: the decoder and its point cache are not shareable.
    std::vector<FacePolygon> faces;
    faces.reserve(face_ids.size());
    // A face without a usable bound is dropped here, so the threshold below counts polygons, not
    // listed faces: 70 listed with 10 unusable leaves 60, which stays serial under Automatic.
    for (const std::uint32_t id : face_ids)
        if (auto face = read_face_polygon(id, decoder)) faces.push_back(std::move(*face));

    // Sized up front: a task writes to its own element and the vector does not reallocate, so the
    // tasks need no lock.
    std::vector<FaceMesh> meshes(faces.size());
    const bool parallel = path == FacePath::Parallel ||
                          (path == FacePath::Automatic && faces.size() >= kParallelFaceThreshold);
    if (parallel) {
        // Isolated so that this worker, while waiting, only runs face tasks and never picks up
        // another element's job that would share its thread-local budgets and scratch space.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.size()),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  for (std::size_t i = r.begin(); i != r.end(); ++i)
                                      meshes[i] = triangulate_face(faces[i], origin);
                              });
        });
    } else {
        for (std::size_t i = 0; i < faces.size(); ++i) meshes[i] = triangulate_face(faces[i], origin);
    }

    std::size_t position_count = 0, index_count = 0;
    for (const FaceMesh& m : meshes) {
        position_count += m.positions.size();
        index_count += m.indices.size();
    }
    // A shell whose faces are all unusable still succeeds, with an empty mesh.
    Mesh mesh;
    mesh.positions.reserve(position_count);
    mesh.indices.reserve(index_count);
    // Must stay serial and in order, because a face's index offset depends on the vertices added
    // before it: after a first face of 4 vertices, index 0 of the next becomes 4.
    for (const FaceMesh& m : meshes) append_face_mesh(mesh.positions, mesh.indices, m);
    return mesh;
}

GeometryResult<Mesh> process_faceted_brep(const core::DecodedEntity& item, core::EntityDecoder& decoder) {
    return mesh_faceted_brep(item, decoder, Vec3{0.0, 0.0, 0.0}, FacePath::Automatic);
}

GeometryResult<Mesh> process_faceted_brep_with_origin(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                      const Vec3& origin) {
    auto mesh = mesh_faceted_brep(item, decoder, origin, FacePath::Automatic);
    // Only the flag is set here; triangulate_face has already subtracted the origin.
    if (mesh) mesh->origin_shift_applied = true;
    return mesh;
}

}  // namespace brisel::geometry
