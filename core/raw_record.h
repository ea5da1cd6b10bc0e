#pragma once
// Attributes read straight from a record's bytes, without the tokenizer or the decoder: the
// top-level attribute tokens of a record, a reference, a list of references, and the strict
// reading of a record written plainly. The relation, type-product, style and quick-metadata
// readers all go through these; the point, loop and face-bound readers of the hot geometry paths
// are in fast_parse.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brisel::core::raw_record {

// The text without STEP white space (space, tab, line feed, form feed, carriage return) at
// either end.
std::string_view trim(std::string_view text);

// Top-level attribute tokens between the record's first '(' and its last ')', split at commas
// outside nested parentheses and quoted strings ('' inside a string is a quote), each trimmed.
// "()" gives one empty token; no '(' or no ')' after it gives none.
std::vector<std::string_view> split_attributes(std::string_view record);

// Whether a '+' may stand between '#' and the digits of a reference token.
enum class RefSign : std::uint8_t { Unsigned, PlusAllowed };

// "#123" -> 123 (trimmed first); anything else, or a value above 32 bits, none.
std::optional<std::uint32_t> parse_ref_token(std::string_view token, RefSign sign = RefSign::Unsigned);

// "(#1,#2,$)" -> {1, 2}; a bare "#5" -> {5}; the pieces between commas that are no reference are
// skipped.
std::vector<std::uint32_t> parse_ref_list(std::string_view token, RefSign sign = RefSign::Unsigned);

// Digits from `i` as an id (at least one, fitting 32 bits as the tokenizer reads them); moves
// `i` past them.
bool read_plain_id(std::string_view record, std::size_t& i, std::uint32_t& id);

// The attributes of a record written plainly, read straight from its bytes: "#id=NAME(", then
// attributes with nothing between them but commas, each $, *, a reference, an enumeration, a
// string in single quotes or a list of references, then ")" and ";" (white space before it).
// For such a record the tokenizer gives the same values; any other spelling (spaces, comments,
// numbers, typed values, nested lists, more than the arrays hold) is left to the decoder.
struct PlainRecord {
    static constexpr std::size_t kMaxAttributes = 8;
    static constexpr std::size_t kMaxRefs = 16;
    struct Attribute {
        enum class Kind : std::uint8_t { Other, Ref, RefList } kind = Kind::Other;
        std::uint32_t ref = 0;              // Ref
        std::uint8_t first = 0, count = 0;  // RefList: refs[first, first + count)
    };
    std::array<Attribute, kMaxAttributes> attributes;
    std::size_t attribute_count = 0;
    std::array<std::uint32_t, kMaxRefs> refs;
    std::size_t ref_count = 0;

    std::optional<std::uint32_t> ref_at(std::size_t i) const {
        if (i >= attribute_count || attributes[i].kind != Attribute::Kind::Ref) return std::nullopt;
        return attributes[i].ref;
    }
    bool is_list_at(std::size_t i) const {
        return i < attribute_count && attributes[i].kind == Attribute::Kind::RefList;
    }
    std::span<const std::uint32_t> list_at(std::size_t i) const {
        return std::span<const std::uint32_t>(refs).subspan(attributes[i].first, attributes[i].count);
    }
};

// Reads `record` (from '#' to ';') into `out`; false when it is not written plainly.
bool read_plain_record(std::string_view record, PlainRecord& out);

}  // namespace brisel::core::raw_record
