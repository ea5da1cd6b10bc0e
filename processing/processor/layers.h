#pragma once
// Presentation layers: which layer an element's shape is drawn on, through its representations,
// their items and the mapped representations those items use.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "core/util/shared_text.h"
#include "processing/style/style_index.h"

namespace brisel::processing {

// Representation or representation item id -> layer name (first assignment in file order wins);
// every item of one assignment shares its one name.
using LayerMap = IdKeyedMap<core::SharedText>;
// Representation id -> resolved layer (or none), shared by every lookup of a run.
using LayerMemo = IdKeyedMap<core::SharedText>;

// Adds the items of one IfcPresentationLayerAssignment that no earlier assignment named.
void index_layer_assignment(LayerMap& layer_map, const core::DecodedEntity& assignment);

// The layer of a product definition shape: its own assignment, else its first representation
// that resolves to one.
core::SharedText element_layer_name(std::uint32_t shape_id, const LayerMap& layer_map, LayerMemo& memo,
                                    core::EntityDecoder& decoder);

// The layer of one representation, following mapped items to any depth; `visiting` holds the
// representations on the current path and cuts cycles.
core::SharedText representation_layer_name(std::uint32_t representation_id, const LayerMap& layer_map, LayerMemo& memo,
                                           core::EntityDecoder& decoder, std::vector<std::uint32_t>& visiting);

}  // namespace brisel::processing
