/*
 * Reads the release index, picks the newest release above the running version, downloads it beside
 * the program and swaps it in. UpdateManager::create checks the configuration once, and the other
 * methods rely on that when they dereference the executable path and the parsed version.
 * download_update must succeed before apply_and_restart does anything; downloaded_ carries that
 * fact between them, and staging_path gives both the same file. Failures travel as texts in
 * UpdateError, and a failed download or rename removes the staging file.
 */
#include "shell/updates/update_framework.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "shell/updates/sha256.h"
#include "shell/base/os_error.h"

namespace brisel::shell {

namespace fs = std::filesystem;

namespace {

tl::unexpected<UpdateError> fail(std::string text) { return tl::unexpected(UpdateError{std::move(text)}); }

bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A package name is a plain file name beside the index: no folders, no way out of the feed.
bool is_plain_file_name(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || static_cast<unsigned char>(c) < 0x21)
            return false;
    return true;
}

// On success execv does not return, so the last line is reached only on failure. The first
// argument is replaced by the program path, and is added first when args is empty.
std::optional<std::string> exec_restart(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    if (a.empty()) a.push_back(program.string());
    a[0] = program.string();
    std::vector<char*> argv;
    // The pointers refer to the strings in a, which must not change or grow from here on.
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return "could not restart the program: " + os_error_text(errno);
}

}  // namespace

// "2.10.0" gives {2, 10, 0}. Empty text, a trailing dot as in "2.", a suffix as in "2.1-beta", a
// number beyond 32 bits and more than eight numbers all give nothing.
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::size_t i = 0;
    while (true) {
        std::uint32_t v = 0;
        const char* begin = text.data() + i;
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(begin, end, v);
        if (ec != std::errc() || p == begin) return std::nullopt;
        parts.push_back(v);
        if (parts.size() > 8) return std::nullopt;
        i = static_cast<std::size_t>(p - text.data());
        if (i == text.size()) return parts;
        if (text[i] != '.') return std::nullopt;
        ++i;
    }
}

// Compares numbers, not text: 2.10 is above 2.9, and 2.3 equals 2.3.0.
int compare_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// One invalid entry rejects the whole index; the error names its position, counted from 0. An
// empty list is valid and gives an empty vector.
tl::expected<std::vector<ReleaseEntry>, UpdateError> parse_release_index(std::string_view text) {
    // The false argument turns off exceptions, so malformed text gives a discarded value instead.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("release index is not a JSON object");
    auto it = doc.find("releases");
    if (it == doc.end() || !it->is_array()) return fail("release index has no \"releases\" list");
    std::vector<ReleaseEntry> out;
    std::size_t n = 0;
    for (const auto& r : *it) {
        const std::string where = "release index entry " + std::to_string(n++);
        if (!r.is_object()) return fail(where + " is not an object");
        ReleaseEntry e;
        auto text_field = [&](const char* key, std::string& dst) {
            auto f = r.find(key);
            if (f == r.end() || !f->is_string()) return false;
            dst = f->get<std::string>();
            return true;
        };
        if (!text_field("version", e.version) || !parse_version(e.version))
            return fail(where + " has no valid \"version\"");
        if (!text_field("file", e.file) || !is_plain_file_name(e.file))
            return fail(where + " has no valid \"file\" name");
        if (!text_field("sha256", e.sha256) || !is_hex64(e.sha256)) return fail(where + " has no valid \"sha256\"");
        // hex_digest writes lower case and download_update compares the texts exactly, so an
        // upper-case checksum would otherwise never match.
        for (char& c : e.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto size = r.find("size");
        // Negative numbers, fractions and 0 are refused, so a parsed entry has a size of at least
        // one byte.
        if (size == r.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
            return fail(where + " has no valid \"size\"");
        e.size = size->get<std::uint64_t>();
        out.push_back(std::move(e));
    }
    return out;
}

tl::expected<UpdateManager, UpdateError> UpdateManager::create(UpdaterConfig config) {
    if (config.feed_url.empty()) return fail("no update feed is configured for this build");
    // Index and package names are appended directly to the address, which therefore has to end in
    // a slash.
    if (config.feed_url.back() != '/') config.feed_url.push_back('/');
    if (!parse_version(config.current_version)) return fail("the running version is not known");
    if (!config.executable) return fail("the program's own location cannot be determined");
    std::error_code ec;
    const fs::path exe = *config.executable;
    // The folder's permission matters rather than the file's, because creating the staging file
    // and renaming it both change the folder.
    if (!fs::is_regular_file(exe, ec) || ::access(exe.parent_path().c_str(), W_OK) != 0)
        return fail("this copy of Brisel is not an installation the updater can manage: its folder is not writable");
    return UpdateManager(std::move(config));
}

tl::expected<UpdateCheck, UpdateError> UpdateManager::check_for_updates() const {
    auto got = http_get_text(config_.feed_url + kReleaseIndexFile, kMaxReleaseIndexBytes, config_.index_timeouts);
    if (!got) return fail("the release feed could not be read: " + got.error().text);
    if (got->first != 200) return fail("the release feed answered HTTP " + std::to_string(got->first));
    auto releases = parse_release_index(got->second);
    if (!releases) return tl::unexpected(releases.error());
    if (releases->empty()) return UpdateCheck{CheckOutcome::NoReleases, std::nullopt};
    // Neither this dereference nor those below can fail: create checked the running version and
    // parse_release_index checked each entry's.
    const auto current = *parse_version(config_.current_version);
    const ReleaseEntry* best = nullptr;
    // The order of the index does not matter: with 2.2.2 running, entries 2.3.0, 2.10.0 and 2.1.0
    // give 2.10.0. Of two equal versions the first is kept.
    for (const auto& r : *releases) {
        if (compare_versions(*parse_version(r.version), current) <= 0) continue;
        if (!best || compare_versions(*parse_version(r.version), *parse_version(best->version)) > 0) best = &r;
    }
    if (!best) return UpdateCheck{CheckOutcome::UpToDate, std::nullopt};
    // best points into the local list, so the entry is copied out before that list is destroyed.
    return UpdateCheck{CheckOutcome::UpdateAvailable, *best};
}

// For /opt/app/prog this is /opt/app/.prog.update. The name is fixed, so two downloads for one
// program must not overlap.
fs::path UpdateManager::staging_path() const {
    const fs::path exe = *config_.executable;
    return exe.parent_path() / ("." + exe.filename().string() + ".update");
}

tl::expected<void, UpdateError> UpdateManager::download_update(const ReleaseEntry& release,
                                                               std::optional<ProgressSender> progress) {
    // Cleared before anything can fail, so an earlier success cannot let apply_and_restart use a
    // file this call has removed.
    downloaded_ = false;
    const fs::path staging = staging_path();
    ::unlink(staging.c_str());
    // O_EXCL insists on a new file, which is why a leftover from an interrupted download is
    // unlinked first.
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return fail("the update could not be stored: " + os_error_text(errno));

    Sha256 hash;
    std::uint64_t received = 0;
    bool too_big = false;
    bool write_failed = false;
    int last_percent = -1;
    auto sink = [&](const char* data, std::size_t n) {
        // received never exceeds the size, so the subtraction cannot wrap, whereas adding n to
        // received could. With size 100 and 90 received, 10 more bytes pass and 11 are refused
        // before any is written.
        if (n > release.size - received) {
            too_big = true;
            return false;
        }
        hash.update(data, n);
        received += n;
        while (n > 0) {
            // write may take only part of the block, so the loop advances by what was written and
            // retries after a signal.
            const ssize_t w = ::write(fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                write_failed = true;
                return false;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    };
    // Sends a percentage only when it changes: 450 and then 454 of 1000 bytes both give 45, sent
    // once. A total of 0 is replaced by the index's size, and the cap of 32767 is the largest
    // value the channel's 16-bit type holds.
    auto on_progress = [&](std::uint64_t now, std::uint64_t total) {
        if (!progress) return;
        if (total == 0) total = release.size;
        const std::uint64_t pct = total == 0 ? 0 : std::min<std::uint64_t>(now * 100 / total, 32767);
        if (static_cast<int>(pct) == last_percent) return;
        last_percent = static_cast<int>(pct);
        progress->send(static_cast<std::int16_t>(pct));
    };
    auto status = http_get(config_.feed_url + release.file, sink, on_progress, config_.download_timeouts);
    // Closes the channel now, so its reader can finish without waiting for the sync and the checks
    // below.
    progress.reset();

    // The contents are synced before the later rename, so that a crash cannot leave the program's
    // name on data that never reached the disk. The close runs even when an earlier step failed.
    bool ok = !write_failed && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    auto discard = [&](std::string text) {
        ::unlink(staging.c_str());
        return fail(std::move(text));
    };
    // What the sink recorded is tested before the transfer's status, so an oversized package gets
    // its own message and not a general download failure.
    if (too_big) return discard("the update package is larger than the release index says");
    if (write_failed || !ok) return discard("the update could not be stored: " + os_error_text(errno));
    if (!status) return discard("the update download failed: " + status.error().text);
    if (*status != 200) return discard("the update download failed: HTTP " + std::to_string(*status));
    if (received != release.size)
        return discard("the update package is incomplete: " + std::to_string(received) + " of " +
                       std::to_string(release.size) + " bytes");
    if (hash.hex_digest() != release.sha256)
        return discard("the update package does not match its checksum; it was not installed");
    downloaded_ = true;
    return {};
}

std::optional<UpdateError> UpdateManager::apply_and_restart() {
    if (!downloaded_) return UpdateError{"no downloaded update to apply"};
    const fs::path staging = staging_path();
    const fs::path exe = *config_.executable;
    // Same folder, so the rename swaps the program file in one step: a crash leaves either the
    // old or the new program, never a partial one.
    if (::rename(staging.c_str(), exe.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const std::string reason = os_error_text(errno);
        ::unlink(staging.c_str());
        return UpdateError{"the program could not be replaced: " + reason};
    }
    // The rename used up the staging file, so another call needs a new download. If the restart
    // below fails, the new program file stays in place.
    downloaded_ = false;
    // Syncing the folder makes the rename itself durable. It is best effort: the swap has already
    // happened, so a failure here does not stop the restart.
    if (const int dir = ::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    const Restarter restart = config_.restart ? config_.restart : Restarter(exec_restart);
    if (auto failed = restart(exe, config_.args)) return UpdateError{std::move(*failed)};
    return std::nullopt;
}

}  // namespace brisel::shell
