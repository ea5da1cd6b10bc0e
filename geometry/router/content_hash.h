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
// Hashes made on this thread so far whose value may depend on what the memo held before: a
// reference back to an entity still being hashed, or a chain deeper than kContentHashRegularDepth
// (no model nests that deep; past the depth limit the hash is by id). Callers that split work
// between memos check it to know the split gave what one memo would.
inline constexpr std::uint32_t kContentHashRegularDepth = 32;
std::uint64_t irregular_content_hashes();
std::optional<InstanceSource> dedup_key(GeometryRouter& router, const core::DecodedEntity& item,
                                        core::EntityDecoder& decoder);
GeometryResult<Mesh> process_item_cached(GeometryRouter& router, const core::DecodedEntity& item,
                                         core::EntityDecoder& decoder);

}  // namespace brisel::geometry
