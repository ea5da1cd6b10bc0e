#pragma once
// Moves item meshes into model space: resolves the element placement, scales its translation to
// metres, records the placement and pre-placement bounds, takes the model origin offset out
// exactly once, and writes plain model coordinates or (with FERRUNE_LOCAL_FRAME) coordinates
// relative to a per-mesh origin at the centre of the placed geometry.
//
// A mesh whose origin_shift_applied flag is set holds "true coordinates minus the origin offset"
// in its current frame. Every transform applied to such a mesh keeps that meaning, so the world
// position of a far item does not depend on whether it was shifted before or after placement
// (a rotated placement must not move it).

#include <array>
#include <optional>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/transform.h"

namespace brisel::geometry {

class GeometryRouter;

struct WorldPoints {
    std::vector<Vec3> points;
    Vec3 min{};
    Vec3 max{};
};

GeometryResult<void> place_element_mesh(GeometryRouter& router, const core::DecodedEntity& element,
                                        core::EntityDecoder& decoder, Mesh& mesh);
void apply_placement(const GeometryRouter& router, Mesh& mesh, const Transform& t, bool local_frame);
// The bounds `apply_placement` records as the mesh's local bounds; none for a mesh without points.
std::optional<std::array<float, 6>> unplaced_bounds(const Mesh& mesh);
// Each complete triple p becomes T(p) - offset, in f64, with per-axis NaN-ignoring bounds.
WorldPoints mesh_world_points(const std::vector<float>& positions, const Transform& t, const Vec3& offset);

// Transforms a mesh by a mapping or origin transform (positions as points, normals by the inverse
// transpose), keeping the meaning of an already shifted mesh. An unshifted mesh that the transform
// carries beyond the far-coordinate threshold is shifted on the way (in double precision).
void transform_mapped_mesh(Mesh& mesh, const Transform& t, const Vec3& origin_offset);
// The same for a map's own geometry; without a due offset exactly `transform_mesh`.
void move_map_mesh(Mesh& mesh, const Transform& t, const Vec3& origin_offset);
// Takes the offset out of a mesh that does not carry the shift yet (used before merging meshes
// whose flags differ, and for elements without placement).
void ensure_shifted(Mesh& mesh, const Vec3& origin_offset);

}  // namespace brisel::geometry
