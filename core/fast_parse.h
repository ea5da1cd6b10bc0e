#pragma once
// Raw record readers: the hot geometry paths (faceted B-reps, point lists) read points, reference
// lists, face bounds and loops straight from record bytes, without tokenizing. They are methods
// of EntityDecoder (declared in core/decoder/entity_decoder.h, defined in fast_parse.cpp); this
// header holds the byte-level helpers they share.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"

namespace brisel::core::fast_parse {

// Separators between raw list items: line feed, carriage return, space, comma (not tab).
constexpr bool is_separator(char c) { return c == '\n' || c == '\r' || c == ' ' || c == ','; }

// Offset just past the '(' that opens the record's first nested list (the first '(' after the
// record's first '('), or none. Quoted text is not recognised.
std::optional<std::size_t> first_nested_list(std::string_view record);

// (x, y, z) of a point record; z 0 when absent or unreadable (then `z_unreadable`, when given, is
// set); none when a coordinate is not finite.
std::optional<RawPoint> read_point3(std::string_view record, bool* z_unreadable = nullptr);

// References #digits of the list starting at `from`, up to its ')' or the record end; ids wrap
// in 32 bits. Appends to out.
void read_refs(std::string_view record, std::size_t from, std::vector<std::uint32_t>& out);

std::optional<RawFaceBound> read_face_bound(std::string_view record);

// The note the decoder makes on point `id` (record bytes `record`) whose third coordinate is
// written but no number, so that readers working apart from the decoder make the same one.
ReadNote coordinate_note(std::uint32_t id, std::string_view record);

}  // namespace brisel::core::fast_parse
