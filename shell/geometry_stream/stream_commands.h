#pragma once
// Streaming a model by path as packed shards, and the commands that pull its state.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/platform/platform.h"

namespace brisel::shell {

platform::CommandReply get_geometry_streaming_from_path(platform::Platform& app, const std::string& window,
                                                        const std::string& path, const std::string& cache_key,
                                                        std::optional<bool> prefer_packed_shards);
platform::CommandReply set_native_detail(const std::string& level);
platform::CommandReply get_native_geometry_cache_stream_status(const std::string& cache_key);
platform::CommandReply get_native_geometry_cache_packed_shard(const std::string& cache_key, std::uint64_t shard_index);
platform::CommandReply get_native_geometry_cache_manifest(const std::string& cache_key);

// BRISEL_CACHE_MIN_MESH_MS as a decimal number, 2000 when unset or not one number.
double cache_min_mesh_ms();

// Starts the eviction of old geometry-cache entries on a detached thread.
void spawn_cache_eviction(platform::Platform& app);

}  // namespace brisel::shell
