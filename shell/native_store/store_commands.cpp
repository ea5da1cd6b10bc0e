// Stand-in until the entity store and properties land.
#include "shell/native_store/store_commands.h"

#include "shell/lib/unavailable.h"

namespace brisel::shell {

platform::CommandReply get_native_store(const std::string&) { return command_unavailable("get_native_store"); }
platform::CommandReply get_native_properties(const std::string&, std::uint32_t) {
    return command_unavailable("get_native_properties");
}

}  // namespace brisel::shell
