/*
 * Judges a file by its text alone and returns a ready-made message, or nothing when no fault
 * shows. The first check asks in turn for content, the header, its semicolon and a DATA section,
 * and guesses at the real format only once the header test has failed. The second needs the end of
 * the last record, so it belongs after a scan, and it looks for the closing words from there on.
 * The two share no state.
 */
#include "core/parser/input_check.h"

#include <algorithm>
#include <cstring>

#include "core/parser/scanner.h"
#include "core/util/utf8.h"

namespace brisel::core {

namespace {

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Offset of the first byte after a byte-order mark, whitespace and /* */ comments.
std::size_t skip_preamble(std::string_view s) {
    std::size_t p = starts_with(s, "\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (p < s.size() && is_step_whitespace(static_cast<unsigned char>(s[p]))) ++p;
        if (s.substr(p, 2) != "/*") return p;
        const std::size_t close = s.find("*/", p + 2);
        // An unclosed comment swallows the rest, which leaves the caller nothing to match the
        // header against.
        if (close == std::string_view::npos) return s.size();
        p = close + 2;
    }
}

// A byte-order mark of UTF-16, or ASCII text with a zero byte beside every character.
bool looks_utf16(std::string_view s) {
    if (starts_with(s, "\xFF\xFE") || starts_with(s, "\xFE\xFF")) return true;
    // Rounded down to an even count so that both bytes of each pair can be read: 11 bytes give n =
    // 10.
    const std::size_t n = std::min<std::size_t>(s.size(), 64) & ~std::size_t{1};
    if (n < 8) return false;
    // The zero byte comes first in big-endian text and second in little-endian: "I\0S\0" passes
    // with zero = 1.
    for (const std::size_t zero : {std::size_t{0}, std::size_t{1}}) {
        bool all = true;
        for (std::size_t i = 0; i < n && all; i += 2) {
            const auto z = static_cast<unsigned char>(s[i + zero]), c = static_cast<unsigned char>(s[i + 1 - zero]);
            all = z == 0 && c != 0 && c < 0x80;
        }
        if (all) return true;
    }
    return false;
}

// What a file that lacks the header looks like, by its first bytes.
std::string what_it_is(std::string_view s) {
    struct Magic {
        std::string_view bytes;
        const char* what;
    };
    static constexpr Magic kMagic[] = {
        {"\x89PNG\r\n\x1A\n", "a PNG image"},
        {"\xFF\xD8\xFF", "a JPEG image"},
        {"PK\x03\x04", "a ZIP archive (an .ifczip must be unpacked first)"},
        {"\x1F\x8B", "a gzip archive"},
        {"%PDF", "a PDF document"},
        {"<?xml", "an XML file (ifcXML is not read)"},
    };
    for (const Magic& m : kMagic)
        if (starts_with(s, m.bytes)) return m.what;
    // Asked before the control byte test, which would call the zero bytes of UTF-16 binary data.
    if (looks_utf16(s)) return "UTF-16 text, which IFC does not allow (it is 8-bit text: save the file as UTF-8)";
    const std::string_view head = s.substr(0, 4096);
    bool control = std::memchr(head.data(), 0, head.size()) != nullptr;
    for (const char ch : head) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 && !is_step_whitespace(b)) control = true;
    }
    // A cut inside a multi-byte character at the end of the sample is not a sign of binary data.
    const auto bad = validate_utf8(head);
    if (control || (bad && bad->error_len != 0)) return "binary data";
    return "it does not begin with the ISO-10303-21 header";
}

}  // namespace

std::optional<std::string> describe_non_ifc_input(std::string_view content) {
    if (content.empty()) return "not an IFC file: the file is empty";
    const std::string_view rest = content.substr(skip_preamble(content));
    constexpr std::string_view kHeader = "ISO-10303-21";
    // The guess gets the whole content, since signatures and byte-order marks count from byte 0.
    if (!starts_with(rest, kHeader)) return "not an IFC file: " + what_it_is(content);
    std::size_t p = kHeader.size();
    while (p < rest.size() && is_step_whitespace(static_cast<unsigned char>(rest[p]))) ++p;
    // Refuses a longer number such as "ISO-10303-214", where rest[12] is '4'.
    if (p >= rest.size() || rest[p] != ';') return "not an IFC file: " + what_it_is(content);
    // Zero can only mean none, as a section found gives the offset past its "DATA;", at least 5.
    if (find_data_section(content) == 0) return "not an IFC file: it has no DATA section";
    return std::nullopt;
}

std::optional<std::string> describe_early_end(std::string_view content, std::uint64_t last_record_end) {
    if (find_data_section(content) == 0) return std::nullopt;
    // Clamped because substr throws on a start beyond the end. An "ENDSEC;" before this point,
    // such as the header section's, does not count.
    const std::string_view tail = content.substr(std::min<std::uint64_t>(last_record_end, content.size()));
    const bool endsec = tail.find("ENDSEC;") != std::string_view::npos;
    // The file's last word, trailing whitespace (and the NUL or ^Z padding of old writers) aside.
    std::size_t e = content.size();
    while (e > 0 && (is_step_whitespace(static_cast<unsigned char>(content[e - 1])) || content[e - 1] == '\0' ||
                     content[e - 1] == '\x1A'))
        --e;
    constexpr std::string_view kEnd = "END-ISO-10303-21;";
    // The size test comes first to keep the unsigned subtraction from wrapping. The closing word
    // has 17 bytes, so with e = 829 it starts at 812 and still counts when the last record ends at
    // 812, but not at 813.
    const bool end = e >= kEnd.size() && content.substr(e - kEnd.size(), kEnd.size()) == kEnd &&
                     e - kEnd.size() >= last_record_end;
    if (endsec && end) return std::nullopt;
    // At least one of the two is missing here, so the last branch means that only the closing word
    // is.
    std::string missing = !endsec && !end ? "no ENDSEC; and no END-ISO-10303-21;"
                          : !endsec       ? "no ENDSEC;"
                                          : "no END-ISO-10303-21; at its end";
    return "the file ends early: after byte " + std::to_string(last_record_end) +
           ", where its last record ends, there is " + missing + " (cut off?)";
}

}  // namespace brisel::core
