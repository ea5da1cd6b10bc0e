#pragma once
// Saves an export next to its destination as <name>.tmp and renames it into place, so a failed
// or interrupted export never leaves a partial file under the real name.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace brisel::exporter {

tl::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes);

}  // namespace brisel::exporter
