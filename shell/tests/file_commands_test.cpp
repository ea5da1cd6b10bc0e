// Reading files for the page and saving its files into Downloads, through the command table.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "shell/app/command_table.h"
#include "shell/app/file_commands.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;
using platform::CommandReply;
using platform::InvokeRequest;

// Checks the commands that read files for the page and the one that saves a raw body into
// Downloads. Reads take their path in a JSON request and answer with bytes or a size, while saves
// carry the name in a header and the content as the payload. Each test starts with a ten-byte file
// and an existing Downloads folder, and compares replies with exact bytes or whole error strings.
// The save tests then look at the folder itself, because a refused name or failed rename must
// leave no trace there.
std::string as_text(const CommandReply& r) { return std::string(r.data().begin(), r.data().end()); }

// Passing nullopt leaves the header out, while an empty string sends an empty one. The two fail
// differently: "missing filename header" against "invalid filename".
InvokeRequest save_request(std::optional<std::string> filename, std::string body) {
    InvokeRequest r;
    r.command = "save_to_downloads";
    r.payload = platform::Bytes(body.begin(), body.end());
    if (filename) r.headers.emplace_back("X-Filename", *filename);
    r.window = "main";
    return r;
}

class FileCommands : public FreshUser {
protected:
    void SetUp() override {
        FreshUser::SetUp();
        app = start();
        file = home / "ten.bin";
        write_file(file, "0123456789");
        downloads = home / "Downloads";
        // Created up front so that save tests can list it; the test for an absent folder removes
        // it again.
        fs::create_directories(downloads);
    }
    CommandReply chunk(const fs::path& p, std::uint64_t offset, std::uint64_t len) {
        return app->invoke(json_request("read_ifc_chunk", {{"path", p.string()}, {"offset", offset}, {"len", len}}));
    }
    std::unique_ptr<platform::HeadlessPlatform> app;
    fs::path file, downloads;
};

TEST_F(FileCommands, ChunkWindowsAnswerOnlyBytesThatExist) {
    // Added to an offset, this length wraps round: 9 plus the largest value gives 8 in 64 bits. A
    // window end computed as a plain sum would therefore fall before its start.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t offset, len;
        std::string bytes;
    };
    // A window is cut to what the file holds: offset 8 with length 10 gives the two bytes "89".
    // Starting at the end (10) or beyond it (100) is an empty success, not an error.
    const std::vector<Case> cases = {
        {0, 4, "0123"},
        {8, 10, "89"},
        {10, 5, ""},
        {100, 5, ""},
        {3, 0, ""},
        // A length far beyond the file must not be allocated up front.
        {0, kMax, "0123456789"},
        {9, kMax, "9"},
    };
    for (const auto& c : cases) {
        CommandReply r = chunk(file, c.offset, c.len);
        // The kind is checked first, so that an error reply is not mistaken for file content.
        ASSERT_EQ(r.kind(), CommandReply::Kind::Bytes) << c.offset << "+" << c.len << ": " << r.text();
        EXPECT_EQ(as_text(r), c.bytes) << c.offset << "+" << c.len;
    }
}

TEST_F(FileCommands, ReadErrorsCarryTheSystemDescription) {
    const fs::path missing = home / "missing.ifc";
    const std::string enoent = "No such file or directory (os error 2)";
    struct Case {
        const char* what;
        CommandReply reply;
        std::string error;
    };
    // The explicit length keeps the NUL and the x after it; without it the literal would end at
    // once and this would be the plain path of the fixture.
    const std::string nul_path = file.string() + std::string("\0x", 2);
    // The commands run while this table is being built, and the loop below only inspects the
    // stored replies. Zero-length rows show that opening and seeking happen even when no bytes are
    // wanted. An offset of 2^63 is one more than a signed 64-bit file offset can hold, hence the
    // seek error.
    const std::vector<Case> cases = {
        {"chunk of missing file, len 0", chunk(missing, 0, 0), "read error: " + enoent},
        {"offset 2^63", chunk(file, 1ull << 63, 1), "seek error: Invalid argument (os error 22)"},
        {"largest offset, len 0", chunk(file, std::numeric_limits<std::uint64_t>::max(), 0),
         "seek error: Invalid argument (os error 22)"},
        {"whole missing file", app->invoke(json_request("read_ifc_bytes", {{"path", missing.string()}})),
         "read error: " + enoent},
        {"whole folder", app->invoke(json_request("read_ifc_bytes", {{"path", home.string()}})),
         "read error: Is a directory (os error 21)"},
        {"size of missing file", app->invoke(json_request("ifc_file_size", {{"path", missing.string()}})),
         "stat error: " + enoent},
        // Cut at the NUL the path would name the fixture: it must not be read.
        {"NUL in bytes path", app->invoke(json_request("read_ifc_bytes", {{"path", nul_path}})),
         "read error: path contains a NUL byte"},
        {"NUL in chunk path", chunk(nul_path, 0, 4), "read error: path contains a NUL byte"},
        {"NUL in size path", app->invoke(json_request("ifc_file_size", {{"path", nul_path}})),
         "stat error: path contains a NUL byte"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.reply.is_error()) << c.what;
        EXPECT_EQ(c.reply.text(), c.error) << c.what;
    }
}

TEST_F(FileCommands, WholeFilesAndSizes) {
    const fs::path empty = home / "empty.ifc";
    write_file(empty, "");
    EXPECT_EQ(as_text(app->invoke(json_request("read_ifc_bytes", {{"path", file.string()}}))), "0123456789");
    CommandReply none = app->invoke(json_request("read_ifc_bytes", {{"path", empty.string()}}));
    // An empty file must still give a bytes reply, with no data in it, so the page can tell it
    // from a failure.
    EXPECT_EQ(none.kind(), CommandReply::Kind::Bytes);
    EXPECT_TRUE(none.data().empty());
    EXPECT_EQ(app->invoke(json_request("ifc_file_size", {{"path", file.string()}})).text(), "10");
    // A link is followed to its target.
    fs::create_symlink(file, home / "link.ifc");
    EXPECT_EQ(app->invoke(json_request("ifc_file_size", {{"path", (home / "link.ifc").string()}})).text(), "10");
}

TEST_F(FileCommands, SaveNamesAreDecodedAndReducedToTheirLastPart) {
    struct Case {
        std::string header;
        std::string saved;  // file name in Downloads, or empty when `error` is expected
        std::string error;
    };
    // Decoding comes before the split into parts, so %5C acts as a separator. A plus sign and
    // broken escapes such as %zz stay as they are, and a trailing slash is ignored. The index in a
    // UTF-8 error counts decoded bytes: in ab%E2%82 the bad sequence starts at 2. For %F0%9F%98x
    // the first three bytes are a valid beginning that the x breaks off, so the length given is 3.
    // Raw non-ASCII bytes or a newline make the header count as missing.
    const std::vector<Case> cases = {
        {"model%20copy.glb", "model copy.glb", ""},
        {"a+b.ifc", "a+b.ifc", ""},
        {"%zz.ifc", "%zz.ifc", ""},
        {"end%4", "end%4", ""},
        {"%C3%A9t%c3%a9.ifc", "\xC3\xA9t\xC3\xA9.ifc", ""},
        {"../../x.glb", "x.glb", ""},
        {"..%5C..%5Cy.glb", "y.glb", ""},
        {"dir/", "dir", ""},
        {"tab\tname.ifc", "", "invalid filename"},
        {"..", "", "invalid filename"},
        {"", "", "invalid filename"},
        {".", "", "invalid filename"},
        {"/", "", "invalid filename"},
        {"a%00b.glb", "", "invalid filename"},
        {"a%0Ab.glb", "", "invalid filename"},
        {"%FF.glb", "", "bad filename: invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab%E2%82", "", "bad filename: incomplete utf-8 byte sequence from index 2"},
        {"a%E2%28b", "", "bad filename: invalid utf-8 sequence of 1 bytes from index 1"},
        {"%F0%9F%98x", "", "bad filename: invalid utf-8 sequence of 3 bytes from index 0"},
        {"%ED%A0%80", "", "bad filename: invalid utf-8 sequence of 1 bytes from index 0"},
        {"caf\xC3\xA9.ifc", "", "missing filename header"},
        {"a\nb", "", "missing filename header"},
    };
    for (const auto& c : cases) {
        // The body repeats the header, so each saved file can be traced to its own row.
        CommandReply r = app->invoke(save_request(c.header, "body:" + c.header));
        if (!c.error.empty()) {
            EXPECT_TRUE(r.is_error()) << c.header;
            EXPECT_EQ(r.text(), c.error) << c.header;
            continue;
        }
        ASSERT_FALSE(r.is_error()) << c.header << ": " << r.text();
        const fs::path saved = downloads / c.saved;
        // The reply is a single JSON string holding the full path, not an object.
        EXPECT_EQ(json::parse(r.text()), saved.string()) << c.header;
        EXPECT_EQ(read_file(saved), "body:" + c.header);
    }
    // Nothing half-written or escaped the folder.
    for (const auto& e : fs::directory_iterator(downloads)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    EXPECT_FALSE(fs::exists(home / "x.glb"));
}

TEST_F(FileCommands, SaveReplacesAndFailsCleanly) {
    const auto first = app->invoke(save_request("m.glb", "old"));
    const auto second = app->invoke(save_request("m.glb", "new"));
    // Both replies name the same path: a repeated save replaces the file instead of choosing a new
    // name.
    EXPECT_EQ(first.text(), second.text());
    EXPECT_EQ(read_file(downloads / "m.glb"), "new");

    // The name is taken by a folder: the rename fails, and neither the folder nor a .tmp is left changed.
    fs::create_directories(downloads / "taken");
    const auto blocked = app->invoke(save_request("taken", "x"));
    EXPECT_EQ(blocked.text(), "save error: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(downloads / "taken"));
    EXPECT_FALSE(fs::exists(downloads / "taken.tmp"));

    InvokeRequest json_body = json_request("save_to_downloads", {{"data", "x"}});
    // The lower-case spelling must be found as well. Had it not been, the reply would be "missing
    // filename header" instead of the complaint about the body.
    json_body.headers.emplace_back("x-filename", "a.glb");
    EXPECT_EQ(app->invoke(json_body).text(), "expected raw body");
    // The same JSON body without the header reports the header, which shows that it is checked
    // before the kind of body.
    EXPECT_EQ(app->invoke(json_request("save_to_downloads", {{"data", "x"}})).text(), "missing filename header");
    EXPECT_EQ(app->invoke(save_request(std::nullopt, "x")).text(), "missing filename header");
    // A control character is refused before the payload is even looked at.
    json_body.headers.back().second = "a%07.glb";
    EXPECT_EQ(app->invoke(json_body).text(), "invalid filename");
}

TEST_F(FileCommands, SaveWithoutADownloadsFolder) {
    platform::HeadlessOptions o = options();
    o.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    platform::HeadlessPlatform bare(o);
    // Called directly, because this platform is built by hand and not by start().
    EXPECT_EQ(save_to_downloads(bare, save_request("a.glb", "x")).text(), "no downloads dir: unknown path");
    // The folder is named but absent: it is created, as a fresh account may not have one yet.
    fs::remove_all(downloads);
    EXPECT_EQ(json::parse(app->invoke(save_request("a.glb", "x")).text()), (downloads / "a.glb").string());
    EXPECT_EQ(read_file(downloads / "a.glb"), "x");
    // A name refused before the folder is touched creates nothing.
    fs::remove_all(downloads);
    // The name check has to come before the folder is created, or a refused save would leave an
    // empty Downloads behind.
    EXPECT_EQ(app->invoke(save_request("..", "x")).text(), "invalid filename");
    EXPECT_FALSE(fs::exists(downloads));
}

}  // namespace
}  // namespace brisel::shell
