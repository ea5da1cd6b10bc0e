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
    ASSERT_TRUE(write_file_atomic(target.string(), "second"));
    std::ifstream in(target);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "second");
    EXPECT_FALSE(fs::exists(dir / "model.glb.tmp"));

    const fs::path missing = dir / "no-such-dir" / "x.ifc";
    const auto r = write_file_atomic(missing.string(), "data");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("x.ifc.tmp"), std::string::npos);
    EXPECT_FALSE(fs::exists(missing));
    fs::remove_all(dir);
}
