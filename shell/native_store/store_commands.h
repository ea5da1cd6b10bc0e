#pragma once
// The compact entity store and per-element properties of very large files.

#include <cstdint>
#include <string>

#include "shell/platform/invoke.h"

namespace brisel::shell {

platform::CommandReply get_native_store(const std::string& path);
platform::CommandReply get_native_properties(const std::string& path, std::uint32_t express_id);

}  // namespace brisel::shell
