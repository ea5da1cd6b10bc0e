/*
 * Reads files for the page, whole or in chunks, tells their size and saves files into Downloads.
 * Both kinds of read open the file under a guard that closes it and share one loop with a growing
 * buffer. A save goes from a checked name through the Downloads folder to a temporary file that
 * replaces the target. System failures become short texts whose prefix names the step, such as
 * "read error: " or "seek error: ".
 */
#include "shell/app/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "export/atomic_file.h"
#include "shell/base/text.h"

namespace brisel::shell {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::CommandReply;

namespace {

// A path holding a NUL would reach the system cut short and name another file.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }
const char* kNulInPath = "path contains a NUL byte";

// Owns one descriptor and closes it on every way out of a function. Copies are forbidden because
// two owners would close the same number twice, the second time perhaps hitting a file opened
// since.
class Fd {
public:
    // May be given the -1 of a failed open: callers test get(), and the destructor skips it.
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to `len` bytes from the current position. The buffer grows with the bytes actually
// read, starting from what the file says it holds, so a huge `len` never allocates by itself.
tl::expected<Bytes, int> read_up_to(int fd, std::uint64_t len, std::uint64_t expected) {
    constexpr std::uint64_t kStep = 1 << 20;
    Bytes buf;
    try {
        // `expected` is only a first guess, corrected by the loop in both directions. With 0, the
        // first pass grows the buffer to 1 MiB, or to `len` if that is less.
        buf.resize(static_cast<std::size_t>(std::min(len, expected)));
        std::uint64_t got = 0;
        while (got < len) {
            if (got == buf.size()) {
                // Doubles, but adds at least 1 MiB and never passes `len`: a full 3 MiB buffer
                // goes to 6 MiB, a full 300-byte one with `len` 1000 to 1000. A file of just the
                // expected size also comes here when `len` is larger, since only a read of 0 bytes
                // shows the end.
                const std::uint64_t grown = std::min(len, std::max<std::uint64_t>(buf.size() * 2, got + kStep));
                buf.resize(static_cast<std::size_t>(grown));
            }
            const std::size_t want = buf.size() - static_cast<std::size_t>(got);
            const ssize_t n = ::read(fd, buf.data() + got, want);
            if (n < 0) {
                // A signal came before any byte was read, so trying again loses nothing.
                if (errno == EINTR) continue;
                return tl::unexpected(errno);
            }
            // The file ended before `len`: a short result, not an error.
            if (n == 0) break;
            got += static_cast<std::uint64_t>(n);
        }
        buf.resize(static_cast<std::size_t>(got));
    } catch (const std::bad_alloc&) {
        return tl::unexpected(ENOMEM);
    } catch (const std::length_error&) {
        // A size beyond what the buffer type can hold throws this instead of bad_alloc; the caller
        // sees both as out of memory.
        return tl::unexpected(ENOMEM);
    }
    return buf;
}

// What a regular file holds from `offset` on; other kinds report no useful size.
std::uint64_t bytes_after(int fd, std::uint64_t offset) {
    struct stat st {};
    // 0 is no failure for the caller: read_up_to then just starts without a size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return size > offset ? size - offset : 0;
}

}  // namespace

std::string save_error_text(const std::error_code& error) { return "save error: " + os_error_text(error); }

std::string invalid_filename_error() { return "invalid filename"; }

tl::expected<Bytes, std::string> read_whole_file(const std::string& path) {
    if (has_nul(path)) return tl::unexpected(std::string("read error: ") + kNulInPath);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return tl::unexpected("read error: " + os_error_text(errno));
    // The largest length stands for no limit: reading goes on to the end, even if the file has
    // grown since its size was taken.
    auto bytes = read_up_to(fd.get(), std::numeric_limits<std::uint64_t>::max(), bytes_after(fd.get(), 0));
    if (!bytes) return tl::unexpected("read error: " + os_error_text(bytes.error()));
    return std::move(*bytes);
}

CommandReply read_ifc_bytes(const std::string& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return CommandReply::error(std::move(bytes.error()));
    return CommandReply::bytes(std::move(*bytes));
}

CommandReply ifc_file_size(const std::string& path) {
    if (has_nul(path)) return CommandReply::error(std::string("stat error: ") + kNulInPath);
    struct stat st {};
    // Asks by path without opening, so a file that may not be read can still report its size.
    if (::stat(path.c_str(), &st) != 0) return CommandReply::error("stat error: " + os_error_text(errno));
    return CommandReply::json(nlohmann::json(static_cast<std::uint64_t>(st.st_size)));
}

CommandReply read_ifc_chunk(const std::string& path, std::uint64_t offset, std::uint64_t len) {
    if (has_nul(path)) return CommandReply::error(std::string("read error: ") + kNulInPath);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return CommandReply::error("read error: " + os_error_text(errno));
    // Positions of 2^63 and more do not fit the system's file offset.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return CommandReply::error("seek error: " + os_error_text(EINVAL));
    // Seeking past the end of a regular file succeeds, and the read then gives an empty chunk. A
    // pipe cannot seek and fails here.
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return CommandReply::error("seek error: " + os_error_text(errno));
    // Tested only after the open and the seek, so a bad path or offset is reported even for an
    // empty chunk.
    if (len == 0) return CommandReply::bytes({});
    // The chunk may be shorter than asked: offset 900 and `len` 200 in a file of 1000 bytes give
    // 100 bytes.
    auto bytes = read_up_to(fd.get(), len, bytes_after(fd.get(), offset));
    if (!bytes) return CommandReply::error("read error: " + os_error_text(bytes.error()));
    return CommandReply::bytes(std::move(*bytes));
}

std::optional<std::string> file_name_part(std::string_view name) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is closed like the others. Empty and "."
    // parts are passed over: "a/b/./" gives "b".
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            const std::string_view part = name.substr(start, i - start);
            if (!part.empty() && part != ".") last = part;
            start = i + 1;
        }
    }
    // "a/.." is refused outright rather than falling back to "a".
    if (!last || *last == "..") return std::nullopt;
    // A bare drive such as "C:" names a volume, not a file.
    const std::string_view l = *last;
    // Comparing the data pointers tells whether the part opens the name: "C:" is refused, while
    // "x/C:" gives "C:".
    if (l.size() == 2 && l[1] == ':' && l.data() == name.data() &&
        ((l[0] >= 'A' && l[0] <= 'Z') || (l[0] >= 'a' && l[0] <= 'z')))
        return std::nullopt;
    return std::string(l);
}

bool has_control_character(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char ch) {
        // A plain char may be signed, and then the bytes of a non-ASCII UTF-8 name would be
        // negative and pass for control characters.
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

tl::expected<void, std::error_code> write_replacing(const fs::path& file, std::string_view content) {
    auto written = exporter::write_through_temporary(file, content, 0644);
    if (!written) return tl::unexpected(written.error().code);
    return {};
}

tl::expected<fs::path, std::string> save_in_downloads(const platform::Platform& app, const std::string& file_name,
                                                      std::string_view content) {
    const auto downloads = app.download_dir();
    if (!downloads) return tl::unexpected(std::string("no downloads dir: unknown path"));
    // A fresh account may not have the folder yet; saving there is what the user asked for.
    std::error_code ec;
    // An existing folder is no error, and missing parents are created too.
    fs::create_directories(*downloads, ec);
    if (ec) return tl::unexpected(save_error_text(ec));
    // `file_name` must be a single component, as file_name_part gives it: joining an absolute path
    // would replace the folder, and ".." would lead out of it.
    const fs::path target = *downloads / file_name;
    if (auto written = write_replacing(target, content); !written)
        return tl::unexpected(save_error_text(written.error()));
    return target;
}

CommandReply save_to_downloads(platform::Platform& app, const platform::InvokeRequest& request) {
    const auto header = request.header("x-filename");
    if (!header) return CommandReply::error("missing filename header");
    for (unsigned char c : *header)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return CommandReply::error("missing filename header");
    const std::string name = percent_decode(*header);
    // Has to follow the decoding: "%FF" is plain ASCII in the header but not valid UTF-8 once
    // decoded.
    if (auto fault = utf8_fault(name)) return CommandReply::error("bad filename: " + *fault);
    // A decoded NUL or control character would cut or garble the name on disk: refused up front.
    if (has_control_character(name)) return CommandReply::error(invalid_filename_error());
    // Guards the std::get below, which throws when the payload holds something other than raw
    // bytes.
    if (!request.has_raw_body()) return CommandReply::error("expected raw body");
    // save_in_downloads asks again; asking here reports a missing folder ahead of a name without a
    // usable last part.
    if (!app.download_dir()) return CommandReply::error("no downloads dir: unknown path");
    const auto file_name = file_name_part(name);
    if (!file_name) return CommandReply::error(invalid_filename_error());
    const auto& body = std::get<Bytes>(request.payload);
    const auto target = save_in_downloads(app, *file_name,
                                          std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!target) return CommandReply::error(target.error());
    return CommandReply::json(nlohmann::json(lossy_utf8(target->string())));
}

}  // namespace brisel::shell
