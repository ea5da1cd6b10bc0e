/*
 * Walks the text in one loop with p as its position: each round finds the next '#' or '/', then
 * jumps past a comment, steps over a stray mark, or measures a whole record up to its ';' and
 * moves p there. Offsets in a record count from the start of the text, not from the p passed in,
 * and end is one past the ';'. A comment, string or record that never closes ends the scan, and
 * what was gathered before it is still returned.
 */
#pragma once
// A slow, literal record scanner: byte by byte, no vector searches, no shortcuts. The real
// scanner must yield exactly what this one yields (ids beyond 32 bits skipped and counted, record
// heads without '=' counted).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::core::reference {

struct Record {
    std::uint32_t id;
    std::string type_name;
    std::uint64_t start, end;
    friend bool operator==(const Record&, const Record&) = default;
};

inline bool ws(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

inline bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            n = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            cp = b & 0x07;
        } else return false;
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the text
        // is refused before it is read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point allowed for n continuation bytes, which refuses overlong forms: C0
        // AF decodes to 0x2F, below min[1] = 0x80.
        const std::uint32_t min[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

struct Result {
    std::vector<Record> records;
    std::uint64_t skipped = 0;
    // "#digits" not followed by '=' where only whitespace stands between it and a ';' or "*/".
    std::uint64_t headless = 0;
    std::optional<std::uint64_t> first_headless;
};

inline Result scan(std::string_view c, std::uint64_t p) {
    Result out;
    const std::uint64_t len = c.size();
    auto at = [&](std::uint64_t i) { return static_cast<unsigned char>(c[i]); };
    for (;;) {
        std::uint64_t k = p;
        while (k < len && at(k) != '#' && at(k) != '/') ++k;
        if (k >= len) return out;
        if (at(k) == '/') {
            if (k + 1 < len && at(k + 1) == '*') {
                if (k + 3 >= len) return out;
                std::uint64_t j = k + 2;
                for (;;) {
                    while (j < len && at(j) != '*') ++j;
                    if (j >= len) return out;
                    if (j + 1 < len && at(j + 1) == '/') break;
                    if (j + 2 >= len) return out;
                    ++j;
                }
                p = j + 2;
            } else {
                p = k + 1;
            }
            continue;
        }
        if (k + 1 >= len || !digit(at(k + 1))) {
            p = k + 1;
            continue;
        }
        std::uint64_t a = k + 1;
        while (a < len && digit(at(a))) ++a;
        // Digits that run to the end of the text are not counted as headless; p = len makes the
        // next round return.
        if (a >= len) {
            p = len;
            continue;
        }
        std::uint64_t e = a;
        while (e < len && ws(at(e))) ++e;
        if (e >= len || at(e) != '=') {
            std::uint64_t q = k;
            while (q > 0 && ws(at(q - 1))) --q;
            if (q > 0 && (at(q - 1) == ';' || (q > 1 && at(q - 1) == '/' && at(q - 2) == '*'))) {
                ++out.headless;
                if (!out.first_headless) out.first_headless = k;
            }
            p = a;
            continue;
        }
        // Record end, exactly as described: apostrophe/semicolon, then string ends.
        std::uint64_t s = k;
        std::optional<std::uint64_t> semi;
        for (;;) {
            while (s < len && at(s) != '\'' && at(s) != ';') ++s;
            if (s >= len) return out;
            if (at(s) == ';') {
                semi = s;
                break;
            }
            std::uint64_t r = s + 1;
            for (;;) {
                while (r < len && at(r) != '\'') ++r;
                if (r >= len) return out;
                // A doubled apostrophe stays inside the string: 'it''s;' is one string and its ';'
                // does not end the record.
                if (r + 1 < len && at(r + 1) == '\'') {
                    r += 2;
                    continue;
                }
                break;
            }
            s = r + 1;
        }
        const std::uint64_t end = *semi + 1;
        std::uint64_t id = 0;
        bool big = false;
        for (std::uint64_t d = k + 1; d < a; ++d) {
            id = id * 10 + (at(d) - '0');
            // Held at 2^32 once exceeded, so a long digit run cannot overflow 64 bits: the next
            // step gives at most about 4.3e10, which is again too big.
            if (id > 0xFFFFFFFFull) {
                big = true;
                id = 0xFFFFFFFFull + 1;
            }
        }
        if (big) {
            ++out.skipped;
            p = end;
            continue;
        }
        std::uint64_t n0 = e + 1;
        while (n0 < end && ws(at(n0))) ++n0;
        // end lies past the ';', so a name with no '(' or whitespace after it keeps the semicolon:
        // "#5=IFCFOO;" gives "IFCFOO;", while "#5=(1);" gives an empty name.
        std::uint64_t n1 = n0;
        while (n1 < end && at(n1) != '(' && !ws(at(n1))) ++n1;
        std::string name(c.substr(n0, n1 - n0));
        if (!valid_utf8(name)) name = "UNKNOWN";
        out.records.push_back({static_cast<std::uint32_t>(id), name, k, end});
        p = end;
    }
}

}  // namespace brisel::core::reference
