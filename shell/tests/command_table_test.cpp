// The dispatcher: exact names, argument decoding in row order with the exact error texts, and
// the three small bodies.

#include <gtest/gtest.h>

#include "shell/app/command_table.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

using namespace testing_support;
using nlohmann::json;
using platform::CommandReply;
using platform::InvokeRequest;

// A request whose body is bytes instead of JSON. Commands without arguments must accept it, while
// js_log has to refuse it because it looks up its arguments by key.
InvokeRequest raw_request(std::string command) {
    InvokeRequest r;
    r.command = std::move(command);
    r.payload = platform::Bytes{1, 2, 3};
    r.window = "main";
    return r;
}

class CommandTableTest : public FreshUser {
protected:
    void SetUp() override {
        // The base fixture comes first, so the program starts in the surroundings it prepares.
        FreshUser::SetUp();
        app = start();
    }
    std::unique_ptr<platform::HeadlessPlatform> app;
};

// A request passes three stages: the name must match exactly, the arguments are decoded, then the
// body runs. Cases that expect "read error" or "empty IFC buffer" have passed decoding, as those
// texts come from the body; they mark the values that are just still accepted.
TEST_F(CommandTableTest, DecodingErrorsAndUnknownNames) {
    struct Case {
        const char* what;
        InvokeRequest request;
        std::string error;  // empty: the reply is not an error
    };
    // Holds the required keys of export_ifc_native and leaves out the optional schema, which the
    // three cases on optional text vary.
    const json ok_ifc = {{"path", "a.ifc"}, {"filename", "a.ifc"}, {"included", json::array()}, {"description", ""},
                         {"author", ""},    {"organization", ""},  {"application", ""}};
    // The limits are tested on both sides: 4294967295 is the largest u32 and reaches the body,
    // 4294967296 is refused. A number written with an exponent is a floating point value to the
    // JSON library, so 1e3 is refused as `1000.0` although it is whole. In the case with level 5,
    // msg is missing as well, yet the error names level because that argument is decoded first.
    const std::vector<Case> cases = {
        {"case differs", json_request("Ping"), "Command Ping not found"},
        {"trailing blank", json_request("ping "), "Command ping  not found"},
        {"extra character", json_request("js_logs"), "Command js_logs not found"},
        {"missing key", json_request("js_log", {{"level", "log"}}),
         "invalid args `msg` for command `js_log`: command js_log missing required key msg"},
        {"first failing argument wins", json_request("js_log", {{"level", 5}}),
         "invalid args `level` for command `js_log`: invalid type: integer `5`, expected a string"},
        {"payload not an object", json_request("read_ifc_bytes", json::array({"a.ifc"})),
         "invalid args `path` for command `read_ifc_bytes`: command read_ifc_bytes missing required key path"},
        {"raw body where JSON is needed", raw_request("js_log"),
         "invalid args `level` for command `js_log`: command js_log expected a value for key level but the IPC call "
         "used a bytes payload"},
        {"id below range", json_request("get_native_properties", {{"path", "a.ifc"}, {"expressId", -1}}),
         "invalid args `expressId` for command `get_native_properties`: invalid value: integer `-1`, expected u32"},
        {"id above range", json_request("get_native_properties", {{"path", "a.ifc"}, {"expressId", 4294967296ull}}),
         "invalid args `expressId` for command `get_native_properties`: invalid value: integer `4294967296`, expected "
         "u32"},
        {"id with fraction", json_request("get_native_properties", {{"path", "a.ifc"}, {"expressId", 1.5}}),
         "invalid args `expressId` for command `get_native_properties`: invalid type: floating point `1.5`, expected "
         "u32"},
        {"largest id reaches the body",
         json_request("get_native_properties", {{"path", "a.ifc"}, {"expressId", 4294967295ull}}),
         "read error: No such file or directory (os error 2)"},
        {"u64 negative", json_request("read_ifc_chunk", {{"path", "a"}, {"offset", -1}, {"len", 1}}),
         "invalid args `offset` for command `read_ifc_chunk`: invalid value: integer `-1`, expected u64"},
        {"u64 exponent", json_request("read_ifc_chunk", {{"path", "a"}, {"offset", 0}, {"len", 1e3}}),
         "invalid args `len` for command `read_ifc_chunk`: invalid type: floating point `1000.0`, expected u64"},
        {"u64 largest",
         json_request("read_ifc_chunk", {{"path", "a"}, {"offset", 18446744073709551615ull}, {"len", 0}}),
         "read error: No such file or directory (os error 2)"},
        {"byte above 255", json_request("get_geometry", {{"buffer", {1, 256}}}),
         "invalid args `buffer` for command `get_geometry`: invalid value: integer `256`, expected u8"},
        {"empty byte array reaches the body", json_request("get_geometry", {{"buffer", json::array()}}),
         "empty IFC buffer"},
        {"id list element",
         json_request("export_glb_native", {{"path", "a"}, {"filename", "b"}, {"isolated", {1, "x"}}}),
         "invalid args `isolated` for command `export_glb_native`: invalid type: string \"x\", expected u32"},
        {"optional text absent", json_request("export_ifc_native", ok_ifc),
         "read error: No such file or directory (os error 2)"},
        {"optional text null",
         json_request("export_ifc_native",
                      [&] {
                          // Works on a copy, so the shared arguments stay as they are for the
                          // cases after it.
                          json j = ok_ifc;
                          // Null counts as absent: the expected text is the same as in the case
                          // without the key.
                          j["schema"] = nullptr;
                          return j;
                      }()),
         "read error: No such file or directory (os error 2)"},
        {"optional text wrong type",
         json_request("export_ifc_native",
                      [&] {
                          json j = ok_ifc;
                          // Optional covers a missing or null value, not one of another type,
                          // which still fails before the body runs.
                          j["schema"] = 4;
                          return j;
                      }()),
         "invalid args `schema` for command `export_ifc_native`: invalid type: integer `4`, expected a string"},
        {"optional boolean is still checked",
         json_request("get_geometry_streaming_from_path",
                      {{"path", "a"}, {"cacheKey", "k"}, {"preferPackedShards", "yes"}}),
         "invalid args `preferPackedShards` for command `get_geometry_streaming_from_path`: invalid type: string "
         "\"yes\", "
         "expected a boolean"},
        {"boolean wrong type", json_request("eula_accept", {{"associate", 1}}),
         "invalid args `associate` for command `eula_accept`: invalid type: integer `1`, expected a boolean"},
        {"extra members are ignored", json_request("set_native_detail", {{"level", "medium"}, {"other", 1}}), ""},
        {"no-argument command takes a raw body", raw_request("demesh_report_enabled"), ""},
    };
    for (const auto& c : cases) {
        CommandReply r = app->invoke(c.request);
        // For a case that should succeed, the reply's text is added to the message, so a failure
        // shows the error that came back.
        if (c.error.empty()) {
            EXPECT_FALSE(r.is_error()) << c.what << ": " << r.text();
        } else {
            EXPECT_TRUE(r.is_error()) << c.what;
            EXPECT_EQ(r.text(), c.error) << c.what;
        }
    }
}

// Checks that each listed name leads to a row, not that the command succeeds. The requests carry
// no arguments, so a row that requires some answers with a decoding error, and that is a reply
// too.
TEST_F(CommandTableTest, EveryRowIsReachable) {
    for (auto name : kCommandNames) {
        auto r = dispatch_command(*app, json_request(std::string(name)));
        EXPECT_TRUE(r.has_value()) << name;
    }
}

// The prefix has 17 characters, which leaves four after it; the test does not look at what they
// are.
TEST_F(CommandTableTest, PingAnswersTwentyOneCharacters) {
    auto r = app->invoke(raw_request("ping"));
    ASSERT_EQ(r.kind(), CommandReply::Kind::Json);
    // The reply is a JSON string, so it is parsed first; otherwise its two quotes would count and
    // give 23.
    const std::string text = json::parse(r.text()).get<std::string>();
    EXPECT_EQ(text.size(), 21u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("pong from native ", 0), 0u);
}

// Two rules that don't depend on each other. The line is printed when IFC_AUTO_OPEN is set, even
// to an empty text, whatever the level. A report is sent when the level is exactly "error",
// whether or not anything is printed, so "Error" and "ERROR" are printed but not reported.
TEST_F(CommandTableTest, JsLogPrintsOnlyInAutoOpenAndReportsOnlyExactError) {
    struct Case {
        // nullptr leaves the variable unset, which differs from "": the first prints nothing, the
        // second does print.
        const char* auto_open;
        const char* level;
        std::string printed;
        bool reported;
    };
    const std::vector<Case> cases = {
        {nullptr, "error", "", true},
        {nullptr, "log", "", false},
        {"", "Error", "[webview:Error] boom\n", false},
        {"x.ifc", "ERROR", "[webview:ERROR] boom\n", false},
        {"x.ifc", "error", "[webview:error] boom\n", true},
        {"x.ifc", "diag", "[webview:diag] boom\n", false},
    };
    for (const auto& c : cases) {
        EnvGuard env("IFC_AUTO_OPEN", c.auto_open);
        // Drops the reports of the start and of earlier cases, so the count below belongs to this
        // case.
        telemetry->messages.clear();
        ::testing::internal::CaptureStdout();
        auto r = app->invoke(json_request("js_log", {{"level", c.level}, {"msg", "boom"}}));
        // Ends the capture before the checks, so that their own failure output is not swallowed.
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.text(), "null");
        EXPECT_EQ(out, c.printed) << c.level;
        // Must stop the test when it fails, because the first message is read next.
        ASSERT_EQ(telemetry->messages.size(), c.reported ? 1u : 0u) << c.level;
        if (c.reported) {
            const auto& m = telemetry->messages[0];
            EXPECT_EQ(m.kind, TelemetryMessage::Kind::Log);
            EXPECT_EQ(m.severity, 3);
            EXPECT_EQ(m.message, "boom");
            EXPECT_EQ(m.properties, json({{"source", "webview"}}));
        }
    }
}

// The level and the variable would call for both a line and a report, but the missing msg fails
// decoding, so the body never runs and neither appears.
TEST_F(CommandTableTest, JsLogWithoutMsgPrintsAndSendsNothing) {
    EnvGuard env("IFC_AUTO_OPEN", "x.ifc");
    telemetry->messages.clear();
    ::testing::internal::CaptureStdout();
    auto r = app->invoke(json_request("js_log", {{"level", "error"}}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(r.is_error());
    EXPECT_TRUE(telemetry->messages.empty());
}

// Being set is enough, even to an empty text, but the value has to be valid UTF-8. The byte C3
// needs a following byte from 80 to BF, and 28 is not one, so the second case counts as not set.
// The inner blocks end one guard before the next takes over the same variable.
TEST_F(CommandTableTest, DemeshReportFollowsTheEnvironment) {
    {
        EnvGuard env("BRISEL_DEMESH_REPORT", "");
        EXPECT_EQ(app->invoke(json_request("demesh_report_enabled")).text(), "true");
    }
    {
        EnvGuard env("BRISEL_DEMESH_REPORT", "\xC3\x28");
        EXPECT_EQ(app->invoke(json_request("demesh_report_enabled")).text(), "false");
    }
    EnvGuard env("BRISEL_DEMESH_REPORT", nullptr);
    EXPECT_EQ(app->invoke(json_request("demesh_report_enabled")).text(), "false");
}

// Both required arguments are there, so the error can come only from the window removed below. It
// arrives as an error reply like a decoding error, before the path "a" is reported as unreadable.
TEST_F(CommandTableTest, StreamingNeedsTheCallingWindow) {
    auto r = json_request("get_geometry_streaming_from_path", {{"path", "a"}, {"cacheKey", "k"}});
    r.window.reset();
    auto reply = app->invoke(r);
    EXPECT_TRUE(reply.is_error());
    EXPECT_EQ(reply.text(), "the calling window is not available");
}

}  // namespace
}  // namespace brisel::shell
