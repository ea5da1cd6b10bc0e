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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/mapped_file.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/voids/void_stats.h"
#include "processing/processor/pipeline.h"

using namespace brisel::processing;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Resident memory of this process in MB: anonymous (heap) and file-backed (the mapped input).
std::pair<double, double> rss_anon_file_mb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return {0, 0};
    char line[256];
    double anon = 0, file = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1) anon = static_cast<double>(kb) / 1024.0;
        else if (std::sscanf(line, "RssFile: %llu kB", &kb) == 1) file = static_cast<double>(kb) / 1024.0;
    }
    std::fclose(f);
    return {anon, file};
}

// Samples the resident memory while a run goes on: the highest sum, when it was reached and its
// anonymous share, so that a peak can be matched to the phase timings.
class RssSampler {
public:
    RssSampler() : start_(std::chrono::steady_clock::now()), thread_([this] { loop(); }) {}
    ~RssSampler() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    nlohmann::ordered_json report() const {
        return {{"peak_mb", peak_total_},
                {"peak_anon_mb", peak_anon_at_peak_},
                {"peak_at_ms", peak_at_ms_},
                {"max_anon_mb", max_anon_}};
    }
    // Anonymous memory at the first sample at or after `ms` (the last sample when none).
    double anon_at(double ms) const { return sample_at(ms).anon_mb; }
    // Cores kept busy between two instants: CPU seconds (user + system) over wall seconds.
    double cores_busy(double from_ms, double to_ms) const {
        const Sample a = sample_at(from_ms), b = sample_at(to_ms);
        return b.ms > a.ms ? (b.cpu_s - a.cpu_s) * 1000.0 / (b.ms - a.ms) : 0.0;
    }

private:
    void loop() {
        while (!stop_) {
            const auto [anon, file] = rss_anon_file_mb();
            if (anon + file > peak_total_) {
                peak_total_ = anon + file;
                peak_anon_at_peak_ = anon;
                peak_at_ms_ = ms_since(start_);
            }
            if (anon > max_anon_) max_anon_ = anon;
            samples_.push_back({ms_since(start_), anon, cpu_seconds()});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false};
    double peak_total_ = 0, peak_anon_at_peak_ = 0, peak_at_ms_ = 0, max_anon_ = 0;
    struct Sample {
        double ms = 0, anon_mb = 0, cpu_s = 0;
    };
    Sample sample_at(double ms) const {
        for (const Sample& x : samples_)
            if (x.ms >= ms) return x;
        return samples_.empty() ? Sample{} : samples_.back();
    }
    static double cpu_seconds() {
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        auto sec = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return sec(ru.ru_utime) + sec(ru.ru_stime);
    }
    std::vector<Sample> samples_;
    std::thread thread_;
};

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
    for (const char *p = bytes.data(), *end = bytes.data() + bytes.size();
         (p = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
        ++semicolons;
    out["memchr_ms"] = ms_since(t0);
    out["semicolons"] = semicolons;

    ProcessingOptions options;  // what the streaming command passes, with a null sink
    options.batch_min = 128;
    options.batch_max = 2048;
    options.extract_properties = true;
    options.collect_layers = true;
    options.input_pages = file->pages();
    NullSink sink;
    std::optional<ProcessingResult> r;
    std::optional<RssSampler> sampler;
    sampler.emplace();
    t0 = std::chrono::steady_clock::now();
    auto run = [&] { r.emplace(process_geometry(bytes.data(), bytes.size(), options, sink)); };
    const auto booleans_before = brisel::geometry::boolean_stats_snapshot();
    const std::uint64_t openings_before = brisel::geometry::voids::opening_cut_ns();
    if (threads > 0) tbb::task_arena(threads).execute(run);
    else run();
    const double wall_ms = ms_since(t0);
    sampler->stop();
    const auto booleans = brisel::geometry::boolean_stats_snapshot() - booleans_before;
    const std::uint64_t openings_ns = brisel::geometry::voids::opening_cut_ns() - openings_before;
    out["wall_ms"] = wall_ms;
    out["total_entities"] = r->total_entities;
    out["geometry_entities"] = r->geometry_entities;
    out["meshes"] = r->mesh_count;
    out["vertices"] = r->vertex_count;
    out["triangles"] = r->triangle_count;
    const PipelinePhaseTimings& t = r->timings;
    out["timings"] = {{"entity_scan_ms", t.entity_scan_ms},
                      {"lookup_ms", t.lookup_ms},
                      {"preprocess_ms", t.preprocess_ms},
                      {"parse_ms", t.parse_ms},
                      {"geometry_ms", t.geometry_ms},
                      {"total_ms", t.total_ms},
                      {"georeferencing_ms", t.georeferencing_ms},
                      {"release_ms", t.release_ms},
                      {"first_batch_ms", t.first_batch_ms}};
    // Time inside boolean evaluation and opening cuts, summed over threads (CPU-side figures, so
    // they can exceed geometry_ms on several cores); the share is of the geometry phase's
    // thread time.
    const double geometry_thread_ms = static_cast<double>(t.geometry_ms) *
                                      (threads > 0 ? threads : tbb::this_task_arena::max_concurrency());
    const double boolean_ms = static_cast<double>(booleans.evaluation_ns) / 1e6;
    const double openings_ms = static_cast<double>(openings_ns) / 1e6;
    out["booleans"] = {{"evaluated", booleans.evaluated},
                       {"thread_ms", boolean_ms},
                       {"share_of_geometry", geometry_thread_ms > 0 ? boolean_ms / geometry_thread_ms : 0.0}};
    out["openings"] = {{"thread_ms", openings_ms},
                       {"share_of_geometry", geometry_thread_ms > 0 ? openings_ms / geometry_thread_ms : 0.0}};
    // The call's time beyond the pipeline's own total (georeferencing, freeing the run), then
    // what freeing the result costs the caller.
    out["outside_phases_ms"] = wall_ms - static_cast<double>(t.total_ms);
    t0 = std::chrono::steady_clock::now();
    r.reset();
    out["result_release_ms"] = ms_since(t0);
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    out["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    out["peak_rss_vs_bytes"] = static_cast<double>(ru.ru_maxrss) * 1024.0 / static_cast<double>(bytes.size());
    nlohmann::ordered_json rss = sampler->report();
    // Heap in use where the phases end, to tell which phase holds the memory.
    rss["anon_mb_after_scan"] = sampler->anon_at(static_cast<double>(t.entity_scan_ms));
    rss["anon_mb_after_parse"] = sampler->anon_at(static_cast<double>(t.parse_ms));
    rss["anon_mb_at_end"] = sampler->anon_at(static_cast<double>(t.total_ms));
    out["rss_during_run"] = std::move(rss);
    // CPU use over the geometry phase (it starts about where the parse part ends), in cores.
    out["geometry_cores_busy"] = sampler->cores_busy(static_cast<double>(t.parse_ms),
                                                     static_cast<double>(t.parse_ms + t.geometry_ms));
    out["scan_cores_busy"] = sampler->cores_busy(0.0, static_cast<double>(t.entity_scan_ms));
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
