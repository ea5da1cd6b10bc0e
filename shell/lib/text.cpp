/*
 * Turns arbitrary bytes into valid UTF-8 for lower-casing and path text, with GLib replacing
 * invalid parts by U+FFFD instead of failing.
 */
#include "shell/lib/text.h"

#include <glib.h>

namespace brisel::shell {

std::string lossy_utf8(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string unicode_lower(std::string_view text) {
    std::string valid = lossy_utf8(text);
    gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lower);
    g_free(lower);
    return out;
}

// Replacing single bytes is sound because '/' never occurs inside a multi-byte UTF-8 sequence.
std::string association_path_text(std::string_view path) {
    std::string t = lossy_utf8(path);
    for (char& c : t)
        if (c == '/') c = '\\';
    return t;
}

}  // namespace brisel::shell
