#pragma once
// The ".ifc" file association (ProgID "Brisel.ifc") in the per-user registry, its repair at start,
// and the hand-off of a later launch's file to the running instance.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "shell/platform/platform.h"

namespace brisel::shell {

inline constexpr const char* kProgId = "Brisel.ifc";
inline constexpr const char* kProgIdKey = "SOFTWARE\\Classes\\Brisel.ifc";
inline constexpr const char* kIconKey = "SOFTWARE\\Classes\\Brisel.ifc\\DefaultIcon";
inline constexpr const char* kOpenCommandKey = "SOFTWARE\\Classes\\Brisel.ifc\\shell\\open\\command";
inline constexpr const char* kExtensionKey = "SOFTWARE\\Classes\\.ifc";

// "\"<path>\" \"%1\"".
std::string open_command_value(const std::string& exe_path_text);

// Writes the four entries in order, then announces the change; stops at the first error.
tl::expected<void, std::string> register_ifc_association(platform::Platform& app, const std::string& exe_path_text);
// Rewrites the association when ".ifc" names our ProgID but the open command is stale.
void repair_ifc_association(platform::Platform& app);

// The file a later launch asks to open: its arguments without the program path, searched with
// find_ifc_arg.
std::optional<std::string> pending_open_arg(const std::vector<std::string>& args);
// The single-instance callback: brings the viewer forward and opens the file, or focuses the
// notice while it is not yet accepted.
void on_second_instance(platform::Platform& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace brisel::shell
