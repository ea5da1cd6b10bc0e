#pragma once
// Test automation of the real window, kept apart from the GTK backend as the headless backend is:
// BRISEL_TEST_SCRIPT names a script that drives the main page once it has loaded. Only then can
// the page ask, through the "briselTest" message handler, for a snapshot ("snapshot") or for the
// program to end ("quit:<code>").

#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/xdg_dirs.h"

namespace brisel::shell::platform {

// The script's text; none when the variable is unset or empty, or (with a line on stderr) when
// the file cannot be read.
std::optional<std::string> load_test_script(const EnvLookup& env);

struct TestMessage {
    enum class Kind { ignored, snapshot, quit };
    Kind kind = Kind::ignored;
    int exit_code = 0;  // for quit: the number after "quit:" (0 when there is none)
};
TestMessage parse_test_message(std::string_view message);

// Tells the page's test script whether the snapshot it asked for was saved.
std::string snapshot_done_script(bool saved);

}  // namespace brisel::shell::platform
