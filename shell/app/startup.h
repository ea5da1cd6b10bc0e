#pragma once
// Program start-up: the compiled configuration, the one-time setup that decides which window the
// user sees first, the scripts handed to the page, and the process-wide panic hook.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/window_labels.h"
#include "shell/platform/platform.h"

namespace brisel::shell {

// The compiled configuration (identifier, the hidden "main" window, asset headers, window-state
// deny list).
platform::ShellConfig app_config();
// Builds app_config() on a thread with an 8 MiB stack and waits for it.
platform::ShellConfig build_config_on_thread();

// Registers the panic hook, the scheme, setup and the command table, then runs the event loop.
int run(platform::Platform& app);
void setup_app(platform::Platform& app);
void open_eula_window(platform::Platform& app);

// First argument whose Unicode lower-cased text ends with ".ifc", returned unchanged.
std::optional<std::string> find_ifc_arg(const std::vector<std::string>& args);

// The script that hands `path` to the page's window.__devOpen, once the page has defined it.
std::string pending_open_script(std::string_view path);
void eval_pending_open(platform::Platform& app, std::string_view window, std::string_view path);

// Forwards the page's console to js_log (injected in the auto-open mode only).
extern const std::string_view console_bridge_script;

// Where a panic was raised (std::source_location is not usable with clang 14 and libstdc++ 12).
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;
    static SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return SourceLocation{file, line};
    }
};

struct PanicInfo {
    std::string message;
    SourceLocation location;
};
// Posts the panic as a severity-4 log entry, then prints the standard report.
void panic_hook(const PanicInfo& info);
void install_panic_hook();
// A broken internal invariant: runs the panic hook and aborts.
[[noreturn]] void fatal_error(std::string message, SourceLocation location = SourceLocation::current());

}  // namespace brisel::shell
