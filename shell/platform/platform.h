#pragma once
// What the shell needs of the desktop: labelled windows with web views, script evaluation and
// events into pages, an exit request, per-user folders, the per-user registry and the program's
// own path. Two backends implement it: GTK/WebKitGTK (the real windows) and a headless one that
// records everything for tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/platform/invoke.h"
#include "shell/platform/registry.h"
#include "shell/platform/xdg_dirs.h"

namespace brisel::shell::platform {

struct WindowSpec {
    std::string label;
    // "app://localhost/index.html" style address of the page.
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
    bool resizable = true;
    bool centred = false;
};

// A response of a custom URL scheme handler.
struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Everything the shell registers before the event loop starts.
struct ShellHooks {
    // A later launch's arguments (program path first) and working directory.
    std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
    // The "eula" scheme, any method and path.
    std::function<SchemeResponse(std::string_view uri)> eula_scheme;
    // Runs once the configured windows exist, before any command is served.
    std::function<void()> setup;
    // The command table: nothing when the command name is not known.
    std::function<std::optional<CommandReply>(const InvokeRequest&)> invoke;
};

struct ShellConfig {
    std::string identifier;
    std::vector<WindowSpec> windows;
    // Sent with every embedded asset.
    std::vector<std::pair<std::string, std::string>> asset_headers;
    // Windows whose size and position are not remembered.
    std::vector<std::string> window_state_deny_list;
};

// The reply the framework gives for a name outside the command table.
inline std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// Runs the invoke hook and turns an unknown name into its error reply.
CommandReply answer_invoke(const ShellHooks& hooks, const InvokeRequest& request);

class Platform {
public:
    virtual ~Platform() = default;

    // Builds the windows of the configuration, calls setup, runs the event loop until the last
    // window closes or an exit is requested; returns the exit code.
    virtual int run(const ShellConfig& config, ShellHooks hooks) = 0;

    virtual bool create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual bool show_window(std::string_view label) = 0;
    virtual bool focus_window(std::string_view label) = 0;
    virtual bool unminimize_window(std::string_view label) = 0;
    virtual bool close_window(std::string_view label) = 0;
    virtual bool eval_script(std::string_view label, const std::string& script) = 0;
    // Delivers an event with a JSON payload to every page.
    virtual bool emit(std::string_view event, const nlohmann::json& payload) = 0;
    // Asks the event loop to end with this code; false when the loop cannot take the request.
    virtual bool request_exit(int code) = 0;

    virtual const XdgDirs& dirs() const = 0;
    virtual Registry& registry() = 0;
    virtual std::optional<std::filesystem::path> executable_path() const = 0;
    // The process's arguments, program path first.
    virtual const std::vector<std::string>& args() const = 0;
    // The file association was written: let the desktop know (desktop entry, MIME default).
    virtual void association_changed() = 0;

    // Folders the shell uses, from the XDG dirs.
    std::optional<std::filesystem::path> local_data_dir() const { return dirs().data_home; }
    std::optional<std::filesystem::path> app_config_dir(std::string_view identifier) const;
    std::optional<std::filesystem::path> download_dir() const { return dirs().download_dir; }
};

// The registry file of a user: under the configuration folder.
std::optional<std::filesystem::path> registry_file(const XdgDirs& dirs);

}  // namespace brisel::shell::platform
