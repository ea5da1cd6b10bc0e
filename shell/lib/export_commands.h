/*
 * Declares the two export commands and the argument bundles they take by const reference,
 * alongside the platform object.
 */
#pragma once
// GLB and IFC exports into the Downloads folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/platform.h"

namespace brisel::shell {

struct GlbExportArgs {
    std::string path;
    std::string filename;
    std::vector<std::uint32_t> isolated;
    std::vector<std::uint32_t> hidden;
    bool lit = false;
    bool emissive = false;
};

// `schema` can be absent, which stays distinct from an empty string; the other text fields have no
// such state and default to empty.
struct IfcExportArgs {
    std::string path;
    std::string filename;
    std::vector<std::uint32_t> included;
    std::optional<std::string> schema;
    std::string description;
    std::string author;
    std::string organization;
    std::string application;
};

platform::CommandReply export_glb_native(platform::Platform& app, const GlbExportArgs& args);
platform::CommandReply export_ifc_native(platform::Platform& app, const IfcExportArgs& args);

}  // namespace brisel::shell
