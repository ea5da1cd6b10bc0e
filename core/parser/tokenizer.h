#pragma once
// The STEP entity grammar: one record's bytes (#id=TYPE(attributes);) to its id, type and
// attribute tokens. Tokens borrow from the record bytes and live only until they are converted
// into owned attribute values. Comments count as whitespace, and whitespace may stand between any
// two tokens: before a typed value's '(' and inside an empty list too. Numbers may carry a leading
// '+'; a real beyond the range of a double fails the record ("real 1.E999 in #5 is outside the
// range of a double") instead of becoming infinity.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/types/ifc_type.h"

namespace brisel::core {

enum class TokenKind : std::uint8_t { EntityRef, String, Integer, Real, Enum, List, TypedValue, Null, Derived };

struct Token {
    TokenKind kind = TokenKind::Null;
    std::uint32_t ref = 0;     // EntityRef
    std::int64_t integer = 0;  // Integer
    double real = 0.0;         // Real
    // String: the bytes between the quotes, untouched (doubled quotes and backslash escapes kept).
    // Enum: the name between the dots. TypedValue: the type name.
    std::string_view text;
    std::vector<Token> items;  // List items, TypedValue arguments
};

struct ParsedEntity {
    std::uint32_t id = 0;
    IfcType type;
    std::vector<Token> attributes;
};

// Lists and typed values may nest this deep; an item inside the next level fails the record.
inline constexpr std::uint32_t kMaxNestingDepth = 256;

// Parses one record (normally an index span from '#' to ';'; bytes after the ';' are ignored).
// Every failure is a ParseError at position 0 whose message is "Failed to parse entity: " and the
// grammar failure, e.g. "Parsing Error: Error { input: [41, 59], code: Char }".
CoreResult<ParsedEntity> parse_entity(std::string_view record);

// The type a record's head ("#id=NAME(") names, as parse_entity would give it, without reading
// the attributes; none when the head does not parse. A record whose attributes do not parse
// still has the type of its head.
std::optional<IfcType> parse_record_type(std::string_view record);

// The failure message lists at most this many of the unconsumed bytes (then ", ..."), so a
// malformed huge record cannot produce a huge message on every decode.
inline constexpr std::size_t kMaxListedFailureBytes = 256;

}  // namespace brisel::core
