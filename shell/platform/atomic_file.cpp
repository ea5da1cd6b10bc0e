/*
 * Creates the target's folder, delegates the temporary write and rename to the exporter, and turns
 * its failures into messages.
 */
#include "shell/platform/atomic_file.h"

#include <system_error>

#include "export/atomic_file.h"
#include "shell/base/os_error.h"

namespace brisel::shell::platform {

namespace fs = std::filesystem;

tl::expected<void, std::string> write_file_atomically(const fs::path& file, std::string_view content) {
    std::error_code ec;
    // A bare file name has no parent, so ec stays clear and the check below passes.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec) return tl::unexpected("cannot create folder " + file.parent_path().string() + ": " + os_error_text(ec));
    const auto written = exporter::write_through_temporary(file, content);
    if (written) return {};
    if (written.error().step != exporter::AtomicWriteFault::Step::rename) {
        // Rebuilds the temporary name for the message: "a/b.txt" is reported as "a/b.txt.tmp".
        fs::path tmp = file;
        tmp += ".tmp";
        return tl::unexpected("cannot write " + tmp.string());
    }
    return tl::unexpected("cannot replace " + file.string() + ": " + os_error_text(written.error().code));
}

}  // namespace brisel::shell::platform
