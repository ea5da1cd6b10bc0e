#pragma once
// Saves a file next to its destination as <name>.tmp and renames it into place, so a failed or
// interrupted write never leaves a partial file under the real name. The one copy of this for the
// exporters and the shell, which word its failures each in their own way.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include <tl/expected.hpp>

namespace brisel::exporter {

struct AtomicWriteFault {
    enum class Step { create, write, rename };
    Step step = Step::create;
    std::error_code code;  // generic category (errno)
};

// Writes `bytes` to "<path>.tmp" (created with `mode`, less the umask) and renames it over
// `path`. On any failure the temporary is removed and `path` keeps what it held before.
tl::expected<void, AtomicWriteFault> write_through_temporary(const std::filesystem::path& path, std::string_view bytes,
                                                             mode_t mode = 0666);

// "cannot create/write <tmp>" or "cannot rename <tmp> to <path>", with the system's message.
tl::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes);

}  // namespace brisel::exporter
