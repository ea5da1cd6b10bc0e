// Telemetry documents byte for byte, and the HTTP transport against a loopback service: the
// consent gate, the messages of start-up, acceptance, page errors and panics, the API key header,
// and the bounded queue in front of a stuck service.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <filesystem>

#include "shell/base/app_version.h"
#include "shell/telemetry/http_telemetry.h"
#include "shell/telemetry/telemetry_documents.h"
#include "shell/tests/fake_http_server.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

using namespace testing_support;
using json = nlohmann::json;
using std::chrono::system_clock;

// The leak checks below search output, events and scripts for this exact text, so it must not turn
// up there for another reason.
constexpr const char* kKey = "k3yK3yk3yK3yk3yK3yk3yK3yk3yK3yk3yK3yk3yK3yk3yK3yk3yK3yk3yK3yAB";

TEST(TelemetryTimestamp, FractionOnlyWhenNeededAndOffsetAlwaysSpelledOut) {
    using namespace std::chrono;
    // 2025-03-04T05:06:07 UTC
    const auto base = system_clock::time_point(seconds(1741064767));
    // The fraction has 3, 6 or 9 digits, the fewest that lose nothing: 250100 microseconds need
    // six and give .250100, with the trailing zeros kept.
    const struct {
        nanoseconds sub;
        const char* text;
    } cases[] = {
        {nanoseconds(0), "2025-03-04T05:06:07+00:00"},
        {milliseconds(250), "2025-03-04T05:06:07.250+00:00"},
        {microseconds(1), "2025-03-04T05:06:07.000001+00:00"},
        {microseconds(250100), "2025-03-04T05:06:07.250100+00:00"},
        {nanoseconds(7), "2025-03-04T05:06:07.000000007+00:00"},
    };
    // The cast goes to the clock's own tick. The 7 ns case holds only where system_clock counts
    // nanoseconds; a coarser clock would cut it to 0.
    for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(base + duration_cast<system_clock::duration>(c.sub)), c.text);
    EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(TelemetryMessageLimit, CountsCharactersNotBytes) {
    std::string emoji;
    for (int i = 0; i < 2001; ++i) emoji += "\xF0\x9F\x98\x80";
    // One emoji is 4 bytes, so 2001 of them are 8004 bytes and must be cut to 8000, which is 2000
    // characters. A limit in bytes would stop after 500. The literals with \xFF are split because
    // "b" is a hex digit and would be read as part of the escape.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {std::string(5000, 'a'), std::string(2000, 'a')},
        {std::string(2000, 'a'), std::string(2000, 'a')},
        {emoji.substr(0, 2000 * 4), emoji.substr(0, 2000 * 4)},
        {emoji, emoji.substr(0, 2000 * 4)},
        // Invalid bytes become U+FFFD (one character each) rather than breaking the document.
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(first_chars(c.in, kMaxLogMessageChars), c.out) << c.in.size();
}

TEST(TelemetryDocuments, ExactTextsWithSortedKeys) {
    // A fixed context, timestamp included, lets the documents be compared as whole texts.
    const EntryContext ctx{"HOST-1", "2.2.2", "2025-03-04T05:06:07.250+00:00"};
    EXPECT_EQ(
        document_text(event_document(ctx, "app_started", json{{"first_run", "true"}})),
        R"({"entries":[{"machineName":"HOST-1","measurements":{},"name":"app_started","pluginName":"Brisel",)"
        R"("pluginVersion":"2.2.2","properties":{"first_run":"true"},"timestamp":"2025-03-04T05:06:07.250+00:00"}]})");
    // "z" is passed before "source" and comes out after it, since the json type sorts its keys.
    // The number 1 stays a number.
    EXPECT_EQ(document_text(log_document(ctx, 3, "boom", json{{"z", 1}, {"source", "webview"}})),
              R"({"entries":[{"machineName":"HOST-1","message":"boom","pluginName":"Brisel","pluginVersion":"2.2.2",)"
              R"("properties":{"source":"webview","z":1},"severity":3,"timestamp":"2025-03-04T05:06:07.250+00:00"}]})");
    EXPECT_EQ(document_text(download_document()), R"({"pluginName":"Brisel"})");
    // A caller's invalid UTF-8 still gives a document.
    EXPECT_NO_THROW(document_text(event_document(ctx, "bad\xC3", json::object())));
}

TEST(TelemetryDocuments, MachineNameFromTheEnvironmentOrEmpty) {
    {
        // nullptr stands for an unset variable. The braces end this guard before the next one sets
        // its value.
        EnvGuard g("COMPUTERNAME", nullptr);
        EXPECT_EQ(current_entry_context().machine_name, "");
    }
    {
        // These two bytes are not valid UTF-8. Such a name counts as no name and is not repaired
        // into replacement characters.
        EnvGuard g("COMPUTERNAME", "\xFF\xFE");
        EXPECT_EQ(current_entry_context().machine_name, "");
    }
    EnvGuard g("COMPUTERNAME", "HOST-1");
    EXPECT_EQ(current_entry_context().machine_name, "HOST-1");
}

TEST(TelemetrySettingsTest, OffWithoutAKeyOrAddressAndKeyMustBePlain) {
    // The key is sent as a header value, so a CR LF in it would start a header of its own. A key
    // with such characters, or merely a space, turns telemetry off as a whole rather than being
    // trimmed.
    const struct {
        const char* url;
        const char* key;
        bool on;
    } cases[] = {
        {"https://t.example", kKey, true},
        {"https://t.example", "", false},
        {"", kKey, false},
        {"https://t.example", "abc\r\nX-Injected: 1", false},
        {"https://t.example", "abc def", false},
    };
    for (const auto& c : cases) EXPECT_EQ((TelemetrySettings{c.url, c.key}.enabled()), c.on) << c.key;

    EnvGuard url("BRISEL_TELEMETRY_URL", "http://127.0.0.1:9/");
    EnvGuard key("BRISEL_TELEMETRY_API_KEY", nullptr);
    EXPECT_FALSE(telemetry_settings_from_env().enabled());
    EnvGuard key2("BRISEL_TELEMETRY_API_KEY", kKey);
    const auto s = telemetry_settings_from_env();
    EXPECT_TRUE(s.enabled());
    // The trailing slash is dropped: the request paths begin with "/", and keeping it would give
    // "//api/...". Nothing is sent here, so no service needs to listen on that port.
    EXPECT_EQ(s.base_url, "http://127.0.0.1:9");
}

// Puts the real HTTP transport in front of a loopback service that takes any POST. Tests act
// through the program and then compare what the service received, in order of arrival.
class TelemetryServiceTest : public FreshUser {
protected:
    // The order matters: the handler is registered before the service starts, and the transport is
    // built from the running service's base_url().
    void SetUp() override {
        FreshUser::SetUp();
        service.post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        service.start();
        http = std::make_shared<HttpTelemetryTransport>(TelemetrySettings{service.base_url(), kKey});
        set_telemetry_transport(http);
    }
    // Undoes SetUp in reverse. The global reference and the fixture's own are both dropped before
    // the service stops, so the transport does not outlive the service it posts to.
    void TearDown() override {
        set_telemetry_transport(nullptr);
        http.reset();
        service.stop();
        FreshUser::TearDown();
    }
    // Used before checks that something was not sent: without it, a message still in the queue
    // would look like one that was withheld.
    void flush() { http->flush(std::chrono::seconds(10)); }

    FakeHttpServer service;
    std::shared_ptr<HttpTelemetryTransport> http;
    // A member, so the name is set before SetUp runs and holds for every document a test causes.
    EnvGuard machine{"COMPUTERNAME", "HOST-1"};
};

// The entry's time and version, checked apart; the rest compared whole.
json without_timestamp(const std::string& body) {
    json doc = json::parse(body);
    // A reference into `doc`, so erasing the timestamp below changes the document that is
    // returned.
    auto& e = doc["entries"][0];
    const std::string ts = e["timestamp"];
    EXPECT_EQ(ts.substr(ts.size() - 6), "+00:00") << ts;
    // The date takes ten characters, as in 2025-03-04, so index 10 is the separator.
    EXPECT_EQ(ts[10], 'T') << ts;
    e.erase("timestamp");
    return doc;
}

TEST_F(TelemetryServiceTest, NothingBeforeAcceptanceThenTheDocumentsOfEachSender) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    auto app = start();
    // A message from before consent is dropped, not saved up: were it kept, acceptance would
    // release it and the total of 4 below would be 5.
    app->invoke(json_request("js_log", {{"level", "error"}, {"msg", "before consent"}}));
    flush();
    EXPECT_TRUE(service.received().empty());

    app->invoke(json_request("eula_accept", {{"associate", false}}));
    // wait_for takes the total so far. Acceptance alone causes two posts, the download notice and
    // then "app_started". Waiting after each step ties every post to the step that caused it.
    ASSERT_TRUE(service.wait_for(2));
    app->invoke(json_request("js_log", {{"level", "error"}, {"msg", "page broke"}}));
    ASSERT_TRUE(service.wait_for(3));
    // The hook is called directly, so the process goes on and the test can look at what was sent.
    panic_hook(PanicInfo{"index out of range", SourceLocation::current()});
    ASSERT_TRUE(service.wait_for(4));

    // Read only after the panic, so anything the hook prints is searched for the key as well.
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    const auto got = service.received();
    ASSERT_EQ(got.size(), 4u);
    for (const auto& r : got) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.api_key, kKey);
        EXPECT_EQ(r.content_type, "application/json");
    }

    EXPECT_EQ(got[0].path, "/api/Products/plugin-downloaded");
    EXPECT_EQ(got[0].body, R"({"pluginName":"Brisel"})");

    EXPECT_EQ(got[1].path, "/api/Events");
    // Comparing parsed JSON ignores key order, so the start of the raw text is checked apart.
    EXPECT_EQ(got[1].body.rfind(R"({"entries":[{"machineName":"HOST-1",)", 0), 0u) << got[1].body;
    EXPECT_EQ(without_timestamp(got[1].body),
              json::parse(R"({"entries":[{"machineName":"HOST-1","measurements":{},"name":"app_started",)"
                          R"("pluginName":"Brisel","pluginVersion":")" +
                          app_version() + R"(","properties":{"first_run":"true"}}]})"));

    EXPECT_EQ(got[2].path, "/api/Logs");
    EXPECT_EQ(without_timestamp(got[2].body),
              json::parse(R"({"entries":[{"machineName":"HOST-1","message":"page broke","pluginName":"Brisel",)"
                          R"("pluginVersion":")" +
                          app_version() + R"(","properties":{"source":"webview"},"severity":3}]})"));

    EXPECT_EQ(got[3].path, "/api/Logs");
    const json panic = json::parse(got[3].body)["entries"][0];
    // A panic is sent with severity 4, the page error above with 3.
    EXPECT_EQ(panic["severity"], 4);
    EXPECT_EQ(panic["properties"], json({{"source", kNativePanicSource}}));
    // Only the reason is looked for, because the message may carry more, such as the source
    // location.
    EXPECT_NE(panic["message"].get<std::string>().find("index out of range"), std::string::npos);

    // The key travels only in the header.
    EXPECT_EQ(out.find(kKey), std::string::npos);
    // Events and window scripts are the ways from the program to the page, so the key must be in
    // neither.
    for (const auto& [name, payload] : app->events) EXPECT_EQ(payload.dump().find(kKey), std::string::npos);
    for (const auto& w : app->windows())
        for (const auto& s : w.scripts) EXPECT_EQ(s.find(kKey), std::string::npos);

    // A start of an accepted installation sends one "app_started" with empty properties.
    auto again = start();
    // The wait proves that a fifth message came; the flush then gives a wrongly sent sixth the
    // time to arrive before the exact count.
    ASSERT_TRUE(service.wait_for(5));
    flush();
    const auto all = service.received();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[4].path, "/api/Events");
    const json e = json::parse(all[4].body)["entries"][0];
    EXPECT_EQ(e["name"], "app_started");
    EXPECT_EQ(e["properties"], json::object());
}

// A dead or silent service: the program answers and shows its windows as with a live one, and
// telemetry shuts down without waiting out the request's time-outs.
TEST_F(TelemetryServiceTest, UnreachableServiceChangesNothingForTheProgram) {
    using Kind = UnreachableService::Kind;
    for (const Kind kind : {Kind::Closed, Kind::Silent}) {
        SCOPED_TRACE(kind == Kind::Closed ? "refused" : "never answers");
        std::filesystem::remove_all(flag_dir());  // a first start each time
        UnreachableService dead(kind);
        // Time-outs far beyond the bounds below, so only abandoning the post can meet them.
        auto transport = std::make_shared<HttpTelemetryTransport>(TelemetrySettings{dead.base_url(), kKey},
                                                                  HttpTelemetryTransport::kDefaultQueueCapacity,
                                                                  HttpTimeouts{120000, 120000});
        // Takes the place of the fixture's transport. The fixture's service keeps running and must
        // end up with nothing, which is checked at the end of the loop.
        set_telemetry_transport(transport);
        auto app = start();
        // "null" is the reply of a command that succeeded without a result, so the dead service
        // does not show in it.
        EXPECT_EQ(app->invoke(json_request("eula_accept", {{"associate", false}})).text(), "null");
        EXPECT_TRUE(app->window("main")->visible);
        EXPECT_TRUE(app->window("eula")->closed);
        EXPECT_TRUE(std::filesystem::exists(flag_dir() / "eula-accepted"));
        EXPECT_EQ(app->invoke(json_request("js_log", {{"level", "error"}, {"msg", "page broke"}})).text(), "null");

        if (kind == Kind::Silent) {
            // The sender is now connected and waiting for an answer that never comes.
            pollfd p{dead.fd(), POLLIN, 0};
            // A listening socket becomes readable once a connection is waiting, so poll returning
            // 1 shows that the sender has connected. Without this wait the shutdown could be timed
            // before any post was under way.
            ASSERT_EQ(::poll(&p, 1, 10000), 1);
        }
        // The destructor runs when the last reference goes, so both are dropped inside the timed
        // part. Waiting out the 120 s time-outs would break the 30 s bound by far.
        const auto before = std::chrono::steady_clock::now();
        set_telemetry_transport(nullptr);
        transport.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
        EXPECT_TRUE(service.received().empty());
    }
}

TEST(TelemetryQueue, AStuckServiceFillsTheQueueAndLaterMessagesAreDropped) {
    FakeHttpServer service;
    Latch release;
    // Each request blocks in the handler until `release` is opened, which keeps the sender busy
    // with its first message for as long as the test needs.
    service.post(".*", [&](const httplib::Request&, httplib::Response& res) {
        release.wait();
        res.status = 204;
    });
    service.start();
    // Consent: a flag store with the acceptance in it.
    const auto home = std::filesystem::temp_directory_path() / ("brisel-telemetry-queue-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    platform::HeadlessOptions o;
    // Holds its own copy of the path and knows only HOME, so the real environment of the machine
    // cannot reach the program.
    o.env = [h = home.string()](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME") return h;
        return std::nullopt;
    };
    // The flag store is shared by the whole process. It is cleared before being set up for this
    // platform, and again at the end so that the next test does not find this acceptance.
    testing::reset_flag_store();
    platform::HeadlessPlatform app(o);
    init_flag_store(app);
    ASSERT_TRUE(write_eula_flag());
    {
        // Capacity 2. Of the six messages, 0 is being sent, 1 and 2 fill the queue, and 3, 4 and 5
        // are dropped.
        HttpTelemetryTransport http(TelemetrySettings{service.base_url(), kKey}, 2);
        http.dispatch_telemetry(kEventsPath, json{{"n", 0}});
        // Without this wait message 0 could still take up a place in the queue. Then only 1 would
        // fit beside it and four would be dropped instead of three.
        ASSERT_TRUE(service.wait_for(1));  // the sender is now stuck on this one
        for (int i = 1; i <= 5; ++i) http.dispatch_telemetry(kEventsPath, json{{"n", i}});
        EXPECT_EQ(http.dropped(), 3u);
        release.open();
        ASSERT_TRUE(service.wait_for(3));
        http.flush(std::chrono::seconds(10));
    }
    const auto got = service.received();
    ASSERT_EQ(got.size(), 3u);
    // A full queue turns away the newcomers and keeps the oldest, in order.
    EXPECT_EQ(got[1].body, R"({"n":1})");
    EXPECT_EQ(got[2].body, R"({"n":2})");
    service.stop();
    testing::reset_flag_store();
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace brisel::shell
