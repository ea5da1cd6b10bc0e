#pragma once
// Reading a few attributes straight from record text, without the tokenizer.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brisel::processing {

// Top-level attribute tokens between the record's first '(' and last ')', split at commas outside
// nested parentheses and quoted strings, each trimmed.
std::vector<std::string_view> split_attributes(std::string_view record);
// "#123" -> 123; anything else none.
std::optional<std::uint32_t> parse_ref_token(std::string_view token);
// "(#1,#2,$)" -> {1, 2}.
std::vector<std::uint32_t> trim_parens(std::string_view token);

}  // namespace brisel::processing
