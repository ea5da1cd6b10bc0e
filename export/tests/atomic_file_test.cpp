/*
 * Writes small files into a scratch folder named after the process id and checks what is on disk
 * after success and after two failures. A write goes to a ".tmp" sibling and is then renamed onto
 * the target, so after either outcome the test looks for that sibling as well as for the target.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/atomic_file.h"

namespace fs = std::filesystem;
using brisel::exporter::write_file_atomic;

TEST(AtomicFile, WritesThroughTempAndLeavesNoPartialFile) {
    const fs::path dir = fs::temp_directory_path() / ("brisel-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "model.glb";
    ASSERT_TRUE(write_file_atomic(target.string(), "first"));
    // The target already exists here, so this write must replace its content, not append to it or
    // refuse.
    ASSERT_TRUE(write_file_atomic(target.string(), "second"));
    std::ifstream in(target);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "second");
    EXPECT_FALSE(fs::exists(dir / "model.glb.tmp"));

    // Without the parent folder the temporary cannot be created, so the error names the ".tmp"
    // path and not the target.
    const fs::path missing = dir / "no-such-dir" / "x.ifc";
    const auto r = write_file_atomic(missing.string(), "data");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("x.ifc.tmp"), std::string::npos);
    EXPECT_FALSE(fs::exists(missing));

    // A rename that fails (a folder holds the name) removes the temporary and reports that step.
    fs::create_directories(dir / "taken.glb" / "inside");
    const auto blocked = brisel::exporter::write_through_temporary(dir / "taken.glb", "data");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().step, brisel::exporter::AtomicWriteFault::Step::rename);
    EXPECT_FALSE(fs::exists(dir / "taken.glb.tmp"));
    EXPECT_TRUE(fs::is_directory(dir / "taken.glb" / "inside"));
    fs::remove_all(dir);
}
