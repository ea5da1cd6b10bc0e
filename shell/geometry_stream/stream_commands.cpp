// Opening a model by path: replay its disk-cache entry, or run the pipeline with a sink that packs
// every batch into a shard, keeps it in the stream state, writes it to the cache and announces it.
#include "shell/geometry_stream/stream_commands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tl/expected.hpp>

#include "core/util/decimal_parse.h"
#include "processing/processor/background_release.h"
#include "processing/processor/pipeline.h"
#include "shell/geometry_stream/cache_eviction.h"
#include "shell/geometry_stream/disk_cache.h"
#include "shell/geometry_stream/packed_shard.h"
#include "shell/geometry_stream/stream_state.h"
#include "shell/base/env.h"
#include "shell/model/opened_model.h"

namespace brisel::shell {

namespace fs = std::filesystem;
using platform::CommandReply;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDefaultMinMeshMs = 2000.0;

double millis_since(Clock::time_point t) {
    const auto d = Clock::now() - t;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
    return (static_cast<double>(s.count()) + static_cast<double>(ns.count()) / 1e9) * 1000.0;
}

void remove_entry_dir(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

class StreamShardSink final : public processing::MeshSink {
public:
    StreamShardSink(platform::Platform& app, const std::string& key, std::optional<fs::path> entry)
        : app_(app), key_(key), entry_(std::move(entry)), caching_(entry_.has_value()) {}

    void accept_batch(std::span<const processing::MeshData> batch, std::uint64_t processed,
                      std::uint64_t total) override {
        std::vector<StreamMesh> meshes;
        meshes.reserve(batch.size());
        for (const auto& m : batch)
            if (auto s = convert_stream_mesh(m)) meshes.push_back(std::move(*s));
        if (meshes.empty()) return;
        meshes_ += meshes.size();
        for (const auto& m : meshes) {
            vertices_ += m.positions.size() / 3;
            triangles_ += m.indices.size() / 3;
        }
        auto bytes = pack_shard(meshes, static_cast<std::uint32_t>(processed), static_cast<std::uint32_t>(total));
        if (entry_ && caching_ && !write_shard_file(*entry_, shard_index_, bytes)) caching_ = false;
        update_stream_state(key_, [&](StreamState& s) {
            s.shards.emplace_back(std::move(bytes));
            s.ready_meshes = processed;
            s.total_meshes = total;
        });
        app_.emit("native-shard-ready", nlohmann::json{{"shardIndex", shard_index_}});
        ++shard_index_;
    }

    std::uint64_t meshes_ = 0, vertices_ = 0, triangles_ = 0;
    std::uint32_t shard_index_ = 0;
    bool caching() const { return caching_; }

private:
    platform::Platform& app_;
    const std::string& key_;
    std::optional<fs::path> entry_;
    bool caching_;
};

CommandReply streaming_reply(std::uint64_t meshes, std::uint64_t vertices, std::uint64_t triangles, double pipeline_ms,
                             double total_ms, const std::vector<std::string>& input_warnings = {}) {
    nlohmann::ordered_json o;
    o["totalMeshes"] = meshes;
    o["totalVertices"] = vertices;
    o["totalTriangles"] = triangles;
    o["parseTimeMs"] = pipeline_ms;
    o["geometryTimeMs"] = pipeline_ms;
    o["totalTimeMs"] = total_ms;
    // Only for damaged input, so that the reply of a sound file stays as it was.
    if (!input_warnings.empty()) o["scanErrors"] = input_warnings;
    return CommandReply::json(o);
}

CommandReply replay(platform::Platform& app, const std::string& key, const fs::path& entry, const CacheHit& hit,
                    Clock::time_point start) {
    update_stream_state(key, [&](StreamState& s) {
        s.shards.assign(hit.shard_count, std::nullopt);
        s.cache_dir = entry;
        s.coordinates = hit.coordinates;
        s.total_meshes = hit.total_meshes;
        s.total_vertices = hit.total_vertices;
        s.total_triangles = hit.total_triangles;
        s.ready_meshes = hit.total_meshes;
        s.done = true;
    });
    touch_cache_access(entry);
    for (std::uint64_t i = 0; i < hit.shard_count; ++i)
        app.emit("native-shard-ready", nlohmann::json{{"shardIndex", static_cast<std::uint32_t>(i)}});
    const double total_ms = millis_since(start);
    if (is_auto_open())
        std::fprintf(stderr, "[native-geo] disk-cache HIT meshes=%llu shards=%llu total_ms=%.0f\n",
                     static_cast<unsigned long long>(hit.total_meshes),
                     static_cast<unsigned long long>(hit.shard_count), total_ms);
    return streaming_reply(hit.total_meshes, hit.total_vertices, hit.total_triangles, 0.0, total_ms);
}

}  // namespace

double cache_min_mesh_ms() {
    auto text = env_text("BRISEL_CACHE_MIN_MESH_MS");
    if (!text) return kDefaultMinMeshMs;
    // The whole text must be one decimal number, nothing trimmed; "NaN" parses and caches nothing.
    double v = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    const std::size_t used = core::parse_decimal_prefix(first, last, v);
    if (used == 0 || used != text->size()) return kDefaultMinMeshMs;
    return v;
}

namespace {

// The folder of the file's entry in the disk cache; none without a cache root or a readable file.
std::optional<fs::path> cache_entry_for(const platform::Platform& app, const std::string& path,
                                        geometry::DetailLevel detail) {
    const auto root = geometry_cache_root(app);
    if (!root) return std::nullopt;
    auto key = geometry_cache_key(path, detail);
    if (!key) return std::nullopt;
    return *root / *key;
}

processing::ProcessingOptions streaming_options(geometry::DetailLevel detail, const core::MappedPages& pages) {
    processing::ProcessingOptions options;
    options.batch_min = 128;
    options.batch_max = 2048;
    options.detail = detail;
    options.sort_by_priority = false;
    options.extract_properties = true;
    options.collect_layers = true;
    options.collect_metadata = false;
    // Every mesh reaches the page through the shards; a copy kept in the result for instancing
    // would never be read (no mapped-instance plan is asked for), and would hold the whole
    // model's geometry until the run ends.
    options.instancing = false;
    options.plan_mapped_instances = false;
    // The scan gives its pages back behind itself, as every run does: the steps before the first
    // shard fault in again only the records they read, from the page cache, whereas keeping the
    // whole file resident through the scan put the peak at 1.6 times the file.
    options.input_pages = pages;
    return options;
}

void print_run_report(const processing::ProcessingResult& result, const std::vector<std::string>& input_warnings) {
    std::fprintf(stderr,
                 "[native-geo] engine: parse=%llu scan=%llu lookup=%llu preprocess=%llu geometry=%llu total=%llu | "
                 "tris=%llu csg_failures=%llu products_with_csg_fail=%llu\n",
                 static_cast<unsigned long long>(result.timings.parse_ms),
                 static_cast<unsigned long long>(result.timings.entity_scan_ms),
                 static_cast<unsigned long long>(result.timings.lookup_ms),
                 static_cast<unsigned long long>(result.timings.preprocess_ms),
                 static_cast<unsigned long long>(result.timings.geometry_ms),
                 static_cast<unsigned long long>(result.timings.total_ms),
                 static_cast<unsigned long long>(result.triangle_count),
                 static_cast<unsigned long long>(result.total_csg_failures),
                 static_cast<unsigned long long>(result.products_with_failures));
    for (const auto& w : input_warnings) std::fprintf(stderr, "[native-geo] input: %s\n", w.c_str());
    for (const auto& e : processing::element_record_lines(result))
        std::fprintf(stderr, "[native-geo] elements %s\n", e.c_str());
}

// The shards written, the entry is finished with its manifest, or removed when the run is not
// worth keeping or the manifest cannot be written.
void finish_cache_entry(platform::Platform& app, const std::string& cache_key, const fs::path& entry,
                        const StreamShardSink& sink, bool complete, double pipeline_ms,
                        const ModelCoordinates& coords) {
    const bool keep = sink.caching() && complete && pipeline_ms >= cache_min_mesh_ms();
    if (!keep ||
        !write_cache_manifest(entry, sink.shard_index_, sink.meshes_, sink.vertices_, sink.triangles_, coords)) {
        remove_entry_dir(entry);
        return;
    }
    touch_cache_access(entry);
    update_stream_state(cache_key, [&](StreamState& s) { s.cache_dir = entry; });
    if (auto again = geometry_cache_root(app)) evict_geometry_cache(*again, kGeometryCacheBudget, cache_max_age());
}

}  // namespace

CommandReply get_geometry_streaming_from_path(platform::Platform& app, const std::string& /*window*/,
                                              const std::string& path, const std::string& cache_key,
                                              std::optional<bool> /*prefer_packed_shards*/) {
    const auto start = Clock::now();
    create_stream_state(cache_key);
    const auto detail = read_native_detail();

    std::optional<fs::path> entry = cache_entry_for(app, path, detail);
    if (entry) {
        if (auto hit = read_cache_manifest(*entry)) return replay(app, cache_key, *entry, *hit, start);
    }
    auto model = open_model(path);
    if (!model) {
        mark_stream_failed(cache_key, model.error());
        return CommandReply::error(model.error());
    }

    std::optional<CacheEntryGuard> guard;
    if (entry) {
        guard.emplace(*entry);
        std::error_code ec;
        fs::create_directories(*entry, ec);
        if (ec && !fs::is_directory(*entry)) {
            entry.reset();
            guard.reset();
        }
    }

    // The run builds its own index while it scans (no pass of its own), so the model's is not asked for.
    const processing::ProcessingOptions options = streaming_options(detail, (*model)->pages());
    StreamShardSink sink(app, cache_key, entry);
    const auto pipeline_start = Clock::now();
    const auto bytes = (*model)->bytes();
    auto result = processing::process_geometry(bytes.data(), bytes.size(), options, sink);
    const double pipeline_ms = millis_since(pipeline_start);
    model->reset();

    // What is wrong with the file itself: with nothing to show it is the answer, otherwise the
    // page shows it beside the model.
    const std::vector<std::string> input_warnings = processing::input_warnings(result);
    if (is_auto_open()) print_run_report(result, input_warnings);
    if (!result.scan_errors.empty() && sink.meshes_ == 0) {
        if (entry) remove_entry_dir(*entry);
        const std::string text = processing::join_input_warnings(input_warnings);
        mark_stream_failed(cache_key, text);
        return CommandReply::error(text);
    }

    const ModelCoordinates coords = model_coordinates_from_run(result);
    update_stream_state(cache_key, [&](StreamState& s) {
        s.coordinates = coords;
        s.total_meshes = sink.meshes_;
        s.total_vertices = sink.vertices_;
        s.total_triangles = sink.triangles_;
        s.done = true;
    });
    // A run stopped early is never stored as the whole model, nor one of a damaged file (its
    // warnings would be lost on the next open).
    if (entry)
        finish_cache_entry(app, cache_key, *entry, sink, !result.cancelled && input_warnings.empty(), pipeline_ms,
                           coords);

    // The kept meshes of the run are not needed past this point.
    processing::release_in_background(std::move(result));
    const double total_ms = millis_since(start);
    if (is_auto_open())
        std::fprintf(stderr, "[native-geo] streaming meshes=%llu shards=%u parse+mesh_ms=%.0f total_ms=%.0f\n",
                     static_cast<unsigned long long>(sink.meshes_), sink.shard_index_, pipeline_ms, total_ms);
    return streaming_reply(sink.meshes_, sink.vertices_, sink.triangles_, pipeline_ms, total_ms, input_warnings);
}

}  // namespace brisel::shell
