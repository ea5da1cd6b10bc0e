// GLB and IFC exports of a model into Downloads, through the command table.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "shell/app/command_table.h"
#include "shell/app/export_commands.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;
using platform::CommandReply;

// Sends the two export commands through a headless app and checks both the JSON reply and what
// ends up on disk. Each fixture test starts with a running app and a Downloads path that is only
// named; the helpers build a request, invoke it and return the reply, so a test can compare its
// text with the saved file and the folder listing. Failure tests match whole error strings and
// then list the folder, since a refused or broken export must add nothing to it. The closing tests
// call the functions that build the size and writer errors directly, with no app or file involved.
const fs::path kHouse = fs::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc";
const fs::path kNoGeometry = fs::path(BRISEL_TEST_DATA_DIR) / "minimal.ifc";
// Elements of the house that have geometry: four walls, the slab, the door and the window with
// their two openings.
const std::vector<std::uint32_t> kHouseElements = {51, 59, 69, 76, 89, 99, 108, 119, 128};
constexpr std::uint32_t kSouthWall = 51;

// Both messages are compared as whole strings, so a change to the wording or to the escaped dash
// in the commands has to be repeated here.
const char* kNoRenderGeometry = "The selection has no render geometry \u2014 nothing would be written.";
const char* kNothingMatched = "Nothing matched the current filter \u2014 the file would be empty.";

// Parsing with ordered_json keeps the keys in the order they were written, so callers can pin the
// field order of a reply. Plain json would sort them: path, bytes, total would come back as bytes,
// path, total.
std::vector<std::string> keys_of(const std::string& json_text) {
    std::vector<std::string> keys;
    const auto reply = nlohmann::ordered_json::parse(json_text);
    for (const auto& [k, v] : reply.items()) keys.push_back(k);
    return keys;
}

// Sets a limit on the size of files this process writes, for the life of the guard; writes past
// it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit keeps its old value, which lets the
    // destructor raise the soft one again without extra privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // The signal must be ignored before the limit drops, because the default action of SIGXFSZ
        // ends the process.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in an order that matters: the limit goes back up while the signal is
    // still ignored, so no write can meet the low limit with the default handler in place. The
    // limit applies to the whole process, so the guard should live only as long as the writes
    // under test.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_{};
};

class ExportCommands : public FreshUser {
protected:
    // The base set-up comes first because home is used below.
    void SetUp() override {
        FreshUser::SetUp();
        app = start();
        // The folder is named but not created; the first test depends on finding it absent.
        downloads = home / "Downloads";
    }
    // With both id lists empty the whole model is exported; isolated narrows it to the given
    // elements and hidden removes elements from it. The two appearance flags are fixed here, and a
    // test that needs other values builds its own request.
    CommandReply glb(const fs::path& source, const std::string& filename, std::vector<std::uint32_t> isolated = {},
                     std::vector<std::uint32_t> hidden = {}) {
        return app->invoke(json_request("export_glb_native", {{"path", source.string()},
                                                              {"filename", filename},
                                                              {"isolated", isolated},
                                                              {"hidden", hidden},
                                                              {"lit", true},
                                                              {"emissive", false}}));
    }
    // An empty included list exports the whole file. The author and application values are fixed
    // because the whole-file test looks for them in the output.
    CommandReply ifc(const fs::path& source, const std::string& filename, std::vector<std::uint32_t> included = {},
                     json schema = nullptr) {
        json args = {{"path", source.string()},
                     {"filename", filename},
                     {"included", included},
                     {"description", "ViewDefinition [Test]"},
                     {"author", "Ana"},
                     {"organization", "Tarnok"},
                     {"application", "Brisel Desktop"}};
        // The key is left out altogether when no schema is given, rather than sent as null. The
        // sample then comes out as IFC4.
        if (!schema.is_null()) args["schema"] = schema;
        return app->invoke(json_request("export_ifc_native", args));
    }
    // Files in Downloads, names only; none when the folder does not exist.
    std::vector<std::string> saved_files() const {
        std::vector<std::string> names;
        // directory_iterator throws on a missing path, so an absent folder has to be answered
        // before the loop.
        if (!fs::exists(downloads)) return names;
        // Entries are not filtered by type, so a folder inside Downloads is listed as well; the
        // failed-write test counts on that for taken.ifc.
        for (const auto& e : fs::directory_iterator(downloads)) names.push_back(e.path().filename().string());
        // Directory order is unspecified, and callers compare against a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<platform::HeadlessPlatform> app;
    fs::path downloads;
};

TEST_F(ExportCommands, GlbLandsInDownloadsWhichIsCreatedWhenMissing) {
    ASSERT_FALSE(fs::exists(downloads));
    // The directory part of the name is dropped: the file is expected directly in Downloads, not
    // in an exports folder below it.
    CommandReply r = glb(kHouse, "exports/small-house.glb");
    ASSERT_FALSE(r.is_error()) << r.text();
    EXPECT_EQ(keys_of(r.text()), (std::vector<std::string>{"path", "bytes", "meshes", "triangles", "ms"}));
    const json reply = json::parse(r.text());
    const fs::path saved = downloads / "small-house.glb";
    EXPECT_EQ(reply["path"], saved.string());
    const std::string bytes = read_file(saved);
    EXPECT_EQ(reply["bytes"], bytes.size());
    EXPECT_EQ(bytes.substr(0, 4), "glTF");
    // One mesh is expected for each element with geometry, so nine for the whole house.
    EXPECT_EQ(reply["meshes"], kHouseElements.size());
    // The bound is 12 * 9 / 2 = 54 triangles, half of what nine plain boxes would need. It is a
    // loose check that real geometry was written, not an exact count.
    EXPECT_GT(reply["triangles"].get<std::uint64_t>(), 12u * kHouseElements.size() / 2);
    EXPECT_TRUE(reply["ms"].is_number_unsigned());
    // The node extras name the elements.
    EXPECT_NE(bytes.find("\"expressId\":51"), std::string::npos);

    // Exporting again under the same name replaces the file.
    CommandReply one = glb(kHouse, "small-house.glb", {kSouthWall});
    ASSERT_FALSE(one.is_error()) << one.text();
    const json one_reply = json::parse(one.text());
    EXPECT_EQ(one_reply["path"], saved.string());
    EXPECT_EQ(one_reply["meshes"], 1);
    // Comparing the size on disk with the new, smaller count shows that no tail of the earlier,
    // larger file is left behind.
    EXPECT_EQ(read_file(saved).size(), one_reply["bytes"].get<std::size_t>());
    EXPECT_LT(one_reply["bytes"].get<std::uint64_t>(), reply["bytes"].get<std::uint64_t>());
    // The exact listing also proves that no temporary file remains.
    EXPECT_EQ(saved_files(), std::vector<std::string>{"small-house.glb"});
}

TEST_F(ExportCommands, GlbErrorsWriteNothing) {
    struct Case {
        const char* what;
        fs::path source;
        std::string filename;
        std::vector<std::uint32_t> isolated, hidden;
        std::string error;
    };
    // Each row gives source, file name, isolated ids, hidden ids and the exact error. The NUL row
    // passes its length, 6, because a string built from the bare literal would stop at the NUL and
    // become the acceptable name "a".
    const std::vector<Case> cases = {
        {"model without geometry", kNoGeometry, "m.glb", {}, {}, kNoRenderGeometry},
        {"isolated ids without geometry", kHouse, "m.glb", {1, 999}, {}, kNoRenderGeometry},
        {"every element hidden", kHouse, "m.glb", {}, kHouseElements, kNoRenderGeometry},
        {"missing source", home / "missing.ifc", "m.glb", {}, {}, "read error: No such file or directory (os error 2)"},
        {"no file-name part", kHouse, "..", {}, {}, "invalid filename"},
        {"ends in two dots", kHouse, "exports/..", {}, {}, "invalid filename"},
        // The name is looked at before the source is read, so a bad name costs no export.
        {"name checked first", home / "missing.ifc", "", {}, {}, "invalid filename"},
        {"control character in the name", kHouse, "a\nb.glb", {}, {}, "invalid filename"},
        {"NUL in the name", kHouse, std::string("a\0.glb", 6), {}, {}, "invalid filename"},
    };
    for (const auto& c : cases) {
        CommandReply r = glb(c.source, c.filename, c.isolated, c.hidden);
        EXPECT_TRUE(r.is_error()) << c.what;
        EXPECT_EQ(r.text(), c.error) << c.what;
    }
    // Checked once after all rows, so a file left by any of them fails the test.
    EXPECT_TRUE(saved_files().empty());
}

TEST_F(ExportCommands, IfcWholeFileSelectionAndSchema) {
    CommandReply whole = ifc(kHouse, "small-house_export.ifc");
    ASSERT_FALSE(whole.is_error()) << whole.text();
    EXPECT_EQ(keys_of(whole.text()), (std::vector<std::string>{"path", "bytes", "total", "written", "ms"}));
    const json w = json::parse(whole.text());
    const std::string text = read_file(downloads / "small-house_export.ifc");
    EXPECT_EQ(w["path"], (downloads / "small-house_export.ifc").string());
    EXPECT_EQ(w["bytes"], text.size());
    // With no selection, every entity of the source is written.
    EXPECT_EQ(w["written"], w["total"]);
    EXPECT_GT(w["total"].get<std::uint64_t>(), 100u);
    // rfind with position 0 can match only at the very start, which makes this a starts-with
    // check.
    EXPECT_EQ(text.rfind("ISO-10303-21;", 0), 0u);
    EXPECT_NE(text.find("FILE_SCHEMA(('IFC4'))"), std::string::npos);
    EXPECT_NE(text.find("'Brisel Desktop'"), std::string::npos);
    EXPECT_NE(text.find("'Ana'"), std::string::npos);

    // One wall, closed over what it references, into IFC2X3.
    CommandReply wall = ifc(kHouse, "dir\\wall.ifc", {kSouthWall}, "IFC2X3");
    ASSERT_FALSE(wall.is_error()) << wall.text();
    const json s = json::parse(wall.text());
    // More than one entity is written although one id was asked for, because the wall needs the
    // entities it refers to.
    EXPECT_GT(s["written"].get<std::uint64_t>(), 1u);
    EXPECT_LT(s["written"].get<std::uint64_t>(), w["written"].get<std::uint64_t>());
    EXPECT_EQ(s["total"], w["total"]);
    // The backslash counts as a separator too, so dir\wall.ifc is saved as wall.ifc.
    const std::string wall_text = read_file(downloads / "wall.ifc");
    EXPECT_NE(wall_text.find("FILE_SCHEMA(('IFC2X3'))"), std::string::npos);
    EXPECT_NE(wall_text.find("#51="), std::string::npos);
    // The equals sign restricts the search to definitions: "#59=" matches neither a reference such
    // as "#59," nor a longer id such as "#590=". Another wall must not be pulled in with the
    // selected one.
    EXPECT_EQ(wall_text.find("#59="), std::string::npos);
}

TEST_F(ExportCommands, IfcErrorsWriteNothing) {
    EXPECT_EQ(ifc(kHouse, "none.ifc", {999999}).text(), kNothingMatched);
    EXPECT_EQ(ifc(home / "missing.ifc", "m.ifc").text(), "read error: No such file or directory (os error 2)");
    EXPECT_EQ(ifc(kHouse, "a/..").text(), "invalid filename");
    // DEL lies outside the range 0 to 31 but still counts as a control character. The source is
    // missing as well, so this reply also shows that the name is checked before the file is read.
    EXPECT_EQ(ifc(home / "missing.ifc", "\x7f").text(), "invalid filename");
    EXPECT_TRUE(saved_files().empty());
}

TEST_F(ExportCommands, FailedWritesLeaveNoPartialFileAndKeepTheOldOne) {
    fs::create_directories(downloads);
    // This content must survive each failed export below, which shows that the old file is not
    // opened for writing until a complete new one exists.
    write_file(downloads / "kept.glb", "precious");
    {
        // The write stops part-way: neither the real name nor the temporary file remains.
        FileSizeLimit limit(64);
        EXPECT_EQ(glb(kHouse, "kept.glb").text(), "save error: File too large (os error 27)");
        EXPECT_EQ(glb(kHouse, "new.glb").text(), "save error: File too large (os error 27)");
        EXPECT_EQ(ifc(kHouse, "new.ifc").text(), "save error: File too large (os error 27)");
    }
    // Read after the guard has gone, so the file size limit is lifted again for the steps that
    // follow.
    EXPECT_EQ(read_file(downloads / "kept.glb"), "precious");
    EXPECT_EQ(saved_files(), std::vector<std::string>{"kept.glb"});

    // The temporary name cannot be created.
    fs::create_directories(downloads / "kept.glb.tmp");
    // The temporary name is the final name plus ".tmp", so a folder placed there blocks the export
    // before any data is written.
    EXPECT_EQ(glb(kHouse, "kept.glb").text(), "save error: Is a directory (os error 21)");
    EXPECT_EQ(read_file(downloads / "kept.glb"), "precious");
    fs::remove(downloads / "kept.glb.tmp");

    // A folder holds the name: it is left as it was.
    fs::create_directories(downloads / "taken.ifc");
    EXPECT_EQ(ifc(kHouse, "taken.ifc").text(), "save error: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(downloads / "taken.ifc"));
    // taken.ifc is the folder made above. No .tmp entry may remain beside it, although the export
    // failed.
    EXPECT_EQ(saved_files(), (std::vector<std::string>{"kept.glb", "taken.ifc"}));
}

TEST_F(ExportCommands, DownloadsFolderFromTheUserDirsOrNone) {
    // The user's configured download folder is used, and created with its parents.
    write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Files/Got\"\n");
    // A second app is started after the setting is written, so the result does not depend on when
    // the file is read.
    auto configured = start();
    CommandReply r = configured->invoke(json_request("export_glb_native", {{"path", kHouse.string()},
                                                                           {"filename", "h.glb"},
                                                                           {"isolated", json::array()},
                                                                           {"hidden", json::array()},
                                                                           {"lit", false},
                                                                           {"emissive", true}}));
    ASSERT_FALSE(r.is_error()) << r.text();
    EXPECT_EQ(json::parse(r.text())["path"], (home / "Files" / "Got" / "h.glb").string());
    EXPECT_TRUE(fs::is_regular_file(home / "Files" / "Got" / "h.glb"));

    // A Downloads path blocked by a file: the folder cannot be made.
    write_file(home / "Blocked", "x");
    // Blocked is a regular file, so creating Sub below it fails with "Not a directory".
    write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Blocked/Sub\"\n");
    auto blocked = start();
    EXPECT_EQ(blocked
                  ->invoke(json_request("export_ifc_native", {{"path", kHouse.string()},
                                                              {"filename", "h.ifc"},
                                                              {"included", json::array()},
                                                              {"description", ""},
                                                              {"author", ""},
                                                              {"organization", ""},
                                                              {"application", ""}}))
                  .text(),
              "save error: Not a directory (os error 20)");

    // No home at all: no Downloads folder.
    platform::HeadlessOptions o = options();
    // Every environment variable reads as unset, which leaves nothing from which a download folder
    // could be worked out.
    o.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    platform::HeadlessPlatform bare(o);
    GlbExportArgs g;
    g.path = kHouse.string();
    g.filename = "h.glb";
    // Called directly with the bare platform, without passing through the command table.
    EXPECT_EQ(export_glb_native(bare, g).text(), "no downloads dir: unknown path");
    IfcExportArgs i;
    i.path = kHouse.string();
    i.filename = "h.ifc";
    EXPECT_EQ(export_ifc_native(bare, i).text(), "no downloads dir: unknown path");
}

TEST(GlbExportErrorText, EachRefusalOfTheWriter) {
    using Code = exporter::ExportError::Code;
    exporter::ExportError none;
    none.code = Code::NO_RENDER_GEOMETRY;
    EXPECT_EQ(glb_export_error_text(none), kNoRenderGeometry);
    exporter::ExportError large;
    large.code = Code::TOO_LARGE;
    // This is 6 * 2^30, so the "6.0 GB" in the text shows that a gigabyte is counted as 2^30
    // bytes.
    large.projected_size = 6442450944ull;
    EXPECT_EQ(glb_export_error_text(large),
              "TOO_LARGE: the GLB would be about 6.0 GB, over the 4 GB limit of the glTF format.");
    exporter::ExportError broken;
    broken.code = Code::SERIALIZATION_FAILED;
    broken.message = "sizes differ";
    broken.what = "binary chunk";
    // The expected text is built from to_string(), so this line fixes only the prefix; the next
    // one makes sure the writer's own message is carried along.
    EXPECT_EQ(glb_export_error_text(broken), "export failed: " + broken.to_string());
    EXPECT_NE(glb_export_error_text(broken).find("sizes differ"), std::string::npos);
}

// The second argument decides whether the advice to isolate or hide parts is added.
TEST(GlbTooLargeText, SizeInGigabytesWithOneDecimal) {
    EXPECT_EQ(glb_too_large_text(4294967296ull, true),
              "TOO_LARGE: the GLB would be about 4.0 GB, over the 4 GB limit of the glTF format. Isolate or hide "
              "part of the model and export again.");
    // The sum is a fraction of a byte short of 5.1 * 2^30, so the value has to be rounded; cutting
    // it off would print 5.0.
    EXPECT_EQ(glb_too_large_text(4294967296ull + 1181116006ull, false),
              "TOO_LARGE: the GLB would be about 5.1 GB, over the 4 GB limit of the glTF format.");
    // 2^40 bytes are 1024 * 2^30: the unit stays at gigabytes however large the size is.
    EXPECT_EQ(glb_too_large_text(1ull << 40, false),
              "TOO_LARGE: the GLB would be about 1024.0 GB, over the 4 GB limit of the glTF format.");
}

}  // namespace
}  // namespace brisel::shell
