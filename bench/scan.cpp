// Scan throughput on one file, next to plain memchr passes over the same bytes in the same run:
//
//   bench_scan FILE [REPEAT]
//
// Prints JSON: MB/s of a memchr pass counting ';' and one counting '\n', of the record scanner
// (single thread), and of building the entity index; the scan's time as a ratio of the faster
// memchr pass of the same round (median and best over the rounds); peak RSS. REPEAT rounds
// (default 5). Make large inputs with bench_make_large_ifc.
// The passes are timed in the thread's processor time: on a shared machine the wall time of a
// pass also holds the time the thread waited for a processor, which changes from pass to pass
// and made the ratio swing between runs. The wall-time ratio is printed beside it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_timing.h"
#include "core/parser/entity_index.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"

using namespace brisel::core;

using brisel::bench::best_seconds;
using brisel::bench::thread_cpu_seconds;

namespace {

std::uint64_t memchr_count(std::string_view bytes, char c) {
    std::uint64_t n = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const void* r = std::memchr(p, c, static_cast<std::size_t>(end - p));
        if (!r) break;
        ++n;
        p = static_cast<const char*>(r) + 1;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    auto file = MappedFile::open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    const double mb = static_cast<double>(content.size()) / (1024.0 * 1024.0);

    volatile std::uint64_t sink = 0;
    sink = sink + memchr_count(content, ';');  // fault the pages in before timing
    std::uint64_t semis = 0, newlines = 0, records = 0, index_size = 0;
    // Each round times the passes back to back, so the ratio compares like with like on a busy
    // machine; the best time of each pass and the median ratio are reported.
    double t_semi = 1e300, t_nl = 1e300, t_scan = 1e300, t_index = 1e300;
    std::vector<double> ratios, wall_ratios;
    for (int round = 0; round < repeat; ++round) {
        double wa = 0, wb = 0, wc = 0;
        const double a = thread_cpu_seconds([&] { wa = best_seconds(1, [&] { semis = memchr_count(content, ';'); }); });
        const double b = thread_cpu_seconds(
            [&] { wb = best_seconds(1, [&] { newlines = memchr_count(content, '\n'); }); });
        const double c = thread_cpu_seconds([&] {
            wc = best_seconds(1, [&] {
                EntityScanner scanner(content);
                std::uint64_t n = 0, ids = 0;
                while (auto e = scanner.next_entity()) {
                    ++n;
                    ids += e->id + e->type_name.size();
                }
                records = n;
                sink = sink + ids;
            });
        });
        t_semi = std::min(t_semi, a);
        t_nl = std::min(t_nl, b);
        t_scan = std::min(t_scan, c);
        ratios.push_back(c / std::min(a, b));
        wall_ratios.push_back(wc / std::min(wa, wb));
    }
    for (int round = 0; round < std::max(1, repeat / 2); ++round)
        t_index = std::min(t_index, best_seconds(1, [&] { index_size = build_entity_index(content)->size(); }));
    std::sort(ratios.begin(), ratios.end());
    std::sort(wall_ratios.begin(), wall_ratios.end());

    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    nlohmann::ordered_json out;
    out["file"] = argv[1];
    out["bytes"] = content.size();
    out["records"] = records;
    out["index_size"] = index_size;
    out["semicolons"] = semis;
    out["newlines"] = newlines;
    out["memchr_semicolon_mb_s"] = mb / t_semi;
    out["memchr_newline_mb_s"] = mb / t_nl;
    out["scan_mb_s"] = mb / t_scan;
    out["index_build_mb_s"] = mb / t_index;
    out["scan_time_vs_memchr_median"] = ratios[ratios.size() / 2];
    out["scan_time_vs_memchr_best"] = ratios.front();
    out["scan_wall_time_vs_memchr_median"] = wall_ratios[wall_ratios.size() / 2];
    out["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
