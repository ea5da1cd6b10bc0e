// probe solids FILE [--detail L]: meshes every extruded, revolved and swept solid item and checks
// each gives a finite, closed mesh with positive volume. Exit code 1 when any does not.
#include <charconv>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/util/mapped_file.h"
#include "geometry/processors/swept/solid_survey.h"
#include "tools/probe/probe.h"

namespace {

// Takes one path and an optional detail level, maps the file, hands its bytes to
// survey_swept_solids and prints the returned counts and problem list as JSON. The survey does all
// the meshing and checking; this code only validates arguments and turns the counts into an exit
// status. Bad arguments return 2 before the file is opened.
int run_solids(const std::vector<std::string>& args) {
    std::string path;
    unsigned detail = 2;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--detail" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            // The number must use up the whole argument: "3x" stops before the x and is refused,
            // "-1" does not parse as unsigned, and 5 fails the range test.
            const auto r = std::from_chars(v.data(), v.data() + v.size(), detail);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || detail > 4) {
                std::fprintf(stderr, "probe solids: --detail takes 0 to 4\n");
                return 2;
            }
        } else if (path.empty()) {
            path = args[i];
        } else {
            std::fprintf(stderr, "usage: probe solids FILE [--detail L]\n");
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: probe solids FILE [--detail L]\n");
        return 2;
    }
    auto file = brisel::core::MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), file.error().to_string().c_str());
        return 1;
    }
    // The cast relies on the range check above, which lets only 0 to 4 through.
    const auto s = brisel::geometry::survey_swept_solids(file->bytes(),
                                                         static_cast<brisel::geometry::DetailLevel>(detail));
    nlohmann::ordered_json out;
    out["file"] = path;
    out["items"] = s.items;
    out["solids"] = s.solids;
    out["empty"] = s.empty;
    out["open_thin"] = s.open_thin;
    out["errors"] = s.errors;
    out["bad"] = s.bad;
    // Set as an array first, so a file without problems prints [].
    out["problems"] = nlohmann::ordered_json::array();
    for (const auto& p : s.problems)
        out["problems"].push_back({{"id", p.id}, {"type", p.type}, {"problem", p.problem}});
    std::printf("%s\n", out.dump(2).c_str());
    // Survey errors fail the run just as bad solids do, while empty and open_thin are only
    // reported.
    return s.bad == 0 && s.errors == 0 ? 0 : 1;
}

}  // namespace

PROBE_COMMAND("solids", "FILE [--detail L]  check every extruded, revolved and swept solid is closed and outward",
              run_solids);
