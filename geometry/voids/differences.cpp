#include "geometry/voids/differences.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "geometry/csg/budget.h"
#include "geometry/csg/drivers.h"
#include "geometry/csg/mesh_query.h"
#include "geometry/csg/open_host.h"
#include "geometry/csg/passes.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/router.h"
#include "geometry/voids/aabb_clip.h"
#include "geometry/voids/rect_fast.h"
#include "geometry/voids/synthesis.h"
#include "geometry/voids/tolerances.h"

namespace brisel::geometry::voids {
namespace {

std::size_t tris(const Mesh& m) { return m.indices.size() / 3; }

// A failed difference gives the host back as it was. A cut whose result happens to have the host's
// triangle count is still a cut: judged by the count alone, a through window was dropped unrecorded.
bool accepted(const Mesh& r, const Mesh& host, double removable) {
    const std::size_t h = tris(host);
    if (r.positions.empty() || tris(r) < 4) return false;
    // Few triangles left is a collapsed result, unless the cutters could take most of the host:
    // then a closed piece no smaller than the host less the cutters is the cut.
    if (tris(r) < std::max<std::size_t>(h / 4, 4)) {
        if (csg::host_open_edges(r) != 0) return false;
        const double vh = signed_volume(host), vr = signed_volume(r);
        const double tol = 1e-6 * std::fmax(std::fabs(vh), removable);
        if (!(vr > 0 && vr <= vh + tol && vr >= vh - removable - tol)) return false;
    }
    return tris(r) != h || r.indices != host.indices || r.positions != host.positions;
}

Vec3 mean_vertex(const Mesh& m) {
    const std::size_t n = m.positions.size() / 3;
    Vec3 s{0, 0, 0};
    for (std::size_t i = 0; i < n * 3; i += 3) s = add(s, {m.positions[i], m.positions[i + 1], m.positions[i + 2]});
    return scale(s, 1.0 / static_cast<double>(n));
}

struct StageCutter {
    const Mesh* mesh = nullptr;
    std::uint32_t opening = 0;  // named in the failures of its cut
    std::optional<Vec3> direction;
    Bounds bounds;
    Vec3 cut_direction{};
};

StageCutter describe(const VoidCutter& c) {
    StageCutter s;
    s.mesh = &c.mesh;
    s.opening = c.opening;
    if (c.kind == VoidCutter::Kind::Framed) {
        s.direction = c.axes[0];
        s.bounds = mesh_bounds(c.mesh);
    } else {
        s.direction = c.box.direction;
        s.bounds = {c.box.min, c.box.max};
    }
    s.cut_direction = s.direction && length(*s.direction) > 1e-12 ? *s.direction : thinnest_axis_direction(c.mesh);
    return s;
}

bool finite_positions(const Mesh& m) {
    return std::all_of(m.positions.begin(), m.positions.end(), [](float v) { return std::isfinite(v); });
}

// Eligibility of a cutter against the current host; `wide` takes the volume in f64 (grouping),
// otherwise in f32 (single differences).
bool eligible(const Mesh& cutter, const Mesh& host, double threshold, bool wide) {
    if (cutter.positions.size() < 9 || !finite_positions(cutter)) return false;
    const auto c = positions_bounds(cutter.positions);
    const auto h = positions_bounds(host.positions);
    for (int k = 0; k < 3; ++k)
        if (c[k] > h[k + 3] || h[k] > c[k + 3]) return false;
    if (wide) {
        const double v = (double(c[3]) - double(c[0])) * (double(c[4]) - double(c[1])) * (double(c[5]) - double(c[2]));
        return !(v < threshold);
    }
    const float v = (c[3] - c[0]) * (c[4] - c[1]) * (c[5] - c[2]);
    return !(v < static_cast<float>(threshold));
}

struct Entry {
    Mesh prepared;
    std::size_t position = 0;
    Bounds widened;
};

bool boxes_overlap(const Bounds& a, const Bounds& b) {
    for (int k = 0; k < 3; ++k)
        if (a.min[k] > b.max[k] || b.min[k] > a.max[k]) return false;
    return true;
}

// The host without the fallback box: cut with the box's sides wherever the host wraps round
// them, unless that leaves more open edges than clipping the host's triangles to the box, which
// makes no sides at all.
Mesh cut_by_fallback_box(const Mesh& host, const Bounds& e) {
    Mesh clip = clip_mesh_by_aabb(host, e.min, e.max);
    if (std::optional<Mesh> sided = csg::cut_open_host(host, box_mesh(e.min, e.max))) {
        if (!sided->positions.empty() && csg::host_open_edges(*sided) <= csg::host_open_edges(clip))
            return std::move(*sided);
    }
    return clip;
}

// Cutters a piece of a many-cutter host takes before it is split again: one difference per piece
// is the cheapest, and cutters that no gap separates stay together.
constexpr std::size_t kPieceCutters = 1;

}  // namespace

// Past the box path's old limit a host is cut in pieces split at gaps between its cutters'
// prepared solids: each piece is a box of its own, cut by its few cutters as any host is, its
// seam faces dropped and the pieces stitched together, so every cutter meets only the host near
// it and the work grows with the cutters, not with their square. Each piece has the element's
// exact budget afresh (the pieces are hosts of their own); the element is then charged its
// dearest piece. A host that is no box is cut into its pieces by an exact intersection with
// each piece's box. False, the host untouched and nothing recorded, when gaps do not split the
// host, a piece cannot be made, or one comes out empty.
static bool cut_in_pieces(Mesh& host, const std::vector<const VoidCutter*>& cutters,
                          const std::vector<StageCutter>& info, csg::CsgContext& context, GeometryRouter& router,
                          std::uint32_t element_id) {
    const bool box_host = voids::mesh_is_axis_box(host);
    const Bounds hb = mesh_bounds(host);
    std::vector<std::pair<Vec3, Vec3>> reach;
    reach.reserve(cutters.size());
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        const Mesh& m = *info[i].mesh;
        const Bounds b = m.positions.empty() ? Bounds{}
                                             : mesh_bounds(extend_cutter_through_host(m, host, info[i].cut_direction));
        reach.push_back({b.min, b.max});
    }
    const std::vector<HostPiece> parts = split_host_at_gaps(hb.min, hb.max, reach, kSeamClearance, kPieceCutters);
    if (parts.size() < 2) return false;
    if (!box_host) {
        // A seam must not fall on a face of the host's own, whose triangles would go with the seam's.
        std::array<std::vector<float>, 3> at;
        for (std::size_t i = 0; i + 2 < host.positions.size(); i += 3)
            for (std::size_t a = 0; a < 3; ++a) at[a].push_back(host.positions[i + a]);
        for (auto& list : at) std::sort(list.begin(), list.end());
        for (const HostPiece& part : parts)
            for (std::size_t a = 0; a < 3; ++a)
                if (!part.outer_hi[a] && std::binary_search(at[a].begin(), at[a].end(), static_cast<float>(part.hi[a])))
                    return false;
    }
    csg::CsgContext local;
    csg::CsgBudget& budget = csg::csg_budget();
    const std::uint64_t element_work = budget.element_work;
    std::uint64_t dearest = 0;
    Mesh out;
    out.origin = host.origin;
    for (const HostPiece& part : parts) {
        Mesh piece = box_mesh(part.lo, part.hi);
        if (!box_host) {
            // The host's share of the piece's box, closed on the seams by the box's faces; on the
            // host's own sides the box reaches beyond it, so only the seams cut.
            Vec3 lo = part.lo, hi = part.hi;
            for (std::size_t a = 0; a < 3; ++a) {
                const double spare = 0.5 * (hb.max[a] - hb.min[a]) + 1.0;
                if (part.outer_lo[a]) lo[a] -= spare;
                if (part.outer_hi[a]) hi[a] += spare;
            }
            csg::CsgContext scratch;
            piece = csg::csg_intersection(scratch, host, box_mesh(lo, hi));
            if (piece.positions.empty() || !scratch.failures.take_all().empty() || !is_closed_mesh(piece)) {
                budget.element_work = element_work;
                return false;
            }
        }
        piece.origin = host.origin;
        std::vector<const VoidCutter*> subset;
        for (std::size_t i : part.members) subset.push_back(cutters[i]);
        // As subtract_cutters refines a coarse host facing many cutters.
        const std::size_t n = subset.size();
        if (n > 7) {
            const std::uint64_t h = piece.indices.size() / 3;
            const unsigned rounds = 4 * h < n ? 2 : (h < 4 * n ? 1 : 0);
            if (rounds > 0) piece = subdivide_mesh(piece, rounds);
        }
        const Bounds b0 = mesh_bounds(piece);
        budget.element_work = 0;
        if (!subset.empty()) subtract_difference_stage(piece, subset, b0, local, router, element_id);
        dearest = std::max(dearest, budget.element_work);
        if (piece.positions.empty()) {
            budget.element_work = element_work;
            return false;
        }
        // The seam sides go: the neighbour's solid continues there.
        std::vector<std::uint32_t> kept;
        kept.reserve(piece.indices.size());
        for (std::size_t t = 0; t + 2 < piece.indices.size(); t += 3) {
            bool seam = false;
            for (std::size_t a = 0; a < 3 && !seam; ++a) {
                for (const bool hi_side : {false, true}) {
                    if (hi_side ? part.outer_hi[a] : part.outer_lo[a]) continue;
                    const auto at = static_cast<float>(hi_side ? part.hi[a] : part.lo[a]);
                    bool on = true;
                    for (int c = 0; c < 3; ++c)
                        on = on && piece.positions[3 * std::size_t{piece.indices[t + c]} + a] == at;
                    seam = seam || on;
                }
            }
            if (!seam)
                kept.insert(kept.end(), piece.indices.begin() + static_cast<std::ptrdiff_t>(t),
                            piece.indices.begin() + static_cast<std::ptrdiff_t>(t + 3));
        }
        piece.indices = std::move(kept);
        merge_mesh(out, piece);
    }
    budget.element_work = std::max(element_work, element_work + dearest);  // saturating
    stitch_t_junctions(out);
    for (csg::CsgFailure& f : local.failures.take_all()) context.failures.append(std::move(f));
    host = std::move(out);
    return true;
}

Vec3 thinnest_axis_direction(const Mesh& mesh) {
    const Bounds b = mesh_bounds(mesh);
    const double sx = std::fabs(b.max[0] - b.min[0]), sy = std::fabs(b.max[1] - b.min[1]),
                 sz = std::fabs(b.max[2] - b.min[2]);
    int axis = sx > sy ? 1 : 0;
    if (std::fmin(sx, sy) > sz) axis = 2;
    Vec3 u{0, 0, 0};
    u[static_cast<std::size_t>(axis)] = 1.0;
    return u;
}

bool cutter_clear_of_host(const Mesh& host, const Mesh& cutter, const Vec3& direction) {
    const double l = length(direction);
    if (!(l > 1e-12)) return false;
    const Vec3 d = scale(direction, 1.0 / l);
    if (cutter.positions.size() < 3) return false;
    const csg::MeshQuery query(host);
    const Vec3 c = mean_vertex(cutter);
    if (query.line_hits(c, d)) return false;
    for (std::size_t i = 0; i + 2 < cutter.positions.size(); i += 3) {
        const Vec3 p{cutter.positions[i], cutter.positions[i + 1], cutter.positions[i + 2]};
        if (query.line_hits(add(p, scale(sub(c, p), 0.1)), d)) return false;
    }
    return true;
}

namespace {

// What the stage's steps read of the host as it was given.
struct StageFrame {
    Bounds b0;         // the host's bounds
    Bounds inner;      // shrunk by 3% of each span: a solid reaching past it spans the host there
    Vec3 host_thin{};  // unit axis of the host's smallest span
    double threshold;  // least box volume of a cutter worth cutting
};

StageFrame stage_frame(const Bounds& b0, double threshold) {
    StageFrame f{b0, b0, {0, 0, 0}, threshold};
    for (int k = 0; k < 3; ++k) {
        const double sk = kSpanShare * std::fmax(std::fabs(b0.max[k] - b0.min[k]), 1e-9);
        f.inner.min[k] = b0.min[k] + sk;
        f.inner.max[k] = b0.max[k] - sk;
    }
    const double spx = b0.max[0] - b0.min[0], spy = b0.max[1] - b0.min[1], spz = b0.max[2] - b0.min[2];
    int thin = spy < spx ? 1 : 0;
    if (spz < std::fmin(spx, spy)) thin = 2;
    f.host_thin[static_cast<std::size_t>(thin)] = 1.0;
    return f;
}

// Groups of cutters whose prepared solids lie pairwise apart, each cut in one n-ary difference;
// a group's meshes are taken (reset) when it is tried.
struct CutterGroups {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> group_of;  // per cutter, or kNone
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::optional<std::vector<Mesh>>> meshes;
};

// Closed prepared solids that do not span the host, grouped first fit; groups of one are left out.
CutterGroups group_apart(const std::vector<StageCutter>& info, const Mesh& host, const StageFrame& f) {
    const std::size_t n = info.size();
    CutterGroups out;
    out.group_of.assign(n, CutterGroups::kNone);
    if (n < 2) return out;
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < n; ++i) {
        const Mesh& m = *info[i].mesh;
        if (!eligible(m, host, f.threshold, true)) continue;
        Mesh welded = weld_positions(extend_cutter_through_host(m, host, info[i].cut_direction), 1e-6f);
        if (!is_closed_oriented_mesh(welded)) continue;
        const Bounds wb = mesh_bounds(welded);
        bool spans = true;
        for (int k = 0; k < 3; ++k) spans = spans && wb.min[k] <= f.inner.min[k] && wb.max[k] >= f.inner.max[k];
        if (spans) continue;
        Bounds widened = wb;
        for (int k = 0; k < 3; ++k) {
            widened.min[k] -= kBoxContact;
            widened.max[k] += kBoxContact;
        }
        entries.push_back({std::move(welded), i, widened});
    }
    auto clash = [&](std::size_t member, std::size_t e) {
        return boxes_overlap(entries[member].widened, entries[e].widened);
    };
    for (const std::vector<std::size_t>& g : csg::first_fit_passes(entries.size(), clash)) {
        if (g.size() < 2) continue;
        const std::size_t id = out.members.size();
        out.members.emplace_back();
        out.meshes.emplace_back(std::vector<Mesh>{});
        for (std::size_t e : g) {
            out.group_of[entries[e].position] = id;
            out.members[id].push_back(entries[e].position);
            out.meshes[id]->push_back(std::move(entries[e].prepared));
        }
    }
    return out;
}

// The group's one difference, its solids prepared again against a host that changed since; true
// when the result was taken.
bool subtract_group(Mesh& host, CutterGroups& groups, std::size_t g, const std::vector<StageCutter>& info,
                    bool host_changed, csg::CsgContext& context) {
    std::vector<Mesh> meshes = std::move(*groups.meshes[g]);
    groups.meshes[g].reset();
    const std::size_t recorded = context.failures.size();
    if (host_changed) {
        for (std::size_t k = 0; k < meshes.size(); ++k) {
            const StageCutter& member = info[groups.members[g][k]];
            meshes[k] = extend_cutter_through_host(*member.mesh, host, member.cut_direction);
            if (!is_closed_oriented_mesh(meshes[k])) return false;
        }
    }
    Mesh r = csg::csg_difference_many(context, host, meshes);
    // A refused cutter is named by its opening.
    context.failures.amend_since(recorded, [&](csg::CsgFailure& f) {
        const auto& k = f.reason.operand_index;
        if (f.item == 0 && k && *k < groups.members[g].size()) f.item = info[groups.members[g][*k]].opening;
    });
    double removable = 0.0;
    for (const Mesh& m : meshes) removable += std::fabs(signed_volume(m));
    if (!accepted(r, host, removable)) return false;
    r.origin = host.origin;
    host = std::move(r);
    return true;
}

enum class SingleCut { Kept, Changed, Swallowed };

// One cutter's difference. A cutter that holds the whole host swallows it (the host is left as
// it is for the caller to empty) unless the exact difference keeps a piece of it: the test of
// holding steps each corner up to a millimetre inwards, so a host corner a few grid steps
// outside a cutter face that crosses it at a slant would take the sliver there along. When the
// difference fails, and the cutter's box stretched through the host does not span it or the
// attempt changed the host, the stretched box is cut instead, unless no line along the cut
// direction through the cutter meets the host.
SingleCut subtract_single_unnamed(Mesh& host, const StageCutter& ci, const StageFrame& f, bool host_changed,
                                  csg::CsgContext& context) {
    const Mesh& cm = *ci.mesh;
    if (!eligible(cm, host, f.threshold, false)) return SingleCut::Kept;
    const auto hb = positions_bounds(host.positions);
    const auto cb = positions_bounds(cm.positions);
    bool covers = true;
    for (int k = 0; k < 3; ++k) {
        const float slack = static_cast<float>(kSpanShare) * std::fmax(std::fabs(hb[k + 3] - hb[k]), 1e-9f);
        covers = covers && cb[k] <= hb[k] + slack && cb[k + 3] >= hb[k + 3] - slack;
    }
    const bool holds = covers && csg::mesh_contains_mesh(cm, host);
    const Mesh prepared = extend_cutter_through_host(cm, host, ci.cut_direction);
    const std::size_t h = tris(host);
    const std::size_t recorded = context.failures.size();
    // An earlier fallback may have left the host open: the kernel would refuse it, so it is
    // cut as a surface.
    Mesh r;
    if (host_changed && csg::host_open_edges(host) != 0) {
        bool over = false;
        r = csg::cut_open_host(host, prepared, &over).value_or(host);
        if (over)
            csg::record_csg_failure(context.failures,
                                    csg::BooleanDiagnosticReason::operand_too_large(h, tris(prepared)),
                                    csg::CsgOpKind::Difference);
    } else {
        r = csg::csg_difference(context, host, prepared);
    }
    if (accepted(r, host, std::fabs(signed_volume(prepared)))) {
        r.origin = host.origin;
        host = std::move(r);
        return SingleCut::Changed;
    }
    if (holds) return SingleCut::Swallowed;
    const bool attempt_changed = tris(r) != h;
    const Vec3 dir = ci.direction ? *ci.direction : f.host_thin;
    const Bounds e = extend_box_through_host(ci.bounds.min, ci.bounds.max, f.b0, dir);
    bool misses_cover = false;
    for (int k = 0; k < 3; ++k)
        misses_cover = misses_cover || !(e.min[k] <= f.inner.min[k]) || !(e.max[k] >= f.inner.max[k]);
    if ((misses_cover || attempt_changed) && !cutter_clear_of_host(host, cm, dir)) {
        Mesh k = cut_by_fallback_box(host, e);
        if (!k.positions.empty() && tris(k) != h) {
            // A closed host stays closed: a fallback that opens it (its sides could not be made,
            // as when the element's budget ran out) is worse than the host uncut by this cutter.
            if (csg::host_open_edges(k) != 0 && csg::host_open_edges(host) == 0) {
                if (context.failures.size() == recorded)
                    csg::record_csg_failure(
                        context.failures,
                        csg::BooleanDiagnosticReason::of(csg::BooleanDiagnosticReason::Kind::ManifoldOutputDegenerate),
                        csg::CsgOpKind::Difference);
                return SingleCut::Kept;
            }
            k.origin = host.origin;
            host = std::move(k);
            return SingleCut::Changed;
        }
    }
    return SingleCut::Kept;
}

// The same, with the failures of the cut filed under the cutter's opening.
SingleCut subtract_single(Mesh& host, const StageCutter& ci, const StageFrame& f, bool host_changed,
                          csg::CsgContext& context) {
    const std::size_t recorded = context.failures.size();
    const SingleCut r = subtract_single_unnamed(host, ci, f, host_changed, context);
    if (ci.opening != 0)
        context.failures.amend_since(recorded, [&](csg::CsgFailure& failure) {
            if (failure.item == 0) failure.item = ci.opening;
        });
    return r;
}

}  // namespace

void subtract_difference_stage(Mesh& host, const std::vector<const VoidCutter*>& cutters, const Bounds& b0,
                               csg::CsgContext& context, GeometryRouter& router, std::uint32_t element_id) {
    const std::size_t n = cutters.size();
    const StageFrame frame = stage_frame(
        b0, static_cast<int>(router.detail()) < 3 ? kMinCutterVolumeCoarse : kMinCutterVolumeFine);
    std::vector<StageCutter> info;
    info.reserve(n);
    for (const VoidCutter* c : cutters) info.push_back(describe(*c));
    if (n > kMaxRectCuts && cut_in_pieces(host, cutters, info, context, router, element_id)) return;

    CutterGroups groups = group_apart(info, host, frame);
    std::vector<bool> done(n, false);
    bool host_changed = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (done[i]) continue;
        const std::size_t g = groups.group_of[i];
        if (g != CutterGroups::kNone && groups.meshes[g] &&
            subtract_group(host, groups, g, info, host_changed, context)) {
            for (std::size_t member : groups.members[g]) done[member] = true;
            host_changed = true;
            continue;
        }
        switch (subtract_single(host, info[i], frame, host_changed, context)) {
            case SingleCut::Kept: break;
            case SingleCut::Changed: host_changed = true; break;
            case SingleCut::Swallowed: {
                flag_element(router, element_id);
                Mesh empty;
                empty.origin = host.origin;
                host = std::move(empty);
                return;
            }
        }
    }
}

}  // namespace brisel::geometry::voids
