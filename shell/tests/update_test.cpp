// The update check and the update flow against a loopback release feed: the check's reply and
// telemetry, the consent rule, progress clamped and forwarded, the checksum guard before anything
// is replaced, and one update at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "shell/updates/sha256.h"
#include "shell/updates/update_commands.h"
#include "shell/updates/update_framework.h"
#include "shell/tests/fake_http_server.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

using namespace testing_support;
using json = nlohmann::json;
using platform::CommandReply;

// Ends in a slash because file names are appended to it directly, as in the handlers below.
constexpr const char* kFeedPath = "/products_files/brisel/";

TEST(UpdateVersions, DottedNumbersCompareNumerically) {
    // Compared as text, "2.10.0" would come before "2.9.9". Absent parts count as 0, so "2.2"
    // equals "2.2.0". The result is exactly -1, 0 or 1.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"2.2.2", "2.2.2", 0}, {"2.10.0", "2.9.9", 1}, {"2.2", "2.2.0", 0}, {"2.2.2", "2.2.3", -1}, {"3", "2.99.99", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(*parse_version(c.a), *parse_version(c.b)), c.order) << c.a;
    // Empty parts, letters and suffixes are refused, not skipped. The last entry does not fit in
    // 32 bits and is refused rather than wrapped to a small number.
    for (const char* bad : {"", "2.", ".2", "2..2", "v2.2", "2.2-beta", "2.x", "99999999999"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateReleaseIndex, MalformedIndexesAreNamedErrors) {
    // A well-formed digest, so each of the documents that uses it is wrong in one field only and
    // the error must name that field.
    const std::string sha(64, 'a');
    // "file" must be a plain name: "../brisel" would leave the feed's folder and a full address
    // would leave its host. A size of 0 is as invalid as a negative one.
    const struct {
        std::string doc;
        const char* error_part;
    } cases[] = {
        {"not json", "not a JSON object"},
        {R"({"items":[]})", "no \"releases\" list"},
        {R"({"releases":[1]})", "entry 0 is not an object"},
        {R"({"releases":[{"version":"2.x","file":"p","sha256":")" + sha + R"(","size":1}]})", "\"version\""},
        {R"({"releases":[{"version":"2.3","file":"../brisel","sha256":")" + sha + R"(","size":1}]})", "\"file\""},
        {R"({"releases":[{"version":"2.3","file":"https://x/p","sha256":")" + sha + R"(","size":1}]})", "\"file\""},
        {R"({"releases":[{"version":"2.3","file":"p","sha256":"abc","size":1}]})", "\"sha256\""},
        {R"({"releases":[{"version":"2.3","file":"p","sha256":")" + sha + R"(","size":0}]})", "\"size\""},
        {R"({"releases":[{"version":"2.3","file":"p","sha256":")" + sha + R"(","size":-4}]})", "\"size\""},
    };
    for (const auto& c : cases) {
        auto r = parse_release_index(c.doc);
        ASSERT_FALSE(r) << c.doc;
        EXPECT_NE(r.error().text.find(c.error_part), std::string::npos) << r.error().text;
    }
    auto ok = parse_release_index(R"({"releases":[{"version":"2.3.0","file":"p","sha256":")" + std::string(64, 'A') +
                                  R"(","size":7}]})");
    ASSERT_TRUE(ok);
    // Digests are lowered to the form that sha256_hex returns; otherwise an index written in
    // capitals would fail the checksum of a good package.
    EXPECT_EQ((*ok)[0].sha256, std::string(64, 'a'));
}

TEST(UpdateProgress, ValuesAreClampedAndForwardedInOrderUntilTheSenderIsGone) {
    platform::HeadlessPlatform app;
    auto [sender, receiver] = make_progress_channel();
    // The receiver is moved into the thread, and the call returns once the sender is gone. `app`
    // is only referenced, so the join must come before it is read or destroyed.
    std::thread t([r = std::move(receiver), &app]() mutable { forward_update_progress(std::move(r), app); });
    // Below 0 becomes 0 and above 100 becomes 100, at the ends of the 16-bit range too.
    for (std::int16_t v : {-5, 40, 130, 100, -32768, 32767}) sender.send(v);
    { ProgressSender gone = std::move(sender); }
    // Returns only because the sender was destroyed in the scope above; a sender still alive here
    // would hang the test. After the join the events can be read without a lock.
    t.join();
    std::vector<json> got;
    for (const auto& [name, payload] : app.events) {
        EXPECT_EQ(name, "update://progress");
        got.push_back(payload);
    }
    // Six values in, six out: equal neighbours such as 100, 100 are not merged.
    EXPECT_EQ(got, (std::vector<json>{0, 40, 100, 100, 0, 100}));
}

TEST(UpdateSha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A release feed on 127.0.0.1 and a program file in a folder the updater may replace it in.
class UpdateFeedTest : public FreshUser {
protected:
    // Handlers are registered before the feed starts, and the updater is pointed at the feed
    // afterwards, when its address is known.
    void SetUp() override {
        FreshUser::SetUp();
        program = home / "opt" / "brisel";
        write_file(program, "old program");
        // The index is written out anew for each request, so an offer() made while the feed runs
        // counts from the next check on.
        feed.get(std::string(kFeedPath) + "releases.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.set_content(index.dump(), "application/json");
        });
        feed.get(std::string(kFeedPath) + "brisel-2.3.0", [this](const httplib::Request&, httplib::Response& res) {
            // Waits before taking the lock. Waiting with the mutex held would block offer() and
            // the index handler until the gate opens.
            if (package_gate) package_gate->wait();
            std::lock_guard lock(mutex);
            if (package_status != 200) {
                res.status = package_status;
                return;
            }
            res.set_content(package, "application/octet-stream");
        });
        feed.start();
        // The restart callback notes the path instead of starting a program, so the test process
        // lives on and can check which file would have run.
        testing::set_updater_overrides(
            {feed.base_url() + kFeedPath, [this](const fs::path& p, const std::vector<std::string>&) {
                 restarted.push_back(p);
                 return std::optional<std::string>();
             }});
    }
    // Waits first, because an update still running uses the feed, the program file and the
    // callback, which points back to this fixture.
    void TearDown() override {
        EXPECT_TRUE(testing::wait_for_update_idle(std::chrono::seconds(20)));
        testing::set_updater_overrides({});
        feed.stop();
        FreshUser::TearDown();
    }

    // Announces the size that `package` has at the time of the call. A test that wants the served
    // bytes to differ must change `package` afterwards.
    void offer(std::vector<std::pair<std::string, std::string>> versions_and_sha) {
        std::lock_guard lock(mutex);
        index = json{{"releases", json::array()}};
        for (const auto& [v, sha] : versions_and_sha)
            index["releases"].push_back(
                {{"version", v}, {"file", "brisel-" + v}, {"sha256", sha}, {"size", package.size()}});
    }

    // Runs the program from the fixture's own folder, where its file can be replaced. The flag
    // store is cleared first, since it is shared by the process and would carry over the state of
    // an earlier start.
    std::unique_ptr<platform::HeadlessPlatform> start_installed() {
        testing::reset_flag_store();
        auto o = options();
        o.executable = program;
        auto p = std::make_unique<platform::HeadlessPlatform>(o);
        run(*p);
        return p;
    }

    void accept(platform::HeadlessPlatform& app) { app.invoke(json_request("eula_accept", {{"associate", false}})); }

    std::vector<json> events_named(const platform::HeadlessPlatform& app, const std::string& name) {
        std::vector<json> out;
        for (const auto& [n, p] : app.events)
            if (n == name) out.push_back(p);
        return out;
    }

    FakeHttpServer feed;
    // Guards index, package and package_status, which the feed's threads read. package_gate is set
    // before an update starts, and `restarted` is read once the updater is idle.
    std::mutex mutex;
    json index = json{{"releases", json::array()}};
    // 300011 bytes in all, the size that offer() puts into the index.
    std::string package = std::string(300000, 'N') + "new program";
    int package_status = 200;
    // Not owned: the latch lives in the test, so this must be null again before the latch goes.
    Latch* package_gate = nullptr;
    fs::path program;
    std::vector<fs::path> restarted;
};

TEST_F(UpdateFeedTest, CheckRepliesWithStatusAndVersionOnlyAfterAcceptance) {
    const std::string sha = sha256_hex(package);
    auto app = start_installed();
    // Before acceptance the version is withheld even when the status says that there is one. The
    // last case has the newest release in the middle, so taking the first or last entry would
    // fail, and 2.2.10 must not beat 2.3.0.
    const struct {
        std::vector<std::pair<std::string, std::string>> releases;
        bool accepted;
        const char* reply;
        const char* result;
    } cases[] = {
        {{}, false, R"({"status":"no-releases","version":null})", "no-releases"},
        {{{"2.2.2", sha}, {"1.0", sha}}, false, R"({"status":"up-to-date","version":null})", "up-to-date"},
        {{{"2.3.0", sha}}, false, R"({"status":"update-available","version":null})", "update-available"},
        {{{"2.2.9", sha}, {"2.3.0", sha}, {"2.2.10", sha}},
         true,
         R"({"status":"update-available","version":"2.3.0"})",
         "update-available"},
    };
    // All cases share one program and acceptance is not taken back, so the accepted case has to be
    // the last.
    for (const auto& c : cases) {
        offer(c.releases);
        if (c.accepted) accept(*app);
        // Acceptance sends telemetry of its own, so the list is cleared after it and before the
        // check.
        telemetry->messages.clear();
        auto reply = app->invoke(json_request("check_for_updates"));
        ASSERT_EQ(reply.kind(), CommandReply::Kind::Json) << reply.text();
        EXPECT_EQ(reply.text(), c.reply);
        // One message per check, recorded in the cases before acceptance too.
        ASSERT_EQ(telemetry->messages.size(), 1u);
        EXPECT_EQ(telemetry->messages[0].name, "update_check");
        EXPECT_EQ(telemetry->messages[0].properties, json({{"result", c.result}}));
    }
    // A check answers only through its reply, even when it finds an update.
    EXPECT_TRUE(app->events.empty());
}

TEST_F(UpdateFeedTest, ApplyBeforeAcceptanceIsRefusedAndNothingHappens) {
    offer({{"2.3.0", sha256_hex(package)}});
    auto app = start_installed();
    auto reply = app->invoke(json_request("apply_update"));
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.text(), "EULA not accepted");
    EXPECT_TRUE(testing::wait_for_update_idle(std::chrono::seconds(1)));
    EXPECT_TRUE(app->events.empty());
    // Refused before any network access: not even the index was asked for.
    EXPECT_EQ(feed.received().size(), 0u);
}

TEST_F(UpdateFeedTest, ApplyDownloadsWithProgressReplacesTheProgramAndRestarts) {
    offer({{"2.3.0", sha256_hex(package)}});
    auto app = start_installed();
    accept(*app);
    auto reply = app->invoke(json_request("apply_update"));
    EXPECT_EQ(reply.text(), "null");
    // The reply above says only that the update has started. The work goes on in the background,
    // so events and files are read once it is idle.
    ASSERT_TRUE(testing::wait_for_update_idle(std::chrono::seconds(20)));

    EXPECT_TRUE(events_named(*app, "update://error").empty());
    const auto progress = events_named(*app, "update://progress");
    ASSERT_FALSE(progress.empty());
    // Starts at -1 so that a first value of 0 passes. Equal values in a row are allowed, falling
    // ones are not.
    int last = -1;
    for (const auto& p : progress) {
        ASSERT_TRUE(p.is_number_unsigned()) << p;
        EXPECT_LE(p.get<int>(), 100);
        EXPECT_GE(p.get<int>(), last);
        last = p.get<int>();
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(read_file(program), package);
    // The downloaded bytes come without permissions, so the updater must make the new file
    // executable or the restart could not run it.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0], program);
    // The working file beside the program must be gone after success, just as after the failures
    // tested below.
    EXPECT_FALSE(fs::exists(program.parent_path() / ".brisel.update"));
}

TEST_F(UpdateFeedTest, APackageThatDoesNotMatchTheIndexIsNeverApplied) {
    const struct {
        const char* name;
        std::string sha;
        std::size_t served;  // bytes the feed sends of what the index announces
        int status;
        const char* error_part;
    } cases[] = {
        {"checksum", std::string(64, '0'), 0, 200, "does not match its checksum"},
        {"short", "", 10, 200, "incomplete"},
        {"long", "", 20, 200, "larger than the release index says"},
        {"missing", "", 0, 404, "HTTP 404"},
    };
    // Kept aside because the "short" and "long" cases change `package`, and each round has to
    // begin with the complete one.
    const std::string full = package;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Two separate lock scopes with offer() between them: offer() takes the same mutex,
            // which is not recursive, so one lock over all three steps would deadlock. The order
            // matters too, as offer() must see the full package to announce its size.
            std::lock_guard lock(mutex);
            package_status = c.status;
            package = full;
        }
        offer({{"2.3.0", c.sha.empty() ? sha256_hex(full) : c.sha}});
        {
            // The index announces `full`; the feed serves fewer or more bytes.
            std::lock_guard lock(mutex);
            // `served` is used as a difference: "short" sends 300001 of the announced 300011 bytes
            // and "long" sends 300031.
            if (std::string(c.name) == "short") package = full.substr(0, full.size() - c.served);
            if (std::string(c.name) == "long") package = full + std::string(c.served, 'x');
        }
        auto app = start_installed();
        accept(*app);
        EXPECT_EQ(app->invoke(json_request("apply_update")).text(), "null");
        ASSERT_TRUE(testing::wait_for_update_idle(std::chrono::seconds(20)));
        const auto errors = events_named(*app, "update://error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].get<std::string>().find(c.error_part), std::string::npos) << errors[0];
        // Even when more bytes arrive than were announced, progress stays within 100.
        for (const auto& p : events_named(*app, "update://progress")) EXPECT_LE(p.get<int>(), 100);
        EXPECT_EQ(read_file(program), "old program");
        EXPECT_FALSE(fs::exists(program.parent_path() / ".brisel.update"));
        // `restarted` is not cleared between the cases, so this covers the earlier ones as well.
        EXPECT_TRUE(restarted.empty());
    }
}

TEST_F(UpdateFeedTest, NothingNewerEmitsNoUpdateAvailable) {
    // The offered version equals the running one, and equal is not newer.
    offer({{"2.2.2", sha256_hex(package)}});
    auto app = start_installed();
    accept(*app);
    // Finding nothing is known only after the index was read in the background, so the command
    // succeeds and the outcome follows as an error event.
    EXPECT_EQ(app->invoke(json_request("apply_update")).text(), "null");
    ASSERT_TRUE(testing::wait_for_update_idle(std::chrono::seconds(20)));
    EXPECT_EQ(events_named(*app, "update://error"), (std::vector<json>{"no update available"}));
    EXPECT_EQ(read_file(program), "old program");
}

TEST_F(UpdateFeedTest, AnUnmanagedInstallationFailsTheCheckAndTheUpdate) {
    offer({{"2.3.0", sha256_hex(package)}});
    auto app = start();  // runs as /opt/brisel/brisel: not a folder this user can replace files in
    accept(*app);
    auto check = app->invoke(json_request("check_for_updates"));
    ASSERT_TRUE(check.is_error());
    EXPECT_NE(check.text().find("not an installation the updater can manage"), std::string::npos) << check.text();
    EXPECT_EQ(app->invoke(json_request("apply_update")).text(), "null");
    ASSERT_TRUE(testing::wait_for_update_idle(std::chrono::seconds(20)));
    // The check fails in its reply, while the update has replied "null" by then and reports
    // through an event. Both must give the same text.
    EXPECT_EQ(events_named(*app, "update://error"), (std::vector<json>{check.text()}));
}

TEST_F(UpdateFeedTest, ASecondUpdateWhileOneRunsIsRefused) {
    offer({{"2.3.0", sha256_hex(package)}});
    Latch gate;
    package_gate = &gate;
    auto app = start_installed();
    accept(*app);
    EXPECT_EQ(app->invoke(json_request("apply_update")).text(), "null");
    // Only now is the first update certain to be under way and unable to finish, so the second
    // call cannot slip in before or after it.
    ASSERT_TRUE(feed.wait_for(2));  // index read, package request waiting at the gate
    auto second = app->invoke(json_request("apply_update"));
    // Refused in the reply itself, not through an event, which the page could mistake for a
    // failure of the update that is running.
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.text(), "an update is already running");
    gate.open();
    ASSERT_TRUE(testing::wait_for_update_idle(std::chrono::seconds(20)));
    // Cleared once the updater is idle: `gate` is a local and is gone before TearDown runs.
    package_gate = nullptr;
    EXPECT_EQ(read_file(program), package);
    // One restart shows that the refused call was not queued to run later.
    EXPECT_EQ(restarted.size(), 1u);
}

}  // namespace
}  // namespace brisel::shell
