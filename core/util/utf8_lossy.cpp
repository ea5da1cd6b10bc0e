/*
 * Walks UTF-8 text character by character and replaces what is ill-formed. utf8_char_len gives a
 * character's length, or 0 and the number of bad bytes; utf8_lossy then copies the character or
 * writes one U+FFFD. Both lengths are at least 1, so its loop moves forward on each turn.
 */
#include "core/util/utf8_lossy.h"

#include "core/util/utf8.h"

namespace brisel::core {

std::size_t utf8_char_len(std::string_view s, std::size_t i, std::size_t* bad_len) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    // The caller must keep i below s.size(), as this byte is read without a check.
    const unsigned char c = b[i];
    if (c < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        if (bad_len) *bad_len = 1;
        return 0;
    }
    // The maximal ill-formed subsequence is the longest prefix of a valid sequence that is present.
    std::size_t k = 1;
    for (; k <= need; ++k) {
        // E2 82 at the end of the text stops with k at 2, so both bytes become one U+FFFD.
        if (i + k >= n) break;
        const unsigned char d = b[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) break;
    }
    if (k == need + 1) return need + 1;
    if (bad_len) *bad_len = k;
    return 0;
}

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        const std::size_t l = utf8_char_len(s, i, &bad);
        if (l == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.data() + i, l);
            i += l;
        }
    }
    return out;
}

}  // namespace brisel::core
