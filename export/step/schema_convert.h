#pragma once
// Record-by-record conversion of STEP entity lines between IFC schema versions. Works on the
// record text alone: renames types the target lacks, turns alignment entities into IfcProxy for
// older targets and cuts element records to the IFC2X3 attribute count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::exporter {

// "IFC2X3", "IFC4", "IFC4X3" or "IFC5".
std::string normalize_schema_name(std::string_view schema);

std::optional<std::string_view> ifc4_type_name(std::string_view upper_type);
std::optional<std::string_view> ifc2x3_type_name(std::string_view upper_type);
std::optional<std::string_view> upgrade_ifc2x3_type_name(std::string_view upper_type);
std::optional<std::size_t> ifc2x3_attribute_count(std::string_view upper_type);

// Splits at top-level commas outside strings; joining with "," gives the text back.
std::vector<std::string> split_step_attributes(std::string_view text);
// Keeps the first n top-level attributes.
std::string truncate_attributes(std::string_view text, std::size_t n);

// Deterministic 22-character GlobalId for a record the export creates.
std::string new_global_id(std::uint32_t id);

// `record` runs from '#' to ';'; the result carries no line feed.
std::string convert_entity_schema(std::string_view record, std::string_view source_schema,
                                  std::string_view target_schema, std::uint32_t id);

}  // namespace brisel::exporter
