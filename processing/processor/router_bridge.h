#pragma once
// The element geometry router as the pipeline sees it. With the router module present its own
// headers are used; until it lands, a stand-in with the same names meshes nothing (every element
// answers "element geometry router not available"), so the pipeline runs end to end and
// reports zero meshes. Also holds the few router-side steps the router does not offer yet.

#if __has_include("geometry/router/mod.h")
#define BRISEL_HAVE_ROUTER 1
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/element_part.h"
#include "geometry/router/mapped.h"
#include "geometry/router/mod.h"
#include "geometry/router/placement.h"
#else
#define BRISEL_HAVE_ROUTER 0
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/csg/failure.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"

namespace brisel::geometry {

struct InstanceSourceHash {
    std::size_t operator()(InstanceSource k) const noexcept {
        const auto lo = static_cast<std::uint64_t>(k);
        const auto hi = static_cast<std::uint64_t>(k >> 64);
        return static_cast<std::size_t>(lo ^ (hi * 0x9e3779b97f4a7c15ull));
    }
};
struct ElementPart {
    Mesh mesh;
    std::uint32_t item_id = 0;
};
struct TextureImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};
struct TextureMap {
    TextureImage image;
};
using TextureMaps = std::unordered_map<std::uint32_t, TextureMap>;
struct SourcePart {
    Mesh mesh;
    std::vector<float> tex_coords;
    std::optional<TextureImage> image;
};
struct MaterialLayerUsage {
    std::vector<std::pair<double, std::uint32_t>> layers;
};
using MaterialLayerTable = std::unordered_map<std::uint32_t, std::optional<MaterialLayerUsage>>;
struct MapUsage {
    std::uint32_t count = 0;
    std::uint32_t chosen_occurrence = 0;
};
using MapUsageTable = std::unordered_map<std::uint32_t, MapUsage>;
using ItemIdSet = std::unordered_set<std::uint32_t>;
struct OpeningPathCounters {
    std::uint64_t rectangular = 0, diagonal = 0, non_rectangular = 0;
};
struct OpeningEntry {
    std::uint32_t opening_id = 0;
};
struct HostDiagnostic {
    std::optional<std::uint64_t> host_triangles;
    std::optional<std::uint64_t> result_triangles;
    std::string ifc_type;
    std::vector<OpeningEntry> openings;
    std::optional<std::string> first_failure_label;
    std::uint64_t csg_failure_count = 0;
    std::uint64_t cutter_count = 0;
    std::optional<std::array<float, 6>> bounds;
};
using VoidCounters = std::array<std::uint64_t, 8>;
using ThreadDiagnostics = std::unordered_map<std::uint32_t, std::vector<csg::CsgFailure>>;
using HostDiagnostics = std::unordered_map<std::uint32_t, HostDiagnostic>;

template <class K, class V>
class SharedTable {
public:
    std::optional<V> find(const K& key) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void insert(const K& key, V value) {
        std::lock_guard<std::mutex> lock(mutex_);
        map_[key] = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<K, V> map_;
};
using SharedMapMeshCache = SharedTable<std::uint32_t, std::shared_ptr<const Mesh>>;
using SharedDedupCache = SharedTable<std::uint64_t, std::shared_ptr<const Mesh>>;

class GeometryRouter {
public:
    static GeometryRouter with_unit_scale(double scale) {
        GeometryRouter r;
        r.unit_scale = scale;
        return r;
    }
    static GeometryRouter with_scale_and_detail(double scale, DetailLevel level) {
        GeometryRouter r = with_unit_scale(scale);
        r.set_detail(level);
        return r;
    }
    static std::shared_ptr<SharedMapMeshCache> new_shared_map_mesh_cache() {
        return std::make_shared<SharedMapMeshCache>();
    }
    static std::shared_ptr<SharedDedupCache> new_shared_dedup_cache() { return std::make_shared<SharedDedupCache>(); }
    void set_shared_dedup_cache(std::shared_ptr<SharedDedupCache> c) { shared_dedup_cache = std::move(c); }
    void set_shared_map_mesh_cache(std::shared_ptr<SharedMapMeshCache> c) { shared_map_mesh_cache = std::move(c); }
    void set_material_layers(std::shared_ptr<const MaterialLayerTable> t) { material_layers = std::move(t); }
    void set_map_usage(std::shared_ptr<const MapUsageTable> t) { map_usage = std::move(t); }
    void set_non_instanced_items(std::shared_ptr<const ItemIdSet> s) { non_instanced_items = std::move(s); }
    void set_detail(DetailLevel level) { detail_ = level; }
    DetailLevel detail() const { return detail_; }

    std::shared_ptr<SharedMapMeshCache> shared_map_mesh_cache;
    std::shared_ptr<SharedDedupCache> shared_dedup_cache;
    double unit_scale = 1.0;
    Vec3 origin_offset{0.0, 0.0, 0.0};
    std::shared_ptr<const MaterialLayerTable> material_layers;
    std::shared_ptr<const MapUsageTable> map_usage;
    std::shared_ptr<const ItemIdSet> non_instanced_items;

private:
    DetailLevel detail_ = kDefaultDetailLevel;
};

GeometryResult<Mesh> process_element(GeometryRouter& router, const core::DecodedEntity& element,
                                     core::EntityDecoder& decoder);
GeometryResult<std::vector<ElementPart>> process_element_parts(GeometryRouter& router,
                                                               const core::DecodedEntity& element,
                                                               core::EntityDecoder& decoder);
GeometryResult<std::vector<SourcePart>> process_representation_map(GeometryRouter& router,
                                                                   const core::DecodedEntity& map,
                                                                   core::EntityDecoder& decoder,
                                                                   const TextureMaps& texture_maps);
GeometryResult<Transform> element_world_transform(const GeometryRouter& router, const core::DecodedEntity& element,
                                                  core::EntityDecoder& decoder);
inline ThreadDiagnostics flush_thread_diagnostics(GeometryRouter&) { return {}; }
inline OpeningPathCounters take_opening_path_counters(GeometryRouter&) { return {}; }
inline HostDiagnostics take_host_diagnostics(GeometryRouter&) { return {}; }
inline VoidCounters take_void_counters(GeometryRouter&) { return {}; }
inline bool is_element_flagged(const GeometryRouter&, std::uint32_t) { return false; }

}  // namespace brisel::geometry
#endif

#include <span>

#include "core/decoder/entity_decoder.h"
#include "geometry/mesh.h"

namespace brisel::processing::router_bridge {

// One element to sample for the model origin: record span, express id.
struct OriginSample {
    std::uint64_t start = 0, end = 0;
    std::uint32_t id = 0;
};

// The model origin shift in metres: the per-axis median of up to 50 element placement
// translations when that median lies far out (any component above 10000 m), else zero.
geometry::Vec3 compute_model_origin(const geometry::GeometryRouter& router, std::span<const OriginSample> elements,
                                    core::EntityDecoder& decoder);

// The host mesh with the element's openings cut. Openings are not cut yet: the host is kept
// whole (the same outcome as a failed cut).
geometry::Mesh process_element_voids(geometry::GeometryRouter& router, geometry::Mesh host,
                                     const core::DecodedEntity& element, std::span<const std::uint32_t> openings,
                                     core::EntityDecoder& decoder);
geometry::GeometryResult<std::vector<geometry::ElementPart>> process_element_with_voids(
    geometry::GeometryRouter& router, const core::DecodedEntity& element, core::EntityDecoder& decoder,
    const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& openings_to_cut);

// Vertices closer than 2^-16 merged.
void weld_default(geometry::Mesh& mesh);

}  // namespace brisel::processing::router_bridge
