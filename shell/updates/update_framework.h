#pragma once
// The installer/updater layer: a release index under the feed address, the package download with
// progress, the SHA-256 check against the index, the atomic replacement of the program file and
// the restart.
//
// Feed layout: "<feed>releases.json" holds
//   {"releases": [{"version": "2.3.0", "file": "brisel-2.3.0", "sha256": "<64 hex>", "size": 123}]}
// and every package lies beside it under its plain file name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "shell/base/http_client.h"
#include "shell/updates/progress_channel.h"

namespace brisel::shell {

inline constexpr const char* kReleaseIndexFile = "releases.json";
inline constexpr std::size_t kMaxReleaseIndexBytes = 1 << 20;

// An error with the text shown to the user.
struct UpdateError {
    std::string text;
};

struct ReleaseEntry {
    std::string version;
    std::string file;
    std::string sha256;  // lower-case hexadecimal
    std::uint64_t size = 0;
};

enum class CheckOutcome { NoReleases, UpToDate, UpdateAvailable };

struct UpdateCheck {
    CheckOutcome outcome = CheckOutcome::NoReleases;
    std::optional<ReleaseEntry> target;  // UpdateAvailable only
};

// Starts the program file that replaced the running one in place of this process. The real one
// returns only when that failed, with the reason; a stand-in in tests answers nothing.
using Restarter = std::function<std::optional<std::string>(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args)>;

struct UpdaterConfig {
    std::string feed_url;
    std::string current_version;
    std::optional<std::filesystem::path> executable;
    std::vector<std::string> args;  // program path first
    Restarter restart;              // empty: exec the new program in place of this process
    HttpTimeouts index_timeouts{5000, 20000};
    HttpTimeouts download_timeouts{10000, 30 * 60 * 1000};
};

// Dotted decimal version text ("2.2.2"): its numbers, or nothing when it is not of that form.
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text);
// <0, 0, >0; missing trailing numbers count as 0.
int compare_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

tl::expected<std::vector<ReleaseEntry>, UpdateError> parse_release_index(std::string_view text);

class UpdateManager {
public:
    // Fails when no feed is configured or the program does not run from a folder the updater can
    // replace it in.
    static tl::expected<UpdateManager, UpdateError> create(UpdaterConfig config);

    tl::expected<UpdateCheck, UpdateError> check_for_updates() const;
    // Downloads the package next to the program, sending percentages; the sender is dropped on
    // return. Succeeds only when size and checksum match the index.
    tl::expected<void, UpdateError> download_update(const ReleaseEntry& release,
                                                    std::optional<ProgressSender> progress);
    // Replaces the program file with the downloaded package and restarts; returns only on failure
    // (or after a restart stand-in).
    std::optional<UpdateError> apply_and_restart();

    // Where a package is downloaded before it replaces the program.
    std::filesystem::path staging_path() const;

private:
    explicit UpdateManager(UpdaterConfig config) : config_(std::move(config)) {}
    UpdaterConfig config_;
    bool downloaded_ = false;
};

}  // namespace brisel::shell
