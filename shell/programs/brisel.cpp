// The desktop program.

#include "shell/lib/startup.h"
#include "shell/platform/gtk_platform.h"
#include "shell/updates/updater.h"

int main(int argc, char** argv) {
    brisel::shell::updater_startup_hook(argc, argv);
    brisel::shell::platform::GtkPlatform platform(argc, argv);
    return brisel::shell::run(platform);
}
