/*
 * Turns the JSON arguments of a command into C++ values, or into the error text the page gets.
 * Each public reader calls lookup to find the key, tests the JSON type without converting between
 * types, and wraps a mismatch through fail; integers also pass through to_unsigned, which checks
 * the range. The reader keeps only a view of the command name and a reference to the request, so
 * both must outlive it.
 */
#include "shell/app/command_args.h"

#include <charconv>
#include <limits>

namespace brisel::shell {

using nlohmann::json;

namespace {

// to_chars gives the shortest text that reads back as the same double, so 3.0 comes out as "3" and
// becomes "3.0", while 1e+30 already has an "e" and stays. The "n" in the search keeps "inf" and
// "nan" unchanged.
std::string format_double(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    // Written as a floating-point number even when it has no fraction.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// How the JSON reader names a value it did not expect.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + format_double(v.get<double>()) + "`";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// For a value of the wrong JSON type; invalid_value is for an integer that is out of range.
std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const json& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// An unsigned integer of at most `max`; the reason on failure.
tl::expected<std::uint64_t, std::string> to_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
    // Tested first because is_number_integer is also true for unsigned numbers, and a value above
    // the signed maximum would turn negative in the second branch. With a max of 255, the integer
    // 256 is refused as an invalid value, while 3.0 matches neither branch and is refused as an
    // invalid type.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > max) return tl::unexpected(invalid_value(v, expected));
        return u;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // The sign is tested before the cast: -1 would become the largest 64-bit number and pass
        // when max is that large.
        if (i < 0 || static_cast<std::uint64_t>(i) > max) return tl::unexpected(invalid_value(v, expected));
        return static_cast<std::uint64_t>(i);
    }
    return tl::unexpected(invalid_type(v, expected));
}

}  // namespace

std::string ArgReader::fail(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

ArgResult<const json*> ArgReader::lookup(std::string_view key, bool required) const {
    // Must come before std::get, which throws when the payload holds bytes instead of JSON.
    if (request_.has_raw_body()) {
        return tl::unexpected(fail(key, "command " + std::string(command_) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
    }
    const json& payload = std::get<json>(request_.payload);
    // A payload that is not an object, such as an array, counts as having no keys.
    if (payload.is_object()) {
        auto it = payload.find(key);
        // Points into the request's own JSON, so nothing is copied until a reader takes the value.
        // A key holding null is found, and a required reader then refuses it by type.
        if (it != payload.end()) return &*it;
    }
    if (required) {
        return tl::unexpected(
            fail(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    }
    return nullptr;
}

ArgResult<std::string> ArgReader::text(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return tl::unexpected(v.error());
    if (!(*v)->is_string()) return tl::unexpected(fail(key, invalid_type(**v, "a string")));
    return (*v)->get<std::string>();
}

ArgResult<bool> ArgReader::boolean(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return tl::unexpected(v.error());
    if (!(*v)->is_boolean()) return tl::unexpected(fail(key, invalid_type(**v, "a boolean")));
    return (*v)->get<bool>();
}

ArgResult<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return tl::unexpected(v.error());
    // The null pointer means the key is missing and must be tested before it is dereferenced; an
    // explicit null gives the same empty result.
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
    if (!(*v)->is_string()) return tl::unexpected(fail(key, invalid_type(**v, "a string")));
    return std::optional<std::string>((*v)->get<std::string>());
}

ArgResult<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return tl::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<bool>();
    if (!(*v)->is_boolean()) return tl::unexpected(fail(key, invalid_type(**v, "a boolean")));
    return std::optional<bool>((*v)->get<bool>());
}

ArgResult<std::uint32_t> ArgReader::id(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return tl::unexpected(v.error());
    auto u = to_unsigned(**v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!u) return tl::unexpected(fail(key, u.error()));
    return static_cast<std::uint32_t>(*u);
}

ArgResult<std::uint64_t> ArgReader::u64(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return tl::unexpected(v.error());
    auto u = to_unsigned(**v, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!u) return tl::unexpected(fail(key, u.error()));
    return *u;
}

ArgResult<std::vector<std::uint32_t>> ArgReader::id_list(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return tl::unexpected(v.error());
    if (!(*v)->is_array()) return tl::unexpected(fail(key, invalid_type(**v, "a sequence")));
    std::vector<std::uint32_t> out;
    out.reserve((*v)->size());
    for (const auto& e : **v) {
        auto u = to_unsigned(e, std::numeric_limits<std::uint32_t>::max(), "u32");
        // One bad element fails the whole list, and the text names the key but not the position.
        if (!u) return tl::unexpected(fail(key, u.error()));
        out.push_back(static_cast<std::uint32_t>(*u));
    }
    return out;
}

ArgResult<std::vector<std::uint8_t>> ArgReader::byte_array(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return tl::unexpected(v.error());
    if (!(*v)->is_array()) return tl::unexpected(fail(key, invalid_type(**v, "a sequence")));
    std::vector<std::uint8_t> out;
    out.reserve((*v)->size());
    for (const auto& e : **v) {
        auto u = to_unsigned(e, 255, "u8");
        if (!u) return tl::unexpected(fail(key, u.error()));
        out.push_back(static_cast<std::uint8_t>(*u));
    }
    return out;
}

}  // namespace brisel::shell
