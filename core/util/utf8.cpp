/*
 * Checks UTF-8 in one forward pass and reports the first fault. The lead byte fixes how many
 * continuation bytes follow and may narrow the range of the second byte, which rules out overlong
 * forms, surrogates and values past U+10FFFF without decoding anything.
 */
#include "core/util/utf8.h"

#include <cstdint>

namespace brisel::core {

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            // ED A0 would begin the surrogates at U+D800.
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return Utf8Error{i, 1};
        }
        // Bytes that are present and valid so far; a bad byte ends the sequence there.
        std::size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k >= n) return Utf8Error{i, 0};
            const std::uint8_t c = s[i + k];
            const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            // For E2 82 41 the third byte fails at k = 2, so the error covers E2 82 only.
            if (c < l || c > h) return Utf8Error{i, k};
        }
        i += need + 1;
    }
    return std::nullopt;
}

}  // namespace brisel::core
