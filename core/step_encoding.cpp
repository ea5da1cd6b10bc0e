#include "core/step_encoding.h"

#include <cstdint>
#include <cstring>

#include "core/util/utf8_lossy.h"

namespace brisel::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
    if (cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool all_hex(std::string_view s) {
    for (unsigned char c : s)
        if (hex_value(c) < 0) return false;
    return true;
}

std::uint32_t read_hex(std::string_view s) {
    std::uint32_t v = 0;
    for (unsigned char c : s) v = (v << 4) | static_cast<std::uint32_t>(hex_value(c));
    return v;
}

// Code point and length of the character at s[i]; an ill-formed byte counts as one byte of
// U+FFFD (the input should be UTF-8, but the walk must stay in bounds whatever it gets).
std::pair<char32_t, std::size_t> char_at(std::string_view s, std::size_t i) {
    const std::size_t len = utf8_char_len(s, i);
    const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + i;
    switch (len) {
        case 1: return {b[0], 1};
        case 2: return {static_cast<char32_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F)), 2};
        case 3: return {static_cast<char32_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)), 3};
        case 4:
            return {static_cast<char32_t>(((b[0] & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) |
                                          (b[3] & 0x3F)),
                    4};
        default: return {kReplacement, 1};
    }
}

// \X2\ and \X4\ runs end at the first \X0\; a run is usable only when it is non-empty, a multiple
// of the group size and all hexadecimal. Returns the offset just past \X0\, or 0 when unusable.
std::size_t decode_hex_run(std::string_view s, std::size_t p, std::size_t group, std::string& out) {
    const std::size_t q = s.find("\\X0\\", p + 4);
    if (q == std::string_view::npos) return 0;
    const std::string_view run = s.substr(p + 4, q - (p + 4));
    if (run.empty() || run.size() % group != 0 || !all_hex(run)) return 0;
    if (group == 8) {
        for (std::size_t i = 0; i < run.size(); i += 8) append_utf8(out, read_hex(run.substr(i, 8)));
        return q + 4;
    }
    const std::size_t units = run.size() / 4;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = read_hex(run.substr(i * 4, 4));
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t lo = read_hex(run.substr((i + 1) * 4, 4));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, u);  // a lone surrogate becomes U+FFFD
    }
    return q + 4;
}

bool has_backslash(std::string_view s) {
    if (s.size() <= 15) {
        for (char c : s)
            if (c == '\\') return true;
        return false;
    }
    return std::memchr(s.data(), '\\', s.size()) != nullptr;
}

}  // namespace

StepText decode_step_string(std::string_view s) {
    if (!has_backslash(s)) return StepText(s);
    std::string out;
    out.reserve(s.size());
    const std::size_t len = s.size();
    std::size_t p = 0;
    while (p < len) {
        const char c = s[p];
        if (c != '\\') {
            const std::size_t l = utf8_char_len(s, p);
            const std::size_t take = l == 0 ? 1 : l;
            out.append(s.data() + p, take);
            p += take;
            continue;
        }
        // A doubled backslash is one escaped backslash.
        if (p + 1 < len && s[p + 1] == '\\') {
            out += '\\';
            p += 2;
            continue;
        }
        if (p + 4 <= len && s[p + 1] == 'P' && s[p + 3] == '\\') {
            p += 4;
            continue;
        }
        if (p + 4 <= len && s[p + 1] == 'S' && s[p + 2] == '\\') {
            const auto [cp, l] = char_at(s, p + 3);
            append_utf8(out, utf8_char_len(s, p + 3) == 0 ? kReplacement : cp + 0x80);
            p += 3 + l;
            continue;
        }
        if (p + 5 <= len && s[p + 1] == 'X' && s[p + 2] == '\\' && hex_value(s[p + 3]) >= 0 &&
            hex_value(s[p + 4]) >= 0) {
            append_utf8(out, read_hex(s.substr(p + 3, 2)));
            p += 5;
            continue;
        }
        if (p + 8 <= len && (s.compare(p, 4, "\\X2\\") == 0 || s.compare(p, 4, "\\X4\\") == 0)) {
            const std::size_t group = s[p + 2] == '2' ? 4 : 8;
            const std::size_t next = decode_hex_run(s, p, group, out);
            if (next != 0) {
                p = next;
                continue;
            }
            // A malformed run is copied as written. Its opener is copied whole, so that the
            // opener's last backslash cannot pair with a following one as an escaped backslash.
            out.append(s.data() + p, 4);
            p += 4;
            continue;
        }
        out += '\\';
        ++p;
    }
    return StepText(std::move(out));
}

}  // namespace brisel::core
