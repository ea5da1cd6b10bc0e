#pragma once
// What outlives one streaming command: the process-wide detail level and one state per page
// stream key, read by the status, shard and manifest commands.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geometry/errors.h"
#include "shell/geometry_stream/model_coordinates.h"
#include "shell/platform/invoke.h"

namespace brisel::shell {

struct StreamState {
    std::optional<ModelCoordinates> coordinates;
    // Slot i is shard i: its bytes until the page takes them, then nothing.
    std::vector<std::optional<platform::Bytes>> shards;
    std::optional<std::filesystem::path> cache_dir;
    std::optional<std::string> error_message;
    std::uint64_t total_meshes = 0;
    std::uint64_t total_vertices = 0;
    std::uint64_t total_triangles = 0;
    std::uint64_t ready_meshes = 0;
    bool done = false;
    bool failed = false;
};

// States kept at once; starting a stream beyond this frees the oldest other state, so a page that
// opens many models does not keep every unfetched shard for the life of the process.
inline constexpr std::size_t kMaxStreamStates = 64;

// Inserts a fresh state under the key, replacing an earlier one.
void create_stream_state(const std::string& key);
// Runs `update` on the key's state under the lock; nothing when there is no state.
void update_stream_state(const std::string& key, const std::function<void(StreamState&)>& update);
void mark_stream_failed(const std::string& key, const std::string& message);

geometry::DetailLevel read_native_detail();
// "lowest" 0, "low" 1, "high" 3, "highest" 4 after lower-casing; any other text 2.
geometry::DetailLevel parse_detail_level(const std::string& level);
const char* detail_level_name(geometry::DetailLevel level);

// The file name of shard i inside a cache entry: shard_00007.bin, shard_123456.bin.
std::string shard_file_name(std::uint64_t index);

}  // namespace brisel::shell
