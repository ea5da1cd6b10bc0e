/*
 * Turns an event, a log entry or a download notice into the JSON that is sent, and the JSON into
 * text. Events and logs share common_entry, which takes its machine, version and time from an
 * EntryContext, and are wrapped as a one-element "entries" list. The context is passed in, so the
 * same input gives the same document.
 */
#include "shell/telemetry/telemetry_documents.h"

#include <cstdio>
#include <ctime>

#include "shell/base/app_version.h"
#include "shell/base/env.h"
#include "shell/base/text.h"

namespace brisel::shell {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounds down, also before 1970, so the remainder is never negative: -0.25 s becomes second -1
    // plus 750000000 ns.
    const auto secs = floor<seconds>(t);
    const auto nanos = duration_cast<nanoseconds>(t - secs).count();
    const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    if (nanos != 0) {
        // Takes the shortest width that loses nothing: 120000000 ns gives ".120", 120500000 gives
        // ".120500" and 1 gives ".000000001".
        if (nanos % 1000000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
        } else if (nanos % 1000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
        } else {
            n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out + "+00:00";
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::string valid = lossy_utf8(text);
    std::size_t count = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Every byte that is not a continuation byte starts a scalar value.
        if ((static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80) {
            if (count == max_chars) {
                valid.resize(i);
                break;
            }
            ++count;
        }
    }
    return valid;
}

EntryContext current_entry_context() {
    return EntryContext{env_text("COMPUTERNAME").value_or(""), app_version(),
                        rfc3339_utc(std::chrono::system_clock::now())};
}

namespace {
nlohmann::json common_entry(const EntryContext& ctx, nlohmann::json properties) {
    nlohmann::json e = nlohmann::json::object();
    e["machineName"] = ctx.machine_name;
    e["pluginName"] = kPluginName;
    e["pluginVersion"] = ctx.plugin_version;
    e["properties"] = std::move(properties);
    e["timestamp"] = ctx.timestamp;
    return e;
}
}  // namespace

nlohmann::json event_document(const EntryContext& ctx, std::string name, nlohmann::json properties) {
    nlohmann::json e = common_entry(ctx, std::move(properties));
    e["measurements"] = nlohmann::json::object();
    e["name"] = std::move(name);
    return nlohmann::json{{"entries", nlohmann::json::array({std::move(e)})}};
}

nlohmann::json log_document(const EntryContext& ctx, std::uint8_t severity, std::string_view message,
                            nlohmann::json properties) {
    nlohmann::json e = common_entry(ctx, std::move(properties));
    e["message"] = first_chars(message, kMaxLogMessageChars);
    e["severity"] = severity;
    return nlohmann::json{{"entries", nlohmann::json::array({std::move(e)})}};
}

nlohmann::json download_document() { return nlohmann::json{{"pluginName", kPluginName}}; }

std::string document_text(const nlohmann::json& doc) {
    // The library's default handler throws on invalid UTF-8. Names and properties come here as the
    // caller gave them; only the log message was cleaned before, by first_chars.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brisel::shell
