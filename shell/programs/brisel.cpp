// The desktop program.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "shell/app/startup.h"
#include "shell/platform/gtk_platform.h"
#include "shell/telemetry/http_telemetry.h"
#include "shell/updates/updater.h"

int main(int argc, char** argv) {
    // The page's console lines go to standard output; a closed reader must not end the viewer.
    std::signal(SIGPIPE, SIG_IGN);
    brisel::shell::updater_startup_hook(argc, argv);
    brisel::shell::install_default_telemetry();
    int code = 0;
    {
        brisel::shell::platform::GtkPlatform platform(argc, argv);
        code = brisel::shell::run(platform);
    }
    // Detached command and telemetry threads may still be running: end without tearing down
    // static state underneath them.
    std::fflush(nullptr);
    std::_Exit(code);
}
