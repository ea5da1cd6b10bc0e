/*
 * Keeps the progress and packed shards of each geometry stream in one process-wide table and
 * answers requests for them. A stream starts with create_stream_state and is then changed through
 * update_stream_state or mark_stream_failed; changes for a key that was never created, or was
 * evicted since, are dropped silently. The status, manifest and shard commands find the same entry
 * by cache key under the same mutex, and the shard command reads from disk only after releasing
 * it. The detail level sits apart in its own cell with its own mutex.
 */
#include "shell/geometry_stream/stream_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include <glib.h>

#include "shell/geometry_stream/stream_commands.h"
#include "shell/base/os_error.h"

namespace brisel::shell {

namespace {

using platform::CommandReply;

// Both containers hold the same keys, once each, so an insertion or removal must change both while
// the mutex is held.
struct StreamRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, StreamState> states;
    std::deque<std::string> order;  // insertion order, oldest first
};

StreamRegistry& streams() {
    static StreamRegistry r;
    return r;
}

struct DetailCell {
    std::mutex mutex;
    geometry::DetailLevel level = geometry::DetailLevel::Medium;
};

DetailCell& native_detail() {
    static DetailCell d;
    return d;
}

// The returned GLib buffer is copied and must be released with g_free.
std::string lowercase(const std::string& text) {
    // Full Unicode lower-casing; text that is not valid UTF-8 cannot name a level anyway.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lower);
    g_free(lower);
    return out;
}

}  // namespace

void create_stream_state(const std::string& key) {
    auto& r = streams();
    std::lock_guard lock(r.mutex);
    // Restarting a known key does not grow the table, so nothing is evicted; the key only gives up
    // its old place and is queued again as the newest.
    if (r.states.count(key)) {
        r.order.erase(std::find(r.order.begin(), r.order.end(), key));
    } else {
        // With 64 states held, a new key removes the oldest one, leaving 63, and the insertion
        // below brings the count back to 64.
        while (r.states.size() >= kMaxStreamStates && !r.order.empty()) {
            r.states.erase(r.order.front());
            r.order.pop_front();
        }
    }
    r.states[key] = StreamState{};
    r.order.push_back(key);
}

// The callback runs with the registry mutex held, and std::mutex is not recursive: calling back
// into a function here that locks the registry would deadlock. The reference must not be kept
// after the callback, since the state can be evicted.
void update_stream_state(const std::string& key, const std::function<void(StreamState&)>& update) {
    auto& r = streams();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(key);
    if (it != r.states.end()) update(it->second);
}

// Leaves `done` and the shards as they were, so shards already delivered to the state can still be
// fetched after a failure.
void mark_stream_failed(const std::string& key, const std::string& message) {
    update_stream_state(key, [&](StreamState& s) {
        s.failed = true;
        s.error_message = message;
    });
}

geometry::DetailLevel parse_detail_level(const std::string& level) {
    const std::string l = lowercase(level);
    if (l == "lowest") return geometry::DetailLevel::Lowest;
    if (l == "low") return geometry::DetailLevel::Low;
    if (l == "high") return geometry::DetailLevel::High;
    if (l == "highest") return geometry::DetailLevel::Highest;
    return geometry::DetailLevel::Medium;
}

const char* detail_level_name(geometry::DetailLevel level) {
    switch (level) {
        case geometry::DetailLevel::Lowest: return "lowest";
        case geometry::DetailLevel::Low: return "low";
        case geometry::DetailLevel::High: return "high";
        case geometry::DetailLevel::Highest: return "highest";
        default: return "medium";
    }
}

geometry::DetailLevel read_native_detail() {
    auto& d = native_detail();
    std::lock_guard lock(d.mutex);
    return d.level;
}

std::string shard_file_name(std::uint64_t index) {
    // The longest 64-bit index has 20 digits, which makes 31 bytes with prefix, suffix and
    // terminator, so 48 is enough.
    char buf[48];
    std::snprintf(buf, sizeof buf, "shard_%05llu.bin", static_cast<unsigned long long>(index));
    return buf;
}

CommandReply set_native_detail(const std::string& level) {
    const auto value = parse_detail_level(level);
    auto& d = native_detail();
    {
        std::lock_guard lock(d.mutex);
        d.level = value;
    }
    return CommandReply::null();
}

CommandReply get_native_geometry_cache_stream_status(const std::string& cache_key) {
    nlohmann::ordered_json o;
    {
        auto& r = streams();
        std::lock_guard lock(r.mutex);
        auto it = r.states.find(cache_key);
        if (it == r.states.end()) return CommandReply::null();
        const StreamState& s = it->second;
        o["cacheKey"] = cache_key;
        o["totalMeshes"] = s.total_meshes;
        // Counts slots, not bytes still held: with three shards of which two were taken, this
        // stays 3.
        o["readyShardCount"] = static_cast<std::uint32_t>(s.shards.size());
        o["readyMeshes"] = s.ready_meshes;
        o["done"] = s.done;
        o["failed"] = s.failed;
        if (s.error_message) o["errorMessage"] = *s.error_message;
    }
    return CommandReply::json(o);
}

CommandReply get_native_geometry_cache_manifest(const std::string& cache_key) {
    nlohmann::ordered_json o;
    std::optional<ModelCoordinates> coords;
    {
        auto& r = streams();
        std::lock_guard lock(r.mutex);
        auto it = r.states.find(cache_key);
        // An unfinished stream answers null just like an unknown key, because the totals are
        // reported only once `done` is set.
        if (it == r.states.end() || !it->second.done) return CommandReply::null();
        const StreamState& s = it->second;
        o["version"] = 1u;
        o["totalMeshes"] = s.total_meshes;
        o["totalVertices"] = s.total_vertices;
        o["totalTriangles"] = s.total_triangles;
        o["shardCount"] = static_cast<std::uint32_t>(s.shards.size());
        o["metadataSnapshotSize"] = 0u;
        // Copied out so that the conversion to JSON below runs without the lock.
        coords = s.coordinates;
    }
    if (coords) o["coordinates"] = model_coordinates_page_form(*coords);
    return CommandReply::json(o);
}

CommandReply get_native_geometry_cache_packed_shard(const std::string& cache_key, std::uint64_t shard_index) {
    std::optional<platform::Bytes> bytes;
    std::optional<std::filesystem::path> dir;
    {
        auto& r = streams();
        std::lock_guard lock(r.mutex);
        auto it = r.states.find(cache_key);
        if (it == r.states.end()) return CommandReply::error("no cache entry for " + cache_key);
        StreamState& s = it->second;
        if (shard_index >= s.shards.size())
            return CommandReply::error("shard " + std::to_string(shard_index) + " not ready for " + cache_key);
        // Moves the bytes out and leaves the slot empty, so the memory is handed over on the first
        // request while the index stays valid. A later request for the same shard finds nothing
        // here and goes to the cache directory.
        bytes = std::exchange(s.shards[shard_index], std::nullopt);
        dir = s.cache_dir;
    }
    if (bytes) return CommandReply::bytes(std::move(*bytes));
    const std::string index_text = std::to_string(shard_index);
    if (!dir) return CommandReply::error("shard " + index_text + " already taken for " + cache_key);
    const auto file = *dir / shard_file_name(shard_index);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    std::string why;
    if (f) {
        platform::Bytes data;
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        // fread returns 0 both at the end of the file and on an error; only ferror tells them
        // apart, and it must be asked before the stream is closed.
        const bool bad = std::ferror(f);
        std::fclose(f);
        if (!bad) return CommandReply::bytes(std::move(data));
        why = "read failed";
    } else {
        why = os_error_text(errno);
    }
    return CommandReply::error("shard " + index_text + " re-read failed for " + cache_key + ": " + why);
}

}  // namespace brisel::shell
