// Start-up decisions over a fresh user: which window appears, what the page is handed, and the
// notice acceptance.

#include <gtest/gtest.h>

#include "shell/base/app_version.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

using namespace testing_support;
using platform::CommandReply;

using StartupTest = FreshUser;

// Both windows exist from the start, with main hidden behind the notice. Accepting writes the flag
// file, shows and focuses main and closes the notice. The second start then finds the flag and
// creates no notice window.
TEST_F(StartupTest, FirstStartShowsOnlyTheNoticeThenAcceptShowsMainAndIsRemembered) {
    auto app = start();
    ASSERT_NE(app->window("eula"), nullptr);
    EXPECT_TRUE(app->window("eula")->visible);
    EXPECT_EQ(app->window("eula")->spec.url, "eula://localhost/");
    EXPECT_EQ(app->window("eula")->spec.title, "Brisel Desktop — Licence");
    ASSERT_NE(app->window("main"), nullptr);
    EXPECT_FALSE(app->window("main")->visible);
    EXPECT_EQ(app->window("main")->spec.width, 1400);
    EXPECT_EQ(app->window("main")->spec.height, 900);
    EXPECT_EQ(app->window("main")->spec.title, "Brisel Desktop");
    // No acceptance is recorded until the user answers the notice.
    EXPECT_FALSE(is_eula_accepted());
    EXPECT_FALSE(fs::exists(flag_dir() / "eula-accepted"));

    auto reply = app->invoke(json_request("eula_accept", {{"associate", false}}));
    // A command with nothing to return still answers JSON, the literal null, and not an empty
    // body.
    ASSERT_EQ(reply.kind(), CommandReply::Kind::Json);
    EXPECT_EQ(reply.text(), "null");
    EXPECT_EQ(read_file(flag_dir() / "eula-accepted"), "1");
    EXPECT_TRUE(app->window("main")->visible);
    EXPECT_TRUE(app->window("main")->focused);
    EXPECT_TRUE(app->window("eula")->closed);
    // Unticked checkbox: no association.
    EXPECT_FALSE(app->registry().key_exists("SOFTWARE\\Classes\\.ifc"));
    EXPECT_EQ(app->association_notifications, 0);

    // start() resets the flag store first, so this result comes from the file and not from memory.
    auto again = start();
    EXPECT_EQ(again->window("eula"), nullptr);
    EXPECT_TRUE(again->window("main")->visible);
}

TEST_F(StartupTest, AcceptReportsTheFirstAcceptanceInOrder) {
    auto app = start();
    // Drops whatever start-up itself reported, so the indexes below count from the acceptance.
    telemetry->messages.clear();
    app->invoke(json_request("eula_accept", {{"associate", true}}));
    ASSERT_EQ(telemetry->messages.size(), 2u);
    EXPECT_EQ(telemetry->messages[0].kind, TelemetryMessage::Kind::PluginDownloaded);
    EXPECT_EQ(telemetry->messages[1].kind, TelemetryMessage::Kind::Event);
    EXPECT_EQ(telemetry->messages[1].name, "app_started");
    // The value is the string "true", not a JSON boolean; the comparison tells them apart.
    EXPECT_EQ(telemetry->messages[1].properties, nlohmann::json({{"first_run", "true"}}));
    // The ticked checkbox writes the association for the running executable.
    EXPECT_EQ(app->registry().query_string("SOFTWARE\\Classes\\.ifc", "").value_or(""), "Brisel.ifc");
    EXPECT_EQ(app->association_notifications, 1);
}

// Declining sets the exit code for the loop and records nothing, so the acceptance is still open
// afterwards.
TEST_F(StartupTest, DeclineAsksTheLoopToEndWithZero) {
    auto app = start();
    auto reply = app->invoke(json_request("eula_decline"));
    EXPECT_EQ(reply.text(), "null");
    EXPECT_EQ(app->exit_code, 0);
    EXPECT_FALSE(is_eula_accepted());
}

// A flag in the older config folder counts as acceptance, so no notice appears. It is copied to
// the new folder and the original stays, which is why both files must exist.
TEST_F(StartupTest, OlderAcceptanceIsCopiedAndKept) {
    write_file(old_config_dir() / "eula-accepted", "1");
    auto app = start();
    EXPECT_EQ(app->window("eula"), nullptr);
    EXPECT_TRUE(app->window("main")->visible);
    EXPECT_TRUE(fs::exists(flag_dir() / "eula-accepted"));
    EXPECT_TRUE(fs::exists(old_config_dir() / "eula-accepted"));
}

TEST_F(StartupTest, AutoOpenShowsMainAtOnceWithBridgeAndPath) {
    // Declared after the fixture's own guard and destroyed before it, so the variable goes back to
    // unset first and then to its real value.
    EnvGuard auto_open("IFC_AUTO_OPEN", "");
    auto app = start({"/opt/brisel/brisel", "x.ifc"});
    // Automatic opening skips the notice although this user has accepted nothing.
    EXPECT_EQ(app->window("eula"), nullptr);
    EXPECT_TRUE(app->window("main")->visible);
    const auto& scripts = app->window("main")->scripts;
    // The order counts: the console bridge comes before the script that opens the file.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], std::string(console_bridge_script));
    // The variable wins over the command line, even when empty.
    EXPECT_EQ(scripts[1], pending_open_script(""));
}

// The bytes FF FE are not valid UTF-8, so the variable is treated as missing. The notice appears,
// the console bridge is left out, and the path comes from the command line: "a.txt" does not
// match, and "B.IFC" is the first that does.
TEST_F(StartupTest, InvalidUtf8AutoOpenCountsAsUnset) {
    EnvGuard auto_open("IFC_AUTO_OPEN", "\xff\xfe.ifc");
    auto app = start({"/opt/brisel/brisel", "a.txt", "B.IFC", "c.ifc"});
    ASSERT_NE(app->window("eula"), nullptr);
    ASSERT_EQ(app->window("main")->scripts.size(), 1u);
    EXPECT_EQ(app->window("main")->scripts[0], pending_open_script("B.IFC"));
}

TEST_F(StartupTest, NoFlagStoreMeansNoticeEveryTimeAndNothingRecorded) {
    // Built by hand because options() always supplies HOME. Without HOME no data folder can be
    // resolved, so the flag has nowhere to go.
    platform::HeadlessOptions o;
    o.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    testing::reset_flag_store();
    platform::HeadlessPlatform app(o);
    run(app);
    EXPECT_FALSE(flag_store_dir().has_value());
    ASSERT_NE(app.window("eula"), nullptr);
    app.invoke(json_request("eula_accept", {{"associate", false}}));
    // The user can still work after accepting; only the record is lost, and the next start would
    // ask again.
    EXPECT_TRUE(app.window("main")->visible);
    EXPECT_FALSE(is_eula_accepted());
    // The write reports the unresolved folder as an error value instead of throwing.
    auto err = write_eula_flag();
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().text, "config dir not resolved — init_flag_store was never called");
}

// The text must end in ".ifc" with the dot: "ifc", ".ifcx" and "a.ifc.bak" all fail. Lower-casing
// serves the comparison only, so "B.IFC" is returned as typed.
TEST(FindIfcArg, FirstMatchCaseInsensitiveReturnedUnchanged) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"a.txt", "B.IFC", "c.ifc"}, "B.IFC"},
        {{"model.Ifc"}, "model.Ifc"},
        {{"ifc", ".ifcx", "a.ifc.bak"}, std::nullopt},
        {{}, std::nullopt},
        // Lower-casing İ gives "i" plus a combining dot, so this does not end in ".ifc".
        {{"x.\xC4\xB0"
          "FC"},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_ifc_arg(c.args), c.expected) << ::testing::PrintToString(c.args);
}

// The page may run this script before it has defined __devOpen, so the script tries again every 50
// ms until the function exists. The flag in front is set at once and tells the page that a file is
// on its way.
TEST(PendingOpenScript, PathIsAJsonLiteralWithForwardSlashes) {
    EXPECT_EQ(pending_open_script("C:\\models\\a.ifc"),
              "window.__briselPendingOpen=true;(function r(){ if(window.__devOpen){ "
              "window.__devOpen(\"C:/models/a.ifc\"); } else { setTimeout(r, 50); } })();");
    // Quotes keep their backslash; a line break cannot end the literal.
    const std::string s = pending_open_script("a\"b\nc.ifc");
    // Backslashes in the path have to become slashes before the JSON escaping. In the other order
    // the escape in front of the quote would turn into a slash, and the quote would end the
    // literal early.
    EXPECT_NE(s.find("window.__devOpen(\"a\\\"b\\nc.ifc\")"), std::string::npos) << s;
}

}  // namespace
}  // namespace brisel::shell

namespace brisel::shell {
namespace {

// Uses no fixture, so it installs and removes the recorder itself.
TEST(PanicHook, PostsASeverityFourEntryMarkedNative) {
    auto rec = std::make_shared<testing_support::RecordingTelemetry>();
    set_telemetry_transport(rec);
    ::testing::internal::CaptureStderr();
    // The location is taken at this call, which is why the message is expected to name this very
    // file.
    panic_hook(PanicInfo{"index out of range", SourceLocation::current()});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Removed before the first ASSERT, since a failed one returns at once and would leave the
    // recorder installed for later tests.
    set_telemetry_transport(nullptr);
    ASSERT_EQ(rec->messages.size(), 1u);
    EXPECT_EQ(rec->messages[0].kind, TelemetryMessage::Kind::Log);
    EXPECT_EQ(rec->messages[0].severity, 4);
    EXPECT_EQ(rec->messages[0].properties, nlohmann::json({{"source", kNativePanicSource}}));
    // Native entries need a source of their own, or they could not be told from those of the page.
    EXPECT_NE(std::string(kNativePanicSource), "webview");
    EXPECT_NE(rec->messages[0].message.find("startup_test.cpp"), std::string::npos);
    EXPECT_NE(rec->messages[0].message.find("index out of range"), std::string::npos);
    // The standard report still reaches standard error.
    EXPECT_NE(err.find("index out of range"), std::string::npos);
}

TEST(AppVersion, SetOnceAndZeroUntilThen) {
    // Start-up tests in this process may already have set it; then it must hold the package version.
    const std::string before = app_version();
    EXPECT_TRUE(before == "0.0.0" || before == kPackageVersion);
    set_app_version(kPackageVersion);
    // The first value stays; this later call must have no effect.
    set_app_version("9.9.9");
    EXPECT_EQ(app_version(), kPackageVersion);
}

}  // namespace
}  // namespace brisel::shell
