#pragma once
// Per-user folders on Linux, resolved from the environment the way the XDG base-directory rules
// say: local application data -> $XDG_DATA_HOME, roaming configuration -> $XDG_CONFIG_HOME,
// Downloads -> XDG_DOWNLOAD_DIR of user-dirs.dirs (else ~/Downloads), runtime -> $XDG_RUNTIME_DIR.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brisel::shell::platform {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the real process environment.
std::optional<std::string> process_env(const char* name);

struct XdgDirs {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> data_home;
    std::optional<std::filesystem::path> config_home;
    std::optional<std::filesystem::path> download_dir;
    std::optional<std::filesystem::path> runtime_dir;

    // Relative values are ignored, as the base-directory rules ask.
    static XdgDirs resolve(const EnvLookup& env);
};

}  // namespace brisel::shell::platform
