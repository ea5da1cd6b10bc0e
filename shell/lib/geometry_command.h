#pragma once
// Meshing a whole IFC file sent by the page as bytes.

#include <cstdint>
#include <vector>

#include "shell/platform/invoke.h"

namespace brisel::shell {

platform::CommandReply get_geometry(const std::vector<std::uint8_t>& buffer);

}  // namespace brisel::shell
