/*
 * Converts text at the shell's edges, where paths, arguments and addresses may hold arbitrary
 * bytes. The GLib-based helpers repair the bytes first and work on the result, and each GLib
 * buffer is copied into a std::string and freed before returning.
 */
#include "shell/base/text.h"

#include <glib.h>

#include "core/util/utf8.h"

namespace brisel::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(c | 0x20);  // 'A'..'F' to 'a'..'f', nothing else lands there
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string unicode_lower(std::string_view text) {
    // g_utf8_strdown expects valid UTF-8, so the repair has to come first.
    std::string valid = lossy_utf8(text);
    gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lower);
    g_free(lower);
    return out;
}

std::string association_path_text(std::string_view path) {
    std::string t = lossy_utf8(path);
    for (char& c : t)
        if (c == '/') c = '\\';
    return t;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist: "%20" passes with i + 2 = 2 below 3, while a trailing "%2" is
        // copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Decoded bytes are not scanned again, so "%2541" gives "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> utf8_fault(std::string_view bytes) {
    const auto fault = core::validate_utf8(bytes);
    if (!fault) return std::nullopt;
    const std::string at = std::to_string(fault->valid_up_to);
    // A length of 0 marks text that ends in the middle of a character.
    if (fault->error_len == 0) return "incomplete utf-8 byte sequence from index " + at;
    return "invalid utf-8 sequence of " + std::to_string(fault->error_len) + " bytes from index " + at;
}

}  // namespace brisel::shell
