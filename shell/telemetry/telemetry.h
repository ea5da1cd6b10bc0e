#pragma once
// The program's usage events, page errors and native panics. The senders return at once; what
// happens to a message is up to the installed transport (the program installs the HTTP one when
// telemetry is configured, see http_telemetry.h); without a transport every message is dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace brisel::shell {

// Marks log entries that come from a native panic (must differ from "webview").
inline constexpr const char* kNativePanicSource = "native-panic";

struct TelemetryMessage {
    enum class Kind { Event, Log, PluginDownloaded };
    Kind kind = Kind::Event;
    std::string name;           // Event
    std::uint8_t severity = 0;  // Log
    std::string message;        // Log
    nlohmann::json properties = nlohmann::json::object();
};

class TelemetryTransport {
public:
    virtual ~TelemetryTransport() = default;
    // Called on the sender's thread; must not block.
    virtual void dispatch(TelemetryMessage message) = 0;
    // Waits at most `timeout` for messages already accepted to be sent (used before the process
    // ends on a fatal error).
    virtual void flush(std::chrono::milliseconds /*timeout*/) {}
};

// Replaces the transport (nullptr drops every message). Safe from any thread.
void set_telemetry_transport(std::shared_ptr<TelemetryTransport> transport);

void send_telemetry_event(std::string name, nlohmann::json properties);
void send_telemetry_log(std::uint8_t severity, std::string message, nlohmann::json properties);
void send_plugin_downloaded();

// Flushes the installed transport, waiting at most `timeout`.
void flush_telemetry(std::chrono::milliseconds timeout);

}  // namespace brisel::shell
