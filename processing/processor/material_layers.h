#pragma once
// Material layer set usages of layered walls and slabs, read from the material associations so
// that the element routers can slice an element into one mesh per layer.

#include <cstdint>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/router/material_layer_usage.h"
#include "processing/style/style_index.h"

namespace brisel::processing {

using geometry::MaterialLayerUsage;
// Element id -> its usage, or an empty entry when its association gave no usable usage.
using MaterialLayerUsageMap = geometry::MaterialLayerTable;

// `workers` threads of the pool read the associations (0: all the pool has, 1: the caller's
// decoder alone); the map never depends on the count.
MaterialLayerUsageMap collect_material_layer_usages(const std::vector<RelationSpan>& associations,
                                                    core::EntityDecoder& decoder, unsigned workers = 1);

// Reads one IfcRelAssociatesMaterial; a usage already entered for an element is kept.
void read_material_layer_usage(MaterialLayerUsageMap& map, const RelationSpan& association,
                               core::EntityDecoder& decoder);

bool has_material_layer_usage(const MaterialLayerUsageMap& map, std::uint32_t element_id);

}  // namespace brisel::processing
