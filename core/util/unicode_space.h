#pragma once
// Trimming of Unicode white space (the White_Space property) from UTF-8 text.

#include <string_view>

namespace brisel::core {

bool is_unicode_white_space(char32_t c);

// The text without leading and trailing White_Space characters; ill-formed bytes are kept.
std::string_view trim_unicode_white_space(std::string_view utf8);

}  // namespace brisel::core
