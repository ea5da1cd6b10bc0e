// The void set of a host: per opening, its body classified as an axis-aligned box, a tilted box
// or a general mesh; adjacent boxes merged; and, when host and openings are rectangular
// extrusions read straight from the file, their exact boxes for the parametric cut.
#include "geometry/voids/void_set.h"

#include <cmath>
#include <limits>

#include "geometry/csg/grids.h"
#include "geometry/env_switches.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/oriented_box.h"
#include "geometry/voids/readers/openings.h"
#include "geometry/voids/subtract.h"
#include "geometry/voids/synthesis.h"
#include "geometry/voids/tolerances.h"
#include "geometry/voids/void_stats.h"

namespace brisel::geometry {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// The standard case type is looked up by name once, on the first call, and kept in a static for
// later ones.
bool is_opening_element(IfcType t) {
    static const IfcType kStandardCase = IfcType::from_str("IFCOPENINGSTANDARDCASE");
    return t == IfcType::IfcOpeningElement || t == kStandardCase;
}

double largest_abs(const Vec3& v) { return std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2]))); }

// Bounds of the stored positions plus the mesh origin.
std::pair<Vec3, Vec3> body_bounds(const Mesh& m) {
    const voids::Bounds b = voids::mesh_bounds(m);
    return {add(b.min, m.origin), add(b.max, m.origin)};
}

// The opening record's name for a cutter's kind.
CutterKind record_kind(VoidCutter::Kind k) {
    switch (k) {
        case VoidCutter::Kind::Box: return CutterKind::Box;
        case VoidCutter::Kind::Framed: return CutterKind::Framed;
        case VoidCutter::Kind::Mesh: return CutterKind::Mesh;
    }
    // Reached only by a value outside the enumeration, which is then recorded as a general mesh.
    return CutterKind::Mesh;
}

// Cutters and records grow together in add, so records[i] describes set.cutters[i] until the set
// is handed over.
struct Builder {
    GeometryRouter& router;
    VoidSet set;
    std::vector<OpeningEntry> records;

    // An opening split into items calls this once per item, each time with the vertex count of the
    // whole body, so those counts must not be summed over records.
    void add(VoidCutter c, std::uint32_t opening, std::uint64_t vertex_count) {
        auto& counters = router.diagnostics().opening_path_counters;
        switch (c.kind) {
            case VoidCutter::Kind::Box: ++counters.rectangular; break;
            case VoidCutter::Kind::Framed: ++counters.diagonal; break;
            case VoidCutter::Kind::Mesh: ++counters.non_rectangular; break;
        }
        records.push_back({opening, vertex_count, record_kind(c.kind)});
        c.opening = opening;
        set.cutters.push_back(std::move(c));
    }
};

// How far the world bounds of a box-like item reach past its own faces along the world axes: about
// its width times the sine of its turn off them.
double bounds_reach(const Mesh& item, const voids::Frame& frame) {
    const voids::Bounds wb = voids::mesh_bounds(item);
    double reach = 0.0;
    for (const Vec3& f : frame) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t i = 0; i + 2 < item.positions.size(); i += 3) {
            const double q = dot(f, {item.positions[i], item.positions[i + 1], item.positions[i + 2]});
            lo = std::fmin(lo, q);
            hi = std::fmax(hi, q);
        }
        // The frame axis is compared with the world axis k it is closest to. Half the excess is
        // taken because the bounds stick out on both sides: a box 1 m wide and 0.2 m thick turned
        // by 1 degree measures about 0.2174 m across its thin side, so it reaches about 8.7 mm
        // past each face.
        int k = 0;
        for (int j = 1; j < 3; ++j)
            if (std::fabs(f[j]) > std::fabs(f[k])) k = j;
        reach = std::fmax(reach, 0.5 * ((wb.max[k] - wb.min[k]) - (hi - lo)));
    }
    return reach;
}

// Chooses a cutter for each item of one opening. Boxes and item meshes are paired by index, so
// when the meshes fail or their count differs no pairing can be trusted and every item is cut as
// its box. Item meshes are moved into the cutters that keep them.
void per_item_cutters(Builder& b, GeometryRouter& router, const DecodedEntity& opening, EntityDecoder& dec,
                      const std::vector<CutBox>& boxes, std::uint64_t vertex_count) {
    auto meshes = opening_item_meshes(router, opening, dec);
    if (!meshes || meshes->size() != boxes.size()) {
        for (const CutBox& box : boxes) b.add(VoidCutter::make_box(box), opening.id, vertex_count);
        return;
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const CutBox& box = boxes[i];
        Mesh& item = (*meshes)[i];
        const auto frame = voids::opening_local_frame(item, box.direction);
        // An item without a direction counts as not tilted. The direction is compared as a unit
        // vector: (0, 0.02, 0.9998) is tilted, since 0.9998 is below cos 1 degree.
        const bool tilted = box.direction && !(largest_abs(*box.direction) > voids::kCosOneDegree);
        const bool box_like = voids::is_box_mesh(item);
        if (frame && box_like) {
            const bool aligned = largest_abs((*frame)[0]) > voids::kCosOneDegree &&
                                 largest_abs((*frame)[1]) > voids::kCosOneDegree &&
                                 largest_abs((*frame)[2]) > voids::kCosOneDegree;
            // Turned a hair, the item is its world bounds; turned so far that they reach past its
            // faces by half a weld step (or the positions' rounding), it is cut as itself: a niche
            // cut as its bounds is deeper than the file says, a window wider.
            const voids::Bounds wb = voids::mesh_bounds(item);
            const double far = std::fmax(largest_abs(wb.min), largest_abs(wb.max));
            // The rounding term grows with the distance from zero: at 1000 m it is 4 * 1000 *
            // 1.19e-7, about 0.5 mm, so that float noise far out does not turn an aligned box into
            // a framed cutter.
            const double hair = std::fmax(0.5 * csg::kMeshGridStep, 4 * far * std::numeric_limits<float>::epsilon());
            if (!tilted && aligned && !(bounds_reach(item, *frame) > hair))
                b.add(VoidCutter::make_box(box), opening.id, vertex_count);
            else b.add(VoidCutter::make_framed(*frame, std::move(item)), opening.id, vertex_count);
        } else if (!frame && box_like) {
            b.add(VoidCutter::make_box(box), opening.id, vertex_count);
        } else {
            // Not a box: the item keeps its own triangles, and the box supplies only its bounds
            // and direction.
            b.add(VoidCutter::make_mesh(box.min, box.max, box.direction, std::move(item)), opening.id, vertex_count);
        }
    }
}

// All or nothing: a single opening that fails a check drops the parametric cut for the whole host,
// because the exact boxes have to stand for every opening at once.
std::optional<RectHostParams> rect_host_params(GeometryRouter& router, const DecodedEntity& host,
                                               const std::vector<std::uint32_t>& opening_ids, EntityDecoder& dec) {
    if (!env::rect_param() || opening_ids.empty()) return std::nullopt;
    const auto h = probe_host_box(router, host, dec);
    if (!h) return std::nullopt;
    RectHostParams params;
    params.host = *h;
    for (std::uint32_t id : opening_ids) {
        // prepare_void_set skips an opening it cannot decode; here the same failure ends the
        // attempt.
        auto opening = dec.decode_by_id(id);
        if (!opening || !is_opening_element(opening->ifc_type)) return std::nullopt;
        auto boxes = probe_opening_boxes(router, *opening, dec);
        if (!boxes || boxes->empty()) return std::nullopt;
        for (const OrientedBox& box : *boxes) {
            // Each w[k] is the box's axis k written in the host's axes. A box turned a quarter
            // about the host's third axis gives (0, 1, 0), (-1, 0, 0), (0, 0, 1), a signed
            // permutation, and is accepted.
            std::array<Vec3, 3> w;
            for (std::size_t k = 0; k < 3; ++k)
                w[k] = {dot(h->axes[0], box.axes[k]), dot(h->axes[1], box.axes[k]), dot(h->axes[2], box.axes[k])};
            if (!voids::axis_permutation(w, voids::kAxisMatch)) return std::nullopt;
        }
        auto meshes = opening_item_meshes(router, *opening, dec);
        if (!meshes) return std::nullopt;
        double volume = 0.0;
        // Absolute volumes keep items of opposite winding from cancelling each other.
        for (const Mesh& m : *meshes) volume += std::fabs(voids::signed_volume(m));
        // Guards the division below; written as a negation so that a NaN volume is refused too.
        if (!(volume >= 1e-9)) return std::nullopt;
        double box_volume = 0.0;
        for (const OrientedBox& box : *boxes)
            box_volume += 8 * box.half_extents[0] * box.half_extents[1] * box.half_extents[2];
        // A 1 x 2 x 0.3 box holds 0.6; if the mesh has an arched top and holds only 0.56, the
        // ratio is 1.07 and the box is refused.
        const double r = box_volume / volume;
        if (!(r >= voids::kBoxVolumeLow && r < voids::kBoxVolumeHigh)) return std::nullopt;
        params.openings.insert(params.openings.end(), boxes->begin(), boxes->end());
    }
    return params;
}

}  // namespace

// Small bodies are read item by item, larger ones only when their item boxes fall into at least
// two overlap clusters; otherwise the body stays one mesh. An opening that cannot be decoded or
// meshed, or has an empty mesh, leaves neither cutter nor record.
VoidSet prepare_void_set(GeometryRouter& router, const DecodedEntity& host,
                         const std::vector<std::uint32_t>& opening_ids, EntityDecoder& dec) {
    const voids::OpeningCutTimer timer;
    Builder b{router, {}, {}};
    for (std::uint32_t id : opening_ids) {
        auto opening = dec.decode_by_id(id);
        if (!opening) continue;
        auto body = process_element(router, *opening, dec);
        if (!body || body->positions.empty()) continue;
        const std::size_t values = body->positions.size();
        const std::uint64_t vertex_count = values / 3;
        auto item_boxes = opening_item_boxes(router, *opening, dec);
        const std::vector<CutBox> boxes = item_boxes ? std::move(*item_boxes) : std::vector<CutBox>{};
        const std::size_t n = boxes.size();
        if (values <= voids::kShortBodyValues) {
            // With no item box to go by, a small body is cut as its bounds, without a direction.
            if (n == 0) {
                const auto [lo, hi] = body_bounds(*body);
                b.add(VoidCutter::make_box({lo, hi, std::nullopt}), id, vertex_count);
            } else {
                per_item_cutters(b, router, *opening, dec, boxes, vertex_count);
            }
            continue;
        }
        if (n >= 2 && voids::count_overlap_clusters(boxes) >= 2) {
            per_item_cutters(b, router, *opening, dec, boxes, vertex_count);
            continue;
        }
        // The first item that has a direction gives it to the whole body.
        std::optional<Vec3> direction;
        for (const CutBox& box : boxes) {
            if (box.direction) {
                direction = box.direction;
                break;
            }
        }
        // Taken in a statement of its own because the next one moves the body away.
        const auto [lo, hi] = body_bounds(*body);
        b.add(VoidCutter::make_mesh(lo, hi, direction, std::move(*body)), id, vertex_count);
    }
    if (!b.records.empty()) {
        // The entry is created only when there are records; a type name already there is kept and
        // the records are appended to earlier ones.
        HostDiagnostic& d = router.diagnostics().host_diagnostics[host.id];
        if (d.ifc_type.empty()) d.ifc_type = std::string(host.ifc_type.name());
        d.openings.insert(d.openings.end(), b.records.begin(), b.records.end());
    }
    // Needs the complete cutter list, so it follows the loop. The unmerged cutters stay in the set
    // beside the merged ones.
    b.set.merged = voids::synthesize_cutters(b.set.cutters);
    b.set.rect_host = rect_host_params(router, host, opening_ids, dec);
    // A member of a local is not moved implicitly on return; without the move the whole set would
    // be copied.
    return std::move(b.set);
}

// Tries the parametric cut first, then the general one, which runs relative to the host's origin
// whenever the host or a mesh cutter has an origin off zero.
Mesh subtract_void_set(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t host_id) {
    const voids::OpeningCutTimer timer;
    if (env::rect_param() && voids.rect_host) {
        if (auto cut = voids::try_parametric_cut(router, host, *voids.rect_host)) return std::move(*cut);
    }
    const auto pb = positions_bounds(host.positions);
    std::array<float, 6> world{};
    // Summed in double before narrowing to float, and taken here because the host's origin is
    // cleared further down.
    for (int k = 0; k < 6; ++k) world[k] = static_cast<float>(static_cast<double>(pb[k]) + host.origin[k % 3]);

    auto off_zero = [](const Vec3& o) { return !(o[0] == 0.0) || !(o[1] == 0.0) || !(o[2] == 0.0); };
    bool rebase = off_zero(host.origin);
    // Both lists count, since both are handed on; box cutters are passed over because only the
    // others are asked for a mesh origin.
    for (const auto* list : {&voids.cutters, &voids.merged})
        for (const VoidCutter& c : *list) rebase = rebase || (!c.is_box() && off_zero(c.mesh.origin));
    if (!rebase) return voids::subtract_cutters(router, std::move(host), voids, host_id, world);

    const Vec3 oh = host.origin;
    // The origin is cleared and both lists are shifted by the same oh, so host and cutters share
    // one frame during the cut. Shifting only one side would cut in the wrong place.
    host.origin = {0, 0, 0};
    VoidSet local;
    local.cutters = voids::rebase_cutters(voids.cutters, oh);
    local.merged = voids::rebase_cutters(voids.merged, oh);
    Mesh cut = voids::subtract_cutters(router, std::move(host), local, host_id, world);
    // The result is still relative to oh, and putting the origin back returns it to its place.
    cut.origin = oh;
    return cut;
}

// The set lives for this call only; for several meshes of one host, preparing once and subtracting
// from each avoids reading the openings again.
Mesh process_element_voids(GeometryRouter& router, Mesh host, const DecodedEntity& element,
                           const std::vector<std::uint32_t>& opening_ids, EntityDecoder& dec) {
    const VoidSet voids = prepare_void_set(router, element, opening_ids, dec);
    return subtract_void_set(router, std::move(host), voids, element.id);
}

}  // namespace brisel::geometry
