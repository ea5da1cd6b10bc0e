#pragma once
// Removes geometry-cache entries: first those unused for longer than the age limit, then the
// least recently used until the cache fits its budget.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/geometry_stream/disk_cache.h"

namespace brisel::shell {

inline constexpr std::uint64_t kGeometryCacheBudget = 4294967296ull;

struct CacheEntry {
    std::filesystem::path path;
    u128 last_access = 0;
    std::uint64_t size = 0;
};

// Days from BRISEL_CACHE_MAX_AGE_DAYS (optional "+", digits only), 30 days otherwise.
std::chrono::seconds cache_max_age();
// The same rule over a given text (none = unset).
std::chrono::seconds cache_max_age_from(const std::optional<std::string>& text);

u128 cache_entry_last_access(const std::filesystem::path& entry);
std::uint64_t cache_entry_size(const std::filesystem::path& entry);
std::vector<CacheEntry> list_cache_entries(const std::filesystem::path& root);
std::vector<CacheEntry> prune_stale_entries(std::vector<CacheEntry> entries, u128 cutoff);

// Never fails. Entries this process is writing or has just written are never removed.
void evict_geometry_cache(const std::filesystem::path& root, std::uint64_t budget, std::chrono::seconds max_age);
// The same with an explicit clock reading (tests).
void evict_geometry_cache_at(const std::filesystem::path& root, std::uint64_t budget, std::chrono::seconds max_age,
                             u128 now);

void cache_eviction_thread(const std::filesystem::path& root);

// Marks an entry folder as in use by this process for the guard's life: eviction passes it over.
class CacheEntryGuard {
public:
    explicit CacheEntryGuard(std::filesystem::path entry);
    ~CacheEntryGuard();
    CacheEntryGuard(const CacheEntryGuard&) = delete;
    CacheEntryGuard& operator=(const CacheEntryGuard&) = delete;

private:
    std::filesystem::path entry_;
};

}  // namespace brisel::shell
