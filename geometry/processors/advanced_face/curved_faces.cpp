/*
 * Gathers what the cylinder and revolution grids need from a face and its surface, then leaves the
 * meshing to cylinder_face_grid and revolution_face_grid. Both get the boundary as separate loops,
 * because a loop that goes round the axis has to be recognised on its own. A cylinder without a
 * radius or with an unreadable placement is an error, while a revolution surface without a usable
 * profile falls back to its triangulated outline.
 */
#include "geometry/processors/advanced_face/curved_faces.h"

#include "geometry/processors/advanced_face/boundary_loops.h"
#include "geometry/processors/advanced_face/cylindrical_face.h"
#include "geometry/processors/advanced_face/edge_loops.h"
#include "geometry/processors/advanced_face/planar_face.h"
#include "geometry/processors/advanced_face/revolution_face.h"
#include "geometry/processors/advanced_face/surface_readers.h"

namespace brisel::geometry {

GeometryResult<FaceMesh> process_cylindrical_face(const core::DecodedEntity& face, const core::DecodedEntity& surface,
                                                  core::EntityDecoder& decoder, DetailLevel detail) {
    const auto radius = surface.attribute_count() >= 2 ? surface.as_float(1) : std::nullopt;
    if (!radius) return geometry_fail("CylindricalSurface missing Radius");

    // Without a position reference the cylinder stands at the origin with its axis along z; a
    // reference that is there but cannot be read is an error.
    Transform placement = Transform::identity();
    if (const auto position = surface.ref_at(0)) {
        auto read = read_placement_by_id(*position, decoder);
        if (!read) return tl::unexpected(read.error());
        placement = *read;
    }
    const auto loops = face_boundary_loops(face, decoder, detail);
    return cylinder_face_grid(placement, *radius, loops, detail);
}

namespace {

// The swept curve sampled as the profile to revolve; empty when there is none to sample.
std::vector<Vec3> revolution_profile(const core::DecodedEntity& surface, core::EntityDecoder& decoder,
                                     DetailLevel detail) {
    const auto swept_id = surface.ref_at(0);
    if (!swept_id) return {};
    const auto swept = decoder.decode_by_id(*swept_id);
    if (!swept) return {};
    // An open profile wraps its curve in the third attribute and is unwrapped below; any other
    // swept entity is sampled as a curve itself.
    if (swept->ifc_type.upper_name() != "IFCARBITRARYOPENPROFILEDEF")
        return sample_curve_points(*swept, decoder, detail);
    const auto curve_id = swept->attribute_count() >= 3 ? swept->ref_at(2) : std::nullopt;
    if (!curve_id) return {};
    const auto curve = decoder.decode_by_id(*curve_id);
    if (!curve) return {};
    return sample_curve_points(*curve, decoder, detail);
}

}  // namespace

GeometryResult<FaceMesh> process_revolution_face(const core::DecodedEntity& face, const core::DecodedEntity& surface,
                                                 core::EntityDecoder& decoder, DetailLevel detail) {
    const RevolutionAxis axis = read_revolution_axis(surface, decoder);
    const std::vector<Vec3> profile = revolution_profile(surface, decoder, detail);
    // A swept curve that gives no line to revolve leaves only the face's outline to draw.
    if (profile.size() < 2) return triangulate_face_bounds(face, decoder, detail);
    const auto loops = face_boundary_loops(face, decoder, detail);
    return revolution_face_grid(axis, profile, loops, detail);
}

}  // namespace brisel::geometry
