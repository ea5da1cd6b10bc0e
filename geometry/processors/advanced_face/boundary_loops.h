#pragma once
// The edge loops of a face kept apart: the same bounds, in the same order, as the flat list of
// face_boundary_points, so curved faces can tell a loop that goes round their axis.
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// One point list per edge loop of the face's bounds (edge_loop_points); bounds that are not
// references, do not decode or whose loop is not an edge loop are passed over. Joined end to
// end, the loops are face_boundary_points of the face.
std::vector<std::vector<Vec3>> face_boundary_loops(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                                   DetailLevel detail);

}  // namespace brisel::geometry
