/*
 * Sends telemetry documents as JSON from one background thread. dispatch builds the document,
 * dispatch_telemetry checks consent and queues its text, and sender_loop takes one entry at a time
 * and posts it with the mutex released. mutex_ guards the queue, busy_, stopping_ and dropped_,
 * while abandon_ is atomic because it is handed to a post that runs outside the lock. wake_
 * signals work or shutdown to the sender, and idle_ signals flush.
 */
#include "shell/telemetry/http_telemetry.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "shell/eula/flag_store.h"
#include "shell/base/env.h"
#include "shell/telemetry/telemetry_documents.h"

#ifndef BRISEL_TELEMETRY_BASE_URL
#define BRISEL_TELEMETRY_BASE_URL ""
#endif

namespace brisel::shell {

// The lambda takes unsigned char because std::isalnum is undefined for the negative values a plain
// char can hold.
bool TelemetrySettings::enabled() const {
    // The key goes into a request header: plain alphanumeric text only.
    const bool key_ok = !api_key.empty() && std::all_of(api_key.begin(), api_key.end(),
                                                        [](unsigned char c) { return std::isalnum(c) != 0; });
    return key_ok && !base_url.empty();
}

TelemetrySettings telemetry_settings_from_env() {
    TelemetrySettings s;
    s.base_url = env_text("BRISEL_TELEMETRY_URL").value_or(BRISEL_TELEMETRY_BASE_URL);
    while (!s.base_url.empty() && s.base_url.back() == '/') s.base_url.pop_back();
    s.api_key = env_text("BRISEL_TELEMETRY_API_KEY").value_or("");
    return s;
}

void post_telemetry(const TelemetrySettings& settings, const std::string& path, const std::string& body,
                    HttpTimeouts timeouts, const std::atomic<bool>* abandon) {
    const HttpHeaders headers = {{"X-Api-Key", settings.api_key}, {"Content-Type", "application/json"}};
    (void)http_post(settings.base_url + path, headers, body, timeouts, abandon);
}

HttpTelemetryTransport::HttpTelemetryTransport(TelemetrySettings settings, std::size_t queue_capacity,
                                               HttpTimeouts timeouts)
    : settings_(std::move(settings)), capacity_(queue_capacity), timeouts_(timeouts) {
    // Without a thread sender_ stays unjoinable, which dispatch_telemetry takes as the sign to
    // drop messages.
    if (!settings_.enabled()) return;
    try {
        sender_ = std::thread([this] { sender_loop(); });
    } catch (const std::system_error&) {
        // No sender thread: messages are dropped, the program carries on.
    }
}

HttpTelemetryTransport::~HttpTelemetryTransport() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the lock so the sender cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
        queue_.clear();
    }
    // Must come before the join, which would otherwise wait for a running post to finish by
    // itself.
    abandon_ = true;
    wake_.notify_all();
    if (sender_.joinable()) sender_.join();
}

void HttpTelemetryTransport::dispatch(TelemetryMessage m) {
    switch (m.kind) {
        case TelemetryMessage::Kind::Event:
            dispatch_telemetry(kEventsPath,
                               event_document(current_entry_context(), std::move(m.name), std::move(m.properties)));
            break;
        case TelemetryMessage::Kind::Log:
            dispatch_telemetry(kLogsPath,
                               log_document(current_entry_context(), m.severity, m.message, std::move(m.properties)));
            break;
        case TelemetryMessage::Kind::PluginDownloaded:
            dispatch_telemetry(kPluginDownloadedPath, download_document());
            break;
    }
}

void HttpTelemetryTransport::dispatch_telemetry(std::string path, nlohmann::json document) {
    // Nothing leaves the machine before the notice was accepted; tested at every message.
    if (!is_eula_accepted()) return;
    if (!sender_.joinable()) return;
    // Serialised before the lock is taken, so a large document does not hold up the sender or
    // other callers.
    std::string body = document_text(document);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The entry being posted has already left the queue. With a capacity of 64, one message
        // can be in flight and 64 waiting before the next is dropped.
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        queue_.push_back(Pending{std::move(path), std::move(body)});
    }
    wake_.notify_one();
}

void HttpTelemetryTransport::sender_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Tested before the queue is touched, so shutdown does not send what is left.
        if (stopping_) break;
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop; otherwise flush could see an empty queue and return
        // while this entry is still unsent.
        busy_ = true;
        lock.unlock();
        // Runs unlocked so callers can keep queueing during a slow post. settings_ and timeouts_
        // do not change after construction, so reading them here needs no lock.
        post_telemetry(settings_, p.path, p.body, timeouts_, &abandon_);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

// Returns nothing to tell a time-out from an emptied queue. With no sender thread nothing is ever
// queued, so it returns at once.
void HttpTelemetryTransport::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, timeout, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

std::size_t HttpTelemetryTransport::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void install_default_telemetry() {
    TelemetrySettings s = telemetry_settings_from_env();
    // When telemetry is not configured, whatever transport is in place stays as it is.
    if (!s.enabled()) return;
    set_telemetry_transport(std::make_shared<HttpTelemetryTransport>(std::move(s)));
}

}  // namespace brisel::shell
