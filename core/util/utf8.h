#pragma once
// UTF-8 validation with the same rules as a strict decoder: no overlong forms, no surrogates,
// nothing above U+10FFFF.

#include <optional>
#include <string_view>

#include "core/errors/core_error.h"

namespace brisel::core {

// None when the bytes are valid UTF-8; otherwise where the valid prefix ends and how long the bad
// sequence is (error_len 0: the input ended inside a sequence).
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes).has_value(); }

}  // namespace brisel::core
