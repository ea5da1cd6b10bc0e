#pragma once
// One running instance per user: the first process listens on a Unix socket under
// $XDG_RUNTIME_DIR; a later process sends its arguments and working directory there and ends.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace brisel::shell::platform {

struct HandOffMessage {
    std::vector<std::string> args;
    std::string cwd;
};

// Messages larger than this are refused.
inline constexpr std::size_t kMaxHandOffBytes = 1u << 20;

// "<runtime>/<identifier>.sock"; without a runtime folder a private folder under the temporary
// folder is used ("/tmp/<identifier>-<uid>", created 0700 and checked to be ours).
tl::expected<std::filesystem::path, std::string> instance_socket_path(
    const std::optional<std::filesystem::path>& runtime_dir, const std::string& identifier);

std::string encode_hand_off(const HandOffMessage& m);
// Nothing when the text is not a hand-off message.
std::optional<HandOffMessage> decode_hand_off(std::string_view text);

class SingleInstance {
public:
    ~SingleInstance();

    enum class Outcome { Primary, HandedOff };
    // Hands the message to a running instance, or becomes the instance that listens.
    tl::expected<Outcome, std::string> acquire(const std::filesystem::path& socket, const HandOffMessage& message);

    // The listening socket (primary only), for the event loop to watch.
    int listen_fd() const { return listen_fd_; }
    // Takes one pending connection and reads its message; refuses peers of another user.
    std::optional<HandOffMessage> accept_one() const;

private:
    int listen_fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace brisel::shell::platform
