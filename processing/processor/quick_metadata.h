#pragma once
// Quick record metadata: a few attributes read straight from a record's text during the file
// scan (no tokenizer, no decoder), and the spatial tree built from what the scan collected.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors/core_error.h"

namespace brisel::processing::quick_metadata {

struct EntityMetadata {
    std::optional<std::uint64_t> element_count;  // on spatial nodes: number of listed elements
    std::optional<double> elevation;             // a storey's elevation as written
    std::string ifc_type;                        // type name as written
    std::string name;
    std::string kind;  // "spatial" or "element"
    std::optional<std::string> aux_text;
    std::uint32_t id = 0;
    bool has_children = false;
    bool operator==(const EntityMetadata&) const = default;
};

struct SpatialNode : EntityMetadata {
    std::vector<SpatialNode> children;
    std::vector<EntityMetadata> elements;
};

struct SpatialEntry {
    std::optional<double> elevation;
    std::string ifc_type;
    std::string name;
    std::vector<std::uint32_t> child_ids;
    std::vector<std::uint32_t> element_ids;
    std::optional<std::uint32_t> parent;
    std::uint32_t id = 0;
};

// Top-level attribute tokens between the first "(" and the last ")", each trimmed; commas in
// strings and nested lists do not split. "()" gives one empty token.
std::vector<std::string_view> split_attributes(std::string_view record);

// "#123" (optionally "#+123") -> 123; anything else none.
std::optional<std::uint32_t> parse_ref_token(std::string_view token);

// "(#1,#2,$)" -> {1, 2}; a bare "#5" -> {5}; non-references skipped.
std::vector<std::uint32_t> parse_ref_list(std::string_view token);

// The quoted Name (token 2) unescaped, or the fallback when it is missing, unset or blank.
std::string quick_string_attr(const std::vector<std::string_view>& tokens, std::string_view fallback);

// A storey's Elevation (token 9), else token 8, else the first small number among the tokens.
std::optional<double> quick_storey_elevation(const std::vector<std::string_view>& tokens);

// The tree below `root_id`; an ancestor loop is cut. Fails when a spatial id has no entry.
core::CoreResult<SpatialNode> build_spatial_tree(std::uint32_t root_id,
                                                 const std::unordered_map<std::uint32_t, SpatialEntry>& entries,
                                                 const std::unordered_map<std::uint32_t, EntityMetadata>& elements);

}  // namespace brisel::processing::quick_metadata
