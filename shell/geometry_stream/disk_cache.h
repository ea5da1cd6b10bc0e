#pragma once
// The geometry disk cache: one folder per cache key under the local application data folder,
// holding the packed shard files, manifest.json (written last) and .accessed (time of last use).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "geometry/errors.h"
#include "shell/geometry_stream/model_coordinates.h"
#include "shell/platform/platform.h"

namespace brisel::shell {

using u128 = unsigned __int128;

struct CacheHit {
    std::uint64_t shard_count = 0;
    std::uint64_t total_meshes = 0;
    std::uint64_t total_vertices = 0;
    std::uint64_t total_triangles = 0;
    std::optional<ModelCoordinates> coordinates;
};

std::optional<std::filesystem::path> geometry_cache_root(const platform::Platform& app);

// The bytes that are hashed for the key (exposed so the layout can be checked on its own).
std::optional<std::string> geometry_cache_key_bytes(const std::filesystem::path& path, geometry::DetailLevel detail);
// 16 lower-case hex digits of the SipHash-1-3 of the key bytes; none when the file cannot be read.
std::optional<std::string> geometry_cache_key(const std::filesystem::path& path, geometry::DetailLevel detail);

std::optional<CacheHit> read_cache_manifest(const std::filesystem::path& entry);
bool all_shards_present(const std::filesystem::path& entry, std::uint64_t shard_count);
std::optional<ModelCoordinates> parse_manifest_coordinates(const nlohmann::json& value);

// Written through a temporary and renamed; a failure gives the first error's text and leaves any
// earlier file of that name as it was.
using CacheWrite = tl::expected<void, std::string>;
CacheWrite write_shard_file(const std::filesystem::path& entry, std::uint64_t index,
                            std::span<const std::uint8_t> bytes);
CacheWrite write_cache_manifest(const std::filesystem::path& entry, std::uint64_t shard_count,
                                std::uint64_t total_meshes, std::uint64_t total_vertices, std::uint64_t total_triangles,
                                const ModelCoordinates& coordinates);
void touch_cache_access(const std::filesystem::path& entry);

// Nanoseconds since the UNIX epoch; 0 for a time before it.
u128 system_time_nanos(std::filesystem::file_time_type t);
u128 now_nanos();

}  // namespace brisel::shell
