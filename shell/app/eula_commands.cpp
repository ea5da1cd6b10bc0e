/*
 * Carries out the notice page's two answers: accepting is recorded before anything else and leads
 * on to the viewer, while declining ends the process.
 */
#include "shell/app/eula_commands.h"

#include <cstdlib>

#include "shell/eula/flag_store.h"
#include "shell/app/association.h"
#include "shell/base/window_labels.h"
#include "shell/base/text.h"
#include "shell/telemetry/telemetry.h"

namespace brisel::shell {

platform::CommandReply eula_accept(platform::Platform& app, bool associate) {
    (void)write_eula_flag();
    if (associate) {
        if (auto exe = app.executable_path()) (void)register_ifc_association(app, association_path_text(exe->string()));
    }
    send_plugin_downloaded();
    send_telemetry_event("app_started", nlohmann::json{{"first_run", "true"}});
    // The viewer comes up before the notice closes, and either window may be absent.
    if (app.has_window(kMainWindowLabel)) {
        (void)app.show_window(kMainWindowLabel);
        (void)app.focus_window(kMainWindowLabel);
    }
    if (app.has_window(kEulaWindowLabel)) (void)app.close_window(kEulaWindowLabel);
    return platform::CommandReply::null();
}

platform::CommandReply eula_decline(platform::Platform& app) {
    // When the platform does not take the request, the process ends here with the same code.
    if (!app.request_exit(0)) std::exit(0);
    return platform::CommandReply::null();
}

}  // namespace brisel::shell
