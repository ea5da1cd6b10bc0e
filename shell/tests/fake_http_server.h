#pragma once
// A loopback HTTP server for tests: cpp-httplib on 127.0.0.1, an ephemeral port, its own thread,
// and a record of every request it received.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
        if (port_ < 0) {
            ADD_FAILURE() << "the fake HTTP server could not bind a loopback port";
            return;
        }
        // The socket listens once bound; requests wait until the loop accepts them.
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            loop_ended_ = true;
        });
    }

    // httplib's stop() does nothing until the accept loop has started, and a stop lost that way
    // leaves the join below waiting for ever: wait for the loop first. Every wait is bounded.
    void stop() {
        if (!thread_.joinable()) return;
        if (!wait_until([this] { return server_.is_running() || loop_ended_.load(); }))
            give_up("did not start its accept loop");
        server_.stop();
        // Handlers still running finish first (a Latch gives up after 10 s, keep-alive after 5 s).
        if (!wait_until([this] { return loop_ended_.load(); })) give_up("did not stop");
        thread_.join();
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
    template <class Pred>
    static bool wait_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // A server thread that cannot be joined cannot be left behind either: end the test program
    // with a clear message instead of hanging.
    [[noreturn]] static void give_up(const char* what) {
        std::fprintf(stderr, "fake HTTP server %s within 30 s\n", what);
        std::fflush(stderr);
        std::abort();
    }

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
    std::atomic<bool> loop_ended_{false};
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

// A loopback TCP socket for services that cannot be reached. The socket stays bound for the life of
// the object, so no other program can take the port meanwhile. Closed: bound, not listening, so
// every connection is refused at once. Silent: listening but never accepting, so a connection is
// made and the request is sent, but no answer ever comes.
class UnreachableService {
public:
    enum class Kind { Closed, Silent };
    explicit UnreachableService(Kind kind) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (kind == Kind::Silent && ::listen(fd_, 16) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "could not set up a loopback socket";
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~UnreachableService() {
        if (fd_ >= 0) ::close(fd_);
    }
    UnreachableService(const UnreachableService&) = delete;
    UnreachableService& operator=(const UnreachableService&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace brisel::shell::testing_support
