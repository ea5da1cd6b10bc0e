#pragma once
// Unicode upper-casing of UTF-8 text, with the mappings that lengthen a text (sharp s -> SS).
// Every path that checksums a type name must upper-case through this one function, or the same
// unrecognised name could get two different checksums.

#include <string>
#include <string_view>

namespace brisel::core {

// Full (root-locale) Unicode upper case of UTF-8 text. ASCII-only text takes a fast path with the
// same result. Ill-formed UTF-8 sequences are copied through unchanged.
std::string unicode_upper(std::string_view utf8);

// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

}  // namespace brisel::core
