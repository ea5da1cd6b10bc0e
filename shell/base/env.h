#pragma once
// Environment switches of the shell. A switch counts as set when the variable is present and its
// value is valid UTF-8 (the empty text included); values are read afresh at every call.

#include <optional>
#include <string>
#include <string_view>

namespace brisel::shell {

// The variable's value when it is present and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// True when IFC_AUTO_OPEN is set: skips the notice gate, hands its value to the page and turns on
// the bracketed diagnostic lines.
bool is_auto_open();

}  // namespace brisel::shell
