// The item-style pass of a large model on its own, after one scan of the file:
//
//   bench_item_styles FILE [REPEAT] [ROOTS]
//
// Prints JSON: the styled items listed for later, the milliseconds of resolve_item_styles over all
// of them on the whole pool and on one thread (its CPU cost), and of the first chunk's road: the
// records reached from the first ROOTS elements (default 256) and the styles of those alone; best
// of REPEAT runs (default 3). For instruction counts run it with REPEAT 1 under
// `taskset -c 0 valgrind --tool=callgrind` (one core: every block runs on the calling thread) and
// read the inclusive cost of resolve_item_styles and records_reached_from with
// `callgrind_annotate --inclusive=yes`. Make large inputs with bench_make_large_ifc.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_timing.h"
#include "core/util/mapped_file.h"
#include "processing/processor/scan_prepass.h"

using namespace brisel;
using brisel::bench::best_seconds;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT] [ROOTS]\n", argv[0]);
        return 2;
    }
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::size_t root_count = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 256;
    auto file = core::MappedFile::open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    processing::ProcessingOptions options;
    core::EntityDecoder decoder(content);
    processing::ScanOutput scan = processing::scan_prepass(content, options, decoder, false, true);
    const processing::LaterStyledItems& later = scan.styles.later_styled_items;

    std::size_t styles_found = 0;
    const double t_pool = best_seconds(
        repeat, [&] { styles_found = processing::resolve_item_styles(later, decoder, 0).size(); });
    const double t_one = best_seconds(repeat, [&] { processing::resolve_item_styles(later, decoder, 1); });

    std::vector<std::uint32_t> roots{0};
    for (std::size_t i = 0; i < scan.entities.size() && i < root_count; ++i)
        roots.push_back(scan.entities[i].express_id);
    std::size_t reached_count = 0, early_found = 0;
    const double t_reach = best_seconds(repeat, [&] {
        const auto reached = processing::records_reached_from(roots, content, *decoder.index(), std::size_t{1} << 18);
        reached_count = reached ? reached->size() : 0;
    });
    const auto reached = processing::records_reached_from(roots, content, *decoder.index(), std::size_t{1} << 18);
    const double t_early = best_seconds(repeat, [&] {
        early_found = processing::resolve_item_styles(later, decoder, 0, {}, reached ? &*reached : nullptr).size();
    });

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    nlohmann::json out;
    out["file"] = argv[1];
    out["later_styled_items"] = later.size();
    out["item_styles"] = styles_found;
    out["resolve_pool_ms"] = t_pool * 1e3;
    out["resolve_one_thread_ms"] = t_one * 1e3;
    out["first_chunk_roots"] = roots.size();
    out["records_reached"] = reached_count;
    out["reach_ms"] = t_reach * 1e3;
    out["first_chunk_item_styles"] = early_found;
    out["first_chunk_resolve_ms"] = t_early * 1e3;
    out["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
