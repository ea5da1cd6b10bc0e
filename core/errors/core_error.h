#pragma once
// The parsing core's one error type. A plain value: owns its texts, never refers to file bytes.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include <tl/expected.hpp>

namespace brisel::core {

// What made a parse fail, for callers that count failures by cause: the message is what is
// shown, this is what they branch on.
enum class ParseFailure : std::uint8_t {
    Other,
    RecordSyntax,        // a record does not follow the grammar
    RealOutOfRange,      // a record holds a real beyond the range of a double
    EntityNotFound,      // a reference names an id that no record has
    SpanOutsideContent,  // a record span does not lie inside the file
};

struct ParseError {
    std::uint64_t position = 0;
    std::string message;
    ParseFailure cause = ParseFailure::Other;
};
struct InvalidEntityRef {
    std::uint32_t id = 0;
};
struct InvalidIfcType {
    std::string type_text;
};
struct UnexpectedToken {
    std::uint64_t position = 0;
    std::string expected;
    std::string got;
};
struct IoError {
    std::error_code code;
};
// How long the valid UTF-8 prefix is, and the length of the bad sequence (absent when the input
// ended inside a sequence).
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::size_t error_len = 0;  // 0 = input ended inside a sequence
};

class CoreError {
public:
    using Variant = std::variant<ParseError, InvalidEntityRef, InvalidIfcType, UnexpectedToken, IoError, Utf8Error>;

    CoreError(ParseError e) : v_(std::move(e)) {}
    CoreError(InvalidEntityRef e) : v_(e) {}
    CoreError(InvalidIfcType e) : v_(std::move(e)) {}
    CoreError(UnexpectedToken e) : v_(std::move(e)) {}
    CoreError(IoError e) : v_(e) {}
    CoreError(Utf8Error e) : v_(e) {}

    // The usual producer: ParseError at position 0 with a fixed message text.
    static CoreError parse(std::string message, std::uint64_t position = 0) {
        return CoreError(ParseError{position, std::move(message)});
    }
    static CoreError parse(ParseFailure cause, std::string message) {
        return CoreError(ParseError{0, std::move(message), cause});
    }

    const Variant& variant() const { return v_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v_);
    }

    // Display form, e.g. "Parse error at position 0: Entity #12 not found".
    std::string to_string() const;
    // Structural debug form, e.g. ParseError { position: 0, message: "..." }.
    std::string debug_string() const;

    bool operator==(const CoreError& o) const;

private:
    Variant v_;
};

template <class T>
using CoreResult = tl::expected<T, CoreError>;

inline tl::unexpected<CoreError> core_fail(std::string message) {
    return tl::unexpected<CoreError>(CoreError::parse(std::move(message)));
}
inline tl::unexpected<CoreError> core_fail(ParseFailure cause, std::string message) {
    return tl::unexpected<CoreError>(CoreError::parse(cause, std::move(message)));
}

}  // namespace brisel::core
