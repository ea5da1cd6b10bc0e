// The install id: legacy registry value, existing file, new UUID; the legacy key always goes.

#include <gtest/gtest.h>

#include <regex>

#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

using namespace testing_support;

using InstallIdTest = FreshUser;

// Starts the app over different leftovers of an earlier install id and checks which one ends up in
// the install-id file. A usable file wins, then a legacy registry value, then a fresh UUID, and
// blank text counts as absent. Whichever is chosen, the legacy key and its subkeys must be gone
// after the start.
TEST_F(InstallIdTest, LegacyValueFileAndNewIdInTheirOrder) {
    struct Case {
        const char* what;
        std::optional<std::string> legacy;
        std::optional<std::string> file;
        std::optional<std::string> expected;  // nothing: a new UUID
    };
    // The legacy value is trimmed, while an existing file is kept byte for byte, including its
    // newline.
    const std::vector<Case> cases = {
        {"legacy value is trimmed", "  abc  ", std::nullopt, "abc"},
        {"blank file takes the legacy value", "legacy-1", " \n\t ", "legacy-1"},
        {"file wins over legacy", "legacy-2", "kept-id\n", "kept-id\n"},
        {"blank legacy and blank file give a new id", "   ", "  ", std::nullopt},
        {"nothing anywhere gives a new id", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row needs an empty home, or the id file of the previous row would win.
        fs::remove_all(home);
        fs::create_directories(home);
        auto opts = options();
        {
            // The scope ends before the app starts, so the app works from what this platform
            // stored.
            platform::HeadlessPlatform seed(opts);
            if (c.legacy) {
                ASSERT_TRUE(seed.registry().set_string("SOFTWARE\\Tarnok\\Brisel", "InstallId", *c.legacy));
                ASSERT_TRUE(seed.registry().set_string("SOFTWARE\\Tarnok\\Brisel\\Sub", "x", "y"));
            }
            // This sibling shares the start of the legacy key's name, and would be lost if keys
            // were deleted by text prefix alone.
            ASSERT_TRUE(seed.registry().set_string("SOFTWARE\\Tarnok\\BriselOther", "", "stays"));
        }
        if (c.file) write_file(flag_dir() / "install-id", *c.file);

        auto app = start();
        const std::string id = read_file(flag_dir() / "install-id");
        if (c.expected) {
            EXPECT_EQ(id, *c.expected) << c.what;
        } else {
            // The 4 and the [89ab] are the version and variant digits of a random UUID.
            EXPECT_TRUE(
                std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
                << c.what << ": " << id;
        }
        EXPECT_FALSE(app->registry().key_exists("SOFTWARE\\Tarnok\\Brisel")) << c.what;
        EXPECT_FALSE(app->registry().key_exists("SOFTWARE\\Tarnok\\Brisel\\Sub")) << c.what;
        EXPECT_TRUE(app->registry().key_exists("SOFTWARE\\Tarnok\\BriselOther")) << c.what;
    }
}

TEST_F(InstallIdTest, IdStaysTheSameAcrossStarts) {
    start();
    const std::string first = read_file(flag_dir() / "install-id");
    start();
    EXPECT_EQ(read_file(flag_dir() / "install-id"), first);
    // 32 hex digits and 4 hyphens, with no newline after them.
    EXPECT_EQ(first.size(), 36u);
}

TEST(Registry, DamagedFileReadsEmptyAndIsReplacedOnWrite) {
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path file = fs::temp_directory_path() / ("brisel-reg-" + std::to_string(::getpid())) / "registry.json";
    write_file(file, "{not json");
    platform::Registry reg(file);
    EXPECT_FALSE(reg.query_string("A", "").has_value());
    ASSERT_TRUE(reg.set_default_value("A\\B", "v"));
    EXPECT_EQ(reg.query_string("A\\B", "").value_or(""), "v");
    EXPECT_FALSE(reg.query_string("A\\B", "other").has_value());
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    fs::remove_all(file.parent_path());

    // Without a file path there is nowhere to store a value, so the write reports failure.
    platform::Registry none(std::nullopt);
    EXPECT_FALSE(none.set_default_value("A", "v").has_value());
}

}  // namespace
}  // namespace brisel::shell
