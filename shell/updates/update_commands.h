#pragma once
// The page's update check and the update flow.

#include "shell/platform/platform.h"

namespace brisel::shell {

platform::CommandReply check_for_updates();
platform::CommandReply apply_update(platform::Platform& app);

}  // namespace brisel::shell
