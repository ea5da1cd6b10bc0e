/*
 * Appends compact JSON to a single string, with no whitespace and no stack of open scopes. One
 * flag links the calls: it says whether the next item needs a comma in front, so openers and keys
 * clear it while values and closers set it. Nothing checks the structure, so callers must balance
 * begin and end calls and follow a key with exactly one value.
 */
#include "export/gltf/json_text.h"

#include <charconv>
#include <cmath>

namespace brisel::exporter {

void JsonText::separator() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
}

JsonText& JsonText::begin_object() {
    separator();
    out_.push_back('{');
    need_comma_ = false;
    return *this;
}
JsonText& JsonText::end_object() {
    out_.push_back('}');
    need_comma_ = true;
    return *this;
}
JsonText& JsonText::begin_array() {
    separator();
    out_.push_back('[');
    need_comma_ = false;
    return *this;
}
JsonText& JsonText::end_array() {
    out_.push_back(']');
    need_comma_ = true;
    return *this;
}

JsonText& JsonText::key(std::string_view k) {
    // Going through value() gives the key its comma and escaping. The flag is then cleared, or
    // {"a":1} would come out as {"a":,1}.
    value(k);
    out_.push_back(':');
    need_comma_ = false;
    return *this;
}

JsonText& JsonText::value(std::string_view s) {
    separator();
    out_.push_back('"');
    static constexpr char kHex[] = "0123456789abcdef";
    // The unsigned type keeps UTF-8 bytes from 0x80 up out of the control-character branch, so
    // they are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            default:
                if (c < 0x20) {
                    out_ += "\\u00";
                    out_.push_back(kHex[c >> 4]);
                    out_.push_back(kHex[c & 15]);
                } else {
                    out_.push_back(static_cast<char>(c));
                }
        }
    }
    out_.push_back('"');
    return *this;
}

JsonText& JsonText::value(std::uint64_t v) {
    separator();
    out_ += std::to_string(v);
    return *this;
}

JsonText& JsonText::value(bool b) {
    separator();
    out_ += b ? "true" : "false";
    return *this;
}

namespace {

// Shortest text that reads back to the same value in its own precision; JSON has no NaN or inf.
template <class T>
void append_number(std::string& out, T v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

JsonText& JsonText::value_f32(float v) {
    separator();
    // Passing the float unwidened writes 0.1f as 0.1; as a double it would be 0.10000000149011612.
    append_number(out_, v);
    return *this;
}

JsonText& JsonText::value_f64(double v) {
    separator();
    append_number(out_, v);
    return *this;
}

}  // namespace brisel::exporter
