// Decoding throughput on one file, next to the scan of the same bytes in the same run:
//
//   bench_decode FILE [REPEAT]
//
// Prints JSON: the time of a scanner pass and of building the index; the time to decode every
// record (uncached, by span), and every id through one caching decoder (index prebuilt); the
// decode-all time as a ratio of the scan time; the mean time of decoding one entity by id on a
// fresh decoder over the shared index (it touches only that record, so it does not grow with
// the file); the raw point reader over every IFCCARTESIANPOINT; peak RSS. Best of REPEAT runs
// (default 3). Make large inputs with bench_make_large_ifc.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_timing.h"
#include "core/decoder/entity_decoder.h"
#include "core/parser/entity_index.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"

using namespace brisel::core;

using brisel::bench::best_seconds;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    auto file = MappedFile::open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    const double mb = static_cast<double>(content.size()) / (1024.0 * 1024.0);

    struct Rec {
        std::uint32_t id;
        std::uint64_t start, end;
        bool point;
    };
    std::vector<Rec> recs;
    {
        EntityScanner scanner(content);
        while (auto e = scanner.next_entity())
            recs.push_back({e->id, e->start, e->end, e->type_name == "IFCCARTESIANPOINT"});
    }
    volatile std::uint64_t sink = 0;
    const double t_scan = best_seconds(repeat, [&] {
        EntityScanner scanner(content);
        std::uint64_t n = 0;
        while (auto e = scanner.next_entity()) n += e->id;
        sink = sink + n;
    });
    std::shared_ptr<const EntityIndex> index;
    const double t_index = best_seconds(repeat, [&] { index = build_entity_index(content); });

    std::uint64_t failures = 0, values = 0;
    const double t_uncached = best_seconds(repeat, [&] {
        EntityDecoder dec(content, index);
        failures = values = 0;
        for (const Rec& r : recs) {
            auto e = dec.decode_at_uncached(r.start, r.end);
            if (e) values += e->attribute_count();
            else ++failures;
        }
    });
    const double t_by_id = best_seconds(repeat, [&] {
        EntityDecoder dec(content, index);
        std::uint64_t n = 0;
        for (const Rec& r : recs)
            if (auto e = dec.decode_by_id(r.id)) n += e->attribute_count();
        sink = sink + n;
    });

    // One entity by id on a fresh decoder over the shared index: a handful of ids spread over the
    // file, each decoded many times.
    const std::size_t samples = std::min<std::size_t>(recs.size(), 64);
    const int rounds = 200;
    const double t_one = best_seconds(repeat, [&] {
        for (int k = 0; k < rounds; ++k)
            for (std::size_t i = 0; i < samples; ++i) {
                EntityDecoder dec(content, index);
                auto e = dec.decode_by_id(recs[i * recs.size() / samples].id);
                sink = sink + (e ? e->id : 0);
            }
    });
    const double one_us = samples ? t_one / (rounds * samples) * 1e6 : 0.0;

    std::uint64_t points = 0;
    const double t_points = best_seconds(repeat, [&] {
        EntityDecoder dec(content, index);
        points = 0;
        for (const Rec& r : recs)
            if (r.point && dec.raw_point3(r.id)) ++points;
    });

    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    nlohmann::ordered_json out;
    out["file"] = argv[1];
    out["bytes"] = content.size();
    out["records"] = recs.size();
    out["decode_failures"] = failures;
    out["attribute_values"] = values;
    out["scan_s"] = t_scan;
    out["index_build_s"] = t_index;
    out["decode_all_uncached_s"] = t_uncached;
    out["decode_all_by_id_cached_s"] = t_by_id;
    out["decode_all_vs_scan"] = t_uncached / t_scan;
    out["decode_all_mb_s"] = mb / t_uncached;
    out["records_per_s"] = static_cast<double>(recs.size()) / t_uncached;
    out["decode_one_by_id_us"] = one_us;
    out["raw_points"] = points;
    out["raw_point3_all_s"] = t_points;
    out["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
