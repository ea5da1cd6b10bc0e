#include "shell/model/opened_model.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/native_store/store_commands.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

const fs::path kData = BRISEL_TEST_DATA_DIR;

fs::path temp_model(const std::string& tag) {
    return fs::temp_directory_path() / ("brisel-opened-" + tag + "-" + std::to_string(::getpid()) + ".ifc");
}

std::string blob_text(const platform::CommandReply& reply) {
    return reply.is_error() ? "error: " + reply.text() : std::string(reply.data().begin(), reply.data().end());
}

// Commands on an unchanged file share one mapping, one index and one reading of the relations.
TEST(OpenedModel, AnUnchangedFileIsOpenedOnce) {
    const std::string path = (kData / "wall_psets.ifc").string();
    auto first = open_model(path);
    auto again = open_model(path);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->get(), again->get());
    EXPECT_EQ((*first)->index().get(), (*again)->index().get());
    EXPECT_EQ(&(*first)->relations(), &(*again)->relations());
    EXPECT_EQ((*first)->bytes(), read_file(kData / "wall_psets.ifc"));
}

// A file written again is opened again, even when only its modification time tells (same size),
// and every command then answers from the new version.
TEST(OpenedModel, AnEditedFileIsOpenedAgain) {
    const fs::path p = temp_model("edit");
    std::string text = read_file(kData / "wall_psets.ifc");
    write_file(p, text);
    auto before = open_model(p.string());
    ASSERT_TRUE(before);
    const std::string old_store = blob_text(get_native_store(p.string()));
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"Pset_WallCommon", "Qset_WallCommon"},
                                   {"'Wall A'", "'Wall Q'"}}) {  // same lengths
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    write_file(p, text);
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    auto after = open_model(p.string());
    ASSERT_TRUE(after);
    EXPECT_NE(before->get(), after->get());
    EXPECT_EQ((*after)->bytes(), text);
    EXPECT_EQ((*before)->bytes().size(), text.size());  // the old version stays whole for who holds it
    EXPECT_NE(get_native_properties(p.string(), 3).text().find("Qset_WallCommon"), std::string::npos);
    const std::string new_store = blob_text(get_native_store(p.string()));
    EXPECT_EQ(old_store.find("Wall Q"), std::string::npos);
    EXPECT_NE(new_store.find("Wall Q"), std::string::npos);
    fs::remove(p);
}

TEST(OpenedModel, OnlyTheLastFewFilesStayOpen) {
    std::vector<fs::path> files;
    const std::string text = read_file(kData / "wall_psets.ifc");
    for (std::size_t i = 0; i < kMaxOpenedModels + 2; ++i) {
        files.push_back(temp_model("many" + std::to_string(i)));
        write_file(files.back(), text);
        ASSERT_TRUE(open_model(files.back().string()));
        EXPECT_LE(opened_model_count(), kMaxOpenedModels);
    }
    // The last one is still the one kept.
    auto last = open_model(files.back().string());
    auto last_again = open_model(files.back().string());
    ASSERT_TRUE(last && last_again);
    EXPECT_EQ(last->get(), last_again->get());
    for (const auto& f : files) fs::remove(f);
}

TEST(OpenedModel, FilesThatCannotBeOpenedSayWhy) {
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {(temp_model("absent")).string(), "read error: No such file or directory (os error 2)"},
        {(kData / "wall_psets.ifc").string() + std::string(1, '\0') + "x", "read error: path contains a NUL byte"},
    };
    for (const Case& c : cases) {
        auto model = open_model(c.path);
        ASSERT_FALSE(model) << c.path;
        EXPECT_EQ(model.error(), c.error);
        EXPECT_EQ(get_native_store(c.path).text(), c.error);
    }
}

// Commands run side by side on one file answer as they do one at a time.
TEST(OpenedModel, CommandsSideBySideAnswerAsAlone) {
    const fs::path p = temp_model("threads");
    write_file(p, read_file(kData / "store_tree.ifc"));
    const std::string store = blob_text(get_native_store(p.string()));
    const std::string props = get_native_properties(p.string(), 1).text();
    // A new version, so that the threads race to open it, index it and read its relations.
    write_file(p, read_file(kData / "store_tree.ifc"));
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    std::vector<std::string> stores(4), replies(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            stores[i] = blob_text(get_native_store(p.string()));
            replies[i] = get_native_properties(p.string(), 1).text();
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stores[i], store) << i;
        EXPECT_EQ(replies[i], props) << i;
    }
    fs::remove(p);
}

}  // namespace
}  // namespace brisel::shell
