/*
 * Turns one model entity into meshes in two steps, so that geometry can be built before colours
 * and names are known. run_element_job borrows the worker's point and placement caches, lets
 * process_geometry_entity build uncoloured meshes, and gives the caches back. colour_element later
 * takes that result by value, adds colours and identity, and returns the finished meshes.
 * Diagnostics from concurrent jobs meet in the shared RunAccumulators, under one mutex per
 * collection or in relaxed atomics. fill_entity_identity must have run before colour_element if
 * global id and name are to reach the meshes.
 */
#include "processing/processor/element_job.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <string>
#include <utility>

namespace brisel::processing {

// TBB gives a negative index to a thread that is in no arena; it is mapped to slot 0, so the
// result can always be used as an index.
std::size_t current_worker_index() {
    const int i = tbb::this_task_arena::current_thread_index();
    return i < 0 ? 0 : static_cast<std::size_t>(i);
}

template <class Map>
std::vector<std::unique_ptr<WorkerShard<Map>>> new_worker_shards() {
    // Sized for the arena of the calling thread. Jobs may run in another arena with more slots,
    // which is why run_element_job reduces its index modulo the shard count.
    const int n = tbb::this_task_arena::max_concurrency();
    std::vector<std::unique_ptr<WorkerShard<Map>>> shards;
    for (int i = 0; i < std::max(n, 1); ++i) shards.push_back(std::make_unique<WorkerShard<Map>>());
    return shards;
}
// The template body is visible in this source only, so a further map type needs its own
// instantiation here or callers fail to link.
template std::vector<std::unique_ptr<WorkerShard<core::PointCache>>> new_worker_shards<core::PointCache>();
template std::vector<std::unique_ptr<WorkerShard<core::PlacementCache>>> new_worker_shards<core::PlacementCache>();

void fill_entity_identity(std::string_view bytes, const std::shared_ptr<const core::EntityIndex>& index,
                          GeometryEntity& entity) {
    // One field already set counts as identified: the record is not decoded again, and fields
    // still empty stay empty.
    if (entity.global_id || entity.name || entity.representation_id) return;
    // A decoder per call lets the calls run in parallel, as long as each has an entity of its own.
    core::EntityDecoder decoder(bytes, index);
    auto record = decoder.decode_at(entity.span_start, entity.span_end);
    if (!record) return;
    // A missing or non-string attribute gives an empty text, not an error.
    auto text_at = [&](std::size_t i) -> core::SharedText {
        const core::AttributeValue* v = record->get(i);
        if (!v || !v->is_string()) return std::nullopt;
        return core::raw_text_or_null(std::string_view(*v->as_string()));
    };
    entity.global_id = text_at(0);
    if (record->attribute_count() > 2) entity.name = text_at(2);
    // Index 6 needs at least seven attributes; in an IFC product it is the representation. Shorter
    // records keep representation_id empty and are skipped when layers and representation colours
    // are looked up.
    if (record->attribute_count() >= 7) entity.representation_id = record->ref_at(6);
}

namespace {

// A mesh without positions does not count as geometry, while a single occurrence does, even with
// no mesh beside it.
bool has_geometry(const ElementMeshes& built) {
    for (const MeshData& m : built.meshes)
        if (!m.positions.empty()) return true;
    return !built.occurrences.empty();
}

// An element that lost parts and still shows others lists each reason once; one left with nothing
// has failed, for the first thing it lost.
void record_element_losses(RunAccumulators& acc, std::uint32_t element_id, const ElementMeshes& built) {
    // The losses must not be empty, as front() is read here; process_geometry_entity checks that
    // before the call.
    if (!has_geometry(built)) {
        const geometry::ElementLoss& first = built.losses.front();
        acc.element_failures.record(element_id, element_loss_reason(first), first.detail);
        return;
    }
    // Compared by reason text, so three losses with reasons A, B, A give two notes, and the detail
    // kept for A is that of the first.
    std::vector<std::string> seen;
    for (const geometry::ElementLoss& loss : built.losses) {
        std::string reason = element_loss_reason(loss);
        if (std::find(seen.begin(), seen.end(), reason) != seen.end()) continue;
        acc.element_notes.record(ElementNoteKind::Lost, element_id, reason, loss.detail);
        seen.push_back(std::move(reason));
    }
}

template <class Map>
struct ShardLease {
    WorkerShard<Map>* shard = nullptr;  // locked, or null when a private map is used
    Map fresh;
    Map& map() { return shard ? shard->map : fresh; }

    // Never waits: if the shard is busy or poisoned, shard stays null and map() gives the private
    // map, which starts cold and is dropped with the lease. The poisoned flag is read only while
    // the mutex is held.
    explicit ShardLease(WorkerShard<Map>& s) {
        if (s.mutex.try_lock()) {
            if (s.poisoned) s.mutex.unlock();
            else shard = &s;
        }
    }
    // There is no destructor that unlocks, so the holder must call this. The flag is set before
    // the unlock, so the next job to lock the shard sees it. A second call does nothing.
    void release(bool failed) {
        if (!shard) return;
        if (failed) shard->poisoned = true;
        shard->mutex.unlock();
        shard = nullptr;
    }
};

}  // namespace

UncolouredElement run_element_job(const ElementJobContext& context, const GeometryEntity& entity) {
    // With 8 shards, a worker at index 13 uses shard 5. Two workers can therefore meet at one
    // shard, and the later one works with a fresh map.
    const std::size_t s = current_worker_index() % context.point_shards->size();
    ShardLease<core::PointCache> points(*(*context.point_shards)[s]);
    ShardLease<core::PlacementCache> placements(*(*context.placement_shards)[s % context.placement_shards->size()]);
    UncolouredElement out;
    bool failed = false;
    try {
        out = process_geometry_entity(entity, context, points.map(), placements.map());
    } catch (const std::exception& e) {
        // A fault inside one element drops that element only; the shards it held may be half
        // updated, so they are not lent out again.
        failed = true;
        out = {};
        context.accumulators->element_failures.record(entity.express_id, "processing raised an exception",
                                                      std::string("processing raised an exception: ") + e.what());
    }
    placements.release(failed);
    points.release(failed);
    return out;
}

UncolouredElement process_geometry_entity(const GeometryEntity& entity, const ElementJobContext& ctx,
                                          core::PointCache& points, core::PlacementCache& placements) {
    // Leaves before the caches are moved out, so an omitted door or window costs one lookup and
    // leaves no failure or note.
    if (!ctx.omitted_fillings->empty() && ctx.omitted_fillings->count(entity.express_id)) return {};
    core::EntityDecoder decoder(ctx.bytes, ctx.index);
    decoder.set_plane_angle_to_radians(ctx.plane_angle_to_radians);
    decoder.set_length_unit_scale(ctx.length_unit_scale);
    decoder.set_nested_parts(ctx.nested_parts);
    // The caches move into the decoder and leave empty maps behind. From here on each return must
    // go through give_back, or the entries gathered by earlier jobs are lost. An exception skips
    // it, and run_element_job then poisons the shard.
    decoder.set_point_cache(std::exchange(points, {}));
    decoder.set_placement_cache(std::exchange(placements, {}));
    auto give_back = [&] {
        points = decoder.take_point_cache();
        placements = decoder.take_placement_cache();
    };
    auto record = decoder.decode_at(entity.span_start, entity.span_end);
    if (!record) {
        ctx.accumulators->element_failures.record(entity.express_id, element_failure_reason(record.error()),
                                                  record.error().to_string());
        give_back();
        return {};
    }
    auto router = geometry::GeometryRouter::with_scale_and_detail(ctx.length_unit_scale, ctx.detail);
    router.set_origin_offset({ctx.origin_offset[0], ctx.origin_offset[1], ctx.origin_offset[2]});
    router.set_shared_dedup_cache(ctx.dedup_cache);
    router.set_shared_map_mesh_cache(ctx.item_mesh_cache);
    router.set_shared_part_mesh_cache(ctx.part_mesh_cache);
    // The non-instanced items matter only beside an instance plan, so both are set together or not
    // at all.
    if (ctx.instance_plan) {
        router.set_map_usage(ctx.instance_plan);
        router.set_non_instanced_items(ctx.indexed_colour_items);
    }
    router.set_material_layers(ctx.material_layers);
    router.set_host_cuts(ctx.host_cuts);

    ElementDescriptor element;
    // An entity that carries a representation map is meshed from that one map, marked as an unused
    // type's.
    if (entity.representation_map)
        element.representation_maps = std::vector<std::pair<std::uint32_t, MeshRole>>{
            {*entity.representation_map, MeshRole::UnusedTypeMap}};
    // The identity, layer and colour of the entity may still be in work on the calling thread:
    // attach_colours sets them on the meshes later.
    element.type = entity.ifc_type;
    element.entity = &*record;
    element.express_id = entity.express_id;
    // The null stands where colour_element passes the item styles: they may still be resolving on
    // another thread, so this step must not read them.
    StyleContext styles{ctx.openings_to_cut,         nullptr,          ctx.face_color_tables,
                        ctx.element_material_colors, ctx.texture_maps, &ctx.site_transform};

    ElementMeshes built = build_element_meshes(element, styles, decoder, router);

    RunAccumulators& acc = *ctx.accumulators;
    for (const core::ReadNote& n : decoder.take_notes())
        acc.element_notes.record(ElementNoteKind::Input, entity.express_id, n.reason, n.detail);
    // Skipping zero counts spares the workers a write to shared atomics. Relaxed order is enough,
    // as these are plain sums that order no other data.
    if (decoder.point_cache_hits() + decoder.point_cache_misses() != 0) {
        acc.point_cache_hits.fetch_add(decoder.point_cache_hits(), std::memory_order_relaxed);
        acc.point_cache_misses.fetch_add(decoder.point_cache_misses(), std::memory_order_relaxed);
    }
    if (built.backstop_count != 0) acc.backstop_count.fetch_add(built.backstop_count, std::memory_order_relaxed);
    if (!built.csg_failures.empty()) {
        std::lock_guard<std::mutex> lock(acc.csg_mutex);
        for (auto& [product, list] : built.csg_failures) {
            // Appends, since more than one job may report failures for the same product.
            auto& dst = acc.csg_failures[product];
            dst.insert(dst.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
        }
    }
    const auto counts = geometry::take_opening_path_counters(router);
    if (counts.any()) {
        std::lock_guard<std::mutex> lock(acc.classification_mutex);
        acc.classification_counts += counts;
    }
    // The lock is taken only when the router has something to report, so elements without cuts do
    // not contend for it.
    auto hosts = geometry::take_host_diagnostics(router);
    if (!hosts.empty()) {
        std::lock_guard<std::mutex> lock(acc.host_mutex);
        for (auto& [id, h] : hosts) {
            HostRecord r;
            r.triangles_before = h.host_triangles;
            r.triangles_after = h.result_triangles;
            r.ifc_type = std::move(h.ifc_type);
            r.opening_entries = h.openings.size();
            r.first_failure_label = std::move(h.first_failure_label);
            r.failure_count = h.csg_failure_count;
            r.cutter_count = h.cutter_count;
            if (h.bounds) {
                const auto& b = *h.bounds;
                // The six bounds split into two corners: {0, 0, 0, 4, 0.3, 3} becomes {0, 0, 0}
                // and {4, 0.3, 3}.
                r.bbox = HostBounds{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
            }
            // Unlike the failure lists above, a later record for the same host replaces the
            // earlier one.
            acc.host_records[id] = std::move(r);
        }
    }
    const auto fast = geometry::take_rect_fast_counters(router);
    if (fast.any()) {
        std::lock_guard<std::mutex> lock(acc.rect_fast_mutex);
        acc.rect_fast_counts += fast;
    }
    // At most one branch reports. Non-finite output outranks the rest; an error fails the element
    // only when neither meshes nor occurrences came out, and otherwise the losses are looked at.
    if (built.non_finite) {
        acc.element_failures.record(entity.express_id, kNonFiniteMeshReason,
                                    "#" + std::to_string(entity.express_id) + ": " + kNonFiniteMeshReason);
    } else if (built.error && built.meshes.empty() && built.occurrences.empty()) {
        acc.element_failures.record(entity.express_id, element_failure_reason(*built.error), built.error->to_string());
    } else if (!built.losses.empty()) {
        record_element_losses(acc, entity.express_id, built);
    }
    give_back();
    return {std::move(built.meshes), std::move(built.occurrences), std::move(built.colours)};
}

std::vector<MeshData> colour_element(const ElementJobContext& ctx, const GeometryEntity& entity,
                                     UncolouredElement built) {
    // Nothing to colour is the normal case for failed and omitted elements, so no decoder is built
    // for them.
    if (built.meshes.empty() && built.occurrences.empty()) return {};
    // This decoder is given no shard caches, so the step needs no lease and can run on a worker or
    // on the thread that hands over meshes.
    core::EntityDecoder decoder(ctx.bytes, ctx.index);
    decoder.set_plane_angle_to_radians(ctx.plane_angle_to_radians);
    decoder.set_length_unit_scale(ctx.length_unit_scale);
    ElementDescriptor element;
    element.type = entity.ifc_type;
    element.metadata = {entity.properties, entity.global_id, entity.name, entity.layer_name};
    element.color = entity.color;
    element.express_id = entity.express_id;
    StyleContext styles{ctx.openings_to_cut,         ctx.item_styles.get(), ctx.face_color_tables,
                        ctx.element_material_colors, ctx.texture_maps,      &ctx.site_transform};
    // Must come before the occurrences are moved out below, as it works on the whole of built.
    attach_colours(element, styles, decoder, built);
    if (!built.occurrences.empty()) {
        RunAccumulators& acc = *ctx.accumulators;
        // Elements are coloured concurrently, so the order of occurrences across elements depends
        // on who gets the lock first.
        std::lock_guard<std::mutex> lock(acc.occurrence_mutex);
        acc.instance_occurrences.insert(acc.instance_occurrences.end(),
                                        std::make_move_iterator(built.occurrences.begin()),
                                        std::make_move_iterator(built.occurrences.end()));
    }
    return std::move(built.meshes);
}

}  // namespace brisel::processing
