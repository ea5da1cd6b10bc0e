#include "processing/processor/geometry_phase.h"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "processing/processor/background_release.h"
#include "processing/processor/host_cut_plan.h"
#include "processing/processor/layers.h"
#include "processing/processor/trace_names.h"
#include "processing/relations/model_relations.h"

namespace brisel::processing {

namespace {

using tracing::Level;
using tracing::Span;

// The run-wide state every element job shares, built once before the first chunk.
struct PhaseState {
    std::shared_ptr<const ItemStyleMap> current_styles;
    std::shared_ptr<const geometry::TextureMaps> texture_maps;
    IdKeyedMap<Color> element_colors;
    PointShards point_shards;
    PlacementShards placement_shards;
    ElementJobContext ctx;
    // False while only the first chunk's items have their styles (see resolve_first_chunk_styles).
    bool all_item_styles = true;
    // The repeated-host plan is made on the pool while the first chunk's styles are resolved (see
    // start_host_cut_plan); no element job starts before the plan for its hosts is in the context.
    tbb::task_group first_host_planning;
    tbb::task_group host_cut_planning;
    // The whole plan behind a first one runs at low priority, so the first chunk's styles and jobs
    // have the pool first; without a first plan, or in a run held to fewer threads than the
    // machine has (whose limit an arena of its own would not keep), it runs beside them.
    std::optional<tbb::task_arena> later_planning;
    bool whole_plan_later = false;
    std::shared_ptr<geometry::HostCutCache> first_host_cuts;  // none: the first chunk waits for the whole plan
    HostKeys first_host_keys;
    std::shared_ptr<geometry::HostCutCache> planned_host_cuts;
    bool whole_plan_taken = false;
    // The whole model's item styles, resolved on the pool from the first chunk on (see
    // start_later_item_styles). Where the run has the machine's threads they have an arena of
    // their own, and the first chunk meshes above them and the chunks after it below them: the
    // styles are needed at the first of those chunks' hand-overs, and their meshing fills the
    // threads the styles leave idle. The group comes last, so that it is waited for before the
    // rest goes.
    std::optional<tbb::task_arena> later_styling;
    std::optional<tbb::task_arena> first_meshing;
    std::optional<tbb::task_arena> later_meshing;
    std::shared_ptr<ItemStyleMap> whole_styles;
    std::atomic<bool> whole_styles_ready{false};
    bool later_styles_started = false;
    tbb::task_group later_styles;
};

// Colours and layer names resolved once per representation, on the calling thread.
struct RepresentationCaches {
    std::unordered_map<std::uint32_t, std::optional<Color>> colors;
    std::unordered_map<std::uint32_t, core::SharedText> layers;
    LayerMemo layer_memo;
};

std::shared_ptr<const geometry::MapUsageTable> mapped_instance_plan(const GeometryPhaseInput& in) {
    const ProcessingOptions& options = *in.options;
    if (!options.plan_mapped_instances || !options.instancing || in.origin.mode == OriginMode::SiteLocal) return {};
    auto plan = std::make_shared<geometry::MapUsageTable>();
    for (const auto& [source, occ] : in.scan->mapped_occurrences)
        if (occ.count > 1) (*plan)[source] = geometry::MapUsage{occ.count, occ.lowest_item_id};
    return plan;
}

std::shared_ptr<const geometry::ItemIdSet> indexed_colour_item_set(const StyleIndex& styles) {
    if (styles.face_color_tables.empty()) return {};
    auto set = std::make_shared<geometry::ItemIdSet>();
    for (const auto& [id, t] : styles.face_color_tables) set->insert(id);
    return set;
}

// The hosts with a twin, found before any element is cut so that no cut depends on which twin
// comes first. A run with an origin shift cuts every host in the model frame.
bool plans_host_cuts(const GeometryPhaseInput& in) {
    return in.options->reuse_host_cuts &&
           !geometry::offset_is_due({in.origin.shift[0], in.origin.shift[1], in.origin.shift[2]});
}

HostCutPlanInput host_cut_plan_input(const GeometryPhaseInput& in) {
    return {in.bytes, in.decoder->index(), in.units.length_unit_scale, in.units.plane_angle_to_radians,
            &in.fillings->openings_to_cut};
}

// The plan on the pool while the first chunk's styles are resolved. With `first` (the first
// chunk's elements, when not the whole model) a plan for their hosts comes first, so that the
// first chunk need not wait for the whole model's, which the next chunk waits for.
void start_host_cut_plan(const GeometryPhaseInput& in, PhaseState& st, std::span<const GeometryEntity> first) {
    if (!plans_host_cuts(in)) return;
    const auto whole = [&in, &st] {
        st.planned_host_cuts = plan_host_cuts(host_cut_plan_input(in), &st.first_host_keys);
        st.planned_host_cuts->set_check(in.options->check_host_cuts);
    };
    if (first.empty()) {
        st.host_cut_planning.run(whole);
        return;
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(first.size());
    for (const GeometryEntity& e : first) ids.push_back(e.express_id);
    const int threads = std::max(tbb::this_task_arena::max_concurrency(), 1);
    // One slot is kept for the thread that enters it: asking the pool for as many workers as the
    // machine has cores is over its limit (one fewer), and the library warns on standard error.
    if (threads >= tbb::info::default_concurrency())
        st.later_planning.emplace(threads, 1, tbb::task_arena::priority::low);
    st.first_host_planning.run([&in, &st, whole, ids = std::move(ids)] {
        if (auto plan = plan_first_hosts(host_cut_plan_input(in), ids)) {
            plan->plan->set_check(in.options->check_host_cuts);
            st.first_host_cuts = std::move(plan->plan);
            st.first_host_keys = std::move(plan->keys);
        }
        st.whole_plan_later = st.first_host_cuts && st.later_planning;
        if (st.whole_plan_later) st.later_planning->execute([&st, &whole] { st.host_cut_planning.run(whole); });
        else st.host_cut_planning.run(whole);
    });
}

// The model's nests, read in one pass before the element pass when some element is an alignment
// (whose processor follows them); none otherwise, and none is needed.
std::shared_ptr<const core::NestedParts> nested_parts_for_alignments(const GeometryPhaseInput& in) {
    const auto& entities = in.scan->entities;
    const bool alignments = std::any_of(entities.begin(), entities.end(), [](const GeometryEntity& g) {
        return g.ifc_type.is_subtype_of(core::IfcType::IfcAlignment);
    });
    if (!alignments) return nullptr;
    return std::make_shared<const core::NestedParts>(read_nested_parts(in.bytes, *in.decoder));
}

void set_up_phase(const GeometryPhaseInput& in, PhaseState& st, GeometryPhaseOutput& out) {
    // One slot is kept for the thread that enters an arena, as for the host plan's.
    const int threads = std::max(tbb::this_task_arena::max_concurrency(), 1);
    if (threads >= tbb::info::default_concurrency()) {
        st.first_meshing.emplace(threads, 1, tbb::task_arena::priority::high);
        st.later_styling.emplace(threads, 1, tbb::task_arena::priority::normal);
        st.later_meshing.emplace(threads, 1, tbb::task_arena::priority::low);
    }
    StyleIndex& styles = in.scan->styles;
    // The scan's map is not read past this point (the filling plan was made from it before).
    auto item_styles = std::make_shared<ItemStyleMap>(std::move(styles.item_styles));
    merge_style_map(*item_styles, styles.face_set_colors);
    st.current_styles = item_styles;
    // Read once, before the element pass; every job then shares the table read-only.
    st.texture_maps = std::make_shared<const geometry::TextureMaps>(
        geometry::read_texture_maps(in.scan->texture_maps, *in.decoder));
    for (const auto& [id, list] : styles.element_material_colors)
        if (auto c = pick_display_color(list)) st.element_colors.emplace(id, *c);
    auto dedup_cache = geometry::GeometryRouter::new_shared_dedup_cache();
    out.item_mesh_cache = geometry::GeometryRouter::new_shared_map_mesh_cache();
    out.accumulators = std::make_unique<RunAccumulators>();
    auto plan = mapped_instance_plan(in);
    auto indexed_colour_items = indexed_colour_item_set(styles);
    st.point_shards = new_worker_shards<core::PointCache>();
    st.placement_shards = new_worker_shards<core::PlacementCache>();

    ElementJobContext& ctx = st.ctx;
    ctx.point_shards = &st.point_shards;
    ctx.placement_shards = &st.placement_shards;
    ctx.bytes = in.bytes;
    ctx.index = in.decoder->index();
    ctx.length_unit_scale = in.units.length_unit_scale;
    ctx.origin_offset = in.origin.shift;
    ctx.plane_angle_to_radians = in.units.plane_angle_to_radians;
    ctx.detail = in.options->detail;
    ctx.openings_to_cut = &in.fillings->openings_to_cut;
    ctx.omitted_fillings = &in.fillings->omitted_fillings;
    ctx.face_color_tables = &styles.face_color_tables;
    ctx.element_material_colors = &styles.element_material_colors;
    ctx.texture_maps = st.texture_maps.get();
    if (in.origin.mode == OriginMode::SiteLocal) ctx.site_transform = in.site_transform;
    ctx.item_mesh_cache = out.item_mesh_cache;
    ctx.part_mesh_cache = geometry::GeometryRouter::new_shared_map_mesh_cache();
    ctx.dedup_cache = dedup_cache;
    ctx.instance_plan = std::move(plan);
    ctx.indexed_colour_items = std::move(indexed_colour_items);
    ctx.material_layers = in.material_layers;
    ctx.nested_parts = nested_parts_for_alignments(in);
    ctx.accumulators = out.accumulators.get();
}

// Waits for the whole model's repeated-host plan and hands it to the jobs; no job may run.
void take_host_cut_plan(PhaseState& st, GeometryPhaseOutput& out) {
    st.first_host_planning.wait();
    if (st.whole_plan_later) st.later_planning->execute([&st] { st.host_cut_planning.wait(); });
    else st.host_cut_planning.wait();
    if (st.whole_plan_taken) return;
    st.whole_plan_taken = true;
    if (st.first_host_cuts && st.planned_host_cuts) {
        // The cache the first chunk's jobs filed their cuts in goes on, with the whole plan.
        st.first_host_cuts->take_plan(std::move(*st.planned_host_cuts));
        out.host_cuts = st.first_host_cuts;
    } else {
        out.host_cuts = st.planned_host_cuts;
    }
    st.ctx.host_cuts = out.host_cuts;
    release_in_background(std::move(st.first_host_keys));
}

// Waits for the plan of the first chunk's hosts, or the whole one where there is none.
void take_first_host_cut_plan(PhaseState& st, GeometryPhaseOutput& out) {
    st.first_host_planning.wait();
    if (!st.first_host_cuts) return take_host_cut_plan(st, out);
    out.host_cuts = st.first_host_cuts;
    st.ctx.host_cuts = out.host_cuts;
}

// Identity texts in parallel, then the layer name per entity in order: what a chunk needs that
// no item style decides. Isolated, so the calling thread does not pick up element jobs of a
// chunk in flight meanwhile.
void prepare_identity_and_layers(const GeometryPhaseInput& in, PhaseState& st, RepresentationCaches& caches,
                                 std::span<GeometryEntity> chunk) {
    Span span(kTarget, Level::Trace, "prepare_chunk");
    const auto& index = st.ctx.index;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, chunk.size(),
                          [&](std::size_t i) { fill_entity_identity(in.bytes, index, chunk[i]); });
    });
    if (!in.options->collect_layers) return;
    for (GeometryEntity& e : chunk) {
        if (!e.representation_id) continue;
        const std::uint32_t rep = *e.representation_id;
        auto l = caches.layers.find(rep);
        if (l == caches.layers.end())
            l = caches.layers.emplace(rep, element_layer_name(rep, in.scan->layers, caches.layer_memo, *in.decoder))
                    .first;
        e.layer_name = l->second;
    }
}

// The colour per entity, with the item styles in force: those of shapes not met before are
// looked up on the pool.
void prepare_colours(const GeometryPhaseInput& in, PhaseState& st, RepresentationCaches& caches,
                     std::span<GeometryEntity> chunk) {
    Span span(kTarget, Level::Trace, "chunk_colours");
    std::vector<std::uint32_t> fresh;
    for (const GeometryEntity& e : chunk)
        if (e.representation_id && caches.colors.try_emplace(*e.representation_id).second)
            fresh.push_back(*e.representation_id);
    const std::vector<std::optional<Color>> colors = element_colors(fresh, *st.current_styles, *in.decoder, 0);
    for (std::size_t i = 0; i < fresh.size(); ++i) caches.colors[fresh[i]] = colors[i];
    for (GeometryEntity& e : chunk) {
        if (!e.representation_id) continue;
        const auto c = caches.colors.find(*e.representation_id);
        if (c->second) {
            e.color = *c->second;
        } else if (auto m = st.element_colors.find(e.express_id); m != st.element_colors.end()) {
            e.color = m->second;
        }
    }
}

void prepare_chunk(const GeometryPhaseInput& in, PhaseState& st, RepresentationCaches& caches,
                   std::span<GeometryEntity> chunk) {
    prepare_identity_and_layers(in, st, caches, chunk);
    prepare_colours(in, st, caches, chunk);
}

// A chunk whose element jobs run on the pool, taking its entities in order from one counter, so
// that its meshes can go to the sink slice by slice while its last jobs still run. The next
// chunk may already run meanwhile, so that a slow element holds up the hand-over of its own
// chunk only, not the pool.
//
// Its jobs mesh only until the chunk is prepared: the whole model's item styles may still be in
// work when they start. Once the calling thread has the chunk's colours, names and identity and
// the styles in force for it, each job colours its own element; the ones that finished before
// are coloured at hand-over.
struct ChunkInFlight {
    enum : std::uint8_t { kRunning, kMeshed, kColoured, kFailed };

    ChunkRange range;
    std::span<const GeometryEntity> entities;
    std::uint64_t batch = 0;
    ElementJobContext ctx;
    ElementJobContext coloured_ctx;               // ctx with the styles in force, set before `prepared`
    std::vector<UncolouredElement> meshed;        // per entity, finished before `prepared`
    std::vector<std::vector<MeshData>> coloured;  // per entity, once coloured
    std::unique_ptr<std::atomic<std::uint8_t>[]> state;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> prepared{false};
    std::atomic<std::size_t> unmeshed{0};  // entities whose jobs have not finished
    std::mutex finished_mutex;
    std::condition_variable finished;
    std::exception_ptr failure;        // the first a job raised, under finished_mutex
    tbb::task_arena* arena = nullptr;  // where the jobs run; none: the caller's
    tbb::task_group jobs;

    bool meshed_all() const { return unmeshed.load(std::memory_order_acquire) == 0; }

    // One entity, meshed and, once the chunk is prepared, coloured; false when none is left.
    bool take_one() {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= entities.size()) return false;
        std::uint8_t done = kMeshed;
        std::exception_ptr raised;
        try {
            UncolouredElement built = run_element_job(ctx, entities[i]);
            if (prepared.load(std::memory_order_acquire)) {
                coloured[i] = colour_element(coloured_ctx, entities[i], std::move(built));
                done = kColoured;
            } else {
                meshed[i] = std::move(built);
            }
        } catch (...) {
            done = kFailed;
            raised = std::current_exception();
        }
        {
            std::lock_guard lock(finished_mutex);
            if (raised && !failure) failure = raised;
            state[i].store(done, std::memory_order_release);
        }
        finished.notify_one();
        unmeshed.fetch_sub(1, std::memory_order_acq_rel);
        return true;
    }

    void wait() {
        if (arena) arena->execute([this] { jobs.wait(); });
        else jobs.wait();
    }
};

// The chunk's jobs in `arena`, or in the caller's when none; one fewer when the calling thread
// takes entities too.
std::unique_ptr<ChunkInFlight> start_chunk(PhaseState& st, std::span<const GeometryEntity> chunk,
                                           const ChunkRange& range, std::uint64_t batch, tbb::task_arena* arena,
                                           bool caller_helps = false) {
    auto c = std::make_unique<ChunkInFlight>();
    c->range = range;
    c->entities = chunk;
    c->batch = batch;
    c->ctx = st.ctx;
    c->meshed.resize(chunk.size());
    c->coloured.resize(chunk.size());
    c->state.reset(new std::atomic<std::uint8_t>[chunk.size()]);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        c->state[i].store(ChunkInFlight::kRunning, std::memory_order_relaxed);
    c->unmeshed.store(chunk.size(), std::memory_order_relaxed);
    ChunkInFlight* raw = c.get();
    const auto run = [raw, caller_helps] {
        const auto threads = static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
        for (std::size_t k = caller_helps ? 1 : 0; k < std::min(threads, raw->entities.size()); ++k)
            raw->jobs.run([raw] {
                while (raw->take_one()) {
                }
            });
    };
    raw->arena = arena;
    if (arena) arena->execute(run);
    else run();
    return c;
}

void count_meshes(std::span<const MeshData> meshes, GeometryPhaseOutput& out) {
    for (const auto& m : meshes) {
        ++out.mesh_count;
        out.vertex_count += m.positions.size() / 3;
        out.triangle_count += m.indices.size() / 3;
    }
}

// Hands the chunk's meshes to the sink in entity order, in slices of at most its batch, each as
// soon as every entity up to its end is done: the same slices as when the whole chunk is taken
// at once. Their colours and identity are given with `styles`, which must be those in force,
// once the chunk's entities are prepared. `meshes` (emptied first) is one buffer for every
// chunk, so its pages are faulted in once per run. `between_slices` runs before each slice and
// while waiting for a job. With `help` the calling thread takes entities whenever some are left.
void hand_over_chunk(ChunkInFlight& c, std::shared_ptr<const ItemStyleMap> styles, std::vector<MeshData>& meshes,
                     std::uint64_t total, bool keep, MeshSink& sink, Clock::time_point run_start,
                     GeometryPhaseOutput& out, const std::function<void()>& between_slices, bool help = false) {
    Span span(kTarget, Level::Trace, "hand_over_chunk");
    c.coloured_ctx = c.ctx;
    c.coloured_ctx.item_styles = std::move(styles);
    c.prepared.store(true, std::memory_order_release);
    meshes.clear();
    const bool first_meshes = out.mesh_count == 0;
    const std::size_t n = c.entities.size();
    const std::size_t slice = static_cast<std::size_t>(std::max<std::uint64_t>(c.batch, 1));
    std::size_t taken = 0, handed = 0;
    // The entities nobody has taken are left: the chunk's meshes go nowhere once a job failed.
    const auto raise_failure = [&] {
        c.next.store(n, std::memory_order_relaxed);
        c.wait();
        std::rethrow_exception(c.failure);
    };
    // The entities done from `taken` on, those meshed before the chunk was prepared coloured
    // here (on the pool when there are many, as after a chunk that ran ahead).
    const auto take_done = [&] {
        std::size_t end = taken, uncoloured = 0;
        for (std::uint8_t s; end < n && (s = c.state[end].load(std::memory_order_acquire)) != ChunkInFlight::kRunning;
             ++end) {
            if (s == ChunkInFlight::kFailed) raise_failure();
            uncoloured += s == ChunkInFlight::kMeshed;
        }
        const auto colour = [&](std::size_t i) {
            if (c.state[i].load(std::memory_order_relaxed) == ChunkInFlight::kMeshed)
                c.coloured[i] = colour_element(c.coloured_ctx, c.entities[i], std::move(c.meshed[i]));
        };
        if (uncoloured > 16) {
            tbb::this_task_arena::isolate([&] { tbb::parallel_for(taken, end, colour); });
        } else {
            for (std::size_t i = taken; i < end; ++i) colour(i);
        }
        const std::size_t before = meshes.size();
        for (; taken < end; ++taken) {
            for (MeshData& m : c.coloured[taken]) meshes.push_back(std::move(m));
            c.coloured[taken] = {};
        }
        count_meshes(std::span<const MeshData>(meshes).subspan(before), out);
    };
    while (true) {
        take_done();
        while (meshes.size() - handed >= slice || (taken == n && handed < meshes.size())) {
            between_slices();
            const std::size_t k = std::min(slice, meshes.size() - handed);
            if (first_meshes && handed == 0) out.first_batch_ms = elapsed_ms(run_start);
            sink.accept_batch(std::span<const MeshData>(meshes.data() + handed, k), c.range.end, total);
            handed += k;
        }
        if (taken == n) break;
        between_slices();
        // An entity no job has taken yet is meshed here: with few threads the jobs may not run
        // until this thread waits for them.
        if ((help || c.next.load(std::memory_order_relaxed) <= taken) && c.take_one()) continue;
        std::unique_lock lock(c.finished_mutex);
        c.finished.wait_for(lock, std::chrono::milliseconds(2),
                            [&] { return c.state[taken].load(std::memory_order_acquire) != ChunkInFlight::kRunning; });
    }
    c.wait();
    if (keep)
        for (auto& m : meshes) out.kept.push_back(std::move(m));
}

// Gives back the input's pages that lie well before every element still to be meshed: elements
// come mostly in file order and read records near their own, so pages far behind them are not
// read again soon (when they are, they are only faulted in again).
class PagesBehind {
public:
    PagesBehind(std::string_view bytes, const core::MappedPages& pages, const std::vector<GeometryEntity>& entities)
        : bytes_(bytes), pages_(pages) {
        if (pages_.empty()) return;
        lowest_from_.resize(entities.size() + 1, bytes.size());
        for (std::size_t i = entities.size(); i-- > 0;)
            lowest_from_[i] = std::min(lowest_from_[i + 1], entities[i].span_start);
    }
    // Entities before `first` are done.
    void release_before(std::uint64_t first) const {
        if (pages_.empty()) return;
        const std::uint64_t low = lowest_from_[std::min<std::uint64_t>(first, lowest_from_.size() - 1)];
        if (low > kMargin) pages_.release(bytes_.substr(0, low - kMargin));
    }

private:
    static constexpr std::uint64_t kMargin = std::uint64_t{8} << 20;
    std::string_view bytes_;
    core::MappedPages pages_;
    std::vector<std::uint64_t> lowest_from_;  // lowest record start of the entities from i on
};

// The first chunk, whose first slice is the first thing a viewer shows: the calling thread takes
// its entities along with the jobs, and each full slice goes to the sink as soon as every entity
// up to its end is done.
//
// The jobs mesh while the calling thread runs `prepare` (the chunk's item styles, identity,
// layers and colours); each job then colours its own element, or leaves that to the hand-over
// when it finished before `prepare` did.
void run_first_chunk(PhaseState& st, std::span<const GeometryEntity> chunk, const ChunkRange& range,
                     std::uint64_t batch, std::uint64_t total, bool keep, MeshSink& sink, Clock::time_point run_start,
                     GeometryPhaseOutput& out, const std::function<void()>& prepare, std::vector<MeshData>& meshes) {
    const std::unique_ptr<ChunkInFlight> c = start_chunk(st, chunk, range, batch, nullptr, true);
    // Isolated, so that the calling thread does not take up a job meanwhile. The jobs read the
    // phase's state: should the preparation fail, they stop before it goes.
    try {
        tbb::this_task_arena::isolate([&] { prepare(); });
    } catch (...) {
        c->next.store(chunk.size(), std::memory_order_relaxed);
        c->wait();
        throw;
    }
    hand_over_chunk(
        *c, st.current_styles, meshes, total, keep, sink, run_start, out, [] {}, true);
}

// Chunks running beside the one being handed over. One keeps the pool busy through most
// hand-overs; with more, the chunks in flight share the pool and finish late together, and their
// meshes and the pages they read add to the peak. Where the chunks ahead are already meshed
// during a hand-over, one more starts, as the pool would otherwise wait through it.
constexpr std::size_t kChunksAhead = 1;

// Past this many records reached from the first chunk every item style is resolved at once.
constexpr std::size_t kFirstChunkRecordLimit = std::size_t{1} << 18;

// The item styles of the whole model, on the pool; with a decoder of its own, as the calling
// thread reads layers and colours meanwhile. Taken by take_later_item_styles.
void start_later_item_styles(const GeometryPhaseInput& in, PhaseState& st) {
    st.later_styles_started = true;
    auto job = [&in, &st] {
        Span span(kTarget, Level::Debug, "item_styles");
        StyleIndex& styles = in.scan->styles;
        core::EntityDecoder decoder(in.bytes, st.ctx.index);
        decoder.set_length_unit_scale(in.units.length_unit_scale);
        decoder.set_plane_angle_to_radians(in.units.plane_angle_to_radians);
        auto all = std::make_shared<ItemStyleMap>(
            resolve_item_styles(styles.later_styled_items, decoder, 0, in.options->input_pages));
        merge_style_map(*all, styles.face_set_colors);
        st.whole_styles = std::move(all);
        st.whole_styles_ready.store(true, std::memory_order_release);
    };
    if (st.later_styling) st.later_styling->execute([&st, job] { st.later_styles.run(job); });
    else st.later_styles.run(job);
}

void wait_later_item_styles(PhaseState& st) {
    if (!st.later_styles_started) return;
    if (st.later_styling) st.later_styling->execute([&st] { st.later_styles.wait(); });
    else st.later_styles.wait();
}

// The whole model's item styles in force from here on.
void take_later_item_styles(const GeometryPhaseInput& in, PhaseState& st) {
    Span span(kTarget, Level::Debug, "wait_item_styles");
    if (!st.later_styles_started) start_later_item_styles(in, st);
    wait_later_item_styles(st);
    st.current_styles = std::move(st.whole_styles);
    st.all_item_styles = true;
    release_in_background(std::move(in.scan->styles.later_styled_items));
}

// The whole model's item styles, once a chunk after the first is about to start.
void styles_for_chunk(const GeometryPhaseInput& in, PhaseState& st) {
    if (!st.all_item_styles) take_later_item_styles(in, st);
}

// The styles of the items the first chunk's elements can look up: the records they, their
// openings and their material layers reach. The whole model's item styles resolve meanwhile at
// low priority (see start_later_item_styles), for the chunks after it; every lookup of the chunk
// still finds what the full map holds.
void resolve_first_chunk_styles(const GeometryPhaseInput& in, PhaseState& st, std::span<const GeometryEntity> chunk) {
    Span span(kTarget, Level::Debug, "first_chunk_styles");
    const StyleIndex& styles = in.scan->styles;
    std::vector<std::uint32_t> roots{0};
    const auto add_element = [&](std::uint32_t id) {
        roots.push_back(id);
        if (!in.material_layers) return;
        if (auto m = in.material_layers->find(id); m != in.material_layers->end() && m->second)
            for (const auto& [thickness, material] : m->second->layers) roots.push_back(material);
    };
    for (const GeometryEntity& e : chunk) {
        add_element(e.express_id);
        if (e.representation_map) roots.push_back(*e.representation_map);
        if (auto o = in.fillings->openings_to_cut.find(e.express_id); o != in.fillings->openings_to_cut.end())
            for (std::uint32_t opening : o->second) add_element(opening);
    }
    // A first chunk that holds every element needs them all: no walk to tell which.
    const bool whole_model = chunk.size() == in.scan->entities.size();
    const auto reached = whole_model ? std::nullopt
                                     : records_reached_from(roots, in.bytes, *st.ctx.index, kFirstChunkRecordLimit);
    st.all_item_styles = !reached;
    if (reached) start_later_item_styles(in, st);
    auto early = std::make_shared<ItemStyleMap>(
        resolve_item_styles(styles.later_styled_items, *in.decoder, 0, {}, reached ? &*reached : nullptr));
    span.record({{"records_reached", std::uint64_t{reached ? reached->size() : 0}},
                 {"item_styles", std::uint64_t{early->size()}}});
    merge_style_map(*early, styles.face_set_colors);
    st.current_styles = std::move(early);
}

// The styled items the scan queued, indexed once after the first chunk.
void catch_up_styled_items(const GeometryPhaseInput& in, PhaseState& st) {
    StyleIndex& styles = in.scan->styles;
    core::EntityDecoder catch_up(in.bytes, st.ctx.index);
    auto late = std::make_shared<ItemStyleMap>(index_styled_items(styles.deferred_styled_items, catch_up));
    merge_style_map(*late, styles.face_set_colors);
    st.current_styles = std::move(late);
}

}  // namespace

GeometryPhaseOutput run_geometry_phase(const GeometryPhaseInput& in, MeshSink& sink) {
    const auto geometry_start = Clock::now();
    const ProcessingOptions& options = *in.options;
    std::vector<GeometryEntity>& entities = in.scan->entities;
    GeometryPhaseOutput out;
    auto st = std::make_unique<PhaseState>();
    const BatchSizes sizes = batch_sizes(options.batch_min, options.batch_max);
    {
        Span setup_span(kTarget, Level::Debug, "geometry_setup");
        const ChunkRange first = next_chunk(0, sizes.first, entities.size());
        const bool whole_model = first.end >= entities.size();
        start_host_cut_plan(in, *st,
                            whole_model ? std::span<const GeometryEntity>()
                                        : std::span<const GeometryEntity>(entities.data(), first.end));
        set_up_phase(in, *st, out);
    }

    Span span(kTarget, Level::Info, "geometry", {{"element_count", std::uint64_t{entities.size()}}});
    RepresentationCaches caches;
    const std::uint64_t total = entities.size();
    std::uint64_t done = 0;  // entities of the chunks started so far
    std::uint64_t batch = sizes.first;
    // Read before every chunk; once set, no further chunk starts.
    auto may_start = [&] {
        if (done >= total) return false;
        if (options.cancel && options.cancel->load()) {
            out.cancelled = true;
            return false;
        }
        return true;
    };
    // The entities from `begin` up to `end`.
    auto entities_in = [&](std::uint64_t begin, std::uint64_t end) {
        return std::span<GeometryEntity>(entities.data() + begin, static_cast<std::size_t>(end - begin));
    };
    auto start_next = [&] {
        const ChunkRange range = next_chunk(done, batch, total);
        auto c = start_chunk(*st, entities_in(range.begin, range.end), range, batch,
                             st->later_meshing ? &*st->later_meshing : nullptr);
        done = range.end;
        batch = sizes.later;
        return c;
    };
    // The identity and layer of the entities up to `end`, chunk by chunk in order, on the calling
    // thread while the chunks' jobs mesh.
    std::uint64_t layers_done = 0, colours_done = 0;
    auto prepare_layers_to = [&](std::uint64_t end) {
        while (layers_done < end) {
            const ChunkRange range = next_chunk(layers_done, layers_done == 0 ? sizes.first : sizes.later, total);
            prepare_identity_and_layers(in, *st, caches, entities_in(range.begin, range.end));
            layers_done = range.end;
        }
    };

    const PagesBehind behind(in.bytes, options.input_pages, entities);
    std::vector<MeshData> meshes;  // of the chunk being handed over
    std::unique_ptr<ChunkInFlight> current;
    if (may_start()) {
        // The first chunk has the pool to itself, so its meshes reach the sink soonest; the
        // styled-item catch-up after it must also come before the next chunk's colours.
        const ChunkRange range = next_chunk(done, batch, total);
        const std::span<GeometryEntity> slice = entities_in(range.begin, range.end);
        take_first_host_cut_plan(*st, out);
        const std::function<void()> prepare = [&] {
            if (!in.scan->styles.later_styled_items.empty()) resolve_first_chunk_styles(in, *st, slice);
            prepare_chunk(in, *st, caches, slice);
        };
        layers_done = colours_done = range.end;
        const auto first_chunk = [&] {
            run_first_chunk(*st, slice, range, batch, total, options.instancing, sink, in.run_start, out, prepare,
                            meshes);
        };
        if (st->first_meshing) st->first_meshing->execute(first_chunk);
        else first_chunk();
        meshes.clear();
        done = range.end;
        batch = sizes.later;
        if (in.after_first_batch) in.after_first_batch();
        if (in.defer_styled_items) catch_up_styled_items(in, *st);
        take_host_cut_plan(*st, out);
        if (!out.cancelled && may_start()) current = start_next();
        behind.release_before(done);
    }
    take_host_cut_plan(*st, out);  // also when no chunk ran
    // Chunks are started ahead of the one handed over, so that the pool has work while the
    // calling thread prepares and hands over; they are still handed over in order.
    std::deque<std::unique_ptr<ChunkInFlight>> flight;
    if (current) flight.push_back(std::move(current));
    bool later_chunks_begun = false;
    while (!flight.empty()) {
        // A stop asked for during a hand-over lets the chunk after it through, as when a single
        // chunk ran ahead; the ones started beyond it are dropped unseen.
        bool stopping = false;
        if (options.cancel && options.cancel->load() && (flight.size() > 1 || done < total)) {
            out.cancelled = true;
            stopping = true;
        }
        while (!stopping && flight.size() <= kChunksAhead && may_start()) flight.push_back(start_next());
        stopping = stopping || out.cancelled;
        ChunkInFlight& c = *flight.front();
        // What the chunk's colours need, while its jobs and those of the chunks behind it mesh:
        // the identity and layers first, as the whole model's item styles may still be in work.
        prepare_layers_to(c.range.end);
        // Rather than wait for the styles, the entities of the chunks to come.
        while (!st->all_item_styles && layers_done < total && !st->whole_styles_ready.load(std::memory_order_acquire))
            prepare_layers_to(next_chunk(layers_done, sizes.later, total).end);
        styles_for_chunk(in, *st);
        // Every chunk after the first has the same styles, so the colours of all entities whose
        // identity is known are looked up at once.
        if (colours_done < c.range.end) {
            prepare_colours(in, *st, caches, entities_in(colours_done, layers_done));
            colours_done = layers_done;
        }
        if (!later_chunks_begun) {
            later_chunks_begun = true;
            if (in.before_later_chunks) in.before_later_chunks();
        }
        // Where this chunk and the one ahead are both meshed, one more starts, so that the pool
        // does not wait through the rest of the hand-over.
        const std::function<void()> start_if_idle = [&] {
            if (!stopping && flight.size() == kChunksAhead + 1 && c.meshed_all() && flight.back()->meshed_all() &&
                may_start())
                flight.push_back(start_next());
        };
        hand_over_chunk(c, st->current_styles, meshes, total, options.instancing, sink, in.run_start, out,
                        start_if_idle);
        meshes.clear();
        flight.pop_front();
        if (stopping) {
            // Their meshes and occurrences go unseen.
            for (auto& dropped : flight) dropped->wait();
            flight.clear();
        }
        behind.release_before(flight.empty() ? done : flight.front()->range.begin);
    }
    // Also after a stop, as the pass reads the phase's state; no chunk takes its map then.
    if (out.cancelled) st->later_styles.cancel();
    wait_later_item_styles(*st);
    out.geometry_ms = elapsed_ms(geometry_start);
    const RunAccumulators& acc = *out.accumulators;
    for (const auto& [product, list] : acc.csg_failures) out.total_csg_failures += list.size();
    out.products_with_failures = acc.csg_failures.size();
    span.record({{"mesh_count", out.mesh_count},
                 {"triangle_count", out.triangle_count},
                 {"backstop_count", acc.backstop_count.load()},
                 {"total_csg_failures", out.total_csg_failures},
                 {"phase_ms", out.geometry_ms}});
    // The caches and style maps are freed off this thread, the pool's arenas and groups here: what
    // goes to the background must be plain memory.
    release_in_background(
        std::make_tuple(std::move(st->current_styles), std::move(st->whole_styles), std::move(st->texture_maps),
                        std::move(st->element_colors), std::move(st->point_shards), std::move(st->placement_shards),
                        std::move(st->ctx), std::move(st->first_host_cuts), std::move(st->planned_host_cuts)));
    st.reset();
    return out;
}

}  // namespace brisel::processing
