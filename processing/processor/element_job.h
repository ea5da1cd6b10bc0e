#pragma once
// The per-entity work of the geometry phase: the identity pre-pass, the element job on a pool
// worker with that worker's point and placement cache shards, and the run accumulators.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/entity_index.h"
#include "geometry/router/host_cuts.h"
#include "processing/diagnostics_summary.h"
#include "processing/processor/element_failures.h"
#include "processing/processor/mesh_assembly.h"
#include "processing/processor/scan_prepass.h"
#include "processing/processor/types.h"

namespace brisel::processing {

// One worker's cache map behind a mutex. A job that fails while holding it marks it poisoned;
// later jobs then bypass it with a fresh map.
template <class Map>
struct WorkerShard {
    std::mutex mutex;
    bool poisoned = false;
    Map map;
};

using PointShards = std::vector<std::unique_ptr<WorkerShard<core::PointCache>>>;
using PlacementShards = std::vector<std::unique_ptr<WorkerShard<core::PlacementCache>>>;

// One shard per worker of the current pool, at least one.
template <class Map>
std::vector<std::unique_ptr<WorkerShard<Map>>> new_worker_shards();

// Index of the calling pool worker, 0 outside the pool.
std::size_t current_worker_index();

struct RunAccumulators {
    std::mutex csg_mutex;
    CsgFailureMap csg_failures;
    std::mutex classification_mutex;
    geometry::OpeningPathCounters classification_counts;
    std::mutex host_mutex;
    HostRecordMap host_records;
    std::mutex rect_fast_mutex;
    geometry::RectFastCounters rect_fast_counts;
    std::mutex occurrence_mutex;
    std::vector<InstanceOccurrence> instance_occurrences;
    std::atomic<std::uint64_t> backstop_count{0};
    std::atomic<std::uint64_t> point_cache_hits{0};
    std::atomic<std::uint64_t> point_cache_misses{0};
    ElementFailureLog element_failures;
    ElementNoteLog element_notes;
};

struct ElementJobContext {
    PointShards* point_shards = nullptr;
    PlacementShards* placement_shards = nullptr;
    std::string_view bytes;
    std::shared_ptr<const core::EntityIndex> index;
    double length_unit_scale = 1.0;
    std::array<double, 3> origin_offset{};
    double plane_angle_to_radians = 1.0;
    geometry::DetailLevel detail = geometry::kDefaultDetailLevel;
    const OpeningMap* openings_to_cut = nullptr;
    const std::unordered_set<std::uint32_t>* omitted_fillings = nullptr;
    std::shared_ptr<const ItemStyleMap> item_styles;
    const IdKeyedMap<FaceColorTable>* face_color_tables = nullptr;
    const IdKeyedMap<std::vector<Color>>* element_material_colors = nullptr;
    const geometry::TextureMaps* texture_maps = nullptr;
    std::optional<std::array<double, 16>> site_transform;
    std::shared_ptr<geometry::SharedMapMeshCache> item_mesh_cache;
    std::shared_ptr<geometry::SharedMapMeshCache> part_mesh_cache;  // items inside mapped representations
    std::shared_ptr<geometry::SharedDedupCache> dedup_cache;
    std::shared_ptr<const geometry::MapUsageTable> instance_plan;
    std::shared_ptr<const geometry::ItemIdSet> indexed_colour_items;
    std::shared_ptr<const geometry::MaterialLayerTable> material_layers;
    std::shared_ptr<geometry::HostCutCache> host_cuts;
    // The model's nests, read once when it has alignments (their processor follows them).
    std::shared_ptr<const core::NestedParts> nested_parts;
    RunAccumulators* accumulators = nullptr;
};

void fill_entity_identity(std::string_view bytes, const std::shared_ptr<const core::EntityIndex>& index,
                          GeometryEntity& entity);

// The geometry step of an element: reads neither the item styles nor the entity's identity,
// layer or colour, so it may run before they are known.
UncolouredElement run_element_job(const ElementJobContext& context, const GeometryEntity& entity);

UncolouredElement process_geometry_entity(const GeometryEntity& entity, const ElementJobContext& context,
                                          core::PointCache& points, core::PlacementCache& placements);

// The colour step: the element's meshes with colours, part names and identity from
// `context.item_styles` and the entity; its occurrences go to the run's accumulators.
std::vector<MeshData> colour_element(const ElementJobContext& context, const GeometryEntity& entity,
                                     UncolouredElement built);

}  // namespace brisel::processing
