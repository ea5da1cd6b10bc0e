/*
 * Shared fallbacks for the backends: an unanswered command becomes an error reply, and a missing
 * configuration folder becomes an empty path result.
 */
#include "shell/platform/platform.h"

namespace brisel::shell::platform {

CommandReply answer_invoke(const ShellHooks& hooks, const InvokeRequest& request) {
    if (hooks.invoke) {
        // An unset hook and an empty result both fall through to the same error.
        if (auto reply = hooks.invoke(request)) return std::move(*reply);
    }
    return CommandReply::error(command_not_found_text(request.command));
}

std::optional<std::filesystem::path> Platform::app_config_dir(std::string_view identifier) const {
    if (!dirs().config_home) return std::nullopt;
    return *dirs().config_home / std::string(identifier);
}

std::optional<std::filesystem::path> registry_file(const XdgDirs& dirs) {
    if (!dirs.config_home) return std::nullopt;
    return *dirs.config_home / "brisel" / "registry.json";
}

}  // namespace brisel::shell::platform
