/*
 * Defines the start-up hook as an empty body that ignores its arguments.
 */
#include "shell/updates/updater.h"

namespace brisel::shell {

void updater_startup_hook(int, char**) {}

}  // namespace brisel::shell
