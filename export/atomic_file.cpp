/*
 * Writes bytes to a sibling temporary and renames it over the destination, so the path shows
 * either the old or the new content. write_through_temporary creates, writes, closes and renames
 * in that order and reports the failed step with its errno; write_file_atomic words it as text.
 * The temporary's name is fixed, so calls for one path must not overlap.
 */
#include "export/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brisel::exporter {

tl::expected<void, AtomicWriteFault> write_through_temporary(const std::filesystem::path& path, std::string_view bytes,
                                                             mode_t mode) {
    using Step = AtomicWriteFault::Step;
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    const auto fault = [](Step step, int err) {
        return tl::unexpected(AtomicWriteFault{step, std::error_code(err, std::generic_category())});
    };
    // O_TRUNC empties a temporary left behind by an interrupted run.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fault(Step::create, errno);
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal arrived before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // write may accept fewer bytes than asked; the loop sends the rest.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0 && err == 0) err = errno;
    Step step = Step::write;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved before the unlink below, which can overwrite errno.
        err = errno;
        step = Step::rename;
    }
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fault(step, err);
    }
    return {};
}

tl::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes) {
    const auto written = write_through_temporary(path, bytes);
    if (written) return {};
    const std::string tmp = path + ".tmp";
    switch (written.error().step) {
        case AtomicWriteFault::Step::create:
            return tl::unexpected("cannot create " + tmp + ": " + written.error().code.message());
        case AtomicWriteFault::Step::write: return tl::unexpected("cannot write " + tmp);
        case AtomicWriteFault::Step::rename: break;
    }
    return tl::unexpected("cannot rename " + tmp + " to " + path + ": " + written.error().code.message());
}

}  // namespace brisel::exporter
