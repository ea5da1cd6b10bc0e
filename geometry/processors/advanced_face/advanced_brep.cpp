/*
 * Meshes a boundary solid by walking from the item to its shell, from the shell to its face list,
 * and from each face to the surface beneath it. The surface's type name picks the mesher, and the
 * face's own sense flag then settles the winding before its triangles join the shared position and
 * index arrays. Failures travel upwards as error results, so a caller gets either the merged mesh
 * or the first error met.
 */
#include "geometry/processors/advanced_face/advanced_brep.h"

#include <string_view>
#include <utility>
#include <vector>

#include "geometry/processors/advanced_face/bspline_surface.h"
#include "geometry/processors/advanced_face/curved_faces.h"
#include "geometry/processors/advanced_face/edge_loops.h"
#include "geometry/processors/advanced_face/planar_face.h"
#include "geometry/processors/brep/face_triangulation.h"

namespace brisel::geometry {
namespace {

using core::AttributeValue;

// Surfaces drawn as the flat polygon of their boundary loops.
bool meshed_by_outline(std::string_view name) {
    return name == "IFCPLANE" || name == "IFCCONICALSURFACE" || name == "IFCTOROIDALSURFACE" ||
           name == "IFCSPHERICALSURFACE" || name == "IFCSURFACEOFLINEAREXTRUSION";
}

GeometryResult<FaceMesh> mesh_face_surface(const core::DecodedEntity& face, const core::DecodedEntity& surface,
                                           core::EntityDecoder& decoder, DetailLevel detail) {
    // The name tests here and in meshed_by_outline are exact, so they rely on the upper-case
    // spelling.
    const std::string_view name = surface.ifc_type.upper_name();
    if (meshed_by_outline(name)) return triangulate_face_bounds(face, decoder, detail);
    if (name == "IFCCYLINDRICALSURFACE") return process_cylindrical_face(face, surface, decoder, detail);
    if (name == "IFCSURFACEOFREVOLUTION") return process_revolution_face(face, surface, decoder, detail);
    // B-spline faces cover their whole surface; the face bounds are not applied.
    if (name == "IFCBSPLINESURFACEWITHKNOTS") return tessellate_bspline_surface(surface, decoder, std::nullopt, detail);
    if (name == "IFCRATIONALBSPLINESURFACEWITHKNOTS")
        return tessellate_bspline_surface(surface, decoder, read_surface_weights(surface), detail);
    // Counts as success: process_advanced_brep sees no positions, passes over the face and goes on
    // with the rest of the shell.
    return FaceMesh{};
}

}  // namespace

GeometryResult<FaceMesh> process_advanced_face(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                               DetailLevel detail) {
    // Two attributes are enough to reach the surface at index 1; the sense flag at index 2 is not
    // covered by this check.
    if (face.attribute_count() < 2) return geometry_fail("AdvancedFace missing FaceSurface");
    const auto surface_id = face.ref_at(1);
    if (!surface_id) return geometry_fail("Failed to resolve FaceSurface");
    auto surface = decoder.decode_by_id(*surface_id);
    if (!surface) return tl::unexpected<GeometryError>(surface.error());
    const bool same_sense = read_logical_flag(face, 2);

    auto mesh = mesh_face_surface(face, *surface, decoder, detail);
    if (!mesh) return mesh;
    if (!same_sense) {
        auto& idx = mesh->indices;
        // Exchanging the outer two indices reverses the winding without touching positions: (4, 7,
        // 9) becomes (9, 7, 4). Writing the bound as i + 2 keeps it from wrapping below zero on an
        // empty list.
        for (std::size_t i = 0; i + 2 < idx.size(); i += 3) std::swap(idx[i], idx[i + 2]);
    }
    return mesh;
}

GeometryResult<Mesh> process_advanced_brep(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                           DetailLevel detail) {
    if (item.attribute_count() == 0) return geometry_fail("AdvancedBrep missing Outer shell");
    const auto shell_id = item.ref_at(0);
    if (!shell_id) return geometry_fail("Failed to resolve Outer shell");
    auto shell = decoder.decode_by_id(*shell_id);
    if (!shell) return tl::unexpected<GeometryError>(shell.error());
    if (shell->attribute_count() == 0) return geometry_fail("ClosedShell missing CfsFaces");
    const AttributeValue::List* faces = shell->get(0)->as_list();
    if (!faces) return geometry_fail("Expected face list");

    std::vector<std::uint32_t> face_ids;
    face_ids.reserve(faces->size());
    // Entries that are not entity references are dropped without an error, so the reserved size is
    // only an upper bound.
    for (const auto& item_ref : *faces)
        if (const auto face_id = item_ref.as_entity_ref()) face_ids.push_back(*face_id);
    Mesh mesh;
    for (const std::uint32_t face_id : distinct_faces(*shell_id, std::move(face_ids))) {
        auto face = decoder.decode_by_id(face_id);
        // Returning here discards the triangles gathered from earlier faces.
        if (!face) return tl::unexpected<GeometryError>(face.error());
        auto face_mesh = process_advanced_face(*face, decoder, detail);
        if (!face_mesh) return tl::unexpected<GeometryError>(std::move(face_mesh.error()));
        if (face_mesh->positions.empty()) continue;
        append_face_mesh(mesh.positions, mesh.indices, *face_mesh);
    }
    // An empty face list, or one whose faces all came out empty, gives an empty mesh rather than
    // an error.
    return mesh;
}

}  // namespace brisel::geometry
