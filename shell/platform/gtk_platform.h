#pragma once
// The real desktop backend: GTK 3 windows, each holding a WebKitGTK web view that loads the
// embedded page from app://localhost, talks to native code through ipc://localhost and shows
// the notice from eula://localhost. Pages cannot navigate anywhere else.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/platform/platform.h"

namespace brisel::shell::platform {

class GtkPlatform final : public Platform {
public:
    GtkPlatform(int argc, char** argv);
    ~GtkPlatform() override;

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
    std::optional<std::filesystem::path> executable_path() const override;
    const std::vector<std::string>& args() const override { return args_; }
    void association_changed() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> args_;
    XdgDirs dirs_;
    Registry registry_;
};

}  // namespace brisel::shell::platform
