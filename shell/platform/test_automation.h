#pragma once
// Test automation of the real window, kept apart from the GTK backend as the headless backend is:
// BRISEL_TEST_SCRIPT names a script that drives the main page once it has loaded. Only then can
// the page ask, through the "briselTest" message handler, for a snapshot ("snapshot"), a further
// named one ("snapshot:NAME") or for the program to end ("quit:<code>").

#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/xdg_dirs.h"

namespace brisel::shell::platform {

// The script's text; none when the variable is unset or empty, or (with a line on stderr) when
// the file cannot be read.
std::optional<std::string> load_test_script(const EnvLookup& env);

struct TestMessage {
    enum class Kind { ignored, snapshot, named_snapshot, quit };
    Kind kind = Kind::ignored;
    int exit_code = 0;  // for quit: the number after "quit:" (0 when there is none)
    std::string name;   // for named_snapshot: the text after "snapshot:"
};
TestMessage parse_test_message(std::string_view message);

// "shot.png" with the name "cut" -> "shot-cut.png". Names are short [a-z0-9-] words, so a page
// cannot steer the file anywhere else; any other name gives none.
std::optional<std::string> named_snapshot_path(const std::string& base, const std::string& name);

// Tells the page's test script whether the snapshot it asked for was saved.
std::string snapshot_done_script(bool saved);

}  // namespace brisel::shell::platform
