#pragma once
// Edge loops of advanced faces turned into 3D point lists: edges over lines, polylines, circle and
// ellipse arcs, trimmed, composite and B-spline curves. Nothing here fails: what cannot be read
// is skipped or left out, and shows only in the points returned.
#include <string_view>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// A logical flag's enumeration text reads as true only for "TRUE" and "T" (F, FALSE, U: false).
bool enum_is_true(std::string_view text);

// The flag at `index` of an entity: absent or not an enumeration reads as true.
bool read_logical_flag(const core::DecodedEntity& entity, std::size_t index);

// The points of every edge loop bounding the face, in one flat list: loops are not separated,
// outer and inner bounds are not told apart, bound orientation is not applied. Bounds whose loop
// is not an edge loop (poly loops, vertex loops) contribute nothing.
std::vector<Vec3> face_boundary_points(const core::DecodedEntity& face, core::EntityDecoder& decoder,
                                       DetailLevel detail);

// One edge loop as an open polyline: each edge contributes its start and its interior samples,
// the closing segment back to the first point is implied.
std::vector<Vec3> edge_loop_points(const core::DecodedEntity& loop, core::EntityDecoder& decoder, DetailLevel detail);

// One curve as a polyline (lines, circles, ellipses, polylines, trimmed and B-spline curves);
// empty for curve kinds it does not know.
std::vector<Vec3> sample_curve_points(const core::DecodedEntity& curve, core::EntityDecoder& decoder,
                                      DetailLevel detail);

}  // namespace brisel::geometry
