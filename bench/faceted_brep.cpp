// Faceted B-rep meshing on one file: every IFCFACETEDBREP item meshed serially and with the
// parallel face path, next to a plain memchr pass over the same bytes in the same run.
//
//   bench_faceted_brep FILE [REPEAT]
//
// Prints JSON: items, faces-path times (best of REPEAT, default 3), triangles, the ratio of each
// time to the memchr pass, and peak RSS.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "bench/bench_timing.h"
#include "core/decoder/entity_decoder.h"
#include "core/util/mapped_file.h"
#include "geometry/processors/brep/faceted_brep.h"

using namespace brisel;

using brisel::bench::best_seconds;

namespace {

// Ids come from a plain text search, not from the entity scanner. Each hit on the type name is
// read backwards over spaces, an equals sign and digits to the hash. The open parenthesis in the
// search text keeps out longer type names that merely start the same way.
std::vector<std::uint32_t> brep_ids(std::string_view text) {
    std::vector<std::uint32_t> ids;
    const std::string_view type = "IFCFACETEDBREP(";
    for (std::size_t pos = text.find(type); pos != std::string_view::npos; pos = text.find(type, pos + 1)) {
        std::size_t eq = pos;
        while (eq > 0 && text[eq - 1] == ' ') --eq;
        // A hit with no equals sign before it is not the type of a record. The eq == 0 test comes
        // first because text[eq - 1] would otherwise read before the start.
        if (eq == 0 || text[eq - 1] != '=') continue;
        const std::size_t digits_end = eq - 1;
        // For "#12= IFCFACETEDBREP(" the hit is at 5, eq stops at 4, digits_end is 3 and start
        // walks back to 1, so the slice is "12".
        std::size_t start = digits_end;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
        // start < digits_end rejects a hash with no digits. The std::string copy gives strtoul the
        // terminated text that a string_view does not promise.
        if (start > 0 && text[start - 1] == '#' && start < digits_end)
            ids.push_back(static_cast<std::uint32_t>(
                std::strtoul(std::string(text.substr(start, digits_end - start)).c_str(), nullptr, 10)));
    }
    return ids;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_faceted_brep FILE [REPEAT]\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number; raising it to 1 guarantees one run, without
    // which best_seconds would return its 1e300 start value.
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    auto file = core::MappedFile::open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::string_view bytes = file->bytes();
    const std::vector<std::uint32_t> ids = brep_ids(bytes);
    std::size_t sink = 0;
    const double memchr_s = best_seconds(repeat, [&] {
        const char* p = bytes.data();
        const char* end = p + bytes.size();
        // Stepping past each hit is what lets the loop advance. When the last byte is a semicolon
        // the remaining length becomes 0, memchr returns null and the loop ends.
        while ((p = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p))))) {
            ++sink;
            ++p;
        }
    });
    std::size_t triangles = 0;
    // Each run builds its own decoder and index, so nothing cached by an earlier run helps a later
    // one, and all three path timings include the same index build.
    const auto run = [&](geometry::FacePath path) {
        core::EntityDecoder dec(bytes);
        dec.build_index();
        triangles = 0;
        for (const std::uint32_t id : ids) {
            auto item = dec.decode_by_id(id);
            // Items that fail to decode or mesh add no triangles but still count in "items", which
            // is the number of ids found.
            if (!item) continue;
            auto m = geometry::mesh_faceted_brep(*item, dec, {0, 0, 0}, path);
            if (m) triangles += m->triangle_count();
        }
    };
    const double serial_s = best_seconds(repeat, [&] { run(geometry::FacePath::Serial); });
    const double auto_s = best_seconds(repeat, [&] { run(geometry::FacePath::Automatic); });
    // This group of runs comes last and triangles is reset at the start of each run, so the
    // printed count is that of the Parallel path.
    const double parallel_s = best_seconds(repeat, [&] { run(geometry::FacePath::Parallel); });
    rusage ru{};
    // The peak belongs to the whole process, so it covers all three paths together and cannot be
    // assigned to one of them.
    getrusage(RUSAGE_SELF, &ru);
    nlohmann::json out = {
        {"file", argv[1]},
        {"items", ids.size()},
        {"triangles", triangles},
        {"memchr_s", memchr_s},
        {"serial_s", serial_s},
        {"automatic_s", auto_s},
        {"parallel_s", parallel_s},
        {"serial_over_memchr", serial_s / memchr_s},
        {"automatic_over_memchr", auto_s / memchr_s},
        {"peak_rss_kib", ru.ru_maxrss},
        {"records_seen", sink},
    };
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
