// Runs the whole pipeline over the given files one after another in one process, as a viewer
// that opens model after model does, for ROUNDS rounds, and prints the resident memory after
// each run once its result is freed. Memory the engine keeps from run to run shows as growth from
// round to round; the first round also holds what the allocator and the process keep once warm.
//
// --give-back asks the allocators to return their free memory to the system after each run
// (oneTBB's scalable allocator and the C library's), which tells memory the engine still holds
// from memory the allocator keeps for the next run.
//
//   bench_reopen [--rounds N] [--threads N] [--give-back] FILE...
#include <malloc.h>
#include <tbb/scalable_allocator.h>
#include <tbb/task_arena.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util/mapped_file.h"
#include "processing/processor/background_release.h"
#include "processing/processor/pipeline.h"

using namespace brisel::processing;

namespace {

// Anonymous resident memory of this process in MB (the heap; the mapped input is file-backed).
double rss_anon_mb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double anon = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1) anon = static_cast<double>(kb) / 1024.0;
    }
    std::fclose(f);
    return anon;
}

// One run with a null sink and the streaming command's options; its mesh count, or -1 when the
// file cannot be opened.
long long run_once(const std::string& path, int threads) {
    auto file = brisel::core::MappedFile::open(path);
    if (!file) return -1;
    const std::string_view bytes = file->bytes();
    ProcessingOptions options;
    options.batch_min = 128;
    options.batch_max = 2048;
    options.extract_properties = true;
    options.collect_layers = true;
    options.input_pages = file->pages();
    NullSink sink;
    long long meshes = 0;
    auto run = [&] {
        meshes = static_cast<long long>(process_geometry(bytes.data(), bytes.size(), options, sink).mesh_count);
    };
    if (threads > 0) tbb::task_arena(threads).execute(run);
    else run();
    wait_for_background_releases();  // the result's meshes are freed on a thread of their own
    return meshes;
}

// Bytes the C library's malloc has handed out and not had back, in MB: what is still allocated,
// free of what the allocator keeps cached. 0 under the scalable allocator, which keeps its own
// books (configure with -DBRISEL_SCALABLE_ALLOCATOR=OFF to read it).
double heap_in_use_mb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 0, rounds = 3;
    bool give_back = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--give-back") == 0) give_back = true;
        else files.emplace_back(argv[i]);
    }
    if (files.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: bench_reopen [--rounds N] [--threads N] [--give-back] FILE...\n");
        return 2;
    }
    nlohmann::ordered_json out;
    out["rss_anon_mb_at_start"] = rss_anon_mb();
    nlohmann::ordered_json per_round = nlohmann::ordered_json::array();
    for (int round = 0; round < rounds; ++round) {
        nlohmann::ordered_json runs = nlohmann::ordered_json::array();
        for (const std::string& f : files) {
            const long long meshes = run_once(f, threads);
            if (give_back) {
                scalable_allocation_command(TBBMALLOC_CLEAN_ALL_BUFFERS, nullptr);
                malloc_trim(0);
            }
            runs.push_back({{"file", f},
                            {"meshes", meshes},
                            {"rss_anon_mb_after", rss_anon_mb()},
                            {"heap_in_use_mb_after", heap_in_use_mb()}});
        }
        per_round.push_back({{"round", round + 1},
                             {"runs", std::move(runs)},
                             {"rss_anon_mb_at_end", rss_anon_mb()},
                             {"heap_in_use_mb_at_end", heap_in_use_mb()}});
    }
    const double first = per_round.front()["rss_anon_mb_at_end"].get<double>();
    const double last = per_round.back()["rss_anon_mb_at_end"].get<double>();
    out["rounds"] = std::move(per_round);
    // Growth after the first round, per round: near zero when nothing is kept from run to run.
    out["growth_mb_per_round_after_first"] = rounds > 1 ? (last - first) / (rounds - 1) : 0.0;
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
