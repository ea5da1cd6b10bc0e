/*
 * Window operations become changes to in-memory records plus entries in a log, so nothing here
 * touches a display. Calls that act on a window find it through open_window, which skips closed
 * records, and return false without logging when there is none. Successful ones, apart from
 * eval_script, append to the same operations list as request_exit, which preserves their relative
 * order; scripts stay with their window and events go to a separate list.
 */
#include "shell/platform/headless_platform.h"

namespace brisel::shell::platform {

// Members initialise in declaration order, so the environment look-up is already in options_ when
// dirs_ is resolved, and dirs_ is ready for registry_.
HeadlessPlatform::HeadlessPlatform(HeadlessOptions options)
    : options_(std::move(options)), dirs_(XdgDirs::resolve(options_.env)), registry_(registry_file(dirs_)) {}

int HeadlessPlatform::run(const ShellConfig& config, ShellHooks hooks) {
    // Stored before setup runs, because invoke and eula_request read hooks_ and setup may lead to
    // them.
    hooks_ = std::move(hooks);
    for (const auto& w : config.windows) create_window(w);
    if (hooks_.setup) hooks_.setup();
    // Set if setup requested an exit; otherwise the result is 0.
    return exit_code.value_or(0);
}

// Closed records match too, and the oldest one with the label wins. The pointer is invalidated
// when create_window grows the vector.
HeadlessWindow* HeadlessPlatform::window(std::string_view label) {
    for (auto& w : windows_)
        if (w.spec.label == label) return &w;
    return nullptr;
}

const HeadlessWindow* HeadlessPlatform::window(std::string_view label) const {
    for (const auto& w : windows_)
        if (w.spec.label == label) return &w;
    return nullptr;
}

HeadlessWindow* HeadlessPlatform::open_window(std::string_view label) {
    for (auto& w : windows_)
        if (w.spec.label == label && !w.closed) return &w;
    return nullptr;
}

bool HeadlessPlatform::create_window(const WindowSpec& spec) {
    if (open_window(spec.label)) return false;  // labels are unique among open windows
    operations.push_back("create " + spec.label);
    HeadlessWindow w;
    w.spec = spec;
    w.visible = spec.visible;
    windows_.push_back(std::move(w));
    return true;
}

bool HeadlessPlatform::has_window(std::string_view label) const {
    for (const auto& w : windows_)
        if (w.spec.label == label && !w.closed) return true;
    return false;
}

bool HeadlessPlatform::show_window(std::string_view label) {
    auto* w = open_window(label);
    if (!w) return false;
    operations.push_back("show " + std::string(label));
    w->visible = true;
    return true;
}

bool HeadlessPlatform::focus_window(std::string_view label) {
    auto* w = open_window(label);
    if (!w) return false;
    operations.push_back("focus " + std::string(label));
    // Clearing every record first leaves the target as the one focused window.
    for (auto& other : windows_) other.focused = false;
    w->focused = true;
    return true;
}

bool HeadlessPlatform::unminimize_window(std::string_view label) {
    auto* w = open_window(label);
    if (!w) return false;
    operations.push_back("unminimize " + std::string(label));
    w->minimized = false;
    return true;
}

bool HeadlessPlatform::close_window(std::string_view label) {
    auto* w = open_window(label);
    if (!w) return false;
    operations.push_back("close " + std::string(label));
    // The record stays in the list; marking it closed frees its label for create_window.
    w->closed = true;
    w->visible = false;
    return true;
}

bool HeadlessPlatform::eval_script(std::string_view label, const std::string& script) {
    auto* w = open_window(label);
    if (!w) return false;
    w->scripts.push_back(script);
    return true;
}

bool HeadlessPlatform::emit(std::string_view event, const nlohmann::json& payload) {
    events.emplace_back(std::string(event), payload);
    return true;
}

bool HeadlessPlatform::request_exit(int code) {
    operations.push_back("exit " + std::to_string(code));
    exit_code = code;
    return true;
}

}  // namespace brisel::shell::platform
