#pragma once
// The telemetry transport that posts to the maker's service. Messages pass the consent gate on the
// caller's thread, then wait in a bounded queue for the one sender thread; a full queue drops the
// message, so a dead or slow service can neither pile up threads nor hold up the caller.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/base/http_client.h"
#include "shell/telemetry/telemetry.h"

namespace brisel::shell {

// Where telemetry goes. The API key is a secret of the deployment: it comes from the environment,
// is never built into the program and is never printed, logged or stored.
struct TelemetrySettings {
    std::string base_url;  // without a trailing slash; the path follows directly
    std::string api_key;   // sent as X-Api-Key
    // Telemetry is off unless both are present (and the key is plain alphanumeric text).
    bool enabled() const;
};

// BRISEL_TELEMETRY_URL (else the address configured at build time) and BRISEL_TELEMETRY_API_KEY.
TelemetrySettings telemetry_settings_from_env();

// One POST of a document; the outcome is ignored. A set `abandon` gives the request up early.
void post_telemetry(const TelemetrySettings& settings, const std::string& path, const std::string& body,
                    HttpTimeouts timeouts, const std::atomic<bool>* abandon = nullptr);

class HttpTelemetryTransport final : public TelemetryTransport {
public:
    static constexpr std::size_t kDefaultQueueCapacity = 64;

    explicit HttpTelemetryTransport(TelemetrySettings settings, std::size_t queue_capacity = kDefaultQueueCapacity,
                                    HttpTimeouts timeouts = {});
    // Drops what is queued and abandons a post in flight rather than waiting out its time-outs.
    ~HttpTelemetryTransport() override;
    HttpTelemetryTransport(const HttpTelemetryTransport&) = delete;
    HttpTelemetryTransport& operator=(const HttpTelemetryTransport&) = delete;

    // Builds the document on the calling thread (time, machine, version taken now), then
    // dispatch_telemetry.
    void dispatch(TelemetryMessage message) override;
    void flush(std::chrono::milliseconds timeout) override;

    // The consent gate, then the queue. Returns at once.
    void dispatch_telemetry(std::string path, nlohmann::json document);

    // Messages dropped because the queue was full.
    std::size_t dropped() const;

private:
    struct Pending {
        std::string path;
        std::string body;
    };
    void sender_loop();

    TelemetrySettings settings_;
    std::size_t capacity_;
    HttpTimeouts timeouts_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Pending> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::size_t dropped_ = 0;
    std::atomic<bool> abandon_{false};
    std::thread sender_;
};

// Installs the HTTP transport when telemetry is configured in the environment.
void install_default_telemetry();

}  // namespace brisel::shell
