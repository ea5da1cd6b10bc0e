// Streaming a model by path through the shell's command table, in one run:
//
//   bench_streaming FILE
//
// Prints JSON: milliseconds to the first shard (polled through the status command while the
// stream runs on another thread, every ready shard fetched, as the page does), the stream's total milliseconds, the
// cache-hit reopen milliseconds, shard and mesh counts, and a memchr pass over the same bytes as
// the baseline. "memory_mb" gives, at the end of each step, the peak resident size so far and the
// anonymous and file-backed resident sizes, to tell which step holds the peak. The cache lives under a fresh temporary
// HOME that is removed at the end. Make large inputs with bench_make_large_ifc.
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/util/mapped_file.h"
#include "processing/tracing.h"
#include "shell/app/command_table.h"
#include "shell/platform/headless_platform.h"

namespace fs = std::filesystem;
using namespace brisel::shell;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

platform::InvokeRequest request(const std::string& cmd, nlohmann::json args) {
    platform::InvokeRequest r;
    r.command = cmd;
    r.payload = std::move(args);
    r.window = "main";
    return r;
}

namespace tracing = brisel::processing::tracing;

// Peak resident, anonymous and file-backed resident megabytes, from /proc/self/status.
std::array<double, 3> memory_now() {
    std::array<double, 3> mb{-1, -1, -1};
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return mb;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "VmHWM: %llu", &kb) == 1) mb[0] = static_cast<double>(kb) / 1024.0;
        else if (std::sscanf(line, "RssAnon: %llu", &kb) == 1) mb[1] = static_cast<double>(kb) / 1024.0;
        else if (std::sscanf(line, "RssFile: %llu", &kb) == 1) mb[2] = static_cast<double>(kb) / 1024.0;
    }
    std::fclose(f);
    return mb;
}

// Begin and end of the first span of each name, in milliseconds since `start`.
class StepClock final : public tracing::Subscriber {
public:
    explicit StepClock(Clock::time_point start) : start_(start) {}
    tracing::Level max_level() const override { return tracing::Level::Trace; }
    std::uint64_t open_span(std::string_view, tracing::Level, std::string_view name,
                            const std::vector<tracing::Field>&) override {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = names_.size();
        names_.emplace_back(name);
        steps_.try_emplace(std::string(name), Step{ms_since(start_), -1, id});
        return id;
    }
    void record(std::uint64_t, const std::vector<tracing::Field>&) override {}
    void close_span(std::uint64_t id) override {
        std::lock_guard lock(mutex_);
        auto it = steps_.find(names_.at(id));
        if (it != steps_.end() && it->second.id == id) {
            it->second.end_ms = ms_since(start_);
            it->second.memory = memory_now();
        }
    }
    void event(std::string_view, tracing::Level, std::string_view, const std::vector<tracing::Field>&) override {}

    // Steps by begin time; "memory_mb" by end time (when its figures were read).
    nlohmann::ordered_json report() const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [name, step] : sorted_by(&Step::begin_ms)) out[name] = {step.begin_ms, step.end_ms};
        return out;
    }
    nlohmann::ordered_json memory_report() const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [name, step] : sorted_by(&Step::end_ms))
            if (step.end_ms >= 0) out[name] = {step.memory[0], step.memory[1], step.memory[2]};
        return out;
    }

private:
    struct Step {
        double begin_ms = 0, end_ms = -1;
        std::uint64_t id = 0;
        std::array<double, 3> memory{};  // peak, anonymous, file-backed MB at the end
    };
    std::vector<std::pair<std::string, Step>> sorted_by(double Step::*when) const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, Step>> sorted(steps_.begin(), steps_.end());
        std::stable_sort(sorted.begin(), sorted.end(),
                         [when](const auto& a, const auto& b) { return a.second.*when < b.second.*when; });
        return sorted;
    }

    Clock::time_point start_;
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::map<std::string, Step> steps_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_streaming FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    const fs::path home = fs::temp_directory_path() / ("brisel-bench-streaming-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("BRISEL_CACHE_MIN_MESH_MS", "0", 1);
    platform::HeadlessOptions options;
    const std::string h = home.string();
    options.env = [h](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME") return h;
        return std::nullopt;
    };
    platform::HeadlessPlatform app(options);

    double baseline_ms = 0;
    {
        auto mapped = brisel::core::MappedFile::open(path);
        if (!mapped) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return 1;
        }
        const auto t = Clock::now();
        std::uint64_t n = 0;
        const char* p = mapped->bytes().data();
        const char* end = p + mapped->size();
        while (p < end && (p = static_cast<const char*>(std::memchr(p, ';', end - p)))) ++n, ++p;
        baseline_ms = ms_since(t);
        std::fprintf(stderr, "records~%llu\n", static_cast<unsigned long long>(n));
    }

    const auto start = Clock::now();
    auto steps = std::make_shared<StepClock>(start);
    tracing::set_subscriber(steps);
    std::optional<platform::CommandReply> reply;
    std::thread stream([&] {
        reply = dispatch_command(app,
                                 request("get_geometry_streaming_from_path", {{"path", path}, {"cacheKey", "bench"}}));
    });
    // Like the page: poll the status, and fetch every shard once it is ready, so that shards do not
    // pile up in the stream state.
    double first_shard_ms = -1;
    std::uint64_t polls = 0, fetched = 0, fetched_bytes = 0, fetch_errors = 0;
    for (;;) {
        auto status = dispatch_command(app,
                                       request("get_native_geometry_cache_stream_status", {{"cacheKey", "bench"}}));
        ++polls;
        bool finished = false;
        if (status && status->text() != "null") {
            auto s = nlohmann::json::parse(status->text());
            const std::uint64_t ready = s.value("readyShardCount", std::uint64_t{0});
            if (ready > 0 && first_shard_ms < 0) first_shard_ms = ms_since(start);
            for (; fetched < ready; ++fetched) {
                auto shard = dispatch_command(app, request("get_native_geometry_cache_packed_shard",
                                                           {{"cacheKey", "bench"}, {"shardIndex", fetched}}));
                if (shard && !shard->is_error()) fetched_bytes += shard->data().size();
                else ++fetch_errors;
            }
            finished = s.value("done", false) || s.value("failed", false);
        }
        if (finished) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stream.join();
    const double total_ms = ms_since(start);
    tracing::set_subscriber(nullptr);
    if (!reply || reply->is_error()) {
        std::fprintf(stderr, "stream failed: %s\n", reply ? reply->text().c_str() : "no reply");
        return 1;
    }
    const auto streamed = nlohmann::json::parse(reply->text());

    const auto hit_start = Clock::now();
    auto hit = dispatch_command(app,
                                request("get_geometry_streaming_from_path", {{"path", path}, {"cacheKey", "bench2"}}));
    const double hit_ms = ms_since(hit_start);
    const auto replayed = hit && !hit->is_error() ? nlohmann::json::parse(hit->text()) : nlohmann::json();

    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    nlohmann::ordered_json out;
    out["file"] = path;
    out["bytes"] = fs::file_size(path);
    out["memchr_baseline_ms"] = baseline_ms;
    out["first_shard_ms"] = first_shard_ms;
    out["front"] = steps->report();
    out["memory_mb"] = steps->memory_report();
    out["total_ms"] = total_ms;
    out["pipeline_ms"] = streamed.value("parseTimeMs", 0.0);
    out["status_polls_during_stream"] = polls;
    out["shards_fetched"] = fetched;
    out["shard_bytes_fetched"] = fetched_bytes;
    out["shard_fetch_errors"] = fetch_errors;
    out["meshes"] = streamed.value("totalMeshes", 0);
    out["triangles"] = streamed.value("totalTriangles", 0);
    out["cache_hit_reopen_ms"] = hit_ms;
    out["cache_hit_was_replay"] = replayed.value("parseTimeMs", -1.0) == 0.0;
    out["peak_rss_kb"] = ru.ru_maxrss;
    out["peak_rss_vs_bytes"] = static_cast<double>(ru.ru_maxrss) * 1024.0 / static_cast<double>(fs::file_size(path));
    std::printf("%s\n", out.dump(2).c_str());
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
