/*
 * Builds telemetry messages and hands them to one process-wide transport, kept in a shared pointer
 * behind a mutex. The senders fill in the fields their kind uses and end in the local dispatch,
 * which copies the pointer under the lock and calls the transport after releasing it. The copy
 * keeps that transport alive while another thread replaces it.
 */
#include "shell/telemetry/telemetry.h"

#include <mutex>

namespace brisel::shell {

namespace {
std::mutex g_mutex;
std::shared_ptr<TelemetryTransport> g_transport;

void dispatch(TelemetryMessage m) {
    std::shared_ptr<TelemetryTransport> t;
    {
        std::lock_guard lock(g_mutex);
        t = g_transport;
    }
    if (t) t->dispatch(std::move(m));
}
}  // namespace

void set_telemetry_transport(std::shared_ptr<TelemetryTransport> transport) {
    {
        std::lock_guard lock(g_mutex);
        // Afterwards the parameter holds the old transport. A sender that copied the pointer
        // earlier may still own it and then destroys it on its own thread.
        g_transport.swap(transport);
    }
    // The old transport may wait for its sender thread: not while senders on other threads are
    // held up by the lock.
    transport.reset();
}

void flush_telemetry(std::chrono::milliseconds timeout) {
    std::shared_ptr<TelemetryTransport> t;
    {
        std::lock_guard lock(g_mutex);
        t = g_transport;
    }
    if (t) t->flush(timeout);
}

void send_telemetry_event(std::string name, nlohmann::json properties) {
    TelemetryMessage m;
    m.kind = TelemetryMessage::Kind::Event;
    m.name = std::move(name);
    m.properties = std::move(properties);
    dispatch(std::move(m));
}

void send_telemetry_log(std::uint8_t severity, std::string message, nlohmann::json properties) {
    TelemetryMessage m;
    m.kind = TelemetryMessage::Kind::Log;
    m.severity = severity;
    m.message = std::move(message);
    m.properties = std::move(properties);
    dispatch(std::move(m));
}

void send_plugin_downloaded() {
    TelemetryMessage m;
    m.kind = TelemetryMessage::Kind::PluginDownloaded;
    dispatch(std::move(m));
}

}  // namespace brisel::shell
