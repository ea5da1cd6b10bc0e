#pragma once
// One decoded attribute of an entity record. A typed value such as IFCLENGTHMEASURE(2.5) has no
// kind of its own: it is a List whose first item is the type name as a String.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brisel::core {

struct Token;

class AttributeValue {
public:
    enum class Kind : std::uint8_t { EntityRef, String, Integer, Real, Enum, List, Null, Derived };
    using List = std::vector<AttributeValue>;

    AttributeValue() = default;  // Null

    static AttributeValue entity_ref(std::uint32_t id) { return AttributeValue(Ref{id}); }
    static AttributeValue string(std::string text) { return AttributeValue(Str{std::move(text)}); }
    static AttributeValue integer(std::int64_t v) { return AttributeValue(v); }
    static AttributeValue real(double v) { return AttributeValue(v); }
    static AttributeValue enumeration(std::string name) { return AttributeValue(EnumName{std::move(name)}); }
    static AttributeValue list(List items) { return AttributeValue(std::move(items)); }
    static AttributeValue null() { return AttributeValue(); }
    static AttributeValue derived() { return AttributeValue(DerivedMark{}); }

    // Converts a tokenizer token: strings get doubled apostrophes collapsed and STEP escapes
    // decoded; ill-formed UTF-8 becomes U+FFFD.
    static AttributeValue from_token(const Token& token);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_entity_ref() const { return kind() == Kind::EntityRef; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_integer() const { return kind() == Kind::Integer; }
    bool is_real() const { return kind() == Kind::Real; }
    bool is_enum() const { return kind() == Kind::Enum; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_derived() const { return kind() == Kind::Derived; }

    // Payload accessors: none (or null) when the value is of another kind.
    std::optional<std::uint32_t> as_entity_ref() const;
    std::optional<std::int64_t> as_integer() const;
    std::optional<double> as_real() const;
    const std::string* as_string() const;  // String text
    const std::string* as_enum() const;    // Enum name, without the dots
    const List* as_list() const;

    bool operator==(const AttributeValue& o) const = default;

private:
    struct Ref {
        std::uint32_t id;
        bool operator==(const Ref&) const = default;
    };
    struct Str {
        std::string text;
        bool operator==(const Str&) const = default;
    };
    struct EnumName {
        std::string name;
        bool operator==(const EnumName&) const = default;
    };
    struct NullMark {
        bool operator==(const NullMark&) const = default;
    };
    struct DerivedMark {
        bool operator==(const DerivedMark&) const = default;
    };
    // Alternative order follows Kind.
    using Storage = std::variant<Ref, Str, std::int64_t, double, EnumName, List, NullMark, DerivedMark>;

    template <class T>
    explicit AttributeValue(T&& v) : v_(std::forward<T>(v)) {}

    Storage v_{NullMark{}};
};

// Number of an attribute value: Real, Integer (nearest double), or a typed measure: a List of at
// least two items whose first is a String and whose second is an Integer or Real.
std::optional<double> attribute_as_f64(const AttributeValue& value);

// A copy of the text of a non-empty String; none otherwise.
std::optional<std::string> value_as_string(const AttributeValue* value);

// Text trimmed of Unicode white space; none when absent, empty, or exactly "$".
std::optional<std::string> raw_text_or_null(std::optional<std::string_view> text);

}  // namespace brisel::core
