#include "geometry/voids/subtract.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/csg/consolidate.h"
#include "geometry/csg/drivers.h"
#include "geometry/csg/facet_weld.h"
#include "geometry/csg/grids.h"
#include "geometry/csg/open_host.h"
#include "geometry/env_switches.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/router.h"
#include "geometry/voids/differences.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/oriented_box.h"
#include "geometry/voids/prism_cut.h"
#include "geometry/voids/rect_fast.h"
#include "geometry/voids/synthesis.h"
#include "geometry/voids/tolerances.h"
#include "geometry/voids/void_stats.h"

namespace brisel::geometry::voids {
namespace {

std::uint64_t tris(const Mesh& m) { return m.indices.size() / 3; }

double largest_abs(const Vec3& v) { return std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])}); }

Vec3 in_frame(const Frame& f, const Vec3& v) { return {dot(f[0], v), dot(f[1], v), dot(f[2], v)}; }

// The failures of one host's cut, counted in its record and filed under its id.
void record_failures(GeometryRouter& router, std::uint32_t element_id, std::vector<csg::CsgFailure> failures) {
    if (failures.empty()) return;
    HostDiagnostic& d = router.diagnostics().host_diagnostics[element_id];
    d.csg_failure_count += failures.size();
    if (!d.first_failure_label) d.first_failure_label = std::string(failures.front().reason.name());
    auto& list = router.diagnostics().thread_diagnostics[element_id];
    list.insert(list.end(), std::make_move_iterator(failures.begin()), std::make_move_iterator(failures.end()));
}

// The boxes among many cutters cut by the box path, the host replaced by the (welded) result;
// the other cutters, in order, or none when the box path declines (the host is then unchanged).
std::optional<std::vector<VoidCutter>> cut_boxes_first(GeometryRouter& router, Mesh& host,
                                                       const std::vector<VoidCutter>& merged) {
    std::vector<VoidCutter> boxes, others;
    for (const VoidCutter& c : merged) (c.is_box() ? boxes : others).push_back(c);
    if (boxes.empty() || others.empty()) return std::nullopt;
    auto cut = try_rect_fast_cut(router, host, boxes);
    if (!cut) return std::nullopt;
    host = weld_positions(*cut, static_cast<float>(csg::kMeshGridStep));
    return others;
}

// The cut direction of a stage cutter: its own when it has one, else its mesh's thinnest axis.
Vec3 cut_direction(const VoidCutter& c) {
    const std::optional<Vec3> d = c.kind == VoidCutter::Kind::Framed ? std::optional<Vec3>(c.axes[0]) : c.box.direction;
    return d && length(*d) > 1e-12 ? *d : thinnest_axis_direction(c.mesh);
}

// A host that stays open is cut as a surface, cutter by cutter: what lies inside a cutter goes,
// and the hole gets sides where the host wraps round it.
void cut_as_surface(Mesh& host, const std::vector<const VoidCutter*>& sequence, const std::vector<OrientedBox>& boxes,
                    csg::CsgContext& context) {
    const Vec3 origin = host.origin;
    auto cut = [&](const Mesh& cutter) {
        if (host.positions.empty() || !csg::mesh_boxes_overlap(host, cutter)) return;
        bool over = false;
        std::optional<Mesh> r = csg::cut_open_host(host, cutter, &over);
        if (over)
            csg::record_csg_failure(context.failures,
                                    csg::BooleanDiagnosticReason::operand_too_large(tris(host), tris(cutter)),
                                    csg::CsgOpKind::Difference);
        if (!r) return;
        host = std::move(*r);
        host.origin = origin;
    };
    for (const VoidCutter* c : sequence) cut(extend_cutter_through_host(c->mesh, host, cut_direction(*c)));
    for (const OrientedBox& b : boxes) cut(deepened_box_mesh(b, origin));
}

// The cutters of the exact stage: the boxes as box meshes stretched through the host along their
// direction (or the axis they stick out along), first; then the other bodies in order, except
// broken ones with a far stray group, which are cut as the oriented box of their main cluster.
struct StageCutters {
    std::vector<VoidCutter> boxes;
    std::vector<const VoidCutter*> others;  // into the cutters given
    std::vector<OrientedBox> oriented;
};

StageCutters stage_cutters(const std::vector<VoidCutter>& merged, const Mesh& host, const Bounds& b0) {
    StageCutters out;
    for (const VoidCutter& c : merged) {
        if (c.kind == VoidCutter::Kind::Box) {
            Bounds b{c.box.min, c.box.max};
            Vec3 dir;
            if (c.box.direction) {
                b = extend_box_through_host(c.box.min, c.box.max, b0, *c.box.direction, &host);
                dir = *c.box.direction;
            } else {
                Vec3 p;
                for (int k = 0; k < 3; ++k)
                    p[k] = std::fmax(b0.min[k] - c.box.min[k], 0.0) + std::fmax(c.box.max[k] - b0.max[k], 0.0);
                int axis = 0;
                if (p[1] > std::fmax(p[0], 1e-6)) axis = 1;
                if (p[2] > std::fmax(std::fmax(p[0], p[1]), 1e-6)) axis = 2;
                if (!(p[0] > 1e-6) && !(p[1] > 1e-6) && !(p[2] > 1e-6)) {
                    const double sx = std::fabs(c.box.max[0] - c.box.min[0]),
                                 sy = std::fabs(c.box.max[1] - c.box.min[1]),
                                 sz = std::fabs(c.box.max[2] - c.box.min[2]);
                    axis = sx > sy ? 1 : 0;
                    if (std::fmin(sx, sy) > sz) axis = 2;
                }
                dir = {0, 0, 0};
                dir[static_cast<std::size_t>(axis)] = 1.0;
            }
            out.boxes.push_back(VoidCutter::make_mesh(b.min, b.max, dir, box_mesh(b.min, b.max)));
            out.boxes.back().opening = c.opening;
        } else if (c.kind == VoidCutter::Kind::Mesh) {
            if (auto box = fit_oriented_box(c.mesh)) out.oriented.push_back(*box);
            else out.others.push_back(&c);
        } else {
            out.others.push_back(&c);
        }
    }
    return out;
}

// A wall running off the world axes is solved again in a frame where its openings are
// axis-aligned, before any other road. None when the rotation does not apply.
std::optional<Mesh> try_plan_rotation(GeometryRouter& router, const Mesh& host, const VoidSet& voids, std::uint32_t id,
                                      const std::array<float, 6>& world_bounds);

Mesh subtract_cutters_impl(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t id,
                           const std::array<float, 6>& world_bounds, bool allow_rotation) {
    if (voids.cutters.empty()) return host;
    if (allow_rotation) {
        if (auto rotated = try_plan_rotation(router, host, voids, id, world_bounds)) return std::move(*rotated);
    }
    const std::uint64_t given_tris = tris(host);
    const Vec3 origin = host.origin;
    host = csg::weld_coplanar_facets(host);
    host.origin = origin;
    if (env::rect_fast()) {
        if (auto r = try_rect_fast_cut(router, host, voids.merged)) {
            record_host_diagnostic(router, id, given_tris, tris(*r), voids.merged.size(), world_bounds);
            return std::move(*r);
        }
    }
    // Past the box path's old limit the boxes among other cutters are cut by it first, and only
    // the other cutters go on to the exact differences below.
    std::optional<std::vector<VoidCutter>> rest;
    if (env::rect_fast() && voids.merged.size() > kMaxRectCuts) rest = cut_boxes_first(router, host, voids.merged);
    const std::vector<VoidCutter>& merged = rest ? *rest : voids.merged;
    // A prism host with cutters through it along its axis is cut in 2D and extruded again.
    if (auto r = try_prism_cut(host, merged)) {
        record_host_diagnostic(router, id, given_tris, tris(*r), voids.merged.size(), world_bounds);
        return std::move(*r);
    }
    const std::size_t n = merged.size();
    if (n > 7) {
        const std::uint64_t h = std::max<std::uint64_t>(tris(host), 1);
        const unsigned rounds = 4 * h < n ? 2 : (h < 4 * n ? 1 : 0);
        if (rounds > 0) {
            host = subdivide_mesh(host, rounds);
            host.origin = origin;
        }
    }
    if (host.positions.empty() || host.indices.size() < 12 ||
        !std::all_of(host.positions.begin(), host.positions.end(), [](float v) { return std::isfinite(v); }))
        return host;
    // A host the kernel would refuse as open is closed first where that is sound, else cut as a
    // surface.
    bool surface = false;
    if (csg::host_open_edges(host) != 0) {
        if (std::optional<Mesh> closed = csg::close_open_host(host)) {
            host = std::move(*closed);
            host.origin = origin;
            count_host_closed_before_cut();
        } else {
            surface = true;
        }
    }
    const Bounds b0 = mesh_bounds(host);

    const StageCutters stage = stage_cutters(merged, host, b0);
    std::vector<const VoidCutter*> sequence;
    sequence.reserve(stage.boxes.size() + stage.others.size());
    for (const VoidCutter& c : stage.boxes) sequence.push_back(&c);
    sequence.insert(sequence.end(), stage.others.begin(), stage.others.end());
    const std::vector<OrientedBox>& oriented = stage.oriented;

    csg::CsgContext context;
    if (surface) {
        cut_as_surface(host, sequence, oriented, context);
        count_host_cut_as_surface();
        host = csg::weld_vertices_split_edges(host);
        host.origin = origin;
    } else {
        if (!sequence.empty()) subtract_difference_stage(host, sequence, b0, context, router, id);
        host = csg::weld_vertices_split_edges(host);
        host.origin = origin;
        // Oriented boxes share the call's context, so their failed differences are reported too.
        subtract_oriented_boxes(context, host, oriented);
    }
    record_failures(router, id, context.failures.take_all());

    const double diag = length(sub(b0.max, b0.min));
    const auto tol = static_cast<float>(std::fmin(kLeakMost, std::fmax(kLeakLeast, kLeakShare * diag)));
    keep_triangles_in_box(
        host, {static_cast<float>(b0.min[0]), static_cast<float>(b0.min[1]), static_cast<float>(b0.min[2])},
        {static_cast<float>(b0.max[0]), static_cast<float>(b0.max[1]), static_cast<float>(b0.max[2])}, tol);
    record_host_diagnostic(router, id, given_tris, tris(host), stage.boxes.size(), world_bounds);
    return host;
}

// The extent of the positions along a unit direction.
double extent_along(const Mesh& m, const Vec3& d) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
        const double q = dot(d, {m.positions[i], m.positions[i + 1], m.positions[i + 2]});
        lo = std::fmin(lo, q);
        hi = std::fmax(hi, q);
    }
    return hi - lo;
}

// The host's own normal near u (its faces within 1e-3 of it, by area), where the cutter that gave
// u stays a box in that frame within the rounding of its corners; none otherwise. An opening's
// normal comes from f32 corners a few centimetres apart and may be 1e-5 off the wall's: over a
// wall 8 m long that tilts the host's faces in the opening's frame by tens of micrometres, and a
// recess flush with a face then looks short of it and is cut through the wall.
std::optional<Vec3> host_normal_near(const Mesh& host, const Vec3& u, const Mesh& cutter) {
    Vec3 sum{0, 0, 0};
    const std::size_t hv = host.vertex_count();
    auto at = [&](std::uint32_t i) {
        return Vec3{host.positions[3 * i], host.positions[3 * i + 1], host.positions[3 * i + 2]};
    };
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        const std::uint32_t i0 = host.indices[t], i1 = host.indices[t + 1], i2 = host.indices[t + 2];
        if (i0 >= hv || i1 >= hv || i2 >= hv) continue;
        const Vec3 a = at(i0);
        const Vec3 n = cross(sub(at(i1), a), sub(at(i2), a));
        const double ln = length(n), c = dot(n, u);
        if (!(ln > 0) || !(std::fabs(c) >= (1.0 - 5e-7) * ln)) continue;
        sum = add(sum, c > 0 ? n : scale(n, -1.0));
    }
    const double ls = length(sum);
    if (!(ls > 0)) return std::nullopt;
    const Vec3 n = scale(sum, 1.0 / ls);
    double far = 0.0;
    for (float v : cutter.positions) far = std::fmax(far, std::fabs(static_cast<double>(v)));
    const double hair = std::fmax(0.5 * csg::kMeshGridStep, 4 * far * std::numeric_limits<float>::epsilon());
    if (!(0.5 * (extent_along(cutter, n) - extent_along(cutter, u)) <= hair)) return std::nullopt;
    return n;
}

// Whether the box of a framed cutter's bounds in `frame` (its cut direction last) is the
// cutter's outline across that direction, within the rounding of its corners. A cutter turned a
// visible fraction of a degree about the cut direction is not: its box there is turned with the
// frame and wider than the opening. (A tilt of the cut direction itself only leans the sides,
// which the cut stretches through the host anyway.)
bool bounds_box_is_cutter(const VoidCutter& c, const Frame& frame) {
    double far = 0.0;
    for (float v : c.mesh.positions) far = std::fmax(far, std::fabs(static_cast<double>(v)));
    const double hair = std::fmax(0.5 * csg::kMeshGridStep, 4 * far * std::numeric_limits<float>::epsilon());
    for (const Vec3& f : {frame[0], frame[1]}) {
        const Vec3* own = &c.axes[0];
        for (const Vec3& a : c.axes)
            if (std::fabs(dot(a, f)) > std::fabs(dot(*own, f))) own = &a;
        if (!(0.5 * (extent_along(c.mesh, f) - extent_along(c.mesh, *own)) <= hair)) return false;
    }
    return true;
}

std::optional<Mesh> try_plan_rotation(GeometryRouter& router, const Mesh& host, const VoidSet& voids, std::uint32_t id,
                                      const std::array<float, 6>& world_bounds) {
    std::optional<Vec3> trigger;
    const VoidCutter* by = nullptr;
    // The first cutter turned more than a degree off the axes gives the frame; without one, the
    // first turned box (cut as itself also within a degree of the axes where its bounds reach past
    // its faces), which is a box again in the wall's frame and no longer crosses the wall's faces
    // a hair off them.
    for (const bool within_a_degree : {false, true}) {
        for (const VoidCutter& c : voids.merged) {
            const auto d = c.direction();
            if (!d || !(std::fabs((*d)[2]) <= 0.2)) continue;
            const double along = largest_abs(*d);
            const bool turned = within_a_degree ? c.kind == VoidCutter::Kind::Framed && along < 1.0
                                                : along <= kCosOneDegree;
            if (turned) {
                trigger = d;
                by = &c;
                break;
            }
        }
        if (trigger) break;
    }
    if (!trigger) return std::nullopt;
    const double dl = length(*trigger);
    if (!(dl > 1e-12)) return std::nullopt;
    Vec3 u = scale(*trigger, 1.0 / dl);
    if (const auto n = host_normal_near(host, u, by->mesh)) u = *n;
    if (std::fabs(u[2]) > 0.2) return std::nullopt;
    Vec3 v = cross({0, 0, 1}, u);
    const double lv = length(v);
    if (!(lv > 1e-12)) return std::nullopt;
    v = scale(v, 1.0 / lv);
    Vec3 w = cross(u, v);
    const double lw = length(w);
    if (!(lw > 1e-12)) return std::nullopt;
    w = scale(w, 1.0 / lw);
    for (const VoidCutter& c : voids.merged)
        if (c.is_box()) return std::nullopt;
    const Frame frame{v, w, u};
    Vec3 centre{0, 0, 0};
    if (!host.positions.empty()) {
        const auto b = positions_bounds(host.positions);
        for (int k = 0; k < 3; ++k) centre[k] = static_cast<double>((b[k] + b[k + 3]) * 0.5f);
    }
    const Mesh local_host = to_local_frame(host, frame, centre);
    VoidSet local;
    for (const VoidCutter& c : voids.merged) {
        const auto lb = local_frame_bounds(c.mesh, frame, centre);
        if (!lb) return std::nullopt;
        if (c.kind == VoidCutter::Kind::Framed) {
            const std::array<Vec3, 3> axes{in_frame(frame, c.axes[0]), in_frame(frame, c.axes[1]),
                                           in_frame(frame, c.axes[2])};
            const bool aligned = std::all_of(axes.begin(), axes.end(),
                                             [](const Vec3& a) { return largest_abs(a) > kCosOneDegree; }) &&
                                 bounds_box_is_cutter(c, frame);
            if (aligned) local.cutters.push_back(VoidCutter::make_box({lb->min, lb->max, Vec3{0, 0, 1}}));
            else
                local.cutters.push_back(
                    VoidCutter::make_mesh(lb->min, lb->max, axes[0], to_local_frame(c.mesh, frame, centre)));
        } else {
            const Vec3 dir = c.box.direction ? in_frame(frame, *c.box.direction) : Vec3{0, 0, 1};
            local.cutters.push_back(
                VoidCutter::make_mesh(lb->min, lb->max, dir, to_local_frame(c.mesh, frame, centre)));
        }
        local.cutters.back().opening = c.opening;
    }
    local.merged = synthesize_cutters(local.cutters);
    // The nested call does not rotate again: two cutters whose directions qualify in each
    // other's frame would otherwise rotate back and forth without end.
    Mesh cut = subtract_cutters_impl(router, local_host, local, id, world_bounds, false);
    return from_local_frame(cut, frame, centre);
}

}  // namespace

Mesh subtract_cutters(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t element_id,
                      const std::array<float, 6>& world_bounds) {
    return subtract_cutters_impl(router, std::move(host), voids, element_id, world_bounds, true);
}

std::optional<Mesh> try_rect_fast_cut(GeometryRouter& router, const Mesh& host, const std::vector<VoidCutter>& merged) {
    const Bounds hb = mesh_bounds(host);
    std::vector<RectCut> cuts;
    cuts.reserve(merged.size());
    for (const VoidCutter& c : merged) {
        if (!c.is_box()) return std::nullopt;
        if (c.box.direction) {
            const Bounds b = extend_box_through_host(c.box.min, c.box.max, hb, *c.box.direction, &host);
            cuts.push_back({b.min, b.max});
        } else {
            cuts.push_back({c.box.min, c.box.max});
        }
    }
    RectFastCounters summary;
    auto r = rect_fast_cut(host, cuts, summary);
    record_rect_fast_counters(router, summary);
    if (!r) return std::nullopt;
    Mesh out = std::move(*r);
    out.origin = host.origin;
    return out;
}

std::optional<Mesh> try_parametric_cut(GeometryRouter& router, const Mesh& host, const RectHostParams& rect) {
    const OrientedBox& hb = rect.host;
    const Vec3& X = hb.axes[0];
    const Vec3& Y = hb.axes[1];
    const Vec3& Z = hb.axes[2];
    const Vec3& H = hb.half_extents;
    const std::array<double, 9> to_box{X[0], Y[0], Z[0], X[1], Y[1], Z[1], X[2], Y[2], Z[2]};
    const Mesh local = mesh_to_box_frame(host, to_box, sub(hb.centre, host.origin));
    if (local.positions.empty()) return std::nullopt;
    const Bounds lb = mesh_bounds(local);
    for (int k = 0; k < 3; ++k) {
        const double e = lb.max[k] - lb.min[k];
        const double ratio = std::fmin(e, 2 * H[k]) / std::fmax(std::fmax(e, 2 * H[k]), 1e-9);
        if (!(ratio >= kHostBoxFill)) return std::nullopt;
    }
    Vec3 margin;
    for (int k = 0; k < 3; ++k) margin[k] = kOpeningOverhangShare * H[k] + kThroughReach;
    int thin = H[1] < H[0] ? 1 : 0;
    if (H[2] < H[static_cast<std::size_t>(thin)]) thin = 2;

    std::vector<RectCut> cuts;
    for (const OrientedBox& ob : rect.openings) {
        std::array<Vec3, 3> w;
        for (std::size_t i = 0; i < 3; ++i) w[i] = {dot(X, ob.axes[i]), dot(Y, ob.axes[i]), dot(Z, ob.axes[i])};
        const auto perm = axis_permutation(w, kAxisMatch);
        if (!perm) return std::nullopt;
        int through = -1;
        for (int k = 0; k < 3; ++k)
            if ((*perm)[static_cast<std::size_t>(k)].first == 2) through = k;
        if (through < 0 || H[static_cast<std::size_t>(through)] > kThinAxisSlack * H[static_cast<std::size_t>(thin)])
            return std::nullopt;
        const Vec3 rel = sub(ob.centre, hb.centre);
        RectCut cut;
        for (std::size_t k = 0; k < 3; ++k) {
            const double c = dot(hb.axes[k], rel);
            const double r = ob.half_extents[static_cast<std::size_t>((*perm)[k].first)];
            if (static_cast<int>(k) != through && (c - r < -H[k] - margin[k] || c + r > H[k] + margin[k]))
                return std::nullopt;
            cut.min[k] = c - r;
            cut.max[k] = c + r;
        }
        cut.min[static_cast<std::size_t>(through)] -= kThroughReach;
        cut.max[static_cast<std::size_t>(through)] += kThroughReach;
        cuts.push_back(cut);
    }
    if (any_cuts_overlap(cuts, kThroughReach)) return std::nullopt;
    RectFastCounters summary;
    auto r = rect_fast_cut(local, cuts, summary);
    if (!r) return std::nullopt;
    record_rect_fast_counters(router, summary);
    const std::array<double, 9> from_box{X[0], X[1], X[2], Y[0], Y[1], Y[2], Z[0], Z[1], Z[2]};
    Mesh out = mesh_from_box_frame(std::move(*r), from_box, hb.centre);
    out = weld_positions(out, static_cast<float>(csg::kMeshGridStep));
    if (!is_closed_mesh(out)) return std::nullopt;
    return out;
}

}  // namespace brisel::geometry::voids
