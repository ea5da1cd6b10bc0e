#pragma once
// Immutable text shared by reference count. A name from the file (a style, a layer, an element's
// name) reaches many output records; each carries a share of one text instead of a copy, so a
// huge name costs its size once and not once per use. Reads like std::optional<std::string>.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace brisel::core {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::nullopt_t) {}
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(std::optional<std::string> text) {
        if (text) text_ = std::make_shared<const std::string>(std::move(*text));
    }

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Only on a text that is present.
    const std::string& operator*() const { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    const std::string& value() const { return *text_; }
    std::string value_or(std::string fallback) const { return text_ ? *text_ : std::move(fallback); }
    void reset() { text_.reset(); }
    SharedText& operator=(std::nullopt_t) {
        text_.reset();
        return *this;
    }

    // A copy, for interfaces that own their text.
    std::optional<std::string> to_optional() const {
        if (!text_) return std::nullopt;
        return *text_;
    }
    operator std::optional<std::string>() const { return to_optional(); }

    // Whether two values share one text (not merely equal texts).
    bool shares_with(const SharedText& other) const { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        if (!a.text_ || !b.text_) return !a.text_ && !b.text_;
        return a.text_ == b.text_ || *a.text_ == *b.text_;
    }
    friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.text_; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.text_ && *a.text_ == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.text_ && *a.text_ == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.text_ && *a.text_ == b; }
    friend bool operator==(const SharedText& a, const std::optional<std::string>& b) { return b ? a == *b : !a.text_; }
    friend std::ostream& operator<<(std::ostream& os, const SharedText& t) {
        return t.text_ ? os << '"' << *t.text_ << '"' : os << "(none)";
    }

private:
    std::shared_ptr<const std::string> text_;
};

}  // namespace brisel::core
