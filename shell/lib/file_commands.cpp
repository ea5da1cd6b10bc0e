// Stand-in until the file commands land: every body answers that it is not available.
#include "shell/lib/file_commands.h"

#include "shell/lib/unavailable.h"

namespace brisel::shell {

platform::CommandReply read_ifc_bytes(const std::string&) { return command_unavailable("read_ifc_bytes"); }
platform::CommandReply ifc_file_size(const std::string&) { return command_unavailable("ifc_file_size"); }
platform::CommandReply read_ifc_chunk(const std::string&, std::uint64_t, std::uint64_t) {
    return command_unavailable("read_ifc_chunk");
}
platform::CommandReply save_to_downloads(platform::Platform&, const platform::InvokeRequest&) {
    return command_unavailable("save_to_downloads");
}

}  // namespace brisel::shell
