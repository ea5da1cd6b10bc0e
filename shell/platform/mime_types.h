#pragma once
// The MIME type an embedded asset is served with, from its file extension.

#include <string_view>

namespace brisel::shell::platform {

// "application/octet-stream" for unknown extensions.
std::string_view mime_for_path(std::string_view path);

}  // namespace brisel::shell::platform
