// Every profile definition of the shared sample files resolves, or fails with one of the texts
// this code is meant to give for it; nothing crashes or hangs.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "geometry/curves/curve_sampling_3d.h"
#include "geometry/profiles/profile_resolution.h"

namespace brisel::geometry {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that cannot
// be opened gives an empty string rather than an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// Recurses through members, so a bad coordinate in a nested composite is found too. An empty ring
// passes here; the caller checks the size of the top-level outer ring separately.
bool finite_rings(const Profile2D& p) {
    auto ring_ok = [](const Ring2& r) {
        for (const Point2& q : r)
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
        return true;
    };
    if (!ring_ok(p.outer)) return false;
    for (const Ring2& h : p.holes)
        if (!ring_ok(h)) return false;
    for (const Profile2D& m : p.members)
        if (!finite_rings(m)) return false;
    return true;
}

TEST(ProfileSamples, EveryProfileResolvesOrReportsItsError) {
    const fs::path dir = BRISEL_IFC_SAMPLES_DIR;
    // A missing folder skips the test instead of failing it, so a checkout without the samples can
    // still run the suite. A folder that exists but holds no .ifc file does fail, at the check on
    // files below.
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "sample folder absent: " << dir;
    std::map<std::string, int> outcomes;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        ++files;
        const std::string content = read_file(entry.path());
        core::EntityDecoder dec(content);
        // The decoder is reused for the three detail levels, but the scanner is made anew for each
        // because a pass runs it to its end. Each profile is thus counted once per level: 10
        // profiles that resolve add 30 to "ok".
        for (int detail : {0, 2, 4}) {
            ProfileProcessor processor;
            processor.detail = static_cast<DetailLevel>(detail);
            core::EntityScanner scan(content);
            while (auto rec = scan.next_entity()) {
                // A substring match takes in every profile type, including names such as
                // IFCARBITRARYPROFILEDEFWITHVOIDS where the text is not at the end.
                if (rec->type_name.find("PROFILEDEF") == std::string_view::npos) continue;
                auto e = dec.decode_by_id(rec->id);
                ASSERT_TRUE(e) << entry.path().filename() << " #" << rec->id;
                auto p = process_profile(processor, *e, dec, 0);
                if (p) {
                    EXPECT_TRUE(finite_rings(*p)) << entry.path().filename() << " #" << rec->id;
                    EXPECT_GE(p->outer.size(), 3u) << entry.path().filename() << " #" << rec->id;
                    ++outcomes["ok"];
                } else {
                    // Errors are only tallied by their text here and judged after the last file,
                    // so one unresolved profile does not stop the run and equal errors give a
                    // single report with a count.
                    ++outcomes[p.error().to_string()];
                }
            }
        }
    }
    ASSERT_GT(files, 0u);
    // Indexing the map creates a zero entry if nothing resolved, so this fails cleanly in that
    // case. It is also why the loop below has to skip "ok".
    EXPECT_GT(outcomes["ok"], 0);
    // Open profiles describe curves, not areas: the only profiles of the samples left unresolved.
    for (const auto& [text, n] : outcomes) {
        if (text == "ok") continue;
        EXPECT_EQ(text, "Unsupported profile type: IfcArbitraryOpenProfileDef") << n << " profiles";
    }
}

TEST(ProfileSamples, EveryCurveSamplesFiniteIn3D) {
    const fs::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "sample folder absent: " << dir;
    const std::string_view curve_types[] = {"IFCPOLYLINE", "IFCCOMPOSITECURVE",   "IFCTRIMMEDCURVE",
                                            "IFCCIRCLE",   "IFCINDEXEDPOLYCURVE", "IFCGRADIENTCURVE",
                                            "IFCLINE",     "IFCELLIPSE",          "IFC2DCOMPOSITECURVE"};
    std::map<std::string, int> outcomes;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        const std::string content = read_file(entry.path());
        core::EntityDecoder dec(content);
        ProfileProcessor processor;
        core::EntityScanner scan(content);
        while (auto rec = scan.next_entity()) {
            // Whole names are compared here, unlike the substring test for profiles, so a type
            // missing from curve_types is passed over without notice.
            if (std::find(std::begin(curve_types), std::end(curve_types), rec->type_name) == std::end(curve_types))
                continue;
            auto e = dec.decode_by_id(rec->id);
            ASSERT_TRUE(e) << entry.path().filename() << " #" << rec->id;
            auto pts = get_curve_points_3d(processor, *e, dec, 0);
            if (!pts) {
                ++outcomes[pts.error().to_string()];
                continue;
            }
            ++outcomes["ok"];
            // The first non-finite coordinate ends the whole test, whereas a curve that returns an
            // error is tallied and reported at the end.
            for (const Point3& p : *pts)
                ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
                    << entry.path().filename() << " #" << rec->id;
        }
    }
    EXPECT_GT(outcomes["ok"], 0);
    // Every curve type listed above has a rule; none of the samples' curves should fail.
    for (const auto& [text, n] : outcomes)
        if (text != "ok") ADD_FAILURE() << n << " curves failed: " << text;
}

}  // namespace
}  // namespace brisel::geometry
