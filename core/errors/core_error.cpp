/*
 * Turns a CoreError into text by visiting its variant, once in a display form and once in a
 * structural form that quotes and escapes its texts. Both visitors have one overload per
 * alternative and no catch-all, so an alternative added to the variant does not compile until both
 * handle it. Equality is built on the display text, so a change of wording there can change which
 * errors compare equal.
 */
#include "core/errors/core_error.h"

#include <string>

namespace brisel::core {
namespace {

// Quoted, escaped text as the debug form shows it.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // With a signed char, bytes from 0x80 up would be negative and pass the c < 0x20 test; taken
    // as unsigned, they are copied unchanged and multi-byte UTF-8 text stays whole.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 16) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string utf8_description(const Utf8Error& e) {
    if (e.error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(e.valid_up_to);
    return "invalid utf-8 sequence of " + std::to_string(e.error_len) + " bytes from index " +
           std::to_string(e.valid_up_to);
}

}  // namespace

std::string CoreError::to_string() const {
    struct V {
        std::string operator()(const ParseError& e) const {
            return "Parse error at position " + std::to_string(e.position) + ": " + e.message;
        }
        std::string operator()(const InvalidEntityRef& e) const {
            return "Invalid entity reference: #" + std::to_string(e.id);
        }
        std::string operator()(const InvalidIfcType& e) const { return "Invalid IFC type: " + e.type_text; }
        std::string operator()(const UnexpectedToken& e) const {
            return "Unexpected token at position " + std::to_string(e.position) + ": expected " + e.expected +
                   ", got " + e.got;
        }
        std::string operator()(const IoError& e) const { return "IO error: " + e.code.message(); }
        std::string operator()(const Utf8Error& e) const { return "UTF-8 error: " + utf8_description(e); }
    };
    return std::visit(V{}, v_);
}

std::string CoreError::debug_string() const {
    struct V {
        std::string operator()(const ParseError& e) const {
            return "ParseError { position: " + std::to_string(e.position) + ", message: " + quoted(e.message) + " }";
        }
        std::string operator()(const InvalidEntityRef& e) const {
            return "InvalidEntityRef(" + std::to_string(e.id) + ")";
        }
        std::string operator()(const InvalidIfcType& e) const { return "InvalidIfcType(" + quoted(e.type_text) + ")"; }
        std::string operator()(const UnexpectedToken& e) const {
            return "UnexpectedToken { position: " + std::to_string(e.position) + ", expected: " + quoted(e.expected) +
                   ", got: " + quoted(e.got) + " }";
        }
        std::string operator()(const IoError& e) const { return "Io(" + quoted(e.code.message()) + ")"; }
        std::string operator()(const Utf8Error& e) const { return "Utf8(" + quoted(utf8_description(e)) + ")"; }
    };
    return std::visit(V{}, v_);
}

// The cause of a ParseError is not in the display text, so two that differ only in cause are
// equal. The index test comes first and spares building two strings for errors of different kinds.
bool CoreError::operator==(const CoreError& o) const {
    if (v_.index() != o.v_.index()) return false;
    return to_string() == o.to_string();
}

}  // namespace brisel::core
