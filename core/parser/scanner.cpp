#include "core/parser/scanner.h"

#include "core/util/byte_search.h"
#include "core/util/fatal.h"
#include "core/util/utf8.h"

namespace brisel::core {

std::uint64_t find_data_section(std::string_view content) {
    const std::uint64_t len = content.size();
    if (len < 5) return 0;
    const std::uint64_t window = len < kDataSectionWindow ? len : kDataSectionWindow;
    const char* c = content.data();
    bool in_string = false;
    std::uint64_t i = 0;
    while (i < window) {
        const char b = c[i];
        if (!in_string) {
            if (b == '\'') {
                in_string = true;
            } else if (b == 'D' && i + 5 <= len && std::memcmp(c + i, "DATA;", 5) == 0) {
                return i + 5;
            }
            ++i;
        } else if (b == '\'') {
            if (i + 1 < window && c[i + 1] == '\'') {
                i += 2;  // escaped apostrophe, still inside
            } else {
                in_string = false;
                ++i;
            }
        } else {
            ++i;
        }
    }
    return 0;
}

EntityScanner::EntityScanner(std::string_view content) : content_(content), position_(find_data_section(content)) {}

EntityScanner::EntityScanner(std::string_view content, std::uint64_t start) : content_(content), position_(start) {
    if (start > content.size()) fatal("entity scanner started beyond the end of its content");
}

namespace {
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a type name: whitespace and '('.
constexpr struct NameStop {
    bool table[256] = {};
    constexpr NameStop() {
        for (int c = 0; c < 256; ++c) table[c] = c == '(' || is_step_whitespace(static_cast<unsigned char>(c));
    }
    constexpr bool operator[](unsigned char c) const { return table[c]; }
} kNameStop;
}  // namespace

std::optional<ScannedEntity> EntityScanner::next_entity() {
    const char* const base = content_.data();
    const char* const end = base + content_.size();
    const char* p = base + position_;
    for (;;) {
        // The next record usually starts within a line break of the previous one.
        const char* k;
        if (end - p >= 3 && (p[0] == '#' || p[0] == '/'))
            k = p;
        else if (end - p >= 3 && (p[1] == '#' || p[1] == '/') && p[0] != '#' && p[0] != '/')
            k = p + 1;
        else if (end - p >= 3 && (p[2] == '#' || p[2] == '/') && p[0] != '#' && p[0] != '/' && p[1] != '#' && p[1] != '/')
            k = p + 2;
        else
            k = find_either(p, end, '#', '/');
        if (k == end) return std::nullopt;
        if (*k == '/') {
            if (k + 1 < end && k[1] == '*') {
                if (k + 3 >= end) return std::nullopt;  // no room for the closing */
                const char* j = k + 2;
                for (;;) {
                    j = find_byte(j, end, '*');
                    if (j == end) return std::nullopt;  // unterminated comment ends the scan
                    if (j + 1 < end && j[1] == '/') break;
                    if (j + 2 >= end) return std::nullopt;
                    ++j;
                }
                p = j + 2;
            } else {
                p = k + 1;
            }
            continue;
        }
        // '#' at k
        if (k + 1 >= end || !is_digit(k[1])) {
            p = k + 1;
            continue;
        }
        const char* a = k + 1;
        while (a < end && is_digit(*a)) ++a;
        if (a == end) {
            p = end;
            continue;
        }
        const char* eq = a;
        while (eq < end && is_step_whitespace(static_cast<unsigned char>(*eq))) ++eq;
        if (eq == end || *eq != '=') {
            p = a;  // a reference outside a record, or a start mid-record
            continue;
        }
        // The record ends at the first ';' outside single-quoted strings.
        const char* s = k;
        const char* semi;
        for (;;) {
            const char* q = find_either(s, end, '\'', ';');
            if (q == end) return std::nullopt;
            if (*q == ';') {
                semi = q;
                break;
            }
            const char* r = q + 1;
            for (;;) {
                r = find_byte(r, end, '\'');
                if (r == end) return std::nullopt;  // unterminated string ends the scan
                if (r + 1 < end && r[1] == '\'') {
                    r += 2;  // escaped apostrophe
                    continue;
                }
                break;
            }
            s = r + 1;
        }
        const char* rec_end = semi + 1;

        // Id; ids that do not fit in 32 bits are passed over and counted, never wrapped.
        std::uint64_t id = 0;
        bool oversized = false;
        for (const char* d = k + 1; d < a; ++d) {
            id = id * 10 + static_cast<std::uint64_t>(*d - '0');
            if (id > 0xFFFFFFFFull) {
                oversized = true;
                break;
            }
        }
        if (oversized) {
            ++skipped_oversized_ids_;
            position_ = static_cast<std::uint64_t>(rec_end - base);
            p = rec_end;
            continue;
        }

        // Type name: after '=' and whitespace, up to whitespace or '(' before the record's end
        // (or the whole rest, semicolon included, when there is neither).
        const char* n0 = eq + 1;
        while (n0 < rec_end && is_step_whitespace(static_cast<unsigned char>(*n0))) ++n0;
        const char* n1 = n0;
        unsigned char seen = 0;  // OR of the name's bytes: bit 7 set when not ASCII
        while (n1 < rec_end && !kNameStop[static_cast<unsigned char>(*n1)]) seen |= static_cast<unsigned char>(*n1++);
        std::string_view name(n0, static_cast<std::size_t>(n1 - n0));
        if ((seen & 0x80) != 0 && !is_valid_utf8(name)) name = "UNKNOWN";

        ScannedEntity e;
        e.type_name = name;
        e.start = static_cast<std::uint64_t>(k - base);
        e.id = static_cast<std::uint32_t>(id);
        e.end = static_cast<std::uint64_t>(rec_end - base);
        position_ = e.end;
        return e;
    }
}

}  // namespace brisel::core
