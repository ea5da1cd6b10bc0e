#pragma once
// Plain HTTP(S) requests over libcurl for telemetry posts and the update feed. Every request has a
// connect and a total time-out, so a dead or slow peer cannot hold a thread for long.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace brisel::shell {

struct HttpTimeouts {
    long connect_ms = 5000;
    long total_ms = 10000;
};

struct HttpError {
    std::string text;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// POSTs `body`; answers the status code. The response body is read and dropped. When `cancel` is
// given and becomes true, the request is abandoned within about a second (an error).
tl::expected<long, HttpError> http_post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                                        HttpTimeouts timeouts, const std::atomic<bool>* cancel = nullptr);

// Receives a chunk of the response body; false stops the transfer.
using HttpSink = std::function<bool(const char* data, std::size_t size)>;
// Bytes received so far and the announced total (0 when unknown).
using HttpProgress = std::function<void(std::uint64_t now, std::uint64_t total)>;

// GETs `url`, streaming the body into `sink`; answers the status code. A stopped transfer is an
// error.
tl::expected<long, HttpError> http_get(const std::string& url, const HttpSink& sink, const HttpProgress& progress,
                                       HttpTimeouts timeouts);

// GETs a small document whole; more than `max_bytes` is an error.
tl::expected<std::pair<long, std::string>, HttpError> http_get_text(const std::string& url, std::size_t max_bytes,
                                                                    HttpTimeouts timeouts);

}  // namespace brisel::shell
