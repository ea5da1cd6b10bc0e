// Stand-in until the update flow lands.
#include "shell/updates/update_commands.h"

#include "shell/lib/unavailable.h"

namespace brisel::shell {

platform::CommandReply check_for_updates() { return command_unavailable("check_for_updates"); }
platform::CommandReply apply_update(platform::Platform&) { return command_unavailable("apply_update"); }

}  // namespace brisel::shell
