#pragma once
// The error every geometry operation returns, and the level of detail that scales curved geometry.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "core/errors/core_error.h"

namespace brisel::geometry {

// A record a message names: "#12" in the message, "#<id>" in the reason it is counted under.
struct RecordRef {
    std::uint32_t id = 0;
};

// A message that names records, with the reason it is counted under: the same text with each
// record written "#<id>", so that one failure at many records counts as one reason.
class RecordMessage {
public:
    RecordMessage() = default;
    explicit RecordMessage(std::string_view text) : text_(text), reason_(text) {}

    RecordMessage& operator+=(std::string_view text);
    RecordMessage& operator+=(RecordRef record);

    const std::string& text() const { return text_; }
    const std::string& reason() const { return reason_; }

private:
    std::string text_;
    std::string reason_;
};

RecordMessage operator+(std::string_view text, RecordRef record);
RecordMessage operator+(RecordRef record, std::string_view text);
RecordMessage operator+(RecordMessage message, std::string_view text);
RecordMessage operator+(RecordMessage message, RecordRef record);

class GeometryError {
public:
    // Which producer wrote a message; carried along for whoever reports it, never branched on.
    enum class Kind : std::uint8_t { Core, Profile, Parameter, General, Triangulation };

    // Decoder failures pass through unchanged.
    GeometryError(core::CoreError e) : v_(std::move(e)) {}

    static GeometryError general(std::string message) { return GeometryError(Kind::General, std::move(message)); }
    static GeometryError general(const RecordMessage& message) {
        return GeometryError(Kind::General, message.text(), message.reason());
    }
    static GeometryError profile(std::string message) { return GeometryError(Kind::Profile, std::move(message)); }
    static GeometryError parameter(std::string message) { return GeometryError(Kind::Parameter, std::move(message)); }
    static GeometryError triangulation(std::string message) {
        return GeometryError(Kind::Triangulation, std::move(message));
    }

    Kind kind() const;
    // The carried core error, or null for a message error.
    const core::CoreError* core_error() const { return std::get_if<core::CoreError>(&v_); }
    // The message text; empty for a core error.
    const std::string& message() const;
    // The message text, or the core error's display form.
    std::string to_string() const;
    // What the failure is counted under: the message with the records it names left out, or a
    // fixed text for each cause of a decoder failure (whose messages quote the record bytes).
    std::string reason() const;

    bool operator==(const GeometryError& o) const;

private:
    struct Message {
        Kind kind;
        std::string text;
        std::string reason;  // empty when the text names no record
        bool operator==(const Message&) const = default;
    };
    GeometryError(Kind kind, std::string text) : v_(Message{kind, std::move(text), {}}) {}
    GeometryError(Kind kind, std::string text, std::string reason);

    std::variant<core::CoreError, Message> v_;
};

// The display form (to_string), so errors read well in logs and test failures.
std::ostream& operator<<(std::ostream& os, const GeometryError& e);

template <class T>
using GeometryResult = tl::expected<T, GeometryError>;

// The usual failure: a general message.
inline tl::unexpected<GeometryError> geometry_fail(std::string message) {
    return tl::unexpected<GeometryError>(GeometryError::general(std::move(message)));
}
inline tl::unexpected<GeometryError> geometry_fail(const RecordMessage& message) {
    return tl::unexpected<GeometryError>(GeometryError::general(message));
}

// The fixed text a decoder failure is counted under.
std::string core_failure_reason(const core::CoreError& error);

// Level of detail, 0 (lowest) to 4 (highest). Stored as a byte; values above 4 can arrive from
// callers and are treated like the lowest level.
enum class DetailLevel : std::uint8_t { Lowest = 0, Low = 1, Medium = 2, High = 3, Highest = 4 };

inline constexpr DetailLevel kDefaultDetailLevel = DetailLevel::Medium;

// Segment-count factor of a level: 0.25, 0.5, 1, 2, 4 (any other value: 0.25).
double detail_factor(DetailLevel level);

// A nominal curve segment count adjusted to the level, never below the level's share of 8.
std::uint64_t scaled_segment_count(std::uint64_t n, std::uint64_t max, DetailLevel level);

// The same rule with a caller-chosen minimum in place of 8.
std::uint64_t scaled_count_with_min(std::uint64_t n, std::uint64_t minimum, std::uint64_t maximum, DetailLevel level);

}  // namespace brisel::geometry
