#pragma once
// The object through which building elements become meshes: the shared processor table, the
// router's own caches, the run's two shared caches, the unit scale, detail level, model origin
// offset, the instancing and material-layer tables and the diagnostic state.
//
// The pipeline makes one router on its calling thread per run and a fresh one for every element
// it meshes in parallel, so making one is cheap: the processor table is built once per process.
// Only the shared caches (each behind its own mutex) carry meshes across elements and threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/registry/processor_registry.h"
#include "core/types/ifc_type.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/processors/processor.h"
#include "geometry/router/content_hash.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/map_usage.h"
#include "geometry/router/material_layer_usage.h"
#include "geometry/router/shared_table.h"

namespace brisel::geometry {

class HostCutCache;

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

    // --- the run's tables ---
    void set_shared_dedup_cache(std::shared_ptr<SharedDedupCache> c) { shared_dedup_cache_ = std::move(c); }
    void set_shared_map_mesh_cache(std::shared_ptr<SharedMapMeshCache> c) { shared_map_mesh_cache_ = std::move(c); }
    void set_shared_part_mesh_cache(std::shared_ptr<SharedMapMeshCache> c) { shared_part_mesh_cache_ = std::move(c); }
    void set_material_layers(std::shared_ptr<const MaterialLayerTable> t) { material_layers_ = std::move(t); }
    void set_map_usage(std::shared_ptr<const MapUsageTable> t) { map_usage_ = std::move(t); }
    void set_non_instanced_items(std::shared_ptr<const ItemIdSet> s) { non_instanced_items_ = std::move(s); }
    // The run's repeated hosts and the cuts made for them; none cuts every host on its own.
    void set_host_cuts(std::shared_ptr<HostCutCache> c) { host_cuts_ = std::move(c); }
    HostCutCache* host_cuts() const { return host_cuts_.get(); }

    // --- units, detail and origin ---
    // A new level empties the router's own map-mesh cache (its meshes were built at the old one).
    void set_detail(DetailLevel level);
    DetailLevel detail() const { return detail_; }
    double unit_scale() const { return unit_scale_; }  // metres per model length unit
    void set_unit_scale(double scale) { unit_scale_ = scale; }
    const Vec3& origin_offset() const { return origin_offset_; }  // model origin shift, metres
    void set_origin_offset(const Vec3& offset) { origin_offset_ = offset; }

    // --- processors ---
    // Enters the processor under each of its supported types (replacing an earlier entry) in a
    // table of this router's own; the shared table stays as it is.
    void register_processor(std::unique_ptr<GeometryProcessor> processor);
    // The processor for a type; an Unknown type matches only an entry with its checksum.
    const GeometryProcessor* processor_for(core::IfcType type) const;
    std::size_t processor_entry_count() const { return processors_->size(); }
    const core::ProcessorRegistry& registry() const { return *registry_; }

    // --- map meshes ---
    // A map's mesh from the run's shared cache when the router has one, else from its own.
    std::shared_ptr<const Mesh> find_map_mesh(std::uint32_t map_id) const;
    // Keeps a freshly built map mesh where `find_map_mesh` looks: the shared cache takes only
    // meshes with positions, and none while the boolean budget is used up. False when another
    // thread had already kept a mesh under the id (this one was built twice).
    bool keep_map_mesh(std::uint32_t map_id, std::shared_ptr<const Mesh> mesh);
    bool shares_map_meshes() const { return shared_map_mesh_cache_ != nullptr; }
    bool has_shared_map_mesh(std::uint32_t map_id) const;

    // --- meshes of the items inside mapped representations, by item id ---
    // Every occurrence of a map meshes its items again, and an item gives the same mesh each
    // time; the run's shared table keeps it for the next occurrence. None without a table.
    std::shared_ptr<const Mesh> find_part_mesh(std::uint32_t item_id) const;
    void keep_part_mesh(std::uint32_t item_id, std::shared_ptr<const Mesh> mesh);
    bool shares_part_meshes() const { return shared_part_mesh_cache_ != nullptr; }

    // --- item meshes ---
    bool dedups_items() const { return shared_dedup_cache_ != nullptr; }
    std::shared_ptr<const DedupEntry> find_dedup_entry(InstanceSource key) const;
    // False when another thread had already kept an entry under the key.
    bool keep_dedup_entry(InstanceSource key, std::shared_ptr<const DedupEntry> entry);
    // One shared copy per distinct mesh the router produced.
    std::shared_ptr<const Mesh> intern(Mesh mesh) { return intern_mesh(mesh_intern_cache_, std::move(mesh)); }
    ContentHashMemo& content_hash_memo() { return content_hash_memo_; }

    // --- instancing and material layers ---
    // The element's layer set usage; none without a table, an entry, or a usage in the entry.
    const MaterialLayerUsage* material_layer_usage(std::uint32_t element_id) const;
    // How often the map occurs as a mapped item; none without a plan or an entry.
    const MapUsage* map_usage(std::uint32_t map_id) const;
    bool is_non_instanced_item(std::uint32_t item_id) const;

    RouterDiagnostics& diagnostics() { return diagnostics_; }
    const RouterDiagnostics& diagnostics() const { return diagnostics_; }

private:
    std::unordered_map<std::uint32_t, std::shared_ptr<const Mesh>> map_mesh_cache_;
    std::shared_ptr<SharedMapMeshCache> shared_map_mesh_cache_;
    std::shared_ptr<SharedMapMeshCache> shared_part_mesh_cache_;
    MeshInternCache mesh_intern_cache_;
    std::shared_ptr<SharedDedupCache> shared_dedup_cache_;
    ContentHashMemo content_hash_memo_;
    double unit_scale_ = 1.0;
    Vec3 origin_offset_{0.0, 0.0, 0.0};
    std::shared_ptr<const MaterialLayerTable> material_layers_;
    std::shared_ptr<const MapUsageTable> map_usage_;
    std::shared_ptr<const ItemIdSet> non_instanced_items_;
    std::shared_ptr<HostCutCache> host_cuts_;
    RouterDiagnostics diagnostics_;
    const core::ProcessorRegistry* registry_;
    const ProcessorTable* processors_;  // the process-wide table, or own_processors_
    std::shared_ptr<ProcessorTable> own_processors_;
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
