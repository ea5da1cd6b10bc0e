/*
 * Holds the parts of test automation that need no window: reading the script, turning the page's
 * messages into TestMessage values, naming snapshot files and building the script that reports
 * back. The functions share no state.
 */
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
    if (message == "snapshot") return {TestMessage::Kind::snapshot, 0, {}};
    if (message.substr(0, 9) == "snapshot:")
        return {TestMessage::Kind::named_snapshot, 0, std::string(message.substr(9))};
    // The copy gives atoi the terminating NUL a string_view may lack. "quit:3" yields 3; "quit:"
    // and "quit:abc" yield 0.
    if (message.substr(0, 5) == "quit:")
        return {TestMessage::Kind::quit, std::atoi(std::string(message.substr(5)).c_str()), {}};
    return {};
}

std::optional<std::string> named_snapshot_path(const std::string& base, const std::string& name) {
    if (name.empty() || name.size() > 32) return std::nullopt;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    const std::size_t slash = base.find_last_of('/');
    const std::size_t dot = base.find_last_of('.');
    // A dot before the last slash belongs to a folder, not an extension: "/a.b/shot" with "cut"
    // becomes "/a.b/shot-cut".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return base + "-" + name;
    return base.substr(0, dot) + "-" + name + base.substr(dot);
}

// The && guard makes the script do nothing on a page that has not defined the function.
std::string snapshot_done_script(bool saved) {
    return std::string("window.__briselTestSnapshot&&window.__briselTestSnapshot(") + (saved ? "true" : "false") + ");";
}

}  // namespace brisel::shell::platform
