#pragma once
// How a model's records relate, as the later phases read it: the records the scan lists by type
// (as spans), and from them which openings each host has and which element fills each opening.
// The colours are the style index's; this is what the cuts and the filling plan use.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/entity_index.h"

namespace brisel::processing {

// Maps keyed by express id.
template <class T>
using IdKeyedMap = std::unordered_map<std::uint32_t, T, core::EntityIdHash>;

// A scanned record: its byte span and express id.
struct RelationSpan {
    std::uint64_t start = 0;
    std::uint32_t id = 0;
    std::uint64_t end = 0;
    // Of a styled item: the item its record names plainly, read by the scan while the record is at
    // hand, so that no later pass reads the record again for it (0: none; see styled_item_refs_read).
    std::uint32_t first_ref = 0;
};

// The records whose type name is exactly the one given, each list in file order.
struct RelationSpanLists {
    std::vector<RelationSpan> styled_items;                         // IFCSTYLEDITEM
    std::vector<RelationSpan> indexed_colour_maps;                  // IFCINDEXEDCOLOURMAP
    std::vector<RelationSpan> material_definition_representations;  // IFCMATERIALDEFINITIONREPRESENTATION
    std::vector<RelationSpan> material_associations;                // IFCRELASSOCIATESMATERIAL
    std::vector<RelationSpan> voids;                                // IFCRELVOIDSELEMENT
    std::vector<RelationSpan> fills;                                // IFCRELFILLSELEMENT
    std::vector<RelationSpan> aggregations;                         // IFCRELAGGREGATES
    // Whether every styled item's first_ref was read (plain_styled_item_ref) when it was listed.
    bool styled_item_refs_read = false;
};

using OpeningMap = IdKeyedMap<std::vector<std::uint32_t>>;

struct OpeningRelations {
    // host id -> opening ids in file order; a part of an aggregated host also has those of the whole.
    OpeningMap openings_of_host;
    IdKeyedMap<std::uint32_t> filling_of_opening;  // opening id -> filling element id (the last relation wins)
};

// The voids, fills and aggregation lists read into the two maps, on `workers` threads of the pool
// (0: all the pool has, 1: serial); the result never depends on the count. Records that cannot be
// read or lack the related ids add nothing.
OpeningRelations read_opening_relations(const RelationSpanLists& spans, core::EntityDecoder& decoder, unsigned workers);

// The same for a whole file outside a run: its voids, fills and aggregation records listed in one
// pass over `content` (the decoder's bytes), then read serially.
OpeningRelations read_opening_relations(std::string_view content, core::EntityDecoder& decoder);

}  // namespace brisel::processing
