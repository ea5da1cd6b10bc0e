#pragma once
// The notice page's two answers.

#include "shell/platform/platform.h"

namespace brisel::shell {

// Records the acceptance, optionally takes the ".ifc" association, reports the first acceptance,
// then shows the viewer and closes the notice.
platform::CommandReply eula_accept(platform::Platform& app, bool associate);
// Ends the program with exit code 0.
platform::CommandReply eula_decline(platform::Platform& app);

}  // namespace brisel::shell
