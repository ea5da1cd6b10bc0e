#pragma once
// Bytes to UTF-8 text with every maximal ill-formed subsequence replaced by U+FFFD (the
// replacement practice of the Unicode standard, as WHATWG decoders apply it).

#include <cstddef>
#include <string>
#include <string_view>

namespace brisel::core {

// The text itself when well-formed, else a copy with U+FFFD for each maximal ill-formed
// subsequence.
std::string utf8_lossy(std::string_view bytes);

// Length of the well-formed character at bytes[i], or 0 when an ill-formed subsequence starts
// there; when 0, *bad_len receives the length of that maximal ill-formed subsequence (>= 1).
std::size_t utf8_char_len(std::string_view bytes, std::size_t i, std::size_t* bad_len = nullptr);

}  // namespace brisel::core
