/*
 * Trims white space from both ends of UTF-8 text, one whole character at a time. Each candidate is
 * decoded by code_point_at, which leaves validation to utf8_char_len, and is then tested against a
 * fixed list of code points. An ill-formed byte stops the trimming on its side. The result is a
 * view into the caller's buffer.
 */
#include "core/util/unicode_space.h"

#include "core/util/utf8_lossy.h"

namespace brisel::core {
namespace {

// The code point of the well-formed character at s[i] (len > 0), or len 0 for an ill-formed byte.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    len = utf8_char_len(s, i);
    const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + i;
    switch (len) {
        case 1: return b[0];
        // C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
        case 2: return ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
        case 3: return ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
        case 4: return ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
        default: return 0;
    }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        std::size_t len = 0;
        const char32_t c = code_point_at(s, begin, len);
        if (len == 0 || !is_unicode_white_space(c)) break;
        begin += len;
    }
    while (end > begin) {
        // Step back to the start of the last character (at most 3 continuation bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        const char32_t c = code_point_at(s, start, len);
        // The character must end exactly at `end`: for 20 80 the space is 1 byte long but the step
        // back covered 2, so trimming stops.
        if (len != end - start || !is_unicode_white_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace brisel::core
