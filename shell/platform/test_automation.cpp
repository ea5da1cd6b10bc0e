#include "shell/platform/test_automation.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brisel::shell::platform {

std::optional<std::string> load_test_script(const EnvLookup& env) {
    auto path = env("BRISEL_TEST_SCRIPT");
    if (!path || path->empty()) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "[native] test script not readable: %s\n", path->c_str());
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TestMessage parse_test_message(std::string_view message) {
    if (message == "snapshot") return {TestMessage::Kind::snapshot, 0};
    if (message.substr(0, 5) == "quit:") return {TestMessage::Kind::quit, std::atoi(std::string(message.substr(5)).c_str())};
    return {};
}

std::string snapshot_done_script(bool saved) {
    return std::string("window.__briselTestSnapshot&&window.__briselTestSnapshot(") + (saved ? "true" : "false") +
           ");";
}

}  // namespace brisel::shell::platform
