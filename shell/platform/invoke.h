#pragma once
// One request of the page's invoke bridge and its answer, as the platform hands them to the
// command table and sends them back.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisel::shell::platform {

using Bytes = std::vector<std::uint8_t>;

struct InvokeRequest {
    std::string command;
    // JSON arguments, or a raw byte body.
    std::variant<nlohmann::json, Bytes> payload = nlohmann::json::object();
    std::vector<std::pair<std::string, std::string>> headers;
    // The window whose page sent the request.
    std::optional<std::string> window;

    bool has_raw_body() const { return std::holds_alternative<Bytes>(payload); }
    // Header look-up ignoring ASCII case, as HTTP header names are.
    std::optional<std::string> header(std::string_view name) const;
};

class CommandReply {
public:
    enum class Kind { Json, Bytes, Error };

    // `json_text` is already serialised (records keep their field order).
    static CommandReply json_text(std::string json_text) { return CommandReply(Kind::Json, std::move(json_text), {}); }
    static CommandReply json(const nlohmann::json& value) { return json_text(value.dump()); }
    static CommandReply json(const nlohmann::ordered_json& value) { return json_text(value.dump()); }
    static CommandReply null() { return json_text("null"); }
    static CommandReply bytes(Bytes data) { return CommandReply(Kind::Bytes, {}, std::move(data)); }
    static CommandReply error(std::string text) { return CommandReply(Kind::Error, std::move(text), {}); }

    Kind kind() const { return kind_; }
    bool is_error() const { return kind_ == Kind::Error; }
    // JSON text for Json replies, the error text for Error replies.
    const std::string& text() const { return text_; }
    const Bytes& data() const { return data_; }

private:
    CommandReply(Kind k, std::string t, Bytes d) : kind_(k), text_(std::move(t)), data_(std::move(d)) {}
    Kind kind_;
    std::string text_;
    Bytes data_;
};

}  // namespace brisel::shell::platform
