// STAND-IN until the parsing core's decoder lands (see attribute_value.h). A small recursive
// reader of STEP records, enough for hand-written fixtures and well-formed sample files.
#include "core/decoder/entity_decoder.h"

#include <cctype>
#include <charconv>
#include <string>

namespace brisel::core {

std::optional<double> attribute_as_f64(const AttributeValue& v) {
    switch (v.kind()) {
        case AttributeValue::Kind::Real: return v.real_value();
        case AttributeValue::Kind::Integer: return static_cast<double>(v.int_value());
        case AttributeValue::Kind::List: {
            const auto& it = v.items();
            if (it.size() >= 2 && it[0].kind() == AttributeValue::Kind::String &&
                (it[1].kind() == AttributeValue::Kind::Real || it[1].kind() == AttributeValue::Kind::Integer))
                return attribute_as_f64(it[1]);
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

std::optional<double> as_float(const DecodedEntity& e, std::size_t i) {
    const AttributeValue* v = e.get(i);
    return v ? attribute_as_f64(*v) : std::nullopt;
}

namespace {

struct Reader {
    std::string_view s;
    std::size_t p = 0;
    bool ok = true;

    void ws() {
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
    }
    std::string ident() {
        std::size_t b = p;
        while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '_')) ++p;
        return std::string(s.substr(b, p - b));
    }
    std::vector<AttributeValue> args(int depth) {
        std::vector<AttributeValue> out;
        ws();
        if (p >= s.size() || s[p] != '(') { ok = false; return out; }
        ++p;
        ws();
        if (p < s.size() && s[p] == ')') { ++p; return out; }
        while (ok) {
            out.push_back(value(depth + 1));
            ws();
            if (p < s.size() && s[p] == ',') { ++p; continue; }
            if (p < s.size() && s[p] == ')') { ++p; break; }
            ok = false;
        }
        return out;
    }
    AttributeValue value(int depth) {
        ws();
        if (depth > 64 || p >= s.size()) { ok = false; return AttributeValue::null(); }
        const char c = s[p];
        if (c == '$') { ++p; return AttributeValue::null(); }
        if (c == '*') { ++p; return AttributeValue::derived(); }
        if (c == '#') {
            ++p;
            std::uint32_t id = 0;
            auto r = std::from_chars(s.data() + p, s.data() + s.size(), id);
            p = static_cast<std::size_t>(r.ptr - s.data());
            return AttributeValue::entity_ref(id);
        }
        if (c == '\'') {
            std::string t;
            ++p;
            while (p < s.size()) {
                if (s[p] == '\'') {
                    if (p + 1 < s.size() && s[p + 1] == '\'') { t += '\''; p += 2; continue; }
                    ++p;
                    break;
                }
                t += s[p++];
            }
            return AttributeValue::string(std::move(t));
        }
        if (c == '.') {
            ++p;
            std::size_t b = p;
            while (p < s.size() && s[p] != '.') ++p;
            std::string t(s.substr(b, p - b));
            ++p;
            return AttributeValue::enumeration(std::move(t));
        }
        if (c == '(') return AttributeValue::list(args(depth));
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::string name = ident();
            std::vector<AttributeValue> items{AttributeValue::string(name)};
            for (auto& v : args(depth)) items.push_back(std::move(v));
            return AttributeValue::list(std::move(items));
        }
        std::size_t b = p;
        if (s[p] == '+' || s[p] == '-') ++p;
        bool real = false;
        while (p < s.size() && (std::isdigit(static_cast<unsigned char>(s[p])) || s[p] == '.' || s[p] == 'E' ||
                                s[p] == 'e' || ((s[p] == '-' || s[p] == '+') && (s[p - 1] == 'E' || s[p - 1] == 'e')))) {
            if (!std::isdigit(static_cast<unsigned char>(s[p]))) real = true;
            ++p;
        }
        std::string num(s.substr(b, p - b));
        if (num.empty()) { ok = false; return AttributeValue::null(); }
        if (real) return AttributeValue::real(std::stod(num));
        return AttributeValue::integer(std::stoll(num));
    }
};

}  // namespace

EntityDecoder::EntityDecoder(std::string_view content) : content_(content) {
    std::size_t p = 0;
    while ((p = content_.find('#', p)) != std::string_view::npos) {
        if (p > 0 && content_[p - 1] != '\n' && content_[p - 1] != '\r' && content_[p - 1] != ';' &&
            content_[p - 1] != ' ') { ++p; continue; }
        std::uint32_t id = 0;
        auto r = std::from_chars(content_.data() + p + 1, content_.data() + content_.size(), id);
        std::size_t q = static_cast<std::size_t>(r.ptr - content_.data());
        while (q < content_.size() && content_[q] == ' ') ++q;
        if (r.ec != std::errc() || q >= content_.size() || content_[q] != '=') { ++p; continue; }
        // A record ends at its first ';' outside a string.
        std::size_t e = q;
        bool in_str = false;
        while (e < content_.size() && (in_str || content_[e] != ';')) {
            if (content_[e] == '\'') in_str = !in_str;
            ++e;
        }
        index_.emplace(id, std::make_pair(p, std::min(e + 1, content_.size())));
        p = e;
    }
}

CoreResult<DecodedEntity> EntityDecoder::decode_by_id(std::uint32_t id) {
    if (auto it = cache_.find(id); it != cache_.end()) return it->second;
    auto it = index_.find(id);
    if (it == index_.end()) return core_fail("Entity #" + std::to_string(id) + " not found");
    std::string_view rec = content_.substr(it->second.first, it->second.second - it->second.first);
    Reader r{rec};
    r.p = rec.find('=') + 1;
    r.ws();
    std::string type = r.ident();
    auto attrs = r.args(0);
    if (!r.ok) return core_fail("Failed to parse entity: stand-in reader, input: " + std::string(rec.substr(0, 100)));
    DecodedEntity e{id, IfcType::from_name(type),
                    std::make_shared<const std::vector<AttributeValue>>(std::move(attrs))};
    cache_.emplace(id, e);
    return e;
}

CoreResult<std::optional<DecodedEntity>> EntityDecoder::decode_optional_by_id(const AttributeValue& v) {
    if (v.kind() != AttributeValue::Kind::EntityRef) return std::optional<DecodedEntity>{};
    auto e = decode_by_id(v.ref());
    if (!e) return tl::unexpected(e.error());
    return std::optional<DecodedEntity>(std::move(*e));
}

CoreResult<std::vector<DecodedEntity>> EntityDecoder::decode_ref_list(const AttributeValue& v) {
    if (v.kind() != AttributeValue::Kind::List) return core_fail("Expected list");
    std::vector<DecodedEntity> out;
    for (const auto& item : v.items()) {
        if (item.kind() != AttributeValue::Kind::EntityRef) continue;
        auto e = decode_by_id(item.ref());
        if (!e) return tl::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

}  // namespace brisel::core
