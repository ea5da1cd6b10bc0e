#pragma once
// Tells a file that is not a STEP file carrying IFC from one that is, before it is scanned: such
// a file would otherwise open as an empty model without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::core {

// None when the content begins (after an optional byte-order mark, whitespace and comments) with
// the "ISO-10303-21;" header and has a DATA section; otherwise what is wrong, e.g.
// "not an IFC file: a PNG image" or "not an IFC file: it has no DATA section".
std::optional<std::string> describe_non_ifc_input(std::string_view content);

// None when, after the last record (which ends at `last_record_end`), the file closes its DATA
// section with "ENDSEC;" and ends with "END-ISO-10303-21;"; otherwise that the file ends early,
// e.g. "the file ends early: after byte 812, where its last record ends, there is no ENDSEC; and
// no END-ISO-10303-21; (cut off?)". Also none for content without a DATA section (reported as
// not IFC).
std::optional<std::string> describe_early_end(std::string_view content, std::uint64_t last_record_end);

}  // namespace brisel::core
