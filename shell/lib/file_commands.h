#pragma once
// Reading the page's IFC files and saving files into Downloads.

#include <cstdint>
#include <string>

#include "shell/platform/platform.h"

namespace brisel::shell {

platform::CommandReply read_ifc_bytes(const std::string& path);
platform::CommandReply ifc_file_size(const std::string& path);
platform::CommandReply read_ifc_chunk(const std::string& path, std::uint64_t offset, std::uint64_t len);
// Takes the raw body and the "x-filename" header of the request.
platform::CommandReply save_to_downloads(platform::Platform& app, const platform::InvokeRequest& request);

}  // namespace brisel::shell
