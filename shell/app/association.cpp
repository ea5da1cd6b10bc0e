/*
 * Writes and repairs the registry entries that make .ifc files open here, and passes a later
 * launch's file to the window already running. Writing and the staleness test both build the
 * command with open_command_value, so a current entry compares equal and is left alone. A later
 * launch goes to the main window or to the notice, depending on whether the notice was accepted.
 */
#include "shell/app/association.h"

#include <filesystem>

#include "shell/eula/flag_store.h"
#include "shell/app/startup.h"
#include "shell/base/text.h"

namespace brisel::shell {

std::string open_command_value(const std::string& exe_path_text) { return "\"" + exe_path_text + "\" \"%1\""; }

tl::expected<void, std::string> register_ifc_association(platform::Platform& app, const std::string& exe_path_text) {
    auto& reg = app.registry();
    if (auto r = reg.set_default_value(kProgIdKey, "IFC Model"); !r) return r;
    if (auto r = reg.set_default_value(kIconKey, exe_path_text + ",0"); !r) return r;
    if (auto r = reg.set_default_value(kOpenCommandKey, open_command_value(exe_path_text)); !r) return r;
    // Written last, so a failed earlier write leaves .ifc naming whatever it named before.
    if (auto r = reg.set_default_value(kExtensionKey, kProgId); !r) return r;
    app.association_changed();
    return {};
}

void repair_ifc_association(platform::Platform& app) {
    auto& reg = app.registry();
    auto ext = reg.query_string(kExtensionKey, "");
    // Only ever kept current while ".ifc" already names us; never taken over from another handler.
    if (!ext || *ext != kProgId) return;
    auto exe = app.executable_path();
    if (!exe) return;
    const std::string path = association_path_text(exe->string());
    auto current = reg.query_string(kOpenCommandKey, "");
    // A missing or unreadable command counts as stale too; all four entries are then rewritten,
    // and a failure is dropped.
    if (!current || *current != open_command_value(path)) (void)register_ifc_association(app, path);
}

std::optional<std::string> pending_open_arg(const std::vector<std::string>& args) {
    // Without this check begin() + 1 would pass the end of an empty list.
    if (args.empty()) return std::nullopt;
    return find_ifc_arg(std::vector<std::string>(args.begin() + 1, args.end()));
}

void on_second_instance(platform::Platform& app, const std::vector<std::string>& args, const std::string& cwd) {
    if (is_eula_accepted()) {
        // With no main window the later launch's file is dropped here.
        if (!app.has_window(kMainWindowLabel)) return;
        (void)app.unminimize_window(kMainWindowLabel);
        (void)app.show_window(kMainWindowLabel);
        (void)app.focus_window(kMainWindowLabel);
        if (auto path = pending_open_arg(args)) {
            // A relative name means a file in the later launch's folder, not in ours.
            std::filesystem::path p(*path);
            if (p.is_relative() && !cwd.empty()) p = std::filesystem::path(cwd) / p;
            eval_pending_open(app, kMainWindowLabel, p.string());
        }
        return;
    }
    if (app.has_window(kEulaWindowLabel)) (void)app.focus_window(kEulaWindowLabel);
}

}  // namespace brisel::shell
