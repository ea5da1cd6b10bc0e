/*
 * Walks the folders under the geometry cache root and deletes some of them in two passes over one
 * list: prune_stale_entries drops entries past the cutoff, then the rest are sorted by last access
 * and removed oldest first. Both passes go through remove_entry, which refuses a folder that a
 * living CacheEntryGuard has put in the process-wide set behind in_use(). spawn_cache_eviction
 * runs the whole sequence once on a detached thread.
 */
#include "shell/geometry_stream/cache_eviction.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/util/fatal.h"
#include "shell/geometry_stream/stream_commands.h"
#include "shell/base/env.h"

namespace brisel::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kDefaultMaxAge{30ll * 86400};

struct InUse {
    std::mutex mutex;
    // A multiset, so that two guards on one folder count separately and the first to end does not
    // release it for the other.
    std::multiset<fs::path> entries;
};

InUse& in_use() {
    static InUse u;
    return u;
}

bool is_in_use(const fs::path& entry) {
    auto& u = in_use();
    std::lock_guard lock(u.mutex);
    // The match is textual, so the guard and this lookup must normalise alike: a/./b finds a/b,
    // but a relative spelling does not find an absolute one.
    return u.entries.count(entry.lexically_normal()) > 0;
}

bool remove_entry(const fs::path& entry) {
    if (is_in_use(entry)) return false;
    std::error_code ec;
    fs::remove_all(entry, ec);
    return !ec;
}

}  // namespace

CacheEntryGuard::CacheEntryGuard(fs::path entry) : entry_(entry.lexically_normal()) {
    auto& u = in_use();
    std::lock_guard lock(u.mutex);
    u.entries.insert(entry_);
}

CacheEntryGuard::~CacheEntryGuard() {
    auto& u = in_use();
    std::lock_guard lock(u.mutex);
    if (auto it = u.entries.find(entry_); it != u.entries.end()) u.entries.erase(it);
}

// "7" and "+7" give 604800 seconds; an empty text, "+", "-1" or "7 " gives the default. "0" is
// accepted and puts the cutoff at the present moment.
std::chrono::seconds cache_max_age_from(const std::optional<std::string>& text) {
    if (!text) return kDefaultMaxAge;
    std::string_view s = *text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return kDefaultMaxAge;
    std::uint64_t days = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return kDefaultMaxAge;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (days > (UINT64_MAX - d) / 10) return kDefaultMaxAge;
        days = days * 10 + d;
    }
    // Day counts whose seconds do not fit are held at the largest duration: no entry is that old.
    constexpr std::uint64_t kMaxDays = static_cast<std::uint64_t>(INT64_MAX) / 86400;
    if (days > kMaxDays) return std::chrono::seconds(INT64_MAX);
    return std::chrono::seconds(static_cast<std::int64_t>(days * 86400));
}

std::chrono::seconds cache_max_age() { return cache_max_age_from(env_text("BRISEL_CACHE_MAX_AGE_DAYS")); }

u128 cache_entry_last_access(const fs::path& entry) {
    std::ifstream in(entry / ".accessed", std::ios::binary);
    if (in) {
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.bad() && bytes.size() == 16) {
            u128 v = 0;
            // Undoes the little-endian layout of touch_cache_access, highest byte first: 01 02
            // followed by zeros gives 0x0201 = 513.
            for (int i = 15; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
            return v;
        }
    }
    std::error_code ec;
    const auto t = fs::last_write_time(entry / "manifest.json", ec);
    if (!ec) return system_time_nanos(t);
    // Zero stands for an unknown time: the age pass skips such an entry, but the budget pass sorts
    // it first.
    return 0;
}

std::uint64_t cache_entry_size(const fs::path& entry) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(entry, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (it->is_regular_file(fec)) {
            const auto n = it->file_size(fec);
            if (!fec) total += n;
        }
    }
    return total;
}

std::vector<CacheEntry> list_cache_entries(const fs::path& root) {
    std::vector<CacheEntry> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path p = root / it->path().filename();
        std::error_code dec;
        if (!fs::is_directory(p, dec)) continue;
        out.push_back({p, cache_entry_last_access(p), cache_entry_size(p)});
    }
    return out;
}

std::vector<CacheEntry> prune_stale_entries(std::vector<CacheEntry> entries, u128 cutoff) {
    std::vector<CacheEntry> kept;
    for (auto& e : entries) {
        // An entry leaves the list only once deleted, so one that is in use or cannot be removed
        // still counts against the budget.
        if (e.last_access != 0 && e.last_access < cutoff && remove_entry(e.path)) continue;
        kept.push_back(std::move(e));
    }
    return kept;
}

void evict_geometry_cache_at(const fs::path& root, std::uint64_t budget, std::chrono::seconds max_age, u128 now) {
    std::error_code ec;
    fs::directory_iterator probe(root, ec);
    if (ec) return;
    auto entries = list_cache_entries(root);
    const u128 age = static_cast<u128>(max_age.count()) * 1000000000u;
    // Unsigned subtraction would wrap for an age longer than the clock reading; a cutoff of 0
    // prunes nothing.
    const u128 cutoff = age > now ? 0 : now - age;
    entries = prune_stale_entries(std::move(entries), cutoff);
    u128 total = 0;
    for (const auto& e : entries) total += e.size;
    if (total <= budget) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CacheEntry& a, const CacheEntry& b) { return a.last_access < b.last_access; });
    const u128 excess = total - budget;
    u128 freed = 0;
    for (const auto& e : entries) {
        if (freed >= excess) break;
        // Only real removals count: with a budget of 100 and sizes 50, 40 and 30, the excess is 20
        // and deleting the oldest suffices, but if that one is in use the next goes instead.
        if (remove_entry(e.path)) freed += e.size;
    }
}

void evict_geometry_cache(const fs::path& root, std::uint64_t budget, std::chrono::seconds max_age) {
    evict_geometry_cache_at(root, budget, max_age, now_nanos());
}

void cache_eviction_thread(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    evict_geometry_cache(root, kGeometryCacheBudget, cache_max_age());
}

void spawn_cache_eviction(platform::Platform& app) {
    auto root = geometry_cache_root(app);
    if (!root) return;
    try {
        // The thread receives its own copy of the path, so it may outlive root.
        std::thread(cache_eviction_thread, *root).detach();
    } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
    }
}

}  // namespace brisel::shell
