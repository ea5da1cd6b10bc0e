#pragma once
// The answer of a command whose body is not part of this build yet.

#include <string>
#include <string_view>

#include "shell/platform/invoke.h"

namespace brisel::shell {

inline platform::CommandReply command_unavailable(std::string_view name) {
    return platform::CommandReply::error("command " + std::string(name) + " is not available in this build");
}

}  // namespace brisel::shell
