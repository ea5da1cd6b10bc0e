/*
 * Builds errors that carry a text to show and a reason to count them under, and scales curve
 * segment counts by detail level. The += operators of a message write both strings in step,
 * differing only where a record is named. GeometryError holds either a message or a core error,
 * and its accessors branch on which one is present. The segment functions apply one factor to a
 * count and its bounds, then clamp.
 */
#include "geometry/errors.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "core/util/float_cast.h"

namespace brisel::geometry {

RecordMessage& RecordMessage::operator+=(std::string_view text) {
    text_ += text;
    reason_ += text;
    return *this;
}

RecordMessage& RecordMessage::operator+=(RecordRef record) {
    text_ += '#';
    text_ += std::to_string(record.id);
    reason_ += "#<id>";
    return *this;
}

RecordMessage operator+(std::string_view text, RecordRef record) {
    RecordMessage m(text);
    m += record;
    return m;
}

RecordMessage operator+(RecordRef record, std::string_view text) {
    RecordMessage m;
    m += record;
    m += text;
    return m;
}

RecordMessage operator+(RecordMessage message, std::string_view text) {
    message += text;
    return message;
}

RecordMessage operator+(RecordMessage message, RecordRef record) {
    message += record;
    return message;
}

GeometryError::GeometryError(Kind kind, std::string text, std::string reason) : v_(Message{kind, std::move(text), {}}) {
    Message& m = std::get<Message>(v_);
    // The parameter text has been moved from by now, so the comparison reads m.text. An equal
    // reason stays empty and reason() falls back to the text, which also lets such an error
    // compare equal to one built from a plain string.
    if (reason != m.text) m.reason = std::move(reason);
}

std::string core_failure_reason(const core::CoreError& error) {
    const auto* pe = error.get_if<core::ParseError>();
    if (!pe) {
        if (error.get_if<core::InvalidEntityRef>()) return "Invalid entity reference: #<id>";
        return error.to_string();
    }
    switch (pe->cause) {
        case core::ParseFailure::RecordSyntax: return "a record does not parse";
        case core::ParseFailure::RealOutOfRange: return "a record holds a real outside the range of a double";
        case core::ParseFailure::EntityNotFound: return "a reference names no record";
        case core::ParseFailure::SpanOutsideContent: return "a record span lies outside the file";
        // Leaves the switch for the parser's own message, used unchanged.
        case core::ParseFailure::Other: break;
    }
    return pe->message;
}

GeometryError::Kind GeometryError::kind() const {
    if (const auto* m = std::get_if<Message>(&v_)) return m->kind;
    return Kind::Core;
}

const std::string& GeometryError::message() const {
    // The function returns a reference, so the empty result needs an object that outlives the
    // call.
    static const std::string empty;
    if (const auto* m = std::get_if<Message>(&v_)) return m->text;
    return empty;
}

std::string GeometryError::to_string() const {
    if (const auto* m = std::get_if<Message>(&v_)) return m->text;
    return std::get<core::CoreError>(v_).to_string();
}

std::string GeometryError::reason() const {
    if (const auto* m = std::get_if<Message>(&v_)) return m->reason.empty() ? m->text : m->reason;
    return core_failure_reason(std::get<core::CoreError>(v_));
}

bool GeometryError::operator==(const GeometryError& o) const { return v_ == o.v_; }

std::ostream& operator<<(std::ostream& os, const GeometryError& e) { return os << e.to_string(); }

double detail_factor(DetailLevel level) {
    switch (level) {
        case DetailLevel::Low: return 0.5;
        case DetailLevel::Medium: return 1.0;
        case DetailLevel::High: return 2.0;
        case DetailLevel::Highest: return 4.0;
        default: return 0.25;
    }
}

namespace {

// Halves round away from zero: 2.5 becomes 3.
std::uint64_t round_to_u64(double v) { return core::saturating_cast<std::uint64_t>(std::round(v)); }

}  // namespace

std::uint64_t scaled_segment_count(std::uint64_t n, std::uint64_t max, DetailLevel level) {
    // The factor is 1 here, so the counts stay integers and large ones escape rounding to a
    // double.
    if (level == DetailLevel::Medium) return n < 8 ? 8 : std::min(n, max);
    const double f = detail_factor(level);
    // At High, n = 20 with max = 36 gives d = 40, lo = 16 and hi = 72, so 40 is returned; n = 5
    // gives d = 10, which is raised to 16.
    const std::uint64_t d = round_to_u64(static_cast<double>(n) * f);
    std::uint64_t lo = round_to_u64(8.0 * f);
    if (lo == 0) lo = 1;
    // The maximum is taken as a signed number here, so a huge "unbounded" maximum collapses to lo.
    const std::uint64_t hi = round_to_u64(static_cast<double>(static_cast<std::int64_t>(max)) * f);
    if (d < lo) return lo;
    return std::min(d, std::max(lo, hi));
}

std::uint64_t scaled_count_with_min(std::uint64_t n, std::uint64_t minimum, std::uint64_t maximum, DetailLevel level) {
    if (level == DetailLevel::Medium) return n < minimum ? minimum : std::min(n, maximum);
    const double f = detail_factor(level);
    const std::uint64_t d = round_to_u64(static_cast<double>(n) * f);
    std::uint64_t lo = round_to_u64(static_cast<double>(minimum) * f);
    // A minimum of 1 at the lowest level scales to 0.25 and rounds to 0; raising it to 1 keeps the
    // result above zero.
    if (lo == 0) lo = 1;
    // Converted as unsigned, unlike in scaled_segment_count, so a huge maximum remains a huge
    // bound.
    std::uint64_t hi = round_to_u64(static_cast<double>(maximum) * f);
    if (hi < lo) hi = lo;
    return d < lo ? lo : std::min(d, hi);
}

}  // namespace brisel::geometry
