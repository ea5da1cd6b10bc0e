/*
 * Turns parser tokens into a tree of AttributeValue and reads plain values back out of it.
 * from_token recurses through nested lists, so a value is nested as deeply as its token; the
 * accessors ask the variant for one alternative and answer with none or null on a mismatch.
 * attribute_as_f64 is built on those accessors and relies on the list shape that from_token gives
 * a typed value. The two text helpers at the end treat empty text as absent.
 */
#include "core/decoder/attribute_value.h"

#include "core/parser/tokenizer.h"
#include "core/step_encoding.h"
#include "core/util/unicode_space.h"
#include "core/util/utf8_lossy.h"

namespace brisel::core {
namespace {

// Collapses each pair of adjacent apostrophes into one, scanning from the left.
std::string collapse_apostrophes(std::string text) {
    if (text.find("''") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skipping the partner keeps it from starting a pair of its own: three apostrophes in a
        // row give two, and four also give two.
        if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
    }
    return out;
}

}  // namespace

AttributeValue AttributeValue::from_token(const Token& t) {
    switch (t.kind) {
        case TokenKind::EntityRef: return entity_ref(t.ref);
        case TokenKind::String: {
            std::string text = collapse_apostrophes(utf8_lossy(t.text));
            StepText decoded = decode_step_string(text);
            // When the result merely borrows, text itself is the answer and is moved out; decoded
            // is not read after that, as its view may no longer hold.
            if (decoded.is_borrowed()) return string(std::move(text));
            return string(std::move(decoded).to_string());
        }
        case TokenKind::Integer: return integer(t.integer);
        case TokenKind::Real: return real(t.real);
        case TokenKind::Enum: return enumeration(utf8_lossy(t.text));
        case TokenKind::List: {
            List items;
            items.reserve(t.items.size());
            for (const Token& item : t.items) items.push_back(from_token(item));
            return list(std::move(items));
        }
        case TokenKind::TypedValue: {
            List items;
            items.reserve(1 + t.items.size());
            // The type name goes in front without the apostrophe and escape steps of the String
            // case, and the arguments follow from index 1.
            items.push_back(string(utf8_lossy(t.text)));
            for (const Token& item : t.items) items.push_back(from_token(item));
            return list(std::move(items));
        }
        case TokenKind::Null: return null();
        case TokenKind::Derived: return derived();
    }
    // Reached only by a kind value that no case names.
    return null();
}

std::optional<std::uint32_t> AttributeValue::as_entity_ref() const {
    if (const Ref* r = std::get_if<Ref>(&v_)) return r->id;
    return std::nullopt;
}
std::optional<std::int64_t> AttributeValue::as_integer() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
}
std::optional<double> AttributeValue::as_real() const {
    if (const auto* d = std::get_if<double>(&v_)) return *d;
    return std::nullopt;
}
// The pointer aims into this value and lasts only until the value is changed or destroyed.
const std::string* AttributeValue::as_string() const {
    const Str* s = std::get_if<Str>(&v_);
    return s ? &s->text : nullptr;
}
const std::string* AttributeValue::as_enum() const {
    const EnumName* e = std::get_if<EnumName>(&v_);
    return e ? &e->name : nullptr;
}
const AttributeValue::List* AttributeValue::as_list() const { return std::get_if<List>(&v_); }

std::optional<double> attribute_as_f64(const AttributeValue& v) {
    if (auto r = v.as_real()) return *r;
    if (auto i = v.as_integer()) return static_cast<double>(*i);
    if (const auto* items = v.as_list()) {
        // The String test tells a measure from a plain list of numbers: ("IFCLENGTHMEASURE", 2.5)
        // gives 2.5, while (1., 2.) gives none. Only one level is opened, so a measure inside a
        // measure gives none.
        if (items->size() >= 2 && (*items)[0].is_string()) {
            const AttributeValue& second = (*items)[1];
            if (auto r = second.as_real()) return *r;
            if (auto i = second.as_integer()) return static_cast<double>(*i);
        }
    }
    return std::nullopt;
}

std::optional<std::string> value_as_string(const AttributeValue* v) {
    if (!v) return std::nullopt;
    const std::string* s = v->as_string();
    if (!s || s->empty()) return std::nullopt;
    return *s;
}

std::optional<std::string> raw_text_or_null(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // Trimming comes before the test, so " $ " counts as absent while "$5" is kept. The view
    // points into the caller's text until the return copies it.
    const std::string_view trimmed = trim_unicode_white_space(*text);
    if (trimmed.empty() || trimmed == "$") return std::nullopt;
    return std::string(trimmed);
}

}  // namespace brisel::core
