#pragma once
// Meshing a whole IFC file sent by the page as bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "processing/processor/types.h"
#include "shell/platform/invoke.h"

namespace brisel::shell {

platform::CommandReply get_geometry(const std::vector<std::uint8_t>& buffer);

// The reply for kept meshes and the run's origin shift (IFC frame), in the page's Y-up axes and
// relative to the shift.
std::string geometry_reply_json(const std::vector<processing::MeshData>& meshes, const std::array<double, 3>& shift);

}  // namespace brisel::shell
