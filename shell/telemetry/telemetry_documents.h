#pragma once
// The JSON documents the telemetry service accepts. Objects are sorted maps, so every object is
// written with its keys in ascending byte order.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisel::shell {

inline constexpr const char* kEventsPath = "/api/Events";
inline constexpr const char* kLogsPath = "/api/Logs";
inline constexpr const char* kPluginDownloadedPath = "/api/Products/plugin-downloaded";
inline constexpr const char* kPluginName = "Brisel";
// Longest log message, in Unicode scalar values.
inline constexpr std::size_t kMaxLogMessageChars = 2000;

// UTC in RFC 3339 form with offset "+00:00"; a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// The first `max_chars` Unicode scalar values of the text (invalid sequences replaced first).
std::string first_chars(std::string_view text, std::size_t max_chars);

// Fields every entry carries, taken when the message is sent.
struct EntryContext {
    std::string machine_name;
    std::string plugin_version;
    std::string timestamp;
};
// COMPUTERNAME (or ""), the program's version and the current time.
EntryContext current_entry_context();

nlohmann::json event_document(const EntryContext& ctx, std::string name, nlohmann::json properties);
nlohmann::json log_document(const EntryContext& ctx, std::uint8_t severity, std::string_view message,
                            nlohmann::json properties);
nlohmann::json download_document();

// Compact text; invalid UTF-8 inside caller texts is replaced rather than failing.
std::string document_text(const nlohmann::json& doc);

}  // namespace brisel::shell
