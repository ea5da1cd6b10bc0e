/*
 * Holds one process-wide version text behind a mutex; readers get their own copy, so no reference
 * outlives the lock.
 */
#include "shell/base/app_version.h"

#include <mutex>
#include <optional>

namespace brisel::shell {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_version;
}  // namespace

void set_app_version(std::string version) {
    std::lock_guard lock(g_mutex);
    if (!g_version) g_version = std::move(version);
}

std::string app_version() {
    std::lock_guard lock(g_mutex);
    return g_version.value_or("0.0.0");
}

}  // namespace brisel::shell
