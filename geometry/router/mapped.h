#pragma once
// Mapped items: the geometry of a representation map placed again, moved by the map's
// MappingOrigin and the item's MappingTarget. Two forms: one merged mesh per mapped item (through
// the map-mesh cache), and part-wise expansion that follows nested maps and carries out the
// pipeline's instancing plan.
//
// Every road applies the MappingOrigin, so the merged map mesh (cached and used as instance
// source) is in the map's placed frame, and `mapping` in instance records is the MappingTarget.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/processors/texture/texture_map.h"
#include "geometry/router/element_part.h"

namespace brisel::geometry {

class GeometryRouter;

inline constexpr std::uint32_t kMappedItemDepthLimit = 32;

struct SourcePart {
    Mesh mesh;
    std::vector<float> tex_coords;  // two per vertex; empty for an untextured part
    std::optional<TextureImage> image;
};

GeometryResult<Transform> read_transformation_operator(const core::DecodedEntity& op, core::EntityDecoder& decoder);
// The mapping transform of a MappingTarget attribute (translation in metres); none without one.
GeometryResult<std::optional<Transform>> mapping_target_transform(const GeometryRouter& router,
                                                                  const core::AttributeValue* target,
                                                                  core::EntityDecoder& decoder);
// The map's MappingOrigin as a transform (translation in metres); none when absent or not a 3D
// axis placement.
GeometryResult<std::optional<Transform>> mapping_origin_transform(const GeometryRouter& router,
                                                                  const core::DecodedEntity& map,
                                                                  core::EntityDecoder& decoder);

GeometryResult<Mesh> process_mapped_representation(GeometryRouter& router, const core::DecodedEntity& mapped_item,
                                                   core::EntityDecoder& decoder);
GeometryResult<std::vector<SourcePart>> process_representation_map(GeometryRouter& router,
                                                                   const core::DecodedEntity& map,
                                                                   core::EntityDecoder& decoder,
                                                                   const TextureMaps& texture_maps);

using InProgressSet = std::unordered_set<std::uint32_t>;

GeometryResult<void> process_mapped_item(GeometryRouter& router, const core::DecodedEntity& item,
                                         core::EntityDecoder& decoder, std::vector<ElementPart>& parts,
                                         std::uint32_t depth, InProgressSet& in_progress, bool plan);
struct SinglePlainItem {
    bool single = false;
    std::uint32_t item_id = 0;
};
SinglePlainItem single_plain_item(const GeometryRouter& router, const core::DecodedEntity& representation,
                                  core::EntityDecoder& decoder);
void push_part_if_nonempty(std::vector<ElementPart>& parts, Mesh&& mesh, std::uint32_t item_id);

}  // namespace brisel::geometry
