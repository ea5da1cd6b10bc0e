/*
 * Brings errno values, error codes and core errors to one wording by sending system failures
 * through the int overload.
 */
#include "shell/base/os_error.h"

namespace brisel::shell {

std::string os_error_text(int errno_value) {
    // The generic category gives strerror's text without strerror's shared buffer.
    return std::generic_category().message(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error_text(const std::error_code& error) {
    // Both categories carry errno numbers here, so the value can be passed on without translation.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return os_error_text(error.value());
    return error.message();
}

std::string os_error_text(const core::CoreError& error) {
    if (const auto* io = error.get_if<core::IoError>()) return os_error_text(io->code);
    return error.to_string();
}

}  // namespace brisel::shell
