#include "shell/platform/atomic_file.h"

#include <fstream>
#include <system_error>

#include "shell/lib/os_error.h"

namespace brisel::shell::platform {

namespace fs = std::filesystem;

tl::expected<void, std::string> write_file_atomically(const fs::path& file, std::string_view content) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec) return tl::unexpected("cannot create folder " + file.parent_path().string() + ": " + os_error_text(ec));
    fs::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return tl::unexpected("cannot write " + tmp.string());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(tmp, ec);
            return tl::unexpected("cannot write " + tmp.string());
        }
    }
    fs::rename(tmp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return tl::unexpected("cannot replace " + file.string() + ": " + os_error_text(ec));
    }
    return {};
}

}  // namespace brisel::shell::platform
