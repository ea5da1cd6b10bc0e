#pragma once
// Writes a whole file through "<name>.tmp" and a rename, so readers never see half a file.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace brisel::shell::platform {

// Creates the parent folders first. Fails with a text naming the path.
tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace brisel::shell::platform
