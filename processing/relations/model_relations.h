#pragma once
// The relations of a whole model read in one pass over its records, for the readers that work
// outside a geometry run (the shell's entity store and properties, probe element): spatial
// containment and aggregation as parent -> children edges, the property definitions of each
// object, the type rule's mapped sources and relating types, the type products, the nested parts
// of each parent, and the openings and fillings by the geometry run's own rule.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/types/ifc_type.h"
#include "processing/relations/relations.h"
#include "processing/relations/type_products.h"

namespace brisel::processing {

// Parent -> children, with the parents in the order their first child was met.
struct ParentChildEdges {
    IdKeyedMap<std::vector<std::uint32_t>> children;
    std::vector<std::uint32_t> parents;

    void add(std::uint32_t parent, std::uint32_t child);
};

// A type product record that lists representation maps.
struct TypeProductRecord {
    RelationSpan span;
    core::IfcType type;
    std::vector<std::uint32_t> representation_maps;
};

struct ModelRelations {
    // IFCRELCONTAINEDINSPATIALSTRUCTURE (structure -> elements) and IFCRELAGGREGATES (whole ->
    // parts) together, in file order.
    ParentChildEdges spatial;
    std::uint32_t project_id = 0;  // the first IFCPROJECT; 0 when there is none
    // Object -> the property definitions IFCRELDEFINESBYPROPERTIES relates to it, in file order.
    IdKeyedMap<std::vector<std::uint32_t>> definitions_by_object;
    // Which type products' maps are shown on their own (the rule the geometry run meshes by).
    UnusedTypeMaps unused_type_maps;
    std::vector<TypeProductRecord> type_products;  // in file order
    // Parent -> nested parts (IFCRELNESTS), in the relations' file and list order.
    core::NestedParts nested_parts;
    OpeningRelations openings;
};

// The nests alone, in one pass over the records of `content` (the decoder's bytes): what a run
// hands the alignment processor through its decoders.
core::NestedParts read_nested_parts(std::string_view content, core::EntityDecoder& decoder);

// One pass over the records of `content` (the decoder's bytes); records that cannot be read add
// nothing.
ModelRelations read_model_relations(std::string_view content, core::EntityDecoder& decoder);

}  // namespace brisel::processing
