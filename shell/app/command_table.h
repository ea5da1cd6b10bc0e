#pragma once
// The only road from the page to native code: finds a command by its exact name, decodes its
// arguments in order and runs its body.

#include <array>
#include <optional>
#include <string_view>

#include "shell/platform/platform.h"

namespace brisel::shell {

inline constexpr std::array<std::string_view, 21> kCommandNames = {
    "ping",
    "js_log",
    "demesh_report_enabled",
    "eula_accept",
    "eula_decline",
    "check_for_updates",
    "apply_update",
    "read_ifc_bytes",
    "ifc_file_size",
    "read_ifc_chunk",
    "save_to_downloads",
    "get_geometry",
    "export_glb_native",
    "export_ifc_native",
    "get_geometry_streaming_from_path",
    "set_native_detail",
    "get_native_geometry_cache_stream_status",
    "get_native_geometry_cache_packed_shard",
    "get_native_geometry_cache_manifest",
    "get_native_store",
    "get_native_properties",
};

// Nothing when the name is not in the table (the platform then answers "Command {name} not found").
std::optional<platform::CommandReply> dispatch_command(platform::Platform& app, const platform::InvokeRequest& request);

// The three small bodies.
platform::CommandReply ping();
platform::CommandReply js_log(const std::string& level, const std::string& msg);
platform::CommandReply demesh_report_enabled();

}  // namespace brisel::shell
