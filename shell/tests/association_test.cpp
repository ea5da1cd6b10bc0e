// The ".ifc" association in the registry and the desktop, and the hand-off of a later launch.

#include <gtest/gtest.h>

#include "shell/app/association.h"
#include "shell/platform/desktop_entry.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

using namespace testing_support;

// The program's path as repair writes it to the registry, with backslashes; the launch tests pass
// the same path with slashes.
constexpr const char* kExePathText = "\\opt\\brisel\\brisel";

class AssociationTest : public FreshUser {};

// Both the path and the "%1" must be in quotes in the open command, because the path holds a
// blank. The four values are followed by a single notification, not one for each.
TEST_F(AssociationTest, RegisterWritesTheFourEntries) {
    platform::HeadlessPlatform app(options());
    ASSERT_TRUE(register_ifc_association(app, "C:\\Program Files\\Brisel\\brisel.exe"));
    auto& reg = app.registry();
    EXPECT_EQ(reg.query_string("SOFTWARE\\Classes\\Brisel.ifc", "").value_or(""), "IFC Model");
    EXPECT_EQ(reg.query_string("SOFTWARE\\Classes\\Brisel.ifc\\DefaultIcon", "").value_or(""),
              "C:\\Program Files\\Brisel\\brisel.exe,0");
    EXPECT_EQ(reg.query_string("SOFTWARE\\Classes\\Brisel.ifc\\shell\\open\\command", "").value_or(""),
              "\"C:\\Program Files\\Brisel\\brisel.exe\" \"%1\"");
    EXPECT_EQ(reg.query_string("SOFTWARE\\Classes\\.ifc", "").value_or(""), "Brisel.ifc");
    EXPECT_EQ(app.association_notifications, 1);
}

// Repair acts when the extension's value is exactly "Brisel.ifc" and the open command is missing
// or differs from the current one. In the other cases it must leave the registry as it found it,
// even where the command is out of date, since the extension then belongs to someone else.
TEST_F(AssociationTest, RepairOnlyWhileTheExtensionNamesUs) {
    struct Case {
        const char* what;
        std::optional<std::string> extension;
        std::optional<std::string> command;
        bool rewritten;
    };
    const std::string current = open_command_value(kExePathText);
    const std::vector<Case> cases = {
        {"program moved", "Brisel.ifc", "\"\\old\\brisel\" \"%1\"", true},
        {"open command missing", "Brisel.ifc", std::nullopt, true},
        {"up to date", "Brisel.ifc", current, false},
        {"ProgID differs in case", "brisel.ifc", "\"\\old\\brisel\" \"%1\"", false},
        {"another handler", "Other.ifc", "\"\\old\\brisel\" \"%1\"", false},
        {"no association", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Clears what the case before left behind. The first two cases write an icon key, and "up
        // to date" then expects to find none.
        fs::remove_all(home);
        platform::HeadlessPlatform app(options());
        auto& reg = app.registry();
        // Without a value the key is not written at all, which is not the same as an empty value.
        if (c.extension) {
            ASSERT_TRUE(reg.set_default_value(kExtensionKey, *c.extension));
        }
        if (c.command) {
            ASSERT_TRUE(reg.set_default_value(kOpenCommandKey, *c.command));
        }
        repair_ifc_association(app);
        EXPECT_EQ(app.association_notifications, c.rewritten ? 1 : 0) << c.what;
        if (c.rewritten) {
            EXPECT_EQ(reg.query_string(kOpenCommandKey, "").value_or(""), current) << c.what;
            EXPECT_EQ(reg.query_string(kIconKey, "").value_or(""), std::string(kExePathText) + ",0") << c.what;
        } else {
            // The same marker on both sides makes a command that was missing, and still is,
            // compare equal.
            EXPECT_EQ(reg.query_string(kOpenCommandKey, "").value_or("<none>"), c.command.value_or("<none>")) << c.what;
            // The test never sets the icon itself, so a key found here could only come from a
            // rewrite.
            EXPECT_FALSE(reg.key_exists(kIconKey)) << c.what;
        }
    }
}

// No acceptance flag is written, so the notice is still open. The later launch's file is dropped,
// not kept: the main window gets no script now, nor after the acceptance further down.
TEST_F(AssociationTest, SecondLaunchBeforeAcceptanceOnlyFocusesTheNotice) {
    auto app = start();
    // Forgets what the start recorded, so the comparison below sees the second launch alone.
    app->operations.clear();
    app->second_instance({"/opt/brisel/brisel", "b.ifc"}, "/home/u");
    EXPECT_EQ(app->operations, std::vector<std::string>{"focus eula"});
    EXPECT_TRUE(app->window("main")->scripts.empty());
    // Accepting later does not open the dropped file.
    app->invoke(json_request("eula_accept", {{"associate", false}}));
    EXPECT_TRUE(app->window("main")->scripts.empty());
}

TEST_F(AssociationTest, SecondLaunchAfterAcceptanceRestoresAndOpens) {
    // Has to exist before start(), so that the program comes up with the notice already accepted.
    write_file(flag_dir() / "eula-accepted", "1");
    auto app = start();
    // Makes the first of the three expected operations necessary; the window is restored before it
    // is shown and focused.
    app->window("main")->minimized = true;
    app->operations.clear();
    // The option is passed over, the extension matches in capitals too, and an absolute path is
    // used as it is, without the folder "/home/u".
    app->second_instance({"/opt/brisel/brisel", "--flag", "/data/a.IFC"}, "/home/u");
    EXPECT_EQ(app->operations, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
    ASSERT_EQ(app->window("main")->scripts.size(), 1u);
    EXPECT_EQ(app->window("main")->scripts[0], pending_open_script("/data/a.IFC"));

    // A relative name is a file in the later launch's folder.
    app->second_instance({"/opt/brisel/brisel", "models/b.ifc"}, "/home/u/work");
    ASSERT_EQ(app->window("main")->scripts.size(), 2u);
    EXPECT_EQ(app->window("main")->scripts[1], pending_open_script("/home/u/work/models/b.ifc"));

    // No file in the arguments: the window still comes forward, nothing is opened.
    app->second_instance({"/opt/brisel/brisel"}, "/home/u");
    EXPECT_EQ(app->window("main")->scripts.size(), 2u);
}

TEST_F(AssociationTest, SecondLaunchInAutoOpenWithoutAcceptanceChangesNothing) {
    // Set before start() and kept to the end of the test, so the start and the second launch both
    // see it.
    EnvGuard env("IFC_AUTO_OPEN", "a.ifc");
    auto app = start();
    // The start may already have run scripts in the window, so the test compares with their number
    // and not with zero.
    const auto scripts = app->window("main")->scripts.size();
    app->operations.clear();
    app->second_instance({"/opt/brisel/brisel", "b.ifc"}, "/");
    EXPECT_TRUE(app->operations.empty());
    EXPECT_EQ(app->window("main")->scripts.size(), scripts);
}

// The path is escaped twice, once for the quotes and once for the file's string syntax. A quote
// becomes a backslash and a quote, then two backslashes and a quote; a single backslash becomes
// two, then four. A percent sign is doubled because it would otherwise begin a field code such as
// the %f at the end.
TEST(DesktopEntry, ExecValueQuotesAndEscapes) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const std::vector<Case> cases = {
        {"/opt/brisel/brisel", "\"/opt/brisel/brisel\" %f"},
        {"/home/a b/brisel", "\"/home/a b/brisel\" %f"},
        // `"`, `$`, and a backslash take a backslash inside the quotes; every backslash is then doubled.
        {"/x/\"q\"$HOME\\b", "\"/x/\\\\\"q\\\\\"\\\\$HOME\\\\\\\\b\" %f"},
        {"/x/100%/b", "\"/x/100%%/b\" %f"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_value(c.path).value_or("<error>"), c.exec) << c.path;
    // An entry's value ends with its line, so a path with a line break gives no value.
    EXPECT_FALSE(platform::desktop_exec_value("/x/a\nb").has_value());
}

// An empty text gets the group header and the line. In a text that has both, the line is replaced
// in its place, and only inside [Default Applications]: the same key under [Added Associations]
// keeps its old value.
TEST(DesktopEntry, DefaultApplicationIsSetKeepingOtherLines) {
    using platform::set_default_application;
    EXPECT_EQ(set_default_application("", "application/x-ifc", "b.desktop"),
              "[Default Applications]\napplication/x-ifc=b.desktop\n");
    const std::string before =
        "[Added Associations]\napplication/x-ifc=old.desktop;\n\n[Default Applications]\ntext/plain=ed.desktop\n"
        "application/x-ifc=old.desktop\n";
    EXPECT_EQ(set_default_application(before, "application/x-ifc", "b.desktop"),
              "[Added Associations]\napplication/x-ifc=old.desktop;\n\n[Default Applications]\ntext/plain=ed.desktop\n"
              "application/x-ifc=b.desktop\n");
}

TEST_F(AssociationTest, DesktopFilesAreWritten) {
    // Resolved from the test's own environment, so the files land below the test's home folder.
    auto dirs = platform::XdgDirs::resolve(options().env);
    ASSERT_TRUE(platform::write_desktop_association(dirs, "/opt/brisel/brisel"));
    const std::string entry = read_file(home / ".local/share/applications/com.tarnok.brisel.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/brisel/brisel\" %f\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=application/x-ifc;\n"), std::string::npos);
    EXPECT_NE(read_file(home / ".local/share/mime/packages/com.tarnok.brisel.xml").find("pattern=\"*.ifc\""),
              std::string::npos);
    // The whole file is compared, as the new home had no list before. The name on the right must
    // be that of the entry file read above, or the desktop could not find the program.
    EXPECT_EQ(read_file(home / ".config/mimeapps.list"),
              "[Default Applications]\napplication/x-ifc=com.tarnok.brisel.desktop\n");
}

}  // namespace
}  // namespace brisel::shell
