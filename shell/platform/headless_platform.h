#pragma once
// A backend without a display: windows, scripts, events and exit requests are recorded so tests
// can drive the start-up, the command table and the hand-off and look at what a user would see.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/platform.h"

namespace brisel::shell::platform {

struct HeadlessWindow {
    WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool closed = false;
    std::vector<std::string> scripts;
};

struct HeadlessOptions {
    EnvLookup env = process_env;
    std::vector<std::string> args = {"brisel"};
    std::optional<std::filesystem::path> executable = std::filesystem::path("/opt/brisel/brisel");
};

class HeadlessPlatform final : public Platform {
public:
    explicit HeadlessPlatform(HeadlessOptions options = {});

    // Creates the configured windows and runs setup; there is no loop, tests call in afterwards.
    int run(const ShellConfig& config, ShellHooks hooks) override;

    bool create_window(const WindowSpec& spec) override;
    bool has_window(std::string_view label) const override;
    bool show_window(std::string_view label) override;
    bool focus_window(std::string_view label) override;
    bool unminimize_window(std::string_view label) override;
    bool close_window(std::string_view label) override;
    bool eval_script(std::string_view label, const std::string& script) override;
    bool emit(std::string_view event, const nlohmann::json& payload) override;
    bool request_exit(int code) override;

    const XdgDirs& dirs() const override { return dirs_; }
    Registry& registry() override { return registry_; }
    std::optional<std::filesystem::path> executable_path() const override { return options_.executable; }
    const std::vector<std::string>& args() const override { return options_.args; }
    void association_changed() override { ++association_notifications; }

    // What a page would send through the bridge, answered as the real backend answers it.
    CommandReply invoke(const InvokeRequest& request) const { return answer_invoke(hooks_, request); }
    void second_instance(std::vector<std::string> args, std::string cwd) const {
        if (hooks_.on_second_instance) hooks_.on_second_instance(std::move(args), std::move(cwd));
    }
    SchemeResponse eula_request(std::string_view uri) const { return hooks_.eula_scheme(uri); }

    // Windows ever created (closed ones stay, marked closed), in creation order.
    const std::vector<HeadlessWindow>& windows() const { return windows_; }
    const HeadlessWindow* window(std::string_view label) const;
    HeadlessWindow* window(std::string_view label);
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> operations;  // "show main", "focus eula", ... in call order
    std::optional<int> exit_code;
    int association_notifications = 0;

private:
    HeadlessWindow* open_window(std::string_view label);
    HeadlessOptions options_;
    XdgDirs dirs_;
    Registry registry_;
    ShellHooks hooks_;
    std::vector<HeadlessWindow> windows_;
};

}  // namespace brisel::shell::platform
