#pragma once
// GLB and IFC exports into the Downloads folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/gltf/glb_types.h"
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

// "TOO_LARGE: the GLB would be about {:.1} GB, ..." for a projected size in bytes; the planner's
// refusal adds the advice to isolate or hide part of the model.
std::string glb_too_large_text(std::uint64_t projected_size, bool with_advice);

// What the page is told when the GLB writer refuses.
std::string glb_export_error_text(const exporter::ExportError& error);

platform::CommandReply export_glb_native(platform::Platform& app, const GlbExportArgs& args);
platform::CommandReply export_ifc_native(platform::Platform& app, const IfcExportArgs& args);

}  // namespace brisel::shell
