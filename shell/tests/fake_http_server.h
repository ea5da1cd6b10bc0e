#pragma once
// A loopback HTTP server for tests: cpp-httplib on 127.0.0.1, an ephemeral port, its own thread,
// and a record of every request it received.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisel::shell::testing_support {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string api_key;       // X-Api-Key, "" when absent
    std::string content_type;  // Content-Type
    std::string body;
};

class FakeHttpServer {
public:
    FakeHttpServer() = default;
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;
    ~FakeHttpServer() { stop(); }

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Handlers that record their request (with its body) before they answer.
    void get(const std::string& pattern, Handler h) { server_.Get(pattern, recording(std::move(h))); }
    void post(const std::string& pattern, Handler h) { server_.Post(pattern, recording(std::move(h))); }

    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens once bound; requests wait until the loop accepts them.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }

    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<ReceivedRequest> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Waits until at least `n` requests arrived; false after the time-out.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
    }

private:
    Handler recording(Handler h) {
        return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                received_.push_back(ReceivedRequest{req.method, req.path, req.get_header_value("X-Api-Key"),
                                                    req.get_header_value("Content-Type"), req.body});
            }
            changed_.notify_all();
            h(req, res);
        };
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedRequest> received_;
};

// A gate a handler can wait at until the test opens it.
class Latch {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace brisel::shell::testing_support
