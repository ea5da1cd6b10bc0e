// Stand-in until the plain geometry command lands.
#include "shell/lib/geometry_command.h"

#include "shell/lib/unavailable.h"

namespace brisel::shell {

platform::CommandReply get_geometry(const std::vector<std::uint8_t>&) { return command_unavailable("get_geometry"); }

}  // namespace brisel::shell
