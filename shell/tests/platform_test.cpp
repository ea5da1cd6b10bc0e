// The platform pieces that do not need a display: embedded assets, the notice page, XDG folders
// and the single-instance socket.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <future>
#include <thread>

#include "shell/eula/eula_page.h"
#include "shell/platform/asset_table.h"
#include "shell/platform/dialog_plugin.h"
#include "shell/platform/mime_types.h"
#include "shell/platform/single_instance.h"
#include "shell/platform/test_automation.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell::platform {
namespace {

using namespace brisel::shell::testing_support;

TEST(EmbeddedAssets, EveryAssetDecodesToItsSizeAndIndexIsThere) {
    // Without this check an empty table would skip the loop and pass.
    ASSERT_GT(kEmbeddedAssetCount, 0u);
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
        const auto& a = kEmbeddedAssets[i];
        auto bytes = decompress_asset(a);
        ASSERT_TRUE(bytes.has_value()) << a.path;
        EXPECT_EQ(bytes->size(), a.original_size) << a.path;
        // The table carries its own type for each asset; this keeps it equal to what mime_for_path
        // derives from the same path.
        EXPECT_EQ(std::string(a.mime), std::string(mime_for_path(a.path))) << a.path;
    }
    // The root and the empty path stand for the index page, the query and fragment are cut off,
    // and percent escapes are decoded: %69 is "i", so "/%69ndex.html" becomes "/index.html".
    for (const char* p : {"/", "", "/index.html", "/index.html?x=1#top", "/%69ndex.html"}) {
        const EmbeddedAsset* a = find_asset(p);
        ASSERT_NE(a, nullptr) << p;
        EXPECT_STREQ(a->path, "/index.html") << p;
    }
    EXPECT_EQ(find_asset("/no-such-file.js"), nullptr);
    // Dot segments are not folded away, so this does not turn into "/index.html" and finds
    // nothing.
    EXPECT_EQ(find_asset("/../index.html"), nullptr);
}

// The entry promises 10 bytes from a four-byte stream that does not decode. The result must be
// empty rather than a partial or zero-filled buffer.
TEST(EmbeddedAssets, CorruptStreamIsRefused) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EmbeddedAsset a{"/x", "text/plain", junk, sizeof junk, 10};
    EXPECT_FALSE(decompress_asset(a).has_value());
}

// The origin has to be followed by a slash or by the end of the address; a bare prefix test would
// accept "localhost.evil". The query stays on the returned path, and find_asset cuts it later.
TEST(EmbeddedAssets, OnlyOurOriginMapsToAssets) {
    EXPECT_EQ(asset_path_of_uri("app://localhost/a/b.js?x"), "/a/b.js?x");
    EXPECT_EQ(asset_path_of_uri("app://localhost"), "");
    EXPECT_EQ(asset_path_of_uri("app://localhost.evil/x"), "");
    EXPECT_EQ(asset_path_of_uri("https://localhost/x"), "");
}

// The extension is compared without regard to case, and it is looked for in the last path segment
// only: in "/dir.v2/file" the dot belongs to the folder, so the file counts as having no extension
// and gets the general binary type.
TEST(MimeTypes, ByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/a.JS", "text/javascript; charset=utf-8"},
        {"/s.css", "text/css; charset=utf-8"},
        {"/m.wasm", "application/wasm"},
        {"/f.woff2", "font/woff2"},
        {"/dir.v2/file", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& [p, m] : cases) EXPECT_EQ(mime_for_path(p), m) << p;
}

// Host, path, query and fragment have no influence on the answer, so every eula address receives
// the notice.
TEST(EulaPage, SameFixedPageForEveryAddress) {
    for (const char* uri : {"eula://localhost/", "eula://localhost/other?q=1", "eula://x/y#z"}) {
        auto r = serve_eula_page(uri);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
        EXPECT_EQ(r.body, EULA_PAGE_HTML);
    }
    const std::string page(EULA_PAGE_HTML);
    // Besides the visible wording, these strings pin the contract between the page's script and
    // the shell: the command names eula_accept and eula_decline and the associate argument.
    // Renaming one of them on one side only would leave the buttons without effect.
    for (const char* needle :
         {"<title>Brisel Desktop — Licence &amp; Data Notice</title>",
          "Please review and accept before using the application.", "id=\"associate\" checked",
          "Make Brisel Desktop the default app for .ifc files", ">Decline &amp; Exit</button>",
          ">Accept &amp; Continue</button>", "\"eula_accept\", { associate:", "invoke(\"eula_decline\")", "1. Licence",
          "2. Your IFC files stay on your machine", "3. Data we do collect", "4. Updates"}) {
        EXPECT_NE(page.find(needle), std::string::npos) << needle;
    }
    // The dark rules must come after the light panel rules or the light background wins.
    EXPECT_GT(page.find("prefers-color-scheme: dark"), page.find("main {"));
}

// resolve takes the environment as a lookup function, so these cases need no change to the
// variables of the test process.
TEST(XdgDirs, DefaultsAndOverrides) {
    // The returned lambda holds its own copy of the map, because the argument is gone by the time
    // resolve calls it.
    auto env_of = [](std::map<std::string, std::string> m) {
        return [m](const char* n) -> std::optional<std::string> {
            auto it = m.find(n);
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
    };
    auto d = XdgDirs::resolve(env_of({{"HOME", "/home/u"}}));
    EXPECT_EQ(d.data_home, fs::path("/home/u/.local/share"));
    EXPECT_EQ(d.config_home, fs::path("/home/u/.config"));
    EXPECT_EQ(d.download_dir, fs::path("/home/u/Downloads"));
    // Unlike the other folders, the runtime folder has no fallback under HOME; it stays empty
    // unless its variable is set.
    EXPECT_FALSE(d.runtime_dir.has_value());

    // Relative values are ignored.
    auto r = XdgDirs::resolve(env_of({{"HOME", "/home/u"},
                                      {"XDG_DATA_HOME", "rel"},
                                      {"XDG_CONFIG_HOME", "/cfg"},
                                      {"XDG_RUNTIME_DIR", "/run/user/1"}}));
    EXPECT_EQ(r.data_home, fs::path("/home/u/.local/share"));
    EXPECT_EQ(r.config_home, fs::path("/cfg"));
    EXPECT_EQ(r.runtime_dir, fs::path("/run/user/1"));

    // With no HOME there is nothing to build the defaults on, so the folders stay empty instead of
    // becoming relative paths.
    auto none = XdgDirs::resolve(env_of({}));
    EXPECT_FALSE(none.data_home.has_value());
    EXPECT_FALSE(none.download_dir.has_value());
}

// The lookup answers HOME alone, so the config folder falls back to .config under it, and
// user-dirs.dirs is read from there. The comment line is skipped, $HOME is replaced by the home
// folder, and the non-ASCII name comes through unchanged.
TEST(XdgDirs, DownloadFolderFromUserDirs) {
    const fs::path home = fs::temp_directory_path() / ("brisel-xdg-" + std::to_string(::getpid()));
    write_file(home / ".config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    const std::string h = home.string();
    auto d = XdgDirs::resolve([h](const char* n) -> std::optional<std::string> {
        if (std::string_view(n) == "HOME") return h;
        return std::nullopt;
    });
    EXPECT_EQ(d.download_dir, home / "Téléchargements");
    fs::remove_all(home);
}

// Gives each test an empty folder for its socket. The name holds only the process id, so tests in
// one process reuse the same path one after another and rely on the removal at both ends.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("brisel-si-" + std::to_string(::getpid()));
        // A crashed run that had the same process id may have left a socket here, which would
        // change what acquire finds.
        fs::remove_all(dir);
        fs::create_directories(dir);
        socket = dir / "com.tarnok.brisel.sock";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir, socket;
};

// The first acquire becomes the primary and listens. The second finds it, sends its arguments and
// working folder over the socket, and reports HandedOff. The first object must stay alive
// throughout, as it owns the listening end.
TEST_F(SingleInstanceTest, LaterLaunchHandsItsArgumentsToTheFirst) {
    SingleInstance first;
    auto a = first.acquire(socket, {{"brisel"}, "/"});
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(*a, SingleInstance::Outcome::Primary);
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // No permission bits for group or others: only the owning user may connect to the socket.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // The second launch runs on its own thread so that this one can accept the connection in the
    // meantime.
    auto later = std::async(std::launch::async, [&] {
        SingleInstance second;
        return second.acquire(socket, {{"brisel", "b \"x\".ifc", "\xff.ifc"}, "/home/u/work"});
    });
    std::optional<HandOffMessage> got;
    // accept_one returns empty when no message has come yet, so it is polled: 200 tries with 10 ms
    // between them, about two seconds before the test gives up.
    for (int i = 0; i < 200 && !got; ++i) {
        got = first.accept_one();
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(got.has_value());
    // The quotes survive the encoding. The lone byte FF is not valid UTF-8, so it arrives as the
    // replacement character U+FFFD, whose bytes are EF BF BD.
    EXPECT_EQ(got->args, (std::vector<std::string>{"brisel", "b \"x\".ifc", "\xEF\xBF\xBD.ifc"}));
    EXPECT_EQ(got->cwd, "/home/u/work");
    auto outcome = later.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, SingleInstance::Outcome::HandedOff);
}

TEST_F(SingleInstanceTest, StaleSocketFileIsTakenOver) {
    // A killed instance leaves its socket file behind with nobody listening.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    // bind creates the socket file, and closing the descriptor does not remove it. As listen was
    // never called, a connection attempt is refused, which is how a dead owner differs from a live
    // one.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // Guards the premise: without the leftover file this would only repeat an ordinary first
    // launch.
    ASSERT_TRUE(fs::exists(socket));

    SingleInstance next;
    auto a = next.acquire(socket, {{"brisel"}, "/"});
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(*a, SingleInstance::Outcome::Primary);
}

// In order: no text at all, an array at the top, args that is not a list, a list element that is
// not a string, and a missing cwd. Each must give an empty result rather than a half-filled
// message.
TEST(HandOffMessage, MalformedTextIsRefused) {
    for (const char* t : {"", "[]", "{\"args\":\"a\",\"cwd\":\"/\"}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}"})
        EXPECT_FALSE(decode_hand_off(t).has_value()) << t;
    auto m = decode_hand_off(encode_hand_off({{"a", "b"}, "/c"}));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->args, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace brisel::shell::platform

namespace brisel::shell::platform {
namespace {

// Values of the wrong type are dropped one by one instead of failing the whole request: "no" is
// not a boolean, so directory stays false; the number 3 is left out of the extensions; the filter
// without extensions disappears, leaving one of two.
TEST(OpenDialogOptions, ReadsWhatThePageSendsAndIgnoresTheRest) {
    InvokeRequest r;
    r.command = std::string(kDialogOpenCommand);
    // In these braces a list becomes a JSON object when each of its elements is a pair that starts
    // with a string, and an array otherwise. An added brace or a dropped one can therefore change
    // the shape without a compile error.
    r.payload = nlohmann::json{
        {"options",
         {{"multiple", true},
          {"directory", "no"},
          {"filters", {{{"name", "IFC model"}, {"extensions", {"ifc", "IFC", 3}}}, {{"name", "empty"}}}}}}};
    auto o = parse_open_dialog_options(r);
    EXPECT_TRUE(o.multiple);
    EXPECT_FALSE(o.directory);
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].first, "IFC model");
    EXPECT_EQ(o.filters[0].second, (std::vector<std::string>{"ifc", "IFC"}));

    // A raw byte body holds no options, so the defaults apply.
    r.payload = Bytes{1};
    EXPECT_FALSE(parse_open_dialog_options(r).multiple);
}

// Messages are matched exactly, so a trailing space or capitals make them ignored. For quit, a
// missing or non-numeric code counts as 0, so the request to end is still honoured.
TEST(TestAutomation, ScriptAndMessages) {
    const struct {
        std::string_view message;
        TestMessage::Kind kind;
        int code;
    } cases[] = {
        {"snapshot", TestMessage::Kind::snapshot, 0},
        {"quit:3", TestMessage::Kind::quit, 3},
        {"quit:", TestMessage::Kind::quit, 0},
        {"quit:x", TestMessage::Kind::quit, 0},
        {"snapshot ", TestMessage::Kind::ignored, 0},
        {"QUIT:1", TestMessage::Kind::ignored, 0},
        {"snapshot:cut", TestMessage::Kind::named_snapshot, 0},
    };
    for (const auto& c : cases) {
        const TestMessage m = parse_test_message(c.message);
        EXPECT_EQ(m.kind, c.kind) << c.message;
        EXPECT_EQ(m.exit_code, c.code) << c.message;
    }
    EXPECT_EQ(parse_test_message("snapshot:cut").name, "cut");

    // A named snapshot lands beside the first one; names that could steer the path are refused.
    EXPECT_EQ(named_snapshot_path("/tmp/shot.png", "cut"), "/tmp/shot-cut.png");
    // The dot in "/tmp.d" belongs to the folder. The file itself has no extension, so the suffix
    // goes at the very end.
    EXPECT_EQ(named_snapshot_path("/tmp.d/shot", "a-1"), "/tmp.d/shot-a-1");
    // Refused here are the empty name, slashes, a capital letter, a dot and a name of 34
    // characters.
    for (const char* bad : {"", "../x", "a/b", "Cut", "a.png", "0123456789012345678901234567890123"})
        EXPECT_FALSE(named_snapshot_path("/tmp/shot.png", bad)) << bad;

    const fs::path script = fs::temp_directory_path() / ("brisel-test-script-" + std::to_string(::getpid()) + ".js");
    write_file(script, "window.go();");
    // The inner lambda copies the value, since the string passed in may be a temporary.
    const auto env = [&](const std::string& value) {
        return [value](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "BRISEL_TEST_SCRIPT") return value;
            return std::nullopt;
        };
    };
    EXPECT_EQ(load_test_script(env(script.string())), "window.go();");
    // An empty variable counts as unset, and a path that cannot be read gives no script instead of
    // an empty one.
    EXPECT_FALSE(load_test_script(env("")));
    EXPECT_FALSE(load_test_script(env((script.string() + ".missing"))));
    EXPECT_FALSE(load_test_script([](const char*) { return std::optional<std::string>(); }));
    fs::remove(script);
}

}  // namespace
}  // namespace brisel::shell::platform
