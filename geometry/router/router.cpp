/*
 * Gives a router its processor lookup, its mesh caches and its view of the run's tables. A router
 * starts on the process-wide processor table and moves to one of its own at the first
 * registration. Finding and keeping a map mesh choose the cache by the same test, shared if set
 * and own otherwise, so both look in the same place. The shared caches and run tables are
 * optional, and a lookup without one answers as if nothing had been found.
 */
#include "geometry/router/router.h"

#include "geometry/csg/csg.h"
#include "geometry/router/processor_table.h"

namespace brisel::geometry {

// Both pointers are non-owning, which works because the registry and the table are statics that
// outlive the calls using them.
GeometryRouter::GeometryRouter()
    : registry_(&shared_processor_registry()), processors_(shared_processor_table().get()) {}

GeometryRouter GeometryRouter::with_unit_scale(double scale) {
    GeometryRouter r;
    r.unit_scale_ = scale;
    return r;
}

GeometryRouter GeometryRouter::with_scale_and_detail(double scale, DetailLevel level) {
    GeometryRouter r;
    r.unit_scale_ = scale;
    r.detail_ = level;
    return r;
}

std::shared_ptr<SharedMapMeshCache> GeometryRouter::new_shared_map_mesh_cache() {
    return std::make_shared<SharedMapMeshCache>();
}

std::shared_ptr<SharedDedupCache> GeometryRouter::new_shared_dedup_cache() {
    return std::make_shared<SharedDedupCache>();
}

void GeometryRouter::set_detail(DetailLevel level) {
    // Setting the current level again keeps the cached meshes, since they were built at that
    // level.
    if (level == detail_) return;
    detail_ = level;
    map_mesh_cache_.clear();
}

void GeometryRouter::register_processor(std::unique_ptr<GeometryProcessor> processor) {
    // A router with processors of its own gets a fresh table, its boolean processors bound to it,
    // as if it had built the table itself; the shared table stays as it is.
    if (!own_processors_) own_processors_ = make_processor_table();
    // The first call builds the table and later calls add to it, so earlier registrations stay in
    // place. The pointer set below stays valid when the router is moved, because the table itself
    // is on the heap.
    enter_processor(own_processors_, std::move(processor));
    processors_ = own_processors_.get();
}

const GeometryProcessor* GeometryRouter::processor_for(core::IfcType type) const {
    auto it = processors_->find(type);
    // The caller gets a plain pointer that does not keep the processor alive; replacing its entry
    // in a router's own table can destroy it.
    return it == processors_->end() ? nullptr : it->second.get();
}

std::shared_ptr<const Mesh> GeometryRouter::find_map_mesh(std::uint32_t map_id) const {
    if (shared_map_mesh_cache_) {
        // The cache returns an optional around the pointer. A miss here is final: the router's own
        // cache is not tried while a shared one is set.
        if (auto hit = shared_map_mesh_cache_->find(map_id)) return *hit;
        return nullptr;
    }
    auto it = map_mesh_cache_.find(map_id);
    return it == map_mesh_cache_.end() ? nullptr : it->second;
}

bool GeometryRouter::keep_map_mesh(std::uint32_t map_id, std::shared_ptr<const Mesh> mesh) {
    if (shared_map_mesh_cache_) {
        // A mesh refused by this test is dropped and the result is still true, so true means no
        // duplicate was found, not that the mesh was stored.
        if (!mesh->positions.empty() && !csg_budget_exhausted())
            return shared_map_mesh_cache_->insert(map_id, std::move(mesh));
        return true;
    }
    map_mesh_cache_[map_id] = std::move(mesh);
    return true;
}

std::shared_ptr<const Mesh> GeometryRouter::find_part_mesh(std::uint32_t item_id) const {
    if (!shared_part_mesh_cache_) return nullptr;
    if (auto hit = shared_part_mesh_cache_->find(item_id)) return *hit;
    return nullptr;
}

void GeometryRouter::keep_part_mesh(std::uint32_t item_id, std::shared_ptr<const Mesh> mesh) {
    if (shared_part_mesh_cache_) shared_part_mesh_cache_->insert(item_id, std::move(mesh));
}

bool GeometryRouter::has_shared_map_mesh(std::uint32_t map_id) const {
    return shared_map_mesh_cache_ && shared_map_mesh_cache_->contains(map_id);
}

std::shared_ptr<const DedupEntry> GeometryRouter::find_dedup_entry(InstanceSource key) const {
    if (!shared_dedup_cache_) return nullptr;
    if (auto hit = shared_dedup_cache_->find(key)) return *hit;
    return nullptr;
}

bool GeometryRouter::keep_dedup_entry(InstanceSource key, std::shared_ptr<const DedupEntry> entry) {
    // Without a shared cache nothing is kept, and the answer is true because no other entry can
    // have been there.
    return !shared_dedup_cache_ || shared_dedup_cache_->insert(key, std::move(entry));
}

const MaterialLayerUsage* GeometryRouter::material_layer_usage(std::uint32_t element_id) const {
    if (!material_layers_ || material_layers_->empty()) return nullptr;
    auto it = material_layers_->find(element_id);
    if (it == material_layers_->end() || !it->second) return nullptr;
    // Points into the table's own entry, so it is valid only while that table lives.
    return &*it->second;
}

const MapUsage* GeometryRouter::map_usage(std::uint32_t map_id) const {
    if (!map_usage_) return nullptr;
    auto it = map_usage_->find(map_id);
    return it == map_usage_->end() ? nullptr : &it->second;
}

bool GeometryRouter::is_non_instanced_item(std::uint32_t item_id) const {
    return non_instanced_items_ && non_instanced_items_->count(item_id) != 0;
}

bool csg_budget_exhausted() { return csg::csg_budget_exhausted(); }

// Negative zero equals 0.0, so an offset of (0, -0.0, 0) is not due, while (0, 0, 0.5) is.
bool offset_is_due(const Vec3& o) { return !(o[0] == 0.0) || !(o[1] == 0.0) || !(o[2] == 0.0); }

}  // namespace brisel::geometry
