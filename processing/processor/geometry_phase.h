#pragma once
// The geometry phase of a run: the entities in chunks, each chunk given its identity texts,
// colours and layer names, meshed on the pool and handed to the sink in entity order.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "processing/unit_scales.h"
#include "processing/processor/element_job.h"
#include "processing/processor/fillings.h"
#include "processing/processor/run_plan.h"
#include "processing/processor/scan_prepass.h"
#include "processing/processor/types.h"

namespace brisel::processing {

// What the earlier phases settled for the meshing of every element.
struct GeometryPhaseInput {
    std::string_view bytes;
    const ProcessingOptions* options = nullptr;
    bool defer_styled_items = false;
    ScanOutput* scan = nullptr;              // entities get their identity, colour and layer here
    core::EntityDecoder* decoder = nullptr;  // the run's decoder, unit scales set
    UnitScales units;
    OriginChoice origin;
    std::optional<std::array<double, 16>> site_transform;
    const FillingPlan* fillings = nullptr;
    std::shared_ptr<const geometry::MaterialLayerTable> material_layers;
    std::chrono::steady_clock::time_point run_start;  // base of `first_batch_ms`
    // Called once on the calling thread, right after the sink took the first chunk's meshes.
    std::function<void()> after_first_batch;
    // Called once on the calling thread, when the whole model's item styles are in force and the
    // first chunk after the first is about to be coloured: the passes over the whole model (item
    // styles, identity, layers, colours) are done by then.
    std::function<void()> before_later_chunks;
};

struct GeometryPhaseOutput {
    std::uint64_t mesh_count = 0, vertex_count = 0, triangle_count = 0;
    std::uint64_t geometry_ms = 0;
    std::uint64_t first_batch_ms = 0;  // since the run's start, when the sink had its first slice
    std::uint64_t total_csg_failures = 0, products_with_failures = 0;
    std::vector<MeshData> kept;  // every mesh, with instancing
    bool cancelled = false;
    // Read by the completion steps.
    std::unique_ptr<RunAccumulators> accumulators;
    std::shared_ptr<geometry::SharedMapMeshCache> item_mesh_cache;
    std::shared_ptr<geometry::HostCutCache> host_cuts;
};

GeometryPhaseOutput run_geometry_phase(const GeometryPhaseInput& in, MeshSink& sink);

}  // namespace brisel::processing
