/*
 * Runs blocking libcurl transfers on the calling thread, with a fresh handle for each request.
 * Both verbs take a handle from new_handle, which sets the shared limits, add their own callbacks
 * and end in perform, which splits transport failures from HTTP statuses. The callbacks steer a
 * transfer through their return values: a short byte count or a nonzero progress result ends it.
 * http_get_text is http_get with a sink that collects the body up to a limit.
 */
#include "shell/base/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace brisel::shell {

namespace {

void global_init() {
    // Worker threads may make their first requests at the same moment; call_once gives libcurl a
    // single initialisation that is finished before any handle is created.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

Easy new_handle(const std::string& url, HttpTimeouts t) {
    global_init();
    Easy h(curl_easy_init());
    if (!h) return h;
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Worker threads: no signals for DNS time-outs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, t.connect_ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, t.total_ms);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 302 comes back to the caller as the status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    return h;
}

// Claims every byte as consumed, as a smaller count would fail the transfer. Without a write
// function libcurl would print the body to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// libcurl calls this about once a second even while a peer is silent, so a cancelled request
// never waits out its time-outs.
int on_post_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;
}

// Borrows the caller's sink and progress objects; this holds because perform returns only when the
// transfer is over.
struct GetState {
    const HttpSink* sink;
    const HttpProgress* progress;
};

size_t to_sink(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<GetState*>(user);
    const size_t bytes = size * n;
    // Returning 0 for a chunk that has bytes makes libcurl stop with a write error, which perform
    // turns into an HttpError.
    return (*s->sink)(data, bytes) ? bytes : 0;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* s = static_cast<GetState*>(user);
    // An empty std::function would throw when called, and http_get_text passes one.
    if (*s->progress)
        (*s->progress)(static_cast<std::uint64_t>(dlnow < 0 ? 0 : dlnow),
                       static_cast<std::uint64_t>(dltotal < 0 ? 0 : dltotal));
    return 0;
}

tl::expected<long, HttpError> perform(CURL* c) {
    const CURLcode rc = curl_easy_perform(c);
    // Only a transfer that failed is an error here. A 404 or 500 is a completed exchange and is
    // returned as a status for the caller to judge.
    if (rc != CURLE_OK) return tl::unexpected(HttpError{curl_easy_strerror(rc)});
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

tl::expected<long, HttpError> http_post(const std::string& url, const HttpHeaders& headers, std::string_view body,
                                        HttpTimeouts timeouts, const std::atomic<bool>* cancel) {
    Easy h = new_handle(url, timeouts);
    if (!h) return tl::unexpected(HttpError{"HTTP client could not be created"});
    List list;
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return tl::unexpected(HttpError{"out of memory"});
        // Appending to a non-empty list returns the same head, so reset alone would free the list
        // it is about to hold; release gives up the old pointer first. If the append fails, list
        // still owns the earlier nodes and frees them.
        list.release();
        list.reset(next);
    }
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must live until perform returns. The
    // explicit size is needed because a string_view has no closing NUL.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    if (cancel) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_post_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
        // Progress callbacks are off by default; without this line the cancel flag would not be
        // looked at.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    return perform(c);
}

tl::expected<long, HttpError> http_get(const std::string& url, const HttpSink& sink, const HttpProgress& progress,
                                       HttpTimeouts timeouts) {
    Easy h = new_handle(url, timeouts);
    if (!h) return tl::unexpected(HttpError{"HTTP client could not be created"});
    GetState state{&sink, &progress};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, to_sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    return perform(c);
}

tl::expected<std::pair<long, std::string>, HttpError> http_get_text(const std::string& url, std::size_t max_bytes,
                                                                    HttpTimeouts timeouts) {
    std::string body;
    bool too_big = false;
    auto status = http_get(
        url,
        [&](const char* d, std::size_t n) {
            // Tested before appending, so body never grows past the limit: with max_bytes 10 and 8
            // bytes held, a chunk of 3 makes 11 and stops the transfer, while a chunk of 2 fits.
            if (body.size() + n > max_bytes) {
                too_big = true;
                return false;
            }
            body.append(d, n);
            return true;
        },
        {}, timeouts);
    // Checked before status, because stopping the sink also makes status an error, one with only
    // libcurl's general write-failure text.
    if (too_big) return tl::unexpected(HttpError{"response larger than " + std::to_string(max_bytes) + " bytes"});
    if (!status) return tl::unexpected(status.error());
    return std::pair<long, std::string>(*status, std::move(body));
}

}  // namespace brisel::shell
