/*
 * Names an entry folder after a hash of the model file's size, time, detail level and outer bytes,
 * then reads or fills that folder. A lookup goes from geometry_cache_key to read_cache_manifest,
 * which accepts an entry only with matching versions and every shard on disk. When filling, the
 * shards must be written before write_cache_manifest, since the manifest is what makes the folder
 * count as an entry. touch_cache_access then stamps the time by which eviction orders entries.
 */
#include "shell/geometry_stream/disk_cache.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/util/siphash.h"
#include "export/atomic_file.h"
#include "shell/geometry_stream/stream_state.h"
#include "shell/base/os_error.h"

namespace brisel::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kKeyBlock = 65536;

// Takes at most 16 bytes, as a shift by 128 or more is undefined: 513 over 8 bytes gives 01 02 and
// six zeros.
void append_le(std::string& out, u128 v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
}

u128 nanos_since_epoch(std::chrono::system_clock::time_point t) {
    const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    // A negative count cast to u128 would turn into a huge value and make an old entry look the
    // newest.
    return d < 0 ? 0 : static_cast<u128>(d);
}

// Reads the whole file; none on any failure.
std::optional<std::string> read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// A failed write removes its temporary and leaves any earlier file of that name as it was.
CacheWrite write_then_rename(const fs::path& dir, const std::string& name, const void* data, std::size_t size) {
    const auto written = exporter::write_through_temporary(dir / name,
                                                           std::string_view(static_cast<const char*>(data), size));
    if (!written) return tl::unexpected(os_error_text(written.error().code));
    return {};
}

// A JSON number written as a non-negative integer within 64 bits.
std::optional<std::uint64_t> unsigned_integer(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

}  // namespace

// The file clock may count from another epoch, so it is converted first; otherwise manifest times
// could not be compared with now_nanos.
u128 system_time_nanos(fs::file_time_type t) { return nanos_since_epoch(std::chrono::file_clock::to_sys(t)); }

u128 now_nanos() { return nanos_since_epoch(std::chrono::system_clock::now()); }

std::optional<fs::path> geometry_cache_root(const platform::Platform& app) {
    auto base = app.local_data_dir();
    if (!base) return std::nullopt;
    return *base / "TARNOK" / "Brisel" / "geometry";
}

// The path itself is not part of the key, so a moved file with the same time and content finds its
// old entry. A change beyond the first and last 64 KiB shows only through the length or the
// modification time.
std::optional<std::string> geometry_cache_key_bytes(const fs::path& path, geometry::DetailLevel detail) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    u128 mtime = 0;
    if (st.st_mtim.tv_sec >= 0)
        mtime = static_cast<u128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<u128>(st.st_mtim.tv_nsec);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string head(kKeyBlock, '\0'), tail;
    // One read each, as the key is defined by what a single read returns.
    const std::size_t n1 = std::fread(head.data(), 1, kKeyBlock, f);
    bool failed = std::ferror(f) != 0;
    head.resize(n1);
    // Up to 65536 bytes the head holds the whole file and the tail stays empty. For 70000 bytes
    // the tail starts at 4464 and overlaps the head.
    if (!failed && length > kKeyBlock) {
        if (std::fseek(f, -static_cast<long>(kKeyBlock), SEEK_END) != 0) {
            failed = true;
        } else {
            tail.resize(kKeyBlock);
            const std::size_t n2 = std::fread(tail.data(), 1, kKeyBlock, f);
            failed = std::ferror(f) != 0;
            tail.resize(n2);
        }
    }
    std::fclose(f);
    if (failed) return std::nullopt;
    std::string bytes;
    append_le(bytes, length, 8);
    append_le(bytes, mtime, 16);
    bytes += detail_level_name(detail);
    // UTF-8 text has no byte 0xFF, so it marks the end of a name of varying length.
    bytes.push_back(static_cast<char>(0xFF));
    append_le(bytes, head.size(), 8);
    bytes += head;
    append_le(bytes, tail.size(), 8);
    bytes += tail;
    return bytes;
}

std::optional<std::string> geometry_cache_key(const fs::path& path, geometry::DetailLevel detail) {
    auto bytes = geometry_cache_key_bytes(path, detail);
    if (!bytes) return std::nullopt;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(core::siphash13(*bytes)));
    return std::string(hex);
}

// Stops at the first gap. A count of 0 gives true, and file sizes are not compared.
bool all_shards_present(const fs::path& entry, std::uint64_t shard_count) {
    for (std::uint64_t i = 0; i < shard_count; ++i) {
        std::error_code ec;
        if (!fs::is_regular_file(entry / shard_file_name(i), ec)) return false;
    }
    return true;
}

std::optional<ModelCoordinates> parse_manifest_coordinates(const json& value) {
    return deserialize_model_coordinates(value);
}

std::optional<CacheHit> read_cache_manifest(const fs::path& entry) {
    auto text = read_whole(entry / "manifest.json");
    if (!text) return std::nullopt;
    json m = json::parse(*text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return std::nullopt;
    // A missing field is an empty optional, which never equals a number, so it counts as a version
    // mismatch.
    if (unsigned_integer(m, "version") != 1u) return std::nullopt;
    if (unsigned_integer(m, "manifest_version") != 3u) return std::nullopt;
    auto n = unsigned_integer(m, "shard_count");
    if (!n || !all_shards_present(entry, *n)) return std::nullopt;
    auto meshes = unsigned_integer(m, "total_meshes");
    auto vertices = unsigned_integer(m, "total_vertices");
    auto triangles = unsigned_integer(m, "total_triangles");
    if (!meshes || !vertices || !triangles) return std::nullopt;
    CacheHit hit{*n, *meshes, *vertices, *triangles, std::nullopt};
    // Coordinates that are absent or malformed leave the field empty and do not turn the hit into
    // a miss.
    if (auto it = m.find("coordinates"); it != m.end()) hit.coordinates = parse_manifest_coordinates(*it);
    return hit;
}

CacheWrite write_shard_file(const fs::path& entry, std::uint64_t index, std::span<const std::uint8_t> bytes) {
    return write_then_rename(entry, shard_file_name(index), bytes.data(), bytes.size());
}

CacheWrite write_cache_manifest(const fs::path& entry, std::uint64_t shard_count, std::uint64_t total_meshes,
                                std::uint64_t total_vertices, std::uint64_t total_triangles,
                                const ModelCoordinates& coordinates) {
    json m = json::object();
    m["coordinates"] = model_coordinates_value_form(coordinates);
    // This number and the version below must equal those tested in read_cache_manifest, or no new
    // entry would ever be found.
    m["manifest_version"] = 3u;
    m["shard_count"] = shard_count;
    m["total_meshes"] = total_meshes;
    m["total_triangles"] = total_triangles;
    m["total_vertices"] = total_vertices;
    m["version"] = 1u;
    const std::string text = m.dump();
    return write_then_rename(entry, "manifest.json", text.data(), text.size());
}

// Overwrites in place, without a temporary: a partly written stamp is not 16 bytes long, so
// cache_entry_last_access ignores it and uses the manifest's time.
void touch_cache_access(const fs::path& entry) {
    std::string bytes;
    append_le(bytes, now_nanos(), 16);
    std::FILE* f = std::fopen((entry / ".accessed").c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace brisel::shell
