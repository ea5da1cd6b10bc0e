#pragma once
// The object through which building elements become meshes: the fixed processor table, the
// router's own caches, the run's two shared caches, the unit scale, detail level, model origin
// offset, the instancing and material-layer tables and the diagnostic state.
//
// The pipeline makes one router on its calling thread per run and a fresh one for every element
// it meshes in parallel; only the shared caches (each behind its own mutex) carry meshes across
// elements and threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/registry/processor_registry.h"
#include "core/types/ifc_type.h"
#include "geometry/errors.h"
#include "geometry/fingerprint.h"
#include "geometry/hash_lanes.h"
#include "geometry/mesh.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/material_layer_usage.h"
#include "geometry/router/processor.h"

namespace brisel::geometry {

struct InstanceSourceHash {
    std::size_t operator()(InstanceSource k) const noexcept {
        const auto lo = static_cast<std::uint64_t>(k);
        const auto hi = static_cast<std::uint64_t>(k >> 64);
        return static_cast<std::size_t>(lo ^ (hi * 0x9e3779b97f4a7c15ull));
    }
};

// A mutex-guarded table shared by the routers of one run. The lock is held for one lookup or one
// insert only, never while meshing; the later of two inserts under one key wins.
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
    void insert(const K& key, V value) {
        std::lock_guard<std::mutex> lock(mutex_);
        map_[key] = std::move(value);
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

// How often one representation map occurs as a mapped item, and which occurrence carries the
// geometry when the map is instanced.
struct MapUsage {
    std::uint32_t count = 0;
    std::uint32_t chosen_occurrence = 0;
};
using MapUsageTable = std::unordered_map<std::uint32_t, MapUsage>;
using ItemIdSet = std::unordered_set<std::uint32_t>;

class GeometryRouter {
public:
    GeometryRouter();
    static GeometryRouter with_unit_scale(double scale);
    static GeometryRouter with_scale_and_detail(double scale, DetailLevel level);

    GeometryRouter(GeometryRouter&&) noexcept = default;
    GeometryRouter& operator=(GeometryRouter&&) noexcept = default;
    GeometryRouter(const GeometryRouter&) = delete;
    GeometryRouter& operator=(const GeometryRouter&) = delete;

    static std::shared_ptr<SharedMapMeshCache> new_shared_map_mesh_cache();
    static std::shared_ptr<SharedDedupCache> new_shared_dedup_cache();

    void set_shared_dedup_cache(std::shared_ptr<SharedDedupCache> c) { shared_dedup_cache = std::move(c); }
    void set_shared_map_mesh_cache(std::shared_ptr<SharedMapMeshCache> c) { shared_map_mesh_cache = std::move(c); }
    void set_material_layers(std::shared_ptr<const MaterialLayerTable> t) { material_layers = std::move(t); }
    void set_map_usage(std::shared_ptr<const MapUsageTable> t) { map_usage = std::move(t); }
    void set_non_instanced_items(std::shared_ptr<const ItemIdSet> s) { non_instanced_items = std::move(s); }
    // A new level empties the router's own map-mesh cache (its meshes were built at the old one).
    void set_detail(DetailLevel level);
    DetailLevel detail() const { return detail_; }

    // Enters the processor under each of its supported types (replacing an earlier entry).
    void register_processor(std::unique_ptr<GeometryProcessor> processor);
    // The processor for a type; an Unknown type matches only an entry with its checksum.
    GeometryProcessor* processor_for(core::IfcType type) const;
    std::size_t processor_entry_count() const { return processors_->size(); }

    const core::ProcessorRegistry& registry() const { return registry_; }

    // --- state the element roads read and fill ---
    std::unordered_map<std::uint32_t, std::shared_ptr<const Mesh>> map_mesh_cache;
    std::shared_ptr<SharedMapMeshCache> shared_map_mesh_cache;
    MeshInternCache mesh_intern_cache;
    std::shared_ptr<SharedDedupCache> shared_dedup_cache;
    std::unordered_map<std::uint32_t, HashLanes> content_hash_memo;
    double unit_scale = 1.0;              // metres per model length unit
    Vec3 origin_offset{0.0, 0.0, 0.0};    // model origin shift, metres
    std::shared_ptr<const MaterialLayerTable> material_layers;
    std::shared_ptr<const MapUsageTable> map_usage;
    std::shared_ptr<const ItemIdSet> non_instanced_items;
    RouterDiagnostics diagnostics;

private:
    core::ProcessorRegistry registry_;
    // Shared so the boolean processors can mesh operands with it; it outlives moves of the router.
    std::shared_ptr<ProcessorTable> processors_ = std::make_shared<ProcessorTable>();
    DetailLevel detail_ = kDefaultDetailLevel;
};

// Whether the calling thread's boolean budget is used up; while it is, freshly built meshes stay
// out of the shared caches so a degraded result is not handed to other elements.
bool csg_budget_exhausted();

// An origin offset with any component not 0.0 (NaN counts as not 0.0) is due.
bool offset_is_due(const Vec3& offset);
// A scale that is not exactly 1.0 (NaN included) must be applied.
inline bool scale_is_due(double s) { return !(s == 1.0); }

}  // namespace brisel::geometry
