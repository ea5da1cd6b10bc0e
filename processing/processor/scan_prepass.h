#pragma once
// The first phase of a run: one pass over the records that indexes them, finds every element
// that can carry geometry and collects the relations the later phases need, as spans or ids.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/entity_index.h"
#include "core/types/ifc_type.h"
#include "processing/georeferencing.h"
#include "processing/processor/layers.h"
#include "processing/processor/material_layers.h"
#include "processing/relations/relations.h"
#include "processing/style/style_index.h"
#include "processing/processor/types.h"

namespace brisel::processing {

struct GeometryEntity {
    std::uint32_t express_id = 0;
    core::IfcType ifc_type;
    std::uint64_t span_start = 0;
    std::uint64_t span_end = 0;
    Color color;
    std::optional<std::uint32_t> representation_map;
    core::SharedText global_id;
    core::SharedText name;
    core::SharedText layer_name;
    std::optional<std::uint32_t> representation_id;
    std::optional<PropertyMap> properties;
};

struct MappedOccurrence {
    std::uint32_t count = 0;
    std::uint32_t lowest_item_id = 0;
};

struct RecordSpan {
    std::uint64_t start = 0, end = 0;
};

struct ScanOutput {
    std::uint64_t total_entities = 0;
    std::vector<GeometryEntity> entities;
    RelationSpanLists relations;
    std::vector<RecordSpan> property_relations;
    LayerMap layers;
    std::optional<RecordSpan> first_site;
    std::optional<RecordSpan> first_building;
    std::optional<std::uint32_t> project_id;
    std::unordered_map<std::uint32_t, MappedOccurrence> mapped_occurrences;
    StyleIndex styles;
    OpeningRelations openings;
    // The material layer usages of the associations (collect_material_layer_usages).
    std::shared_ptr<const geometry::MaterialLayerTable> material_layers;
    // Why the scan stopped before the end of the file ("unterminated comment at byte N"), if so.
    std::vector<std::string> scan_errors;
    // Records passed over because an earlier record has the same #id.
    std::uint64_t duplicate_ids = 0;
    // The IFCINDEXEDTRIANGLETEXTUREMAP records, in file order.
    std::vector<core::EntitySpan> texture_maps;
    // What the georeferencing reads, in file order; records with a repeated #id are kept (the
    // georeferencing then walks the file itself).
    GeoreferenceCandidates georeference_candidates;
};

// Default display colour of an element by its exact type.
Color default_color(core::IfcType type);

// Runs the pass; installs the index (the shared one, or the one built here) in the decoder. A
// record whose #id an earlier record already has is left out of every list, as of the index.
// With `item_styles_later` the item styles are left to resolve_item_styles (see build_style_index_with).
ScanOutput scan_prepass(std::string_view bytes, const ProcessingOptions& options, core::EntityDecoder& decoder,
                        bool defer_styled_items, bool item_styles_later = false);
// The same pass over `chunks` chunks scanned at the same time (1 = serial); the output never
// depends on the count. scan_prepass picks it from the file size and the pool's threads.
ScanOutput scan_prepass_in_chunks(std::string_view bytes, const ProcessingOptions& options,
                                  core::EntityDecoder& decoder, bool defer_styled_items, std::uint64_t chunks,
                                  bool item_styles_later = false);

}  // namespace brisel::processing
