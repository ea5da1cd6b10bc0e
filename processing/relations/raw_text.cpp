/*
 * Cuts a record's text into attribute tokens and reads entity references out of them. The tokens
 * are views into the caller's text, so they stay valid only as long as that text does. Input that
 * doesn't have the expected form gives an empty result or is skipped, with no error raised.
 */
#include "processing/relations/raw_text.h"

#include "core/parser/scanner.h"

namespace brisel::processing {

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && core::is_step_whitespace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && core::is_step_whitespace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}
}  // namespace

std::vector<std::string_view> split_attributes(std::string_view record) {
    std::vector<std::string_view> out;
    const std::size_t open = record.find('(');
    const std::size_t close = record.rfind(')');
    // No bracket pair gives no tokens at all, whereas an empty pair "()" passes and gives one
    // empty token.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return out;
    const std::string_view body = record.substr(open + 1, close - open - 1);
    int depth = 0;
    bool in_string = false;
    std::size_t token_start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\'') {
                // A doubled quote stands for a quote inside the string. Skipping its second half
                // keeps the string open, so 'it''s, so' stays one token despite its comma.
                if (i + 1 < body.size() && body[i + 1] == '\'') ++i;  // escaped quote
                else in_string = false;
            }
            continue;
        }
        if (c == '\'') in_string = true;
        else if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (c == ',' && depth == 0) {
            // Only a comma at depth 0 ends a token: ('a,b',(#1,#2),$) gives 'a,b' then (#1,#2)
            // then $.
            out.push_back(trim(body.substr(token_start, i - token_start)));
            token_start = i + 1;
        }
    }
    // The last attribute has no comma after it, so it is added here.
    out.push_back(trim(body.substr(token_start)));
    return out;
}

std::optional<std::uint32_t> parse_ref_token(std::string_view token) {
    token = trim(token);
    if (token.size() < 2 || token[0] != '#') return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < token.size(); ++i) {
        const char c = token[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value can't wrap however long the token is;
        // #4294967295 is accepted and #4294967296 is not.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::vector<std::uint32_t> trim_parens(std::string_view token) {
    token = trim(token);
    if (token.size() >= 2 && token.front() == '(' && token.back() == ')') token = token.substr(1, token.size() - 2);
    std::vector<std::uint32_t> out;
    std::size_t start = 0;
    // With <= an empty token still gets one harmless pass. When no comma is left, start becomes
    // size + 1 and the loop ends.
    while (start <= token.size()) {
        std::size_t comma = token.find(',', start);
        if (comma == std::string_view::npos) comma = token.size();
        if (auto id = parse_ref_token(token.substr(start, comma - start))) out.push_back(*id);
        start = comma + 1;
    }
    return out;
}

}  // namespace brisel::processing
