#pragma once
// Small text helpers of the shell.

#include <optional>
#include <string>
#include <string_view>

namespace brisel::shell {

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Full Unicode lower-casing of UTF-8 text (invalid sequences replaced first).
std::string unicode_lower(std::string_view text);
// The executable path as the association stores it: lossy text, every "/" turned into "\".
std::string association_path_text(std::string_view path);
// "%" and two hex digits become one byte; anything else is kept as it is.
std::string percent_decode(std::string_view text);
// Nothing when `bytes` is UTF-8, else the decoder's description of the first fault.
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace brisel::shell
