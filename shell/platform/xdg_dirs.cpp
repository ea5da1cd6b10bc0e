/*
 * Works out the per-user folders from an environment lookup supplied by the caller. resolve
 * depends on its order: home comes first because the fallbacks build on it, and config_home
 * precedes download_dir because user-dirs.dirs is read from there. A folder with neither a usable
 * value nor a fallback stays empty.
 */
#include "shell/platform/xdg_dirs.h"

#include <cstdlib>
#include <fstream>

namespace brisel::shell::platform {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

namespace {

std::optional<fs::path> absolute_dir(const EnvLookup& env, const char* name) {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    fs::path p(*v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" in user-dirs.dirs; only "$HOME/..." and absolute forms are
// meaningful there.
std::optional<fs::path> download_from_user_dirs(const fs::path& config_home, const fs::path& home) {
    std::ifstream in(config_home / "user-dirs.dirs");
    if (!in) return std::nullopt;
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        // The key must start the line's text, so a commented-out line does not match. The first
        // match decides, even when its value is unusable.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            // The slash has to go: home / "/Downloads" would give "/Downloads", since an absolute
            // right-hand path replaces the left one.
            if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            return rest.empty() ? home : home / rest;
        }
        if (!value.empty() && value.front() == '/') return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

XdgDirs XdgDirs::resolve(const EnvLookup& env) {
    XdgDirs d;
    d.home = absolute_dir(env, "HOME");
    d.data_home = absolute_dir(env, "XDG_DATA_HOME");
    if (!d.data_home && d.home) d.data_home = *d.home / ".local" / "share";
    d.config_home = absolute_dir(env, "XDG_CONFIG_HOME");
    if (!d.config_home && d.home) d.config_home = *d.home / ".config";
    if (d.config_home && d.home) d.download_dir = download_from_user_dirs(*d.config_home, *d.home);
    if (!d.download_dir && d.home) d.download_dir = *d.home / "Downloads";
    // Has no fallback here; instance_socket_path handles an empty value itself.
    d.runtime_dir = absolute_dir(env, "XDG_RUNTIME_DIR");
    return d;
}

}  // namespace brisel::shell::platform
