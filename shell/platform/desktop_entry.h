#pragma once
// Makes the desktop open ".ifc" files with the program: a desktop entry, a MIME type for the
// extension and the user's default-application choice, the Linux side of the association.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "shell/platform/xdg_dirs.h"

namespace brisel::shell::platform {

inline constexpr const char* kIfcMimeType = "application/x-ifc";
inline constexpr const char* kDesktopFileName = "com.tarnok.brisel.desktop";

// The Exec= value for the executable: quoted and escaped as desktop entries require, "%f" after.
// Fails for paths that a desktop entry cannot hold (control characters).
tl::expected<std::string, std::string> desktop_exec_value(const std::string& executable);

// Writes the three files; does not run the desktop's cache tools.
tl::expected<void, std::string> write_desktop_association(const XdgDirs& dirs, const std::filesystem::path& executable);

// Sets "<mime>=<desktop file>" in the [Default Applications] group of a mimeapps.list text,
// keeping every other line.
std::string set_default_application(const std::string& mimeapps, const std::string& mime, const std::string& desktop);

// Refreshes the desktop's MIME and desktop-entry caches when their tools are installed.
void refresh_desktop_caches(const XdgDirs& dirs);

}  // namespace brisel::shell::platform
