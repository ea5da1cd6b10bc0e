#pragma once
// Content deduplication: a 128-bit key from an item's STEP text with every reference replaced by
// the content hash of the entity it names, so equal geometry under different ids shares one mesh
// through the run's dedup cache; meshes also get a geometry fingerprint for instancing.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/hash_lanes.h"
#include "geometry/mesh.h"

namespace brisel::geometry {

class GeometryRouter;

using ContentHashMemo = std::unordered_map<std::uint32_t, HashLanes>;

// References nested deeper than this hash by id.
inline constexpr std::uint32_t kContentHashDepthLimit = 256;

HashLanes hash_entity_content(core::EntityDecoder& decoder, std::uint32_t id, ContentHashMemo& memo,
                              std::uint32_t depth);
std::optional<InstanceSource> dedup_key(GeometryRouter& router, const core::DecodedEntity& item,
                                        core::EntityDecoder& decoder);
GeometryResult<Mesh> process_item_cached(GeometryRouter& router, const core::DecodedEntity& item,
                                         core::EntityDecoder& decoder);

}  // namespace brisel::geometry
