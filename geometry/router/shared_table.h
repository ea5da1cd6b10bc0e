#pragma once
// The two caches the routers of one run share: map meshes by representation map id and item
// meshes by content key. Each sits behind its own mutex.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "geometry/fingerprint.h"
#include "geometry/mesh.h"

namespace brisel::geometry {

struct InstanceSourceHash {
    std::size_t operator()(InstanceSource k) const noexcept {
        const auto lo = static_cast<std::uint64_t>(k);
        const auto hi = static_cast<std::uint64_t>(k >> 64);
        return static_cast<std::size_t>(lo ^ (hi * 0x9e3779b97f4a7c15ull));
    }
};

// A mutex-guarded table shared by the routers of one run. The lock is held for one lookup or one
// insert only, never while meshing; the later of two inserts under one key wins. `insert` says
// whether the key was new, so a builder that lost a race can tell its work was a duplicate.
template <class K, class V, class H = std::hash<K>>
class SharedTable {
public:
    std::optional<V> find(const K& key) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    bool contains(const K& key) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return map_.count(key) != 0;
    }
    bool insert(const K& key, V value) {
        std::lock_guard<std::mutex> lock(mutex_);
        return map_.insert_or_assign(key, std::move(value)).second;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<K, V, H> map_;
};

struct DedupEntry {
    std::shared_ptr<const Mesh> mesh;  // as the item dispatch returned it
    std::optional<InstanceSource> fingerprint;
};

using SharedMapMeshCache = SharedTable<std::uint32_t, std::shared_ptr<const Mesh>>;
using SharedDedupCache = SharedTable<InstanceSource, std::shared_ptr<const DedupEntry>, InstanceSourceHash>;

}  // namespace brisel::geometry
