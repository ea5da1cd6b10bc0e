/*
 * Gets attributes out of a record's bytes in two ways. The lenient way cuts the text between the
 * outer parentheses into trimmed tokens, and the reference parsers then turn a token into ids,
 * giving nothing for a piece that does not fit. The strict way walks one index forward over the
 * record and gives up at the first byte outside the plain spelling, so a false result means "use
 * the decoder", not "bad record". Tokens are views into the record, so its bytes must outlive
 * them.
 */
#include "core/raw_record.h"

#include "core/parser/scanner.h"

namespace brisel::core::raw_record {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_step_whitespace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_step_whitespace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A single pass that tracks whether it is inside a string and how deep the parentheses are. For
// example "#1=X(#2,(#3,#4),'a,b');" gives "#2", "(#3,#4)" and "'a,b'": the second comma inside the
// list has depth 1 and the one in the string is not looked at.
std::vector<std::string_view> split_attributes(std::string_view record) {
    std::vector<std::string_view> tokens;
    const std::size_t open = record.find('(');
    const std::size_t close = record.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return tokens;
    const std::string_view body = record.substr(open + 1, close - open - 1);
    bool in_string = false;
    int depth = 0;
    std::size_t token_start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\'') {
            // Both quotes of a pair are passed at once and the string stays open, so commas and
            // parentheses after the pair still count as text.
            if (in_string && i + 1 < body.size() && body[i + 1] == '\'') {
                ++i;  // an escaped quote
                continue;
            }
            in_string = !in_string;
        } else if (!in_string) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
            else if (c == ',' && depth == 0) {
                tokens.push_back(trim(body.substr(token_start, i - token_start)));
                token_start = i + 1;
            }
        }
    }
    // The last token has no comma after it, so it is added here; a trailing comma therefore gives
    // an empty last token.
    tokens.push_back(trim(body.substr(token_start)));
    return tokens;
}

std::optional<std::uint32_t> parse_ref_token(std::string_view token, RefSign sign) {
    token = trim(token);
    if (token.empty() || token.front() != '#') return std::nullopt;
    token.remove_prefix(1);
    // Only one '+' is taken off: "#+5" gives 5 with PlusAllowed, while "#++5" fails at the digit
    // check.
    if (sign == RefSign::PlusAllowed && !token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : token) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit value cannot overflow however long the digits run. 4294967295 passes and
        // 4294967296 does not.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::vector<std::uint32_t> parse_ref_list(std::string_view token, RefSign sign) {
    token = trim(token);
    // Only one outer pair is removed. "((#1,#2))" leaves the pieces "(#1" and "#2)", neither of
    // which is a reference, so a nested list gives no ids.
    if (token.size() >= 2 && token.front() == '(' && token.back() == ')') token = token.substr(1, token.size() - 2);
    std::vector<std::uint32_t> ids;
    if (trim(token).empty()) return ids;
    while (true) {
        const std::size_t comma = token.find(',');
        // Without a further comma, find returns npos and substr takes the whole rest, which makes
        // the last piece go the same way as the others.
        if (auto id = parse_ref_token(token.substr(0, comma), sign)) ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        token.remove_prefix(comma + 1);
    }
    return ids;
}

// On false, `i` may already stand past some digits, so a caller has to abandon the record instead
// of reading on from there.
bool read_plain_id(std::string_view r, std::size_t& i, std::uint32_t& id) {
    std::uint64_t v = 0;
    const std::size_t from = i;
    for (; i < r.size() && is_digit(r[i]); ++i) {
        v = v * 10 + static_cast<std::uint64_t>(r[i] - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    id = static_cast<std::uint32_t>(v);
    return i > from;
}

// `out` is filled while reading, so its contents count only when the result is true.
// "#12=A(#3,(#4,#5),$);" gives a Ref to 3, a RefList with first 0 and count 2 over refs {4, 5},
// and an Other.
bool read_plain_record(std::string_view r, PlainRecord& out) {
    using Kind = PlainRecord::Attribute::Kind;
    std::size_t i = 1;
    std::uint32_t id = 0;
    if (r.empty() || r[0] != '#' || !read_plain_id(r, i, id) || i >= r.size() || r[i] != '=') return false;
    const std::size_t name = ++i;
    while (i < r.size() && is_name_char(r[i])) ++i;
    if (i == name || i >= r.size() || r[i] != '(') return false;
    ++i;
    // Resetting the counts here, and each slot as it is taken, lets a caller reuse one PlainRecord
    // for many records.
    out.attribute_count = 0;
    out.ref_count = 0;
    if (i < r.size() && r[i] == ')') {
        ++i;  // no attributes
    } else {
        for (;;) {
            if (i >= r.size() || out.attribute_count == PlainRecord::kMaxAttributes) return false;
            PlainRecord::Attribute& a = out.attributes[out.attribute_count++];
            a = {};
            switch (r[i]) {
                case '$':
                // Null, derived, enumeration and string attributes all stay Kind::Other: they hold
                // their position, but their values are not kept.
                case '*': ++i; break;
                case '#':
                    ++i;
                    if (!read_plain_id(r, i, a.ref)) return false;
                    a.kind = Kind::Ref;
                    break;
                case '.': {
                    const std::size_t from = ++i;
                    while (i < r.size() && is_name_char(r[i])) ++i;
                    if (i == from || i >= r.size() || r[i] != '.') return false;
                    ++i;
                    break;
                }
                case '\'': {
                    // A doubled quote belongs to the text.
                    for (++i;; i += 2) {
                        // Each round starts at a byte not yet examined and jumps to the next
                        // quote; a pair moves `i` past both. In 'it''s' the search stops at
                        // offsets 3 and 6, and only the second ends the string.
                        i = r.find('\'', i);
                        if (i == std::string_view::npos) return false;
                        if (i + 1 >= r.size() || r[i + 1] != '\'') break;
                    }
                    ++i;
                    break;
                }
                case '(': {
                    a.kind = Kind::RefList;
                    // The start is taken before any id of this list is added. All lists share
                    // `refs`, whose 16 places keep the offset within a byte.
                    a.first = static_cast<std::uint8_t>(out.ref_count);
                    ++i;
                    if (i < r.size() && r[i] == ')') {
                        ++i;
                        break;
                    }
                    for (;;) {
                        // This check also runs after a comma, so "(#1,)" and "(#1,$)" are refused
                        // here.
                        if (i >= r.size() || r[i] != '#' || out.ref_count == PlainRecord::kMaxRefs) return false;
                        ++i;
                        if (!read_plain_id(r, i, out.refs[out.ref_count])) return false;
                        ++out.ref_count;
                        ++a.count;
                        if (i < r.size() && r[i] == ',') {
                            ++i;
                            continue;
                        }
                        if (i < r.size() && r[i] == ')') break;
                        return false;
                    }
                    ++i;
                    break;
                }
                default: return false;
            }
            if (i < r.size() && r[i] == ',') {
                // After a comma the loop demands another attribute, so a trailing comma ends in
                // the switch's default case and fails.
                ++i;
                continue;
            }
            if (i < r.size() && r[i] == ')') break;
            return false;
        }
        ++i;
    }
    // The tokenizer's white space before the ';' (a comment there is left to it).
    while (i < r.size() && (r[i] == ' ' || r[i] == '\n' || r[i] == '\r' || r[i] == '\t' || r[i] == '\f')) ++i;
    return i < r.size() && r[i] == ';';
}

}  // namespace brisel::core::raw_record
