// Every extruded, revolved and swept solid item of the shared sample files meshes as a finite,
// closed solid facing outward, at the lowest, default and highest detail.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "geometry/processors/swept/solid_survey.h"

namespace brisel::geometry {
namespace {

namespace fs = std::filesystem;

TEST(SolidSamples, EverySweptSolidIsClosedAndOutward) {
    const fs::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "sample folder absent: " << dir;
    std::uint64_t solids = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream buf;
        buf << in.rdbuf();
        const std::string content = buf.str();
        for (DetailLevel detail : {DetailLevel::Lowest, DetailLevel::Medium, DetailLevel::Highest}) {
            const SolidSurvey s = survey_swept_solids(content, detail);
            solids += s.solids;
            EXPECT_EQ(s.bad + s.errors, 0u) << entry.path().filename();
            for (const SolidProblem& p : s.problems) {
                ADD_FAILURE() << entry.path().filename() << " #" << p.id << " " << p.type << ": " << p.problem;
            }
        }
    }
    EXPECT_GT(solids, 0u);
}

}  // namespace
}  // namespace brisel::geometry
