#pragma once
// Tells a file that is not a STEP file carrying IFC from one that is, before it is scanned: such
// a file would otherwise open as an empty model without a word.

#include <optional>
#include <string>
#include <string_view>

namespace brisel::core {

// None when the content begins (after an optional byte-order mark, whitespace and comments) with
// the "ISO-10303-21;" header and has a DATA section; otherwise what is wrong, e.g.
// "not an IFC file: a PNG image" or "not an IFC file: it has no DATA section".
std::optional<std::string> describe_non_ifc_input(std::string_view content);

}  // namespace brisel::core
