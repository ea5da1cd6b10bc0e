/*
 * Takes the program from launch to its first visible window. run wires the hooks and enters the
 * platform's event loop, whose setup hook calls setup_app; that fills the process-wide stores
 * first, then finds a file to open, then picks the window to show. A path to open travels as a
 * script that waits until the page is ready for it. Failures take one of two routes, the terminate
 * handler or fatal_error; both log to telemetry, wait briefly for it to leave, and abort.
 */
#include "shell/app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "shell/eula/eula_page.h"
#include "shell/eula/flag_store.h"
#include "shell/geometry_stream/stream_commands.h"
#include "shell/base/app_version.h"
#include "shell/app/association.h"
#include "shell/app/command_table.h"
#include "shell/base/env.h"
#include "shell/base/text.h"
#include "shell/telemetry/telemetry.h"

namespace brisel::shell {

using platform::Platform;

platform::ShellConfig app_config() {
    platform::ShellConfig c;
    c.identifier = kAppIdentifier;
    platform::WindowSpec main;
    main.label = kMainWindowLabel;
    main.url = "app://localhost/index.html";
    main.title = "Brisel Desktop";
    main.width = 1400;
    main.height = 900;
    // Created hidden: setup_app shows it once the notice is known to be accepted or the auto-open
    // switch is set.
    main.visible = false;
    main.resizable = true;
    main.centred = false;
    c.windows.push_back(main);
    // Together these two headers make the page cross-origin isolated, which browsers require
    // before they offer SharedArrayBuffer. Dropping either one loses that.
    c.asset_headers = {{"Cross-Origin-Embedder-Policy", "credentialless"},
                       {"Cross-Origin-Opener-Policy", "same-origin"}};
    c.window_state_deny_list = {kEulaWindowLabel};
    return c;
}

namespace {
void* config_thread_main(void* out) {
    *static_cast<platform::ShellConfig*>(out) = app_config();
    return nullptr;
}
}  // namespace

platform::ShellConfig build_config_on_thread() {
    platform::ShellConfig config;
    pthread_attr_t attr;
    pthread_t thread;
    bool ok = pthread_attr_init(&attr) == 0;
    // 0x800000 is 8 * 1024 * 1024 = 8388608 bytes. The size must be set before pthread_create,
    // which reads it from attr.
    ok = ok && pthread_attr_setstacksize(&attr, 0x800000) == 0;
    ok = ok && pthread_create(&thread, &attr, config_thread_main, &config) == 0;
    pthread_attr_destroy(&attr);
    // fatal_error does not return, so the join below is reached only with a thread that was really
    // created.
    if (!ok) fatal_error("unable to create thread with 8MiB stack");
    // The thread writes into the local config through a pointer, so config may be neither read nor
    // returned before the join.
    pthread_join(thread, nullptr);
    return config;
}

int run(Platform& app) {
    // Comes first so that an exception escaping from anything below, the event loop included, is
    // reported before the process ends.
    install_panic_hook();
    platform::ShellHooks hooks;
    hooks.on_second_instance = [&app](std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, args, cwd);
    };
    hooks.eula_scheme = [](std::string_view uri) { return serve_eula_page(uri); };
    hooks.setup = [&app] { setup_app(app); };
    hooks.invoke = [&app](const platform::InvokeRequest& r) { return dispatch_command(app, r); };
    return app.run(build_config_on_thread(), std::move(hooks));
}

void setup_app(Platform& app) {
    // Must precede the next two calls and is_eula_accepted below: they all look up the folder
    // fixed here and, without it, do nothing or answer false.
    init_flag_store(app);
    migrate_eula_flag(app);
    ensure_install_id(app);
    repair_ifc_association(app);
    // Set before the first event is sent, since telemetry reads the version.
    set_app_version(kPackageVersion);
    send_telemetry_event("app_started", nlohmann::json::object());
    spawn_cache_eviction(app);

    const bool has_main = app.has_window(kMainWindowLabel);
    if (has_main && is_auto_open()) (void)app.eval_script(kMainWindowLabel, std::string(console_bridge_script));

    std::optional<std::string> to_open = env_text("IFC_AUTO_OPEN");
    if (!to_open) {
        const auto& args = app.args();
        // The first argument is the program itself and is skipped; the empty check keeps begin() +
        // 1 within range. The command line is searched only when IFC_AUTO_OPEN gave no value.
        if (!args.empty()) to_open = find_ifc_arg(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    // Does not depend on the notice: the hidden main page can receive its file while the notice
    // window is still open.
    if (to_open && has_main) eval_pending_open(app, kMainWindowLabel, *to_open);

    if (is_eula_accepted() || is_auto_open()) {
        (void)app.show_window(kMainWindowLabel);
    } else {
        open_eula_window(app);
    }
}

void open_eula_window(Platform& app) {
    platform::WindowSpec w;
    w.label = kEulaWindowLabel;
    // Answered by the eula_scheme hook that run installs, so the page needs no asset file.
    w.url = "eula://localhost/";
    w.title = "Brisel Desktop — Licence";
    w.width = 720;
    w.height = 640;
    w.min_width = 560;
    w.min_height = 480;
    w.visible = true;
    w.resizable = true;
    w.centred = true;
    (void)app.create_window(w);
}

std::optional<std::string> find_ifc_arg(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        const std::string lower = unicode_lower(a);
        // The size check keeps size() - 4 from wrapping below zero. "House.IFC" lowers to
        // "house.ifc", 9 bytes, and bytes 5 to 8 match; the caller still gets "House.IFC", because
        // lower-casing could name a different file.
        if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".ifc") == 0) return a;
    }
    return std::nullopt;
}

std::string pending_open_script(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    // A JSON string literal is a valid script string literal: quotes, control characters and line
    // breaks in the path cannot end the literal early.
    const std::string literal = nlohmann::json(p).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The flag is set at once, so the page can tell that a file is coming before it is ready. The
    // function then retries every 50 ms until __devOpen exists and calls it once.
    return "window.__briselPendingOpen=true;(function r(){ if(window.__devOpen){ window.__devOpen(" + literal +
           "); } else { setTimeout(r, 50); } })();";
}

void eval_pending_open(Platform& app, std::string_view window, std::string_view path) {
    if (is_auto_open()) std::fprintf(stderr, "[native] open requested: %s\n", std::string(path).c_str());
    (void)app.eval_script(window, pending_open_script(path));
}

namespace {
constexpr std::chrono::milliseconds kFatalTelemetryFlush{2000};
std::terminate_handler g_previous_terminate = nullptr;
// A second installation would save terminate_with_hook as its own predecessor, and the handler
// would then call itself without end.
std::once_flag g_hook_once;

std::string render(const PanicInfo& info) {
    return std::string("panicked at ") + info.location.file + ":" + std::to_string(info.location.line) + ":\n" +
           info.message;
}

void terminate_with_hook() {
    PanicInfo info{"terminate called", SourceLocation::current()};
    // Null when std::terminate was called with no exception in flight; the default message then
    // stands. Otherwise rethrowing is the way to get at the exception's type and text.
    if (auto ex = std::current_exception()) {
        try {
            std::rethrow_exception(ex);
        } catch (const std::exception& e) {
            info.message = e.what();
        } catch (...) {
            info.message = "unknown exception";
        }
    }
    send_telemetry_log(4, render(info), nlohmann::json{{"source", kNativePanicSource}});
    // The process ends next: give the log entry a short chance to leave.
    flush_telemetry(kFatalTelemetryFlush);
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}
}  // namespace

// Only reports and returns; ending the process is left to the caller.
void panic_hook(const PanicInfo& info) {
    const std::string text = render(info);
    send_telemetry_log(4, text, nlohmann::json{{"source", kNativePanicSource}});
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void install_panic_hook() {
    std::call_once(g_hook_once, [] { g_previous_terminate = std::set_terminate(terminate_with_hook); });
}

void fatal_error(std::string message, SourceLocation location) {
    panic_hook(PanicInfo{std::move(message), location});
    // Sending does not wait for delivery, so without this the abort could lose the entry. abort
    // does not go through the terminate handler, so nothing is reported twice.
    flush_telemetry(kFatalTelemetryFlush);
    std::abort();
}

}  // namespace brisel::shell
