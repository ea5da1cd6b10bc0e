#pragma once
// Reading the page's IFC files and saving files into Downloads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "shell/base/os_error.h"
#include "shell/platform/platform.h"

namespace brisel::shell {

platform::CommandReply read_ifc_bytes(const std::string& path);
// The whole file, or "read error: {}".
tl::expected<platform::Bytes, std::string> read_whole_file(const std::string& path);
platform::CommandReply ifc_file_size(const std::string& path);
platform::CommandReply read_ifc_chunk(const std::string& path, std::uint64_t offset, std::uint64_t len);
// Takes the raw body and the "x-filename" header of the request.
platform::CommandReply save_to_downloads(platform::Platform& app, const platform::InvokeRequest& request);

// "save error: {}" from an I/O error.
std::string save_error_text(const std::error_code& error);
std::string invalid_filename_error();

// The last component of a name, with "/" and "\" both separators; nothing when the name has none
// (empty, ".", ending in "..", only separators or only a drive).
std::optional<std::string> file_name_part(std::string_view name);

// True when a name holds NUL or another control character, which would cut or garble it on disk.
bool has_control_character(std::string_view name);

// Writes `content` to "<file>.tmp" and renames it over `file`: a failed write leaves no partial
// file and an existing file of that name untouched.
tl::expected<void, std::error_code> write_replacing(const std::filesystem::path& file, std::string_view content);

// Saves `content` as `file_name` in the user's Downloads folder, creating the folder when it is
// missing. Answers the saved file's path, or "no downloads dir: unknown path" or "save error: {}".
tl::expected<std::filesystem::path, std::string> save_in_downloads(const platform::Platform& app,
                                                                   const std::string& file_name,
                                                                   std::string_view content);

}  // namespace brisel::shell
