/*
 * Lets one process listen on a Unix socket and later ones pass it their arguments and working
 * directory. acquire first tries to connect: if someone answers it sends its message, and if
 * nobody listens it binds the path and listens itself. On the wire a message is a four-byte
 * little-endian length followed by that much JSON. accept_one, on the listening side, replies with
 * one byte of value 1 once the message has decoded, and acquire counts the hand-off as done only
 * after reading that byte.
 */
#include "shell/platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "shell/base/text.h"
#include "shell/base/os_error.h"

namespace brisel::shell::platform {

namespace fs = std::filesystem;

namespace {

// Limits one wait for readiness. It starts anew before each send or recv, so a message moved in
// several pieces can take longer in total.
constexpr int kIoTimeoutMs = 2000;

// The path must fit with its terminating NUL, so a length equal to the array size is refused: with
// Linux's 108-byte sun_path, 107 bytes is the longest path.
bool make_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// False covers both a time-out and a poll error. A hang-up also counts as ready; the send or recv
// that follows then reports it.
bool wait_fd(int fd, short events) {
    pollfd p{fd, events, 0};
    int r;
    do r = ::poll(&p, 1, kIoTimeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

// send may take only part of the data, so pointer and count advance by what was taken.
// MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        if (!wait_fd(fd, POLLOUT)) return false;
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t n) {
    while (n > 0) {
        if (!wait_fd(fd, POLLIN)) return false;
        ssize_t r = ::recv(fd, data, n, 0);
        // Zero means the peer closed before all n bytes came; a partial message counts as a
        // failure.
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// 0 = the socket exists and someone answered; ECONNREFUSED/ENOENT = nobody listens.
int connect_to(const fs::path& path, int& fd_out) {
    sockaddr_un addr;
    if (!make_address(path, addr)) return ENAMETOOLONG;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved before close, which may overwrite errno; acquire chooses its next step by this
        // value.
        int e = errno;
        ::close(fd);
        return e;
    }
    fd_out = fd;
    return 0;
}

}  // namespace

tl::expected<fs::path, std::string> instance_socket_path(const std::optional<fs::path>& runtime_dir,
                                                         const std::string& identifier) {
    if (runtime_dir) return *runtime_dir / (identifier + ".sock");
    const fs::path dir = fs::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
    // A folder left by an earlier start is fine here, because the checks below decide whether it
    // is used. They need lstat, since stat would follow a link and report its target. The mode
    // test refuses any group or other permission: 0700 passes, 0750 does not.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected("cannot create " + dir.string());
    struct stat st {};
    // Someone else's folder (or a link planted in its place) must not receive our hand-off.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        return tl::unexpected("unsafe instance folder " + dir.string());
    }
    return dir / "instance.sock";
}

// The strings go through lossy_utf8 because dump() throws on invalid UTF-8, and arguments and
// folder names on Linux can hold arbitrary bytes.
std::string encode_hand_off(const HandOffMessage& m) {
    nlohmann::json args = nlohmann::json::array();
    for (const auto& a : m.args) args.push_back(brisel::shell::lossy_utf8(a));
    nlohmann::json j{{"args", args}, {"cwd", brisel::shell::lossy_utf8(m.cwd)}};
    return j.dump();
}

// Parsing with exceptions off yields a discarded value on bad input, which fails the object test.
// One argument that is not a string rejects the whole message.
std::optional<HandOffMessage> decode_hand_off(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto a = j.find("args");
    auto c = j.find("cwd");
    if (a == j.end() || !a->is_array() || c == j.end() || !c->is_string()) return std::nullopt;
    HandOffMessage m;
    for (const auto& e : *a) {
        if (!e.is_string()) return std::nullopt;
        m.args.push_back(e.get<std::string>());
    }
    m.cwd = c->get<std::string>();
    return m;
}

SingleInstance::~SingleInstance() {
    // Only the process that became Primary has a descriptor here. One that handed off must leave
    // the file alone, as it belongs to the running instance.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

tl::expected<SingleInstance::Outcome, std::string> SingleInstance::acquire(const fs::path& socket,
                                                                           const HandOffMessage& message) {
    const std::string body = encode_hand_off(message);
    // Losing the bind to another process leads back to connect_to, which should then find that
    // process listening.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = -1;
        int err = connect_to(socket, fd);
        if (err == 0) {
            const std::uint32_t n = static_cast<std::uint32_t>(body.size());
            // Lowest byte first, whatever the machine's byte order: a 300-byte body (0x12C) is
            // announced as 2C 01 00 00.
            const char len[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char((n >> 24) & 0xFF)};
            char ack = 0;
            bool ok = write_all(fd, len, 4) && write_all(fd, body.data(), body.size()) && read_all(fd, &ack, 1);
            ::close(fd);
            if (ok && ack == 1) return Outcome::HandedOff;
            return tl::unexpected(std::string("the running instance did not take the hand-off"));
        }
        if (err != ECONNREFUSED && err != ENOENT)
            return tl::unexpected("cannot reach " + socket.string() + ": " + os_error_text(err));

        // Nobody listens: a stale socket file is removed and we become the instance.
        if (err == ECONNREFUSED) ::unlink(socket.c_str());
        std::error_code ec;
        fs::create_directories(socket.parent_path(), ec);
        sockaddr_un addr;
        if (!make_address(socket, addr)) return tl::unexpected("socket path too long: " + socket.string());
        // Non-blocking, so that accept_one returns at once when no connection is pending.
        int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (lfd < 0) return tl::unexpected("socket: " + os_error_text(errno));
        // The socket file gets its permissions at bind, so the mask is narrowed just for that
        // call. The mask belongs to the whole process and is put back before the result is
        // examined.
        const mode_t old_mask = ::umask(077);
        int b = ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::umask(old_mask);
        if (b != 0) {
            int e = errno;
            ::close(lfd);
            if (e == EADDRINUSE) continue;  // another start won the race: hand off to it
            return tl::unexpected("cannot bind " + socket.string() + ": " + os_error_text(e));
        }
        if (::listen(lfd, 8) != 0) {
            ::close(lfd);
            return tl::unexpected("listen: " + os_error_text(errno));
        }
        // Set only once listen has succeeded, so after a failed acquire the destructor has no file
        // to remove.
        listen_fd_ = lfd;
        path_ = socket;
        return Outcome::Primary;
    }
    return tl::unexpected("cannot take the instance socket " + socket.string());
}

std::optional<HandOffMessage> SingleInstance::accept_one() const {
    if (listen_fd_ < 0) return std::nullopt;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<HandOffMessage> result;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only processes of this user may hand files to us.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid()) {
        unsigned char hdr[4];
        if (read_all(fd, reinterpret_cast<char*>(hdr), 4)) {
            // The top byte is widened to unsigned first, because shifting an int by 24 could reach
            // its sign bit.
            const std::uint32_t n = hdr[0] | (hdr[1] << 8) | (hdr[2] << 16) | (std::uint32_t(hdr[3]) << 24);
            // Checked before the buffer is allocated, so an announced length cannot demand more
            // than 1 MiB (1048576 bytes, itself still accepted).
            if (n <= kMaxHandOffBytes) {
                std::string body(n, '\0');
                if (read_all(fd, body.data(), n)) result = decode_hand_off(body);
            }
        }
        // A refused or malformed message gets no byte, only the close, which acquire on the other
        // side reports as an error.
        if (result) {
            const char ack = 1;
            (void)write_all(fd, &ack, 1);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace brisel::shell::platform
