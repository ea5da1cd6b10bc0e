// Runs the whole pipeline with a null sink over each file and prints, as JSON, its counts, phase
// timings, wall time, peak RSS and a plain memchr pass over the same bytes as baseline. Each file
// runs in a child process of its own, so every peak RSS belongs to one file alone.
//
//   bench_make_large_ifc samples/small-house.ifc /tmp/x1.ifc 8
//   bench_make_large_ifc samples/small-house.ifc /tmp/x4.ifc 32
//   bench_make_large_ifc samples/small-house.ifc /tmp/x16.ifc 128
//   bench_pipeline [--threads N] /tmp/x1.ifc /tmp/x4.ifc /tmp/x16.ifc
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util/mapped_file.h"
#include "processing/processor/pipeline.h"

using namespace brisel::processing;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

nlohmann::ordered_json measure(const std::string& path, int threads) {
    nlohmann::ordered_json out;
    out["file"] = path;
    auto file = brisel::core::MappedFile::open(path);
    if (!file) {
        out["error"] = file.error().to_string();
        return out;
    }
    const std::string_view bytes = file->bytes();
    out["bytes"] = bytes.size();

    auto t0 = std::chrono::steady_clock::now();
    std::size_t semicolons = 0;
    for (const char* p = bytes.data(), *end = bytes.data() + bytes.size();
         (p = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
        ++semicolons;
    out["memchr_ms"] = ms_since(t0);
    out["semicolons"] = semicolons;

    ProcessingOptions options;  // what the streaming command passes, with a null sink
    options.batch_min = 128;
    options.batch_max = 2048;
    options.extract_properties = true;
    options.collect_layers = true;
    NullSink sink;
    ProcessingResult r;
    t0 = std::chrono::steady_clock::now();
    auto run = [&] { r = process_geometry(bytes.data(), bytes.size(), 0, options, sink); };
    if (threads > 0) tbb::task_arena(threads).execute(run);
    else run();
    out["wall_ms"] = ms_since(t0);
    out["total_entities"] = r.total_entities;
    out["geometry_entities"] = r.geometry_entities;
    out["meshes"] = r.mesh_count;
    out["vertices"] = r.vertex_count;
    out["triangles"] = r.triangle_count;
    out["timings"] = {{"entity_scan_ms", r.timings.entity_scan_ms}, {"lookup_ms", r.timings.lookup_ms},
                      {"preprocess_ms", r.timings.preprocess_ms},   {"parse_ms", r.timings.parse_ms},
                      {"geometry_ms", r.timings.geometry_ms},       {"total_ms", r.timings.total_ms}};
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    out["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
        else files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: bench_pipeline [--threads N] FILE...\n");
        return 2;
    }
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (const auto& f : files) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string text = measure(f, threads).dump();
            if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
            _exit(0);
        }
        close(fds[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        runs.push_back(text.empty() ? nlohmann::ordered_json{{"file", f}, {"error", "child failed"}}
                                    : nlohmann::ordered_json::parse(text));
    }
    // Cost per byte relative to the first file: 1.0 everywhere means linear growth.
    if (!runs.empty() && runs[0].contains("wall_ms")) {
        const double base = runs[0]["wall_ms"].get<double>() / runs[0]["bytes"].get<double>();
        for (auto& r : runs)
            if (r.contains("wall_ms") && base > 0)
                r["per_byte_cost_vs_first"] = r["wall_ms"].get<double>() / r["bytes"].get<double>() / base;
    }
    nlohmann::ordered_json out;
    out["threads"] = threads > 0 ? threads : tbb::this_task_arena::max_concurrency();
    out["runs"] = std::move(runs);
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
