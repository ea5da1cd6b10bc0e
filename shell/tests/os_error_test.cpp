// One wording for operating-system failures: the helper's forms, and every command that opens a
// path by name answering the same text for the same failure.

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>

#include "shell/app/command_table.h"
#include "shell/base/os_error.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

using namespace testing_support;
using nlohmann::json;

// One failure can arrive as a plain errno, as an error_code in either of two categories, or
// wrapped in a CoreError. All four forms must give one string, so a command's wording does not
// depend on which library call failed.
TEST(OsErrorText, MessageAndCodeForEveryFormOfTheSameFailure) {
    const std::string enoent = "No such file or directory (os error 2)";
    EXPECT_EQ(os_error_text(ENOENT), enoent);
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::generic_category())), enoent);
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())), enoent);
    EXPECT_EQ(os_error_text(core::CoreError(core::IoError{std::error_code(ENOENT, std::generic_category())})), enoent);
    // Errors that do not come from the system keep their own text.
    const auto stream = std::make_error_code(std::io_errc::stream);
    // io_errc::stream has the value 1 in the iostream category. Read as an errno, 1 would give the
    // text for EPERM, so the category has to be checked before the number is used.
    EXPECT_EQ(os_error_text(stream), stream.message());
    const core::CoreError parse = core::CoreError::parse("no DATA section");
    EXPECT_EQ(os_error_text(parse), parse.to_string());
}

// Adds nothing to FreshUser; it only gives these tests their own suite name.
class PathCommandErrors : public FreshUser {};

TEST_F(PathCommandErrors, TheSameFailureReadsTheSameInEveryCommand) {
    auto app = start();
    // This must exist as a regular file: asking for x.ifc beneath it then fails with ENOTDIR (20),
    // whereas a missing parent would give ENOENT (2) like the first case.
    const auto file = home / "plain.ifc";
    write_file(file, "ISO-10303-21;\n");
    const struct {
        std::string path;
        std::string description;
    } failures[] = {
        {(home / "missing.ifc").string(), "No such file or directory (os error 2)"},
        {(file / "x.ifc").string(), "Not a directory (os error 20)"},
    };
    for (const auto& f : failures) {
        const std::string want = "read error: " + f.description;
        const struct {
            const char* command;
            json args;
        } calls[] = {
            {"read_ifc_bytes", {{"path", f.path}}},
            {"read_ifc_chunk", {{"path", f.path}, {"offset", 0}, {"len", 4}}},
            {"get_geometry_streaming_from_path", {{"path", f.path}, {"cacheKey", "k"}}},
            {"get_native_store", {{"path", f.path}}},
            {"get_native_properties", {{"path", f.path}, {"expressId", 1}}},
        };
        // The checks are EXPECT, so one command with different wording does not hide the others.
        for (const auto& c : calls) {
            const auto reply = app->invoke(json_request(c.command, c.args));
            EXPECT_TRUE(reply.is_error()) << c.command;
            EXPECT_EQ(reply.text(), want) << c.command;
        }
        // Kept out of the table because the size query has its own prefix, "stat error: ", before
        // the shared description.
        EXPECT_EQ(app->invoke(json_request("ifc_file_size", {{"path", f.path}})).text(),
                  "stat error: " + f.description);
    }
}

}  // namespace
}  // namespace brisel::shell
