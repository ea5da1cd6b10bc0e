#pragma once
// The page's update check and the update flow. The update runs on its own thread and reports
// through two app-wide events: "update://progress" (a percentage 0..100) and "update://error"
// (a text). A successful update ends with the program restarting, without a final event.

#include <chrono>
#include <optional>
#include <string>

#include "shell/platform/platform.h"
#include "shell/updates/progress_channel.h"
#include "shell/updates/update_framework.h"

namespace brisel::shell {

inline constexpr const char* kUpdateProgressEvent = "update://progress";
inline constexpr const char* kUpdateErrorEvent = "update://error";
inline constexpr const char* kEulaNotAcceptedText = "EULA not accepted";
inline constexpr const char* kNoUpdateText = "no update available";
inline constexpr const char* kUpdateRunningText = "an update is already running";

// {"status": ..., "version": ...}; version only with an available update and accepted notice.
platform::CommandReply check_for_updates(platform::Platform& app);
// Starts the update thread and answers null at once; refused before acceptance and while an
// update runs.
platform::CommandReply apply_update(platform::Platform& app);

void apply_update_thread(platform::Platform& app);
void forward_update_progress(ProgressReceiver receiver, platform::Platform& app);

// The updater as this program uses it: BRISEL_UPDATE_FEED_URL (else the feed configured at build
// time), the package version, the running program.
UpdaterConfig updater_config(const platform::Platform& app);

namespace testing {
// Replaces the feed address and the restart for tests; nothing restores the real ones.
struct UpdaterOverrides {
    std::optional<std::string> feed_url;
    Restarter restart;
};
void set_updater_overrides(UpdaterOverrides overrides);
// Waits until no update thread runs; false on time-out.
bool wait_for_update_idle(std::chrono::milliseconds timeout);
}  // namespace testing

}  // namespace brisel::shell
