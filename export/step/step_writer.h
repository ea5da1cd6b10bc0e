#pragma once
// Writes a new IFC file from the bytes of a source file: the whole file or a selection closed
// over its references, positional attribute updates, optional schema conversion and appended
// single-value property sets. Records are located by the scanner and handled as text; a record
// that is neither updated nor converted is copied byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::exporter {

struct AttributeUpdate {
    std::uint32_t entity_id = 0;
    std::uint64_t index = 0;
    std::string value;  // STEP text, inserted verbatim
};

struct PropertyMutation {
    std::uint32_t entity_id = 0;
    std::string pset_name;
    std::string name;
    std::string value;  // complete STEP text of the nominal value, inserted verbatim
};

struct StepExportOptions {
    std::optional<std::vector<std::uint32_t>> included;
    std::optional<std::string> schema;
    std::string description;
    std::string author;
    std::string organization;
    std::string application;
    std::vector<AttributeUpdate> attribute_updates;
    std::vector<PropertyMutation> property_mutations;
};

struct StepExportResult {
    std::string bytes;
    std::uint64_t total = 0;    // distinct entity ids in the source
    std::uint64_t written = 0;  // records in the new DATA section, appended ones included
};

StepExportResult write_ifc_step(std::string_view source, const StepExportOptions& options);

// Text for a quoted STEP string: apostrophes doubled, backslashes doubled, tab / line feed /
// carriage return as a space, non-ASCII characters as \X2\..\X0\ (or \X4\ beyond the BMP);
// invalid UTF-8 becomes U+FFFD.
std::string encode_step_string(std::string_view text);

}  // namespace brisel::exporter
