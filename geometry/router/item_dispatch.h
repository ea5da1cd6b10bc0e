#pragma once
// Representation item dispatch: one item to its processor, validated, shifted towards the model
// origin when stored in far coordinates, converted to metres and interned.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"

namespace brisel::geometry {

class GeometryRouter;

// Far: max(|x|, |y|, |z|) times the unit scale above this many metres.
inline constexpr double kLargeCoordinateThreshold = 10000.0;

GeometryResult<Mesh> process_item(GeometryRouter& router, const core::DecodedEntity& item,
                                  core::EntityDecoder& decoder);
// Meshes the plain items of a representation into the run's shared map-mesh cache under `key`,
// moved by the map's origin transform when it has one (the cached map mesh is always in the map's
// placed frame). Does nothing when the router shares no map meshes or already holds `key`, and
// keeps nothing when no item gave a mesh.
void process_items(GeometryRouter& router, const core::DecodedEntity& representation, std::uint32_t key,
                   core::EntityDecoder& decoder, const std::optional<Transform>& map_origin = std::nullopt);

// A plain item of a representation map meshed for merging into the map's mesh: the processor run
// directly (no interning), failures counted, positions in metres. A far raw-coordinate item is
// read with the origin offset taken off in double precision (flagged shifted), as in
// `process_item`. None when the item's type has no processor.
std::optional<GeometryResult<Mesh>> run_map_item(GeometryRouter& router, const core::DecodedEntity& item,
                                                 core::EntityDecoder& decoder);
// The plain items of a map merged into one mesh (mapped items and items without a processor left
// out, failures dropped); shifted when any item was.
Mesh merge_map_items(GeometryRouter& router, const std::vector<core::DecodedEntity>& items,
                     core::EntityDecoder& decoder);

// Runs the item's processor directly (no shift, no interning); none when it has no processor.
// A mesh with a NaN or infinite coordinate is a failure. Failures are counted in the router's diagnostics.
std::optional<GeometryResult<Mesh>> run_processor(GeometryRouter& router, const core::DecodedEntity& item,
                                                  core::EntityDecoder& decoder);
// An item left out of its representation while the others are kept: the loss is filed under the
// element, so that an element left empty, or with a part missing, says why.
void record_dropped_item(GeometryRouter& router, const core::DecodedEntity& item, const GeometryError& error);
// The error text of an item whose mesh has a NaN or infinite coordinate.
RecordMessage non_finite_message(const core::DecodedEntity& item);
// drop_invalid_triangles, then positions times the unit scale (as f32) when it is not 1; a mesh
// the scaling made non-finite is emptied.
void finish_direct_mesh(const GeometryRouter& router, Mesh& mesh);

std::optional<Vec3> first_brep_vertex(std::span<const core::AttributeValue> attributes, core::EntityDecoder& decoder);
std::optional<Vec3> first_shell_vertex(std::span<const core::AttributeValue> attributes, core::EntityDecoder& decoder);
std::optional<Vec3> first_face_set_vertex(std::span<const core::AttributeValue> attributes,
                                          core::EntityDecoder& decoder);
// The sampler of a raw-coordinate item type; none for other types or when nothing is found.
std::optional<Vec3> raw_item_sample(const core::DecodedEntity& item, core::EntityDecoder& decoder);

}  // namespace brisel::geometry
