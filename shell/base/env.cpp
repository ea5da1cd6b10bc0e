/*
 * Copies a variable out of the environment before checking it, so callers never hold a pointer
 * into storage that setenv may change.
 */
#include "shell/base/env.h"

#include <cstdint>
#include <cstdlib>

#include "core/util/utf8.h"

namespace brisel::shell {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string value(v);
    if (!core::is_valid_utf8(value)) return std::nullopt;
    return value;
}

bool is_auto_open() { return env_text("IFC_AUTO_OPEN").has_value(); }

}  // namespace brisel::shell
