/*
 * Turns the text of one record, such as #12=TYPE(1,$);, into a ParsedEntity by recursive descent,
 * or into a failure whose message tells where reading stopped. The two functions at the end each
 * build a Parser over the record; one reads it whole, the other only its head. Grammar steps take
 * a byte offset and hand back the offset after what they read, so trying another form needs no
 * rewinding. Lists and typed values recurse through parse_items and parse_value, with a depth that
 * is checked at each value. The Parser keeps the latest failure, which is overwritten freely, so a
 * message must be built before another step fails.
 */
#include "core/parser/tokenizer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/util/decimal_parse.h"

namespace brisel::core {
namespace {

// What was expected where reading stopped. In a record's head, Digit means no digits after '#',
// MapRes an id that does not fit in 32 bits, and TakeWhile1 an empty type name. TooLarge and Range
// are the two kinds raised as Fatal.
enum class FailKind : std::uint8_t { Char, Digit, TakeWhile1, MapRes, TooLarge, Range };

const char* kind_name(FailKind k) {
    switch (k) {
        case FailKind::Char: return "Char";
        case FailKind::Digit: return "Digit";
        case FailKind::TakeWhile1: return "TakeWhile1";
        case FailKind::MapRes: return "MapRes";
        case FailKind::TooLarge: return "TooLarge";
        case FailKind::Range: return "Range";
    }
    return "Char";
}

// Outcome of one grammar step. Mismatch lets alternatives and item lists try something else;
// Fatal (the nesting limit) fails the record at once.
enum class Status : std::uint8_t { Ok, Mismatch, Fatal };

// The same five bytes as is_step_whitespace in scanner.h; the two must agree, or a head the
// scanner accepts could fail here.
inline bool is_ws(unsigned char c) { return c == 0x20 || c == 0x0A || c == 0x0D || c == 0x09 || c == 0x0C; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Digits count from the first byte on, so a name may begin with one; parse_value therefore tries
// numbers before names.
inline bool is_name(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}

class Parser {
public:
    // Bytes are held as unsigned so that those above 0x7F do not turn negative in comparisons and
    // in the byte list of a message. The record is borrowed and must outlive the Parser.
    explicit Parser(std::string_view rec) : b_(reinterpret_cast<const unsigned char*>(rec.data())), n_(rec.size()) {}

    std::string_view view(std::size_t from, std::size_t to) const {
        return {reinterpret_cast<const char*>(b_) + from, to - from};
    }
    // Whitespace and /* */ comments, which STEP allows wherever whitespace may stand (writers do
    // comment out parts of lists). An unterminated comment is not skipped.
    std::size_t skip_ws(std::size_t p) const {
        for (;;) {
            while (p < n_ && is_ws(b_[p])) ++p;
            if (p + 1 >= n_ || b_[p] != '/' || b_[p + 1] != '*') return p;
            const std::size_t close = find_comment_end(p + 2);
            // Staying on the '/' makes the caller's test for its next byte fail there, so an
            // unclosed comment ends as a syntax error. Zero is free to mean "none" because a real
            // end lies past the opening.
            if (close == 0) return p;
            p = close;
        }
    }
    // Offset just past the "*/" that closes a comment whose text starts at p, or 0.
    std::size_t find_comment_end(std::size_t p) const {
        // The search leaves out the last byte, so b_[q + 1] is always inside the record.
        while (p + 1 < n_) {
            const void* hit = std::memchr(b_ + p, '*', n_ - 1 - p);
            if (!hit) return 0;
            const std::size_t q = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - b_);
            if (b_[q + 1] == '/') return q + 2;
            p = q + 1;
        }
        return 0;
    }
    std::size_t digits_end(std::size_t p) const {
        while (p < n_ && is_digit(b_[p])) ++p;
        return p;
    }
    std::size_t name_end(std::size_t p) const {
        while (p < n_ && is_name(b_[p])) ++p;
        return p;
    }
    // False past the end, which lets callers test a byte without checking the length first.
    bool at(std::size_t p, unsigned char c) const { return p < n_ && b_[p] == c; }

    // Reads [from, to) of digits as u32; false when the value does not fit.
    bool read_u32(std::size_t from, std::size_t to, std::uint32_t& out) const {
        // The check after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap however many digits follow. 4294967295 passes and 4294967296 does
        // not; leading zeros are harmless. An empty range would read as 0, so callers rule it out
        // first.
        std::uint64_t v = 0;
        for (std::size_t i = from; i < to; ++i) {
            v = v * 10 + (b_[i] - '0');
            if (v > 0xFFFFFFFFull) return false;
        }
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    // Also runs for mismatches that parse_items recovers from, so the stored position counts only
    // when the caller gives up at once.
    Status fail(std::size_t pos, FailKind kind, bool fatal) {
        fail_pos_ = pos;
        fail_kind_ = kind;
        return fatal ? Status::Fatal : Status::Mismatch;
    }

    // Items separated by commas, each wrapped in optional whitespace. Never mismatches: a list
    // that cannot start is empty and consumes nothing.
    Status parse_items(std::size_t pos, std::uint32_t depth, std::vector<Token>& out, std::size_t& end) {
        std::size_t q = 0;
        Token t;
        Status s = parse_value(skip_ws(pos), depth, t, q);
        if (s == Status::Fatal) return s;
        if (s == Status::Mismatch) {
            // Nothing is consumed, except whitespace up to a ')' so that "( )" is an empty list.
            const std::size_t w = skip_ws(pos);
            end = at(w, ')') ? w : pos;
            return Status::Ok;
        }
        out.push_back(std::move(t));
        std::size_t remembered = skip_ws(q);
        for (;;) {
            if (!at(remembered, ',')) break;
            Token next;
            s = parse_value(skip_ws(remembered + 1), depth, next, q);
            if (s == Status::Fatal) return s;
            // The end stays on the comma before the bad item. For "(1,)" the caller then finds ','
            // where it needs ')', which is how a trailing comma is refused.
            if (s == Status::Mismatch) break;
            out.push_back(std::move(next));
            remembered = skip_ws(q);
        }
        end = remembered;
        return Status::Ok;
    }

    // Value forms in their fixed try-order: $, *, reference, enumeration, string, list, real,
    // integer, typed value. Dispatching on the first byte gives the same winner, because no
    // form that can match a given first byte comes before one that cannot.
    Status parse_value(std::size_t pos, std::uint32_t depth, Token& out, std::size_t& end) {
        // Checked before the byte is looked at. A record's attributes have depth 0 and each '('
        // adds one, so a list opened at kMaxNestingDepth is fatal even if empty. This bounds the
        // recursion and thus the stack used by deeply nested input.
        if (depth > kMaxNestingDepth) return fail(pos, FailKind::TooLarge, true);
        if (pos >= n_) return fail(pos, FailKind::Char, false);
        const unsigned char c = b_[pos];
        switch (c) {
            case '$':
                out.kind = TokenKind::Null;
                end = pos + 1;
                return Status::Ok;
            case '*':
                out.kind = TokenKind::Derived;
                end = pos + 1;
                return Status::Ok;
            case '#': {
                const std::size_t e = digits_end(pos + 1);
                std::uint32_t id = 0;
                if (e > pos + 1 && read_u32(pos + 1, e, id)) {
                    out.kind = TokenKind::EntityRef;
                    out.ref = id;
                    end = e;
                    return Status::Ok;
                }
                return fail(pos, FailKind::Char, false);
            }
            // Needs a name and both dots: .T. gives the text T. No number is lost here, since
            // parse_real wants a digit before the point.
            case '.': {
                const std::size_t e = name_end(pos + 1);
                if (e > pos + 1 && at(e, '.')) {
                    out.kind = TokenKind::Enum;
                    out.text = view(pos + 1, e);
                    end = e + 1;
                    return Status::Ok;
                }
                return fail(pos, FailKind::Char, false);
            }
            case '\'':
            // Either quote may open a string, but only the same one closes it. Doubled quotes stay
            // doubled in the text: 'it''s' gives it''s.
            case '"': {
                std::size_t close = 0;
                if (find_string_end(pos + 1, c, close)) {
                    out.kind = TokenKind::String;
                    out.text = view(pos + 1, close);
                    end = close + 1;
                    return Status::Ok;
                }
                return fail(pos, FailKind::Char, false);
            }
            case '(': {
                std::size_t e = 0;
                std::vector<Token> items;
                items.reserve(4);
                const Status s = parse_items(pos + 1, depth + 1, items, e);
                if (s == Status::Fatal) return s;
                // parse_items reports Ok even when it stopped at a bad item, so this test is what
                // decides whether the list is well formed.
                if (at(e, ')')) {
                    out.kind = TokenKind::List;
                    out.items = std::move(items);
                    end = e + 1;
                    return Status::Ok;
                }
                return fail(e, FailKind::Char, false);
            }
            default: break;
        }
        if (c == '-' || c == '+' || is_digit(c)) {
            bool out_of_range = false;
            // Must come before parse_integer, which would take the 1 of "1.5" and leave ".5"
            // behind.
            if (parse_real(pos, out, end, out_of_range)) return Status::Ok;
            if (out_of_range) {
                // A real beyond the f64 range would reach the geometry as infinity.
                range_error_ = view(pos, end);
                // Fatal, because a mismatch would only say that the list broke off here and lose
                // the reason.
                return fail(pos, FailKind::Range, true);
            }
            if (parse_integer(pos, out, end)) return Status::Ok;
            // An unsigned digit run too large for 64 bits goes on instead, since digits are name
            // bytes, and parse_typed refuses it unless a '(' follows.
            if (c == '-' || c == '+') return fail(pos, FailKind::Char, false);
        }
        if (is_name(c)) return parse_typed(pos, depth, out, end);
        return fail(pos, FailKind::Char, false);
    }

    // Closing quote of a string whose text starts at p; a doubled quote belongs to the text.
    bool find_string_end(std::size_t p, unsigned char quote, std::size_t& close) const {
        while (p < n_) {
            const void* hit = std::memchr(b_ + p, quote, n_ - p);
            if (!hit) return false;
            const std::size_t q = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - b_);
            // With the text it''s' the first quote has a twin, so both are skipped and the last
            // one closes. A quote at the record's last byte has no twin and closes too.
            if (q + 1 < n_ && b_[q + 1] == quote) {
                p = q + 2;
                continue;
            }
            close = q;
            return true;
        }
        return false;
    }

    // [+-]?d+ '.' d* ([eE][+-]?d+)?  Writers do emit a leading plus. Sets out_of_range (and end)
    // for a well-formed real whose magnitude exceeds the f64 range.
    bool parse_real(std::size_t pos, Token& out, std::size_t& end, bool& out_of_range) const {
        std::size_t p = pos;
        if (at(p, '-') || at(p, '+')) ++p;
        const std::size_t int_end = digits_end(p);
        // Without a point it is no real: "1E5" is left to parse_integer, which reads 1 and stops
        // at the E.
        if (int_end == p || !at(int_end, '.')) return false;
        p = digits_end(int_end + 1);
        if (p < n_ && (b_[p] == 'E' || b_[p] == 'e')) {
            std::size_t q = p + 1;
            if (q < n_ && (b_[q] == '+' || b_[q] == '-')) ++q;
            const std::size_t exp_end = digits_end(q);
            // An exponent counts only with digits after it. In "1.E" the real ends before the E,
            // which the enclosing list then rejects.
            if (exp_end > q) p = exp_end;
        }
        double v = 0.0;
        const char* first = reinterpret_cast<const char*>(b_ + pos);
        const char* last = reinterpret_cast<const char*>(b_ + p);
        // The converter must use exactly the bytes matched above; otherwise the value would not
        // belong to the span that is consumed.
        if (parse_decimal_prefix(first, last, v) != p - pos) return false;
        if (std::isinf(v)) {
            out_of_range = true;
            end = p;
            return false;
        }
        out.kind = TokenKind::Real;
        out.real = v;
        end = p;
        return true;
    }

    // Reads an optional sign and digits as a signed 64-bit value; a value outside that range is a
    // mismatch, not a wrapped number.
    bool parse_integer(std::size_t pos, Token& out, std::size_t& end) const {
        std::size_t p = pos;
        const bool neg = at(p, '-');
        if (neg || at(p, '+')) ++p;
        const std::size_t e = digits_end(p);
        if (e == p) return false;
        // The negative side reaches one further, so -9223372036854775808 is accepted.
        const std::uint64_t limit = neg ? 9223372036854775808ull : 9223372036854775807ull;
        std::uint64_t v = 0;
        for (std::size_t i = p; i < e; ++i) {
            const std::uint64_t d = b_[i] - '0';
            // Tests v * 10 + d > limit without computing it. For a positive number with v =
            // 922337203685477580, a next digit 7 gives the bound 922337203685477580 and passes,
            // while 8 gives 922337203685477579 and fails.
            if (v > (limit - d) / 10) return false;
            v = v * 10 + d;
        }
        out.kind = TokenKind::Integer;
        // Negated while unsigned, because the lowest value has no positive signed counterpart to
        // negate.
        out.integer = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        end = e;
        return true;
    }

    // Reads NAME(...) with the same item rules as a list, including the added depth. The stored
    // name ends before any whitespace or comment that precedes the '('.
    Status parse_typed(std::size_t pos, std::uint32_t depth, Token& out, std::size_t& end) {
        const std::size_t ne = name_end(pos);
        // STEP allows whitespace between a typed value's name and its '(' (writers break the line there).
        const std::size_t open = skip_ws(ne);
        if (ne == pos || !at(open, '(')) return fail(pos, FailKind::Char, false);
        std::size_t e = 0;
        std::vector<Token> args;
        const Status s = parse_items(open + 1, depth + 1, args, e);
        if (s == Status::Fatal) return s;
        if (!at(e, ')')) return fail(e, FailKind::Char, false);
        out.kind = TokenKind::TypedValue;
        out.text = view(pos, ne);
        out.items = std::move(args);
        end = e + 1;
        return Status::Ok;
    }

    // Lists the bytes from the failure on as decimal numbers, cut at kMaxListedFailureBytes.
    // Stopping at "%);" gives input: [37, 41, 59].
    std::string describe(bool fatal) const {
        std::string s = "Failed to parse entity: ";
        s += fatal ? "Parsing Failure: " : "Parsing Error: ";
        s += "Error { input: [";
        const std::size_t from = fail_pos_ <= n_ ? fail_pos_ : n_;
        const std::size_t listed = std::min(n_ - from, kMaxListedFailureBytes);
        for (std::size_t i = 0; i < listed; ++i) {
            if (i) s += ", ";
            s += std::to_string(static_cast<unsigned>(b_[from + i]));
        }
        if (n_ - from > listed) s += ", ...";
        s += "], code: ";
        s += kind_name(fail_kind_);
        s += " }";
        return s;
    }

    // Shows at most the first 40 bytes of the real, since its digits may run on without limit.
    std::string describe_range(std::uint32_t id) const {
        constexpr std::size_t kShown = 40;
        std::string s = "Failed to parse entity: real ";
        s += range_error_.substr(0, kShown);
        if (range_error_.size() > kShown) s += "...";
        s += " in #" + std::to_string(id) + " is outside the range of a double";
        return s;
    }

    // The type the record's head names, read as parse_record reads it; none when the head does
    // not parse. The attributes are not read.
    std::optional<IfcType> record_type() const {
        std::size_t p = skip_ws(0);
        if (!at(p, '#')) return std::nullopt;
        // The digits are only stepped over, so the id's size plays no part in finding the type.
        const std::size_t id_end = digits_end(p + 1);
        if (id_end == p + 1) return std::nullopt;
        p = skip_ws(id_end);
        if (!at(p, '=')) return std::nullopt;
        p = skip_ws(p + 1);
        const std::size_t name_stop = name_end(p);
        if (name_stop == p) return std::nullopt;
        const std::string_view type_name = view(p, name_stop);
        if (!at(skip_ws(name_stop), '(')) return std::nullopt;
        return IfcType::from_str(type_name);
    }

    CoreResult<ParsedEntity> parse_record() {
        // Records the failure anew at the record level, replacing whatever a nested value left
        // behind.
        auto mismatch = [&](std::size_t pos, FailKind k) {
            fail(pos, k, false);
            return core_fail(ParseFailure::RecordSyntax, describe(false));
        };
        std::size_t p = skip_ws(0);
        if (!at(p, '#')) return mismatch(p, FailKind::Char);
        ++p;
        const std::size_t id_end = digits_end(p);
        if (id_end == p) return mismatch(p, FailKind::Digit);
        ParsedEntity ent;
        if (!read_u32(p, id_end, ent.id)) return mismatch(p, FailKind::MapRes);
        p = skip_ws(id_end);
        if (!at(p, '=')) return mismatch(p, FailKind::Char);
        p = skip_ws(p + 1);
        const std::size_t name_stop = name_end(p);
        if (name_stop == p) return mismatch(p, FailKind::TakeWhile1);
        const std::string_view type_name = view(p, name_stop);
        p = skip_ws(name_stop);
        if (!at(p, '(')) return mismatch(p, FailKind::Char);
        std::size_t e = 0;
        ent.attributes.reserve(12);
        if (parse_items(p + 1, 0, ent.attributes, e) == Status::Fatal) {
            // A Fatal status is passed up without another call to fail, so the kind still tells an
            // out-of-range real from too deep nesting.
            if (fail_kind_ == FailKind::Range) return core_fail(ParseFailure::RealOutOfRange, describe_range(ent.id));
            return core_fail(ParseFailure::RecordSyntax, describe(true));
        }
        // Reports where the outermost list stopped, not the inner fault: for #1=A(2,(1,%)); the
        // listed bytes start at the comma after 2.
        if (!at(e, ')')) return mismatch(e, FailKind::Char);
        p = skip_ws(e + 1);
        // The closing ';' is required; bytes after it are not looked at.
        if (!at(p, ';')) return mismatch(p, FailKind::Char);
        ent.type = IfcType::from_str(type_name);
        return ent;
    }

private:
    const unsigned char* b_;
    std::size_t n_;
    // Set by fail and read by describe; meaningful only once a step has failed.
    std::size_t fail_pos_ = 0;
    FailKind fail_kind_ = FailKind::Char;
    std::string_view range_error_;  // the out-of-range real, for the message
};

}  // namespace

CoreResult<ParsedEntity> parse_entity(std::string_view record) { return Parser(record).parse_record(); }

// Stops at the '(' after the type name, so errors among the attributes go unnoticed and cost
// nothing.
std::optional<IfcType> parse_record_type(std::string_view record) { return Parser(record).record_type(); }

}  // namespace brisel::core
