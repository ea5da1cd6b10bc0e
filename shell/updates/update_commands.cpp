/*
 * Answers the page's update check on the calling thread and runs an update on a detached one.
 * apply_update claims a process-wide flag, then the thread reads the feed again, downloads and
 * replaces the program, while a second thread turns queued percentages into events. Failures
 * before the thread starts come back in the reply; later ones go out as error events. The
 * configuration is built anew for each check or update, so changed overrides apply from the next
 * one.
 */
#include "shell/updates/update_commands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/eula/flag_store.h"
#include "shell/base/app_version.h"
#include "shell/base/env.h"
#include "shell/telemetry/telemetry.h"

#ifndef BRISEL_UPDATE_FEED_URL
#define BRISEL_UPDATE_FEED_URL ""
#endif

namespace brisel::shell {

namespace {

std::mutex g_overrides_mutex;
testing::UpdaterOverrides g_overrides;

// One update at a time: a second one would race the first for the staging file and the program.
std::atomic<bool> g_update_running{false};
std::mutex g_idle_mutex;
std::condition_variable g_idle;

// Clears the running flag when the update thread leaves, by whichever return. The store happens
// under g_idle_mutex so that a waiter cannot test the flag, miss the change and then sleep through
// the notification.
struct RunningGuard {
    ~RunningGuard() {
        {
            std::lock_guard lock(g_idle_mutex);
            g_update_running.store(false);
        }
        g_idle.notify_all();
    }
};

const char* status_text(CheckOutcome o) {
    switch (o) {
        case CheckOutcome::NoReleases: return "no-releases";
        case CheckOutcome::UpToDate: return "up-to-date";
        case CheckOutcome::UpdateAvailable: return "update-available";
    }
    return "no-releases";
}

void emit_error(platform::Platform& app, const std::string& text) { (void)app.emit(kUpdateErrorEvent, text); }

}  // namespace

UpdaterConfig updater_config(const platform::Platform& app) {
    UpdaterConfig c;
    c.feed_url = env_text("BRISEL_UPDATE_FEED_URL").value_or(BRISEL_UPDATE_FEED_URL);
    c.current_version = kPackageVersion;
    c.executable = app.executable_path();
    c.args = app.args();
    // Overrides are applied last and so win over the environment and the built-in feed. An empty
    // restart is passed on as it is; apply_and_restart then picks the real one.
    std::lock_guard lock(g_overrides_mutex);
    if (g_overrides.feed_url) c.feed_url = *g_overrides.feed_url;
    c.restart = g_overrides.restart;
    return c;
}

platform::CommandReply check_for_updates(platform::Platform& app) {
    auto manager = UpdateManager::create(updater_config(app));
    if (!manager) return platform::CommandReply::error(manager.error().text);
    auto check = manager->check_for_updates();
    if (!check) return platform::CommandReply::error(check.error().text);
    const char* status = status_text(check->outcome);
    send_telemetry_event("update_check", nlohmann::json{{"result", status}});
    nlohmann::ordered_json reply;
    reply["status"] = status;
    if (check->outcome == CheckOutcome::UpdateAvailable && check->target && is_eula_accepted()) {
        reply["version"] = check->target->version;
    } else {
        reply["version"] = nullptr;
    }
    return platform::CommandReply::json(reply);
}

platform::CommandReply apply_update(platform::Platform& app) {
    if (!is_eula_accepted()) return platform::CommandReply::error(kEulaNotAcceptedText);
    // exchange tests and claims in one step, so of two simultaneous calls just one sees false and
    // goes on. Acceptance is checked before it, so that refusal has no flag to give back.
    if (g_update_running.exchange(true)) return platform::CommandReply::error(kUpdateRunningText);
    try {
        // The detached thread keeps a reference to app, which must outlive the update.
        std::thread([&app] { apply_update_thread(app); }).detach();
    } catch (const std::system_error&) {
        {
            // No thread started, so no RunningGuard will clear the flag; without this every later
            // update would be refused.
            std::lock_guard lock(g_idle_mutex);
            g_update_running.store(false);
        }
        g_idle.notify_all();
        return platform::CommandReply::error("the update could not be started");
    }
    return platform::CommandReply::null();
}

void apply_update_thread(platform::Platform& app) {
    // Declared first, so it is destroyed last, after the manager and the channel ends.
    RunningGuard guard;
    auto manager = UpdateManager::create(updater_config(app));
    if (!manager) return emit_error(app, manager.error().text);
    auto check = manager->check_for_updates();
    if (!check) return emit_error(app, check.error().text);
    if (check->outcome != CheckOutcome::UpdateAvailable || !check->target) return emit_error(app, kNoUpdateText);

    auto [sender, receiver] = make_progress_channel();
    std::thread progress;
    std::optional<ProgressSender> to_download;
    try {
        progress = std::thread(
            [r = std::move(receiver), &app]() mutable { forward_update_progress(std::move(r), app); });
        // The sender moves over once its reader exists. If the thread could not start, to_download
        // stays empty and the download sends nothing.
        to_download.emplace(std::move(sender));
    } catch (const std::system_error&) {
        // No progress thread: the update still runs, only without progress events.
    }
    auto downloaded = manager->download_update(*check->target, std::move(to_download));
    // The download has dropped the sender, so the progress thread ends after the last value; waiting
    // for it keeps every progress event before whatever comes next.
    if (progress.joinable()) progress.join();
    if (!downloaded) return emit_error(app, downloaded.error().text);
    if (auto failed = manager->apply_and_restart()) emit_error(app, failed->text);
}

// Ends when the channel is closed and drained. A percentage can exceed 100 when more arrives than
// the announced total: 250 goes out as 100.
void forward_update_progress(ProgressReceiver receiver, platform::Platform& app) {
    while (auto v = receiver.receive()) {
        const int clamped = std::clamp<int>(*v, 0, 100);
        (void)app.emit(kUpdateProgressEvent, static_cast<std::uint8_t>(clamped));
    }
}

namespace testing {

void set_updater_overrides(UpdaterOverrides overrides) {
    std::lock_guard lock(g_overrides_mutex);
    g_overrides = std::move(overrides);
}

// Returns true at once when no update runs, since the condition is tested before the first wait.
bool wait_for_update_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_idle_mutex);
    return g_idle.wait_for(lock, timeout, [] { return !g_update_running.load(); });
}

}  // namespace testing

}  // namespace brisel::shell
