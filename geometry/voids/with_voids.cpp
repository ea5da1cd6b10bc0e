#include "geometry/voids/with_voids.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/env_switches.h"
#include "geometry/router/element.h"
#include "geometry/router/host_cuts.h"
#include "geometry/router/placement.h"
#include "geometry/router/router.h"
#include "geometry/router/transforms/mesh_world.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/void_set.h"
#include "geometry/voids/void_stats.h"

namespace brisel::geometry {

namespace {

// The model-frame box of a host part's own-frame bounds, for the host's record.
std::array<float, 6> placed_bounds(const std::array<float, 6>& b, const Transform& t) {
    const float inf = std::numeric_limits<float>::infinity();
    std::array<float, 6> out{inf, inf, inf, -inf, -inf, -inf};
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p = transform_point(t, {b[(corner & 1) ? 3 : 0], b[(corner & 2) ? 4 : 1], b[(corner & 4) ? 5 : 2]});
        for (std::size_t a = 0; a < 3; ++a) {
            out[a] = std::fmin(out[a], static_cast<float>(p[a]));
            out[a + 3] = std::fmax(out[a + 3], static_cast<float>(p[a]));
        }
    }
    return out;
}

// One host part cut in the host's frame, with what the cut filed in the router kept apart.
std::shared_ptr<HostCut> cut_part(GeometryRouter& router, const Mesh& host, const VoidSet& voids,
                                  std::uint32_t host_id) {
    auto made = std::make_shared<HostCut>();
    made->host = host;
    made->voids = voids;
    RouterDiagnostics& d = router.diagnostics();
    RouterDiagnostics kept = std::exchange(d, RouterDiagnostics{});
    d.element_id = kept.element_id;
    const voids::OpenHostCounts open_before = voids::thread_open_host_counts();
    const voids::PrismCutCounts prism_before = voids::thread_prism_cut_counts();
    made->cut = subtract_void_set(router, host, voids, host_id);
    drop_thin_triangles_default(made->cut);
    const voids::OpenHostCounts open_after = voids::thread_open_host_counts();
    const voids::PrismCutCounts prism_after = voids::thread_prism_cut_counts();
    made->open_hosts = {open_after.closed_before_cut - open_before.closed_before_cut,
                        open_after.cut_as_surface - open_before.cut_as_surface};
    made->prism = {prism_after.fired - prism_before.fired, prism_after.openings_cut - prism_before.openings_cut,
                   prism_after.declined - prism_before.declined};
    made->filed = std::exchange(d, std::move(kept));
    return made;
}

// The same part cut in the model frame by a router of its own; counts whether both cuts agree.
void check_against_model_frame(const GeometryRouter& router, HostCutCache& cache, const core::DecodedEntity& element,
                               core::EntityDecoder& dec, const std::vector<std::uint32_t>& opening_ids,
                               const Mesh& local_host, const Transform& t, const Mesh& placed_cut) {
    auto scratch = GeometryRouter::with_scale_and_detail(router.unit_scale(), router.detail());
    Mesh host = local_host;
    apply_placement(scratch, host, t, false);
    const VoidSet voids = prepare_void_set(scratch, element, opening_ids, dec);
    Mesh world = subtract_void_set(scratch, std::move(host), voids, element.id);
    drop_thin_triangles_default(world);
    Mesh own = placed_cut;
    if (!(own.origin[0] == 0.0 && own.origin[1] == 0.0 && own.origin[2] == 0.0))
        for (std::size_t i = 0; i < own.positions.size(); ++i)
            own.positions[i] = static_cast<float>(own.positions[i] + own.origin[i % 3]);
    const bool world_closed = voids::is_closed_mesh(world);
    const bool own_closed = voids::is_closed_mesh(own);
    // An open surface has no volume to compare (its signed volume moves with the origin).
    double difference = 0.0;
    if (world_closed && own_closed) {
        const double vw = voids::signed_volume(world);
        const double vo = voids::signed_volume(own);
        const double scale = std::max(std::fabs(vw), std::fabs(vo));
        if (scale > 0.0) difference = std::fabs(vw - vo) / scale;
    }
    cache.count_check(world_closed && !own_closed, difference);
}

// One host mesh of a host with a twin, in the host's frame: the cut a twin made for the same bits,
// or a new one kept for the others; filed for this host and placed by its placement.
Mesh cut_and_place(GeometryRouter& router, HostCutCache& cache, const HashLanes& group, Mesh& host,
                   const VoidSet& voids, std::uint32_t host_id, const Transform& t) {
    // Recorded as the model road records it before the cut; every twin has the same.
    host.local_bounds = unplaced_bounds(host);
    std::shared_ptr<const HostCut> cut = cache.find(group, host, voids);
    const bool reused = cut != nullptr;
    if (!cut) {
        auto made = cut_part(router, host, voids, host_id);
        // A cut that names its own host, items or openings serves that host only.
        if (host_cut_is_shareable(made->filed) && !csg_budget_exhausted()) {
            // A twin that kept an equal cut first made the same bits; this cut's tallies were
            // added as it ran.
            cut = cache.keep(group, std::move(made));
            cache.count_shared_part();
        } else {
            cut = std::move(made);
            cache.count_own_cut();
        }
    } else {
        cache.count_shared_part();
    }
    file_host_cut(router, *cut, host_id, placed_bounds(host.local_bounds.value_or(std::array<float, 6>{}), t), reused);
    Mesh placed = cut->cut;
    if (placed.positions.empty()) return placed;
    const auto local_bounds = placed.local_bounds;
    apply_placement(router, placed, t, env::local_frame());
    placed.local_bounds = local_bounds;
    return placed;
}

// A host with a twin: cut in its own frame (its parts before placement, its openings placed along
// the chains below the placement they share with it), the cut taken from a twin where the inputs are the same bits,
// then placed by the host's own placement.
GeometryResult<std::vector<ElementPart>> cut_in_host_frame(GeometryRouter& router, HostCutCache& cache,
                                                           const HashLanes& group, const core::DecodedEntity& element,
                                                           core::EntityDecoder& dec,
                                                           const std::vector<std::uint32_t>& opening_ids) {
    const voids::OpeningCutTimer timer;
    std::vector<ElementPart> out;
    const auto root = element.ref_at(5);
    auto placement = dec.decode_by_id(*root);
    if (!placement) return tl::unexpected(GeometryError(placement.error()));
    auto parts = process_element_parts_in_own_frame(router, element, dec);
    if (!parts) return tl::unexpected(parts.error());
    auto t = element_placement(router, element, *placement, dec);
    if (!t) return tl::unexpected(t.error());
    if (parts->empty()) return out;
    VoidSet voids;
    {
        const PlacementRootScope scope(own_frame_stops(element, dec));
        voids = prepare_void_set(router, element, opening_ids, dec);
    }
    for (ElementPart& p : *parts) {
        Mesh placed = cut_and_place(router, cache, group, p.mesh, voids, element.id, *t);
        if (cache.check()) check_against_model_frame(router, cache, element, dec, opening_ids, p.mesh, *t, placed);
        if (!placed.positions.empty()) out.push_back(ElementPart{std::move(placed), p.item_id});
    }
    return out;
}

// The group of a host cut in its own frame; none cuts it in the model frame.
std::optional<HashLanes> own_frame_group(const GeometryRouter& router, std::uint32_t host_id) {
    const HostCutCache* cache = router.host_cuts();
    if (!cache || offset_is_due(router.origin_offset())) return std::nullopt;
    return cache->group_of(host_id);
}

// The whole mesh of a layered host with a twin, cut in its own frame and placed, for slicing.
std::optional<GeometryResult<Mesh>> cut_whole_in_own_frame(GeometryRouter& router, const core::DecodedEntity& element,
                                                           const std::vector<std::uint32_t>& opening_ids,
                                                           core::EntityDecoder& dec) {
    const auto group = own_frame_group(router, element.id);
    if (!group) return std::nullopt;
    HostCutCache& cache = *router.host_cuts();
    const voids::OpeningCutTimer timer;
    const auto root = element.ref_at(5);
    auto placement = dec.decode_by_id(*root);
    if (!placement) return GeometryResult<Mesh>(tl::unexpected(GeometryError(placement.error())));
    auto t = element_placement(router, element, *placement, dec);
    if (!t) return GeometryResult<Mesh>(tl::unexpected(t.error()));
    GeometryResult<Mesh> host = Mesh{};
    VoidSet voids;
    {
        // The host's own placement is the identity here; its openings' chains end in its frame.
        const PlacementRootScope scope(own_frame_stops(element, dec));
        host = process_element(router, element, dec);
        if (!host) return host;
        voids = prepare_void_set(router, element, opening_ids, dec);
    }
    Mesh placed = cut_and_place(router, cache, *group, *host, voids, element.id, *t);
    if (cache.check()) check_against_model_frame(router, cache, element, dec, opening_ids, *host, *t, placed);
    return GeometryResult<Mesh>(std::move(placed));
}

}  // namespace

GeometryResult<std::vector<ElementPart>> process_element_with_voids(GeometryRouter& router,
                                                                    const core::DecodedEntity& element,
                                                                    core::EntityDecoder& dec,
                                                                    const OpeningsTable& openings) {
    router.diagnostics().element_id = element.id;
    const LayerOpenings layer_openings{&openings, process_element_voids, cut_whole_in_own_frame};
    if (auto sliced = slice_material_layers(router, element, dec, layer_openings)) return std::move(*sliced);
    std::vector<ElementPart> out;
    auto it = openings.find(element.id);
    if (it == openings.end() || it->second.empty()) return out;
    const std::vector<std::uint32_t> opening_ids = it->second;
    if (const auto group = own_frame_group(router, element.id))
        return cut_in_host_frame(router, *router.host_cuts(), *group, element, dec, opening_ids);
    auto parts = process_element_parts(router, element, dec, false);
    if (!parts) return tl::unexpected(parts.error());
    if (parts->empty()) return out;
    const VoidSet voids = prepare_void_set(router, element, opening_ids, dec);
    for (ElementPart& p : *parts) {
        Mesh cut = subtract_void_set(router, std::move(p.mesh), voids, element.id);
        drop_thin_triangles_default(cut);
        if (!cut.positions.empty()) out.push_back(ElementPart{std::move(cut), p.item_id});
    }
    return out;
}

}  // namespace brisel::geometry
