#pragma once
// Decoding of STEP string values: the backslash directives \S\, \P?\, \X\hh, \X2\...\X0\,
// \X4\...\X0\ and the doubled backslash, to plain UTF-8. Malformed directives are copied through
// as written; the operation never fails.

#include <optional>
#include <string>
#include <string_view>

namespace brisel::core {

// Either the input itself (it held no backslash: nothing copied) or a newly built text.
class StepText {
public:
    explicit StepText(std::string_view borrowed) : borrowed_(borrowed) {}
    explicit StepText(std::string owned) : owned_(std::move(owned)) {}

    bool is_borrowed() const { return !owned_.has_value(); }
    std::string_view view() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
    std::string to_string() && { return owned_ ? std::move(*owned_) : std::string(borrowed_); }

private:
    std::string_view borrowed_;
    std::optional<std::string> owned_;
};

// The content of one string value (between the quotes, as the file has it; expected to be UTF-8).
StepText decode_step_string(std::string_view text);

}  // namespace brisel::core
