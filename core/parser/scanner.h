#pragma once
// Walks the DATA section of a STEP file from record to record without tokenising: for each
// record #id=TYPE(...); it yields the id, the type name as written and the byte span. Never
// allocates, never fails: malformed input is passed over or ends the scan.
//
//   EntityScanner scanner(content);
//   while (auto e = scanner.next_entity()) use(e->id, e->type_name, e->start, e->end);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::core {

// Offset just past the first "DATA;" outside single-quoted strings whose start lies in the first
// 256 KiB, or 0 when there is none.
std::uint64_t find_data_section(std::string_view content);

inline constexpr std::uint64_t kDataSectionWindow = 262144;

// STEP whitespace: tab, line feed, form feed, carriage return, space (not vertical tab).
constexpr bool is_step_whitespace(unsigned char c) {
    return c == 0x20 || c == 0x0A || c == 0x0D || c == 0x09 || c == 0x0C;
}

// The id of the record whose type name starts at byte `type_at`, read backwards over
// "#<digits> =" (whitespace allowed around the equals sign); none when those bytes are not there.
std::optional<std::uint32_t> record_id_before(std::string_view content, std::size_t type_at);

struct ScannedEntity {
    // As written (normally upper case), or "UNKNOWN" when those bytes are not valid UTF-8.
    // Borrows from the content.
    std::string_view type_name;
    std::uint64_t start = 0;  // offset of the '#'
    std::uint32_t id = 0;
    std::uint64_t end = 0;  // one past the closing ';'
};

// Why a scan ended before the end of its content: a comment or a record that is never closed
// swallows everything after it.
struct ScanStop {
    enum class Kind : std::uint8_t { UnterminatedComment, UnterminatedString, UnterminatedRecord };
    Kind kind = Kind::UnterminatedComment;
    std::uint64_t at = 0;            // offset of the "/*", the opening quote, or the record's '#'
    std::uint64_t record_start = 0;  // the record's '#' (string and record kinds)
    std::uint64_t record_id = 0;     // as written (ids beyond 32 bits show as 4294967296)
    // "unterminated comment at byte N", "unterminated string at byte N in record #ID at byte M",
    // "record #ID at byte M has no closing ';'".
    std::string message() const;
};

// What a scan that stopped at `position` (after its last record) met: none when no record can
// follow, else why the rest of the content holds none. Walks the rest of the content once.
std::optional<ScanStop> diagnose_scan_stop(std::string_view content, std::uint64_t position);

// What a scan passed over, counted as it goes.
struct ScanTally {
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t oversized_ids = 0;  // records whose id does not fit in 32 bits
    // "#digits" where a record begins (after a ';', a comment's end or "DATA;") but no '='
    // follows: a record whose head does not parse, passed over like a stray reference.
    std::uint64_t headless = 0;
    std::uint64_t first_headless = kNone;  // offset of the first one's '#' since last cleared
};

// "record #12 at byte 345 has no '=' after its id and is not read", with how many more like it.
std::string headless_record_message(std::string_view content, std::uint64_t at, std::uint64_t count);

class EntityScanner {
public:
    // Starts at the DATA section.
    explicit EntityScanner(std::string_view content);
    // Starts at a given offset (at most the content length), e.g. one chunk of a parallel scan;
    // a start inside a record resynchronises at the next "#digits =".
    EntityScanner(std::string_view content, std::uint64_t start);

    std::optional<ScannedEntity> next_entity() { return next_(content_, position_, tally_); }

    std::uint64_t position() const { return position_; }
    // Once next_entity() gave none: why the scan stopped early, none when it reached the end.
    std::optional<ScanStop> stop_reason() const { return diagnose_scan_stop(content_, position_); }
    // Records passed over because their id does not fit in 32 bits (kept out of the index so
    // they cannot wrap around and shadow a smaller id).
    std::uint64_t skipped_oversized_ids() const { return tally_.oversized_ids; }
    // Records whose head has no '=' (see ScanTally), and where the first one met since the scan
    // began, or since forget_first_headless(), starts.
    std::uint64_t headless_records() const { return tally_.headless; }
    std::optional<std::uint64_t> first_headless() const {
        return tally_.first_headless == ScanTally::kNone ? std::nullopt : std::optional(tally_.first_headless);
    }
    void forget_first_headless() { tally_.first_headless = ScanTally::kNone; }

    // One loop per instruction set; picked once per scanner so each record costs a single call.
    using NextFn = std::optional<ScannedEntity> (*)(std::string_view, std::uint64_t&, ScanTally&);

private:
    static NextFn pick_variant();
    NextFn next_ = pick_variant();
    std::string_view content_;
    std::uint64_t position_ = 0;
    ScanTally tally_;
};

}  // namespace brisel::core
