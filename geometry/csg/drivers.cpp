#include "geometry/csg/drivers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "geometry/csg/arrangement.h"
#include "geometry/csg/budget.h"
#include "geometry/csg/classify.h"
#include "geometry/csg/consolidate.h"
#include "geometry/csg/folds.h"
#include "geometry/csg/grids.h"
#include "geometry/csg/mesh_bridge.h"
#include "geometry/csg/nary_boolean.h"
#include "geometry/csg/passes.h"
#include "geometry/csg/t_junctions.h"
#include "geometry/kernel/segment_clip.h"

namespace brisel::geometry::csg {
namespace {

using Reason = BooleanDiagnosticReason;

void record(CsgContext& context, Reason reason, CsgOpKind kind) {
    record_csg_failure(context.failures, std::move(reason), kind);
}

Vec3 centroid_of(const KernelTriangle& t) {
    return {((t[0][0] + t[1][0]) + t[2][0]) / 3.0, ((t[0][1] + t[1][1]) + t[2][1]) / 3.0,
            ((t[0][2] + t[1][2]) + t[2][2]) / 3.0};
}

bool has_positions(const Mesh& m) { return !m.positions.empty(); }

bool valid_output(const Mesh& m) {
    for (float v : m.positions)
        if (!std::isfinite(v)) return false;
    for (float v : m.normals)
        if (!std::isfinite(v)) return false;
    const std::size_t n = m.vertex_count();
    for (std::uint32_t i : m.indices)
        if (i >= n) return false;
    return true;
}

// Every directed edge (exact corners, zero-length edges aside) is met as often as its reverse:
// the ray parity of the classification means nothing for an open soup.
std::size_t soup_open_edges(std::span<const KernelTriangle> soup) {
    using Edge = std::array<double, 6>;
    std::vector<std::pair<Edge, int>> edges;
    edges.reserve(soup.size() * 3);
    for (const KernelTriangle& t : soup)
        for (int i = 0; i < 3; ++i) {
            const Vec3& p = t[i];
            const Vec3& q = t[(i + 1) % 3];
            if (p == q) continue;
            if (p < q) edges.push_back({{p[0], p[1], p[2], q[0], q[1], q[2]}, 1});
            else edges.push_back({{q[0], q[1], q[2], p[0], p[1], p[2]}, -1});
        }
    std::sort(edges.begin(), edges.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::size_t open = 0;
    for (std::size_t i = 0; i < edges.size();) {
        int sum = 0;
        std::size_t j = i;
        for (; j < edges.size() && edges[j].first == edges[i].first; ++j) sum += edges[j].second;
        if (sum != 0) ++open;
        i = j;
    }
    return open;
}
bool soup_closed(std::span<const KernelTriangle> soup) { return soup_open_edges(soup) == 0; }

// Why two operands that are not both closed are refused: the first open one, with its open edges.
Reason open_operands(std::span<const KernelTriangle> first, std::span<const KernelTriangle> second) {
    if (const std::size_t n = soup_open_edges(first)) return Reason::open_operand(Reason::Operand::First, n);
    return Reason::open_operand(Reason::Operand::Second, soup_open_edges(second));
}

// An operand as the kernel takes it: the mesh's soup with its T-junctions closed, so a host that
// is closed in shape but not in its edges (collinear profile points skipped by a cap) is cut.
TriangleSoup operand_soup(const Mesh& m) {
    TriangleSoup s = collect_bridge_triangles(m);
    close_t_junctions(s);
    // A triangle that the 2^-16 grid folded flat (a sliver of an earlier cut) lies along an edge;
    // no cut crosses it, so once the faces beside it are cut it no longer fits them. Without the
    // flat ones, a T-junction one of them closed is split on the neighbour's edge, if that closes.
    const auto flat = [](const KernelTriangle& t) { return !kernel::dominant_axis(t).has_value(); };
    if (std::any_of(s.begin(), s.end(), flat)) {
        TriangleSoup d;
        d.reserve(s.size());
        for (const KernelTriangle& t : s)
            if (!flat(t)) d.push_back(t);
        close_t_junctions(d);
        if (soup_closed(d)) s = std::move(d);
    }
    // A sliver the grid turned over makes its neighbours overlap; cuts through them cannot close.
    unfold_grid_folds(s);
    // A sliver's corner the grid lifted off the next face's plane, where a face at that corner
    // crosses the plane at a small angle, makes that face run through its neighbour.
    flip_pierced_slivers(s);
    return s;
}

// Open edges of a mesh, vertices merged by exact position: a directed edge not matched by as
// many reverse uses.
std::size_t mesh_open_edges(const Mesh& m) {
    TriangleSoup soup;
    soup.reserve(m.triangle_count());
    const std::size_t n = m.vertex_count();
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        KernelTriangle k;
        bool ok = true;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t i = m.indices[t + c];
            if (i >= n) {
                ok = false;
                break;
            }
            k[c] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        }
        if (ok) soup.push_back(k);
    }
    return soup_open_edges(soup);
}

// The kernel's output cleaned, unless the cleaning opened edges that the raw output had closed.
Mesh consolidated(Mesh raw) {
    Mesh c = consolidate_mesh(raw);
    if (!has_positions(c) || mesh_open_edges(c) == 0) return c;
    if (mesh_open_edges(raw) < mesh_open_edges(c)) return raw;
    return c;
}

std::vector<KernelTriangle> select(std::span<const KernelTriangle> a, std::span<const KernelTriangle> b, CsgOpKind op) {
    Arrangement arrangement = build_arrangement(a, b);
    return resolve_output_triangles(arrangement, classify_and_select(arrangement, a, b, op));
}

// Host soup oriented, cutter snapped onto its planes, then oriented, as the difference needs them.
struct DifferenceOperands {
    TriangleSoup host, cutter;
};
DifferenceOperands difference_operands(const Mesh& host, const Mesh& cutter) {
    DifferenceOperands d{operand_soup(host), operand_soup(cutter)};
    orient_soup(d.host);
    snap_to_host_planes(d.cutter, d.host);
    orient_soup(d.cutter);
    return d;
}

// Six times the enclosed volume.
double mesh_volume6(const Mesh& m) { return soup_signed_volume(collect_bridge_triangles(m)); }

// Slack for comparing volumes of meshes stored in f32.
double volume_slack(double a, double b) { return 1e-4 * std::max({std::fabs(a), std::fabs(b), 1e-12}); }

// One kernel difference with every check; none after recording why it could not be made.
std::optional<Mesh> difference_step(CsgContext& context, const Mesh& host, const Mesh& cutter) {
    const std::uint64_t host_triangles = host.triangle_count(), cutter_triangles = cutter.triangle_count();
    DifferenceOperands ops = difference_operands(host, cutter);
    if (!soup_closed(ops.host) || !soup_closed(ops.cutter)) {
        record(context, open_operands(ops.host, ops.cutter), CsgOpKind::Difference);
        return std::nullopt;
    }
    begin_op_budget();
    const Mesh r = build_result_mesh(select(ops.host, ops.cutter, CsgOpKind::Difference));
    if (csg_budget_exhausted()) {
        record(context, Reason::operand_too_large(host_triangles, cutter_triangles), CsgOpKind::Difference);
        return std::nullopt;
    }
    Mesh c = consolidated(r);
    if (!has_positions(c)) {
        // Only a cutter that holds the whole host may empty it.
        const TargetIndex cutter_target(single_target(ops.cutter));
        for (const KernelTriangle& t : ops.host) {
            const Vec3 p = centroid_of(t);
            if (!cutter_target.on_face(p) && !cutter_target.inside(p)) {
                record(context, Reason::of(Reason::Kind::KernelOutputInvalid), CsgOpKind::Difference);
                return std::nullopt;
            }
        }
        return c;
    }
    if (!valid_output(c)) {
        record(context, Reason::of(Reason::Kind::KernelOutputInvalid), CsgOpKind::Difference);
        return std::nullopt;
    }
    // Both operands are closed, so a result with open edges lost faces in the kernel: the
    // caller's fallback is better than a shell with holes that counts as cut.
    if (mesh_open_edges(c) != 0) {
        record(context, Reason::of(Reason::Kind::ManifoldOutputDegenerate), CsgOpKind::Difference);
        return std::nullopt;
    }
    const double vh = soup_signed_volume(ops.host), vc = soup_signed_volume(ops.cutter), vr = mesh_volume6(c);
    const double slack = volume_slack(vh, vc);
    if (!(vr <= vh + slack && vr >= std::max(0.0, vh - vc) - slack)) {
        record(context, Reason::kernel_error("difference volume outside what its operands allow"),
               CsgOpKind::Difference);
        return std::nullopt;
    }
    return c;
}

Mesh concatenated(const Mesh& a, const Mesh& b) {
    Mesh out = a;
    merge_mesh(out, b);
    return out;
}

// Cutters whose boxes overlap may not share a pass: the one-pass difference cuts the host by
// each cutter but not the cutters by each other.
std::vector<std::vector<const Mesh*>> disjoint_passes(const std::vector<const Mesh*>& cutters) {
    constexpr std::size_t kPassSize = 16;
    auto clash = [&](std::size_t member, std::size_t c) { return mesh_boxes_overlap(*cutters[member], *cutters[c]); };
    std::vector<std::vector<const Mesh*>> passes;
    for (const std::vector<std::size_t>& pass : first_fit_passes(cutters.size(), clash, kPassSize)) {
        passes.emplace_back();
        for (std::size_t i : pass) passes.back().push_back(cutters[i]);
    }
    return passes;
}

}  // namespace

Mesh arrangement_difference(const Mesh& host, const Mesh& cutter) {
    const DifferenceOperands ops = difference_operands(host, cutter);
    return build_result_mesh(select(ops.host, ops.cutter, CsgOpKind::Difference));
}

namespace {
Mesh two_operand(const Mesh& a, const Mesh& b, CsgOpKind op) {
    begin_op_budget();
    TriangleSoup sa = operand_soup(a), sb = operand_soup(b);
    orient_soup(sa);
    orient_soup(sb);
    std::vector<KernelTriangle> out = select(sa, sb, op);
    if (csg_budget_exhausted()) return Mesh{};
    return build_result_mesh(out);
}
}  // namespace

Mesh arrangement_union(const Mesh& a, const Mesh& b) { return two_operand(a, b, CsgOpKind::Union); }
Mesh arrangement_intersection(const Mesh& a, const Mesh& b) { return two_operand(a, b, CsgOpKind::Intersection); }

Mesh arrangement_union_many(const std::vector<Mesh>& meshes) {
    begin_op_budget();
    std::vector<TriangleSoup> soups;
    soups.reserve(meshes.size());
    for (const Mesh& m : meshes) {
        soups.push_back(operand_soup(m));
        orient_soup(soups.back());
    }
    const std::vector<KernelTriangle> out = arrangement_boolean_many(soups);
    if (csg_budget_exhausted()) return Mesh{};
    return build_result_mesh(out);
}

std::optional<Mesh> arrangement_difference_many(const Mesh& host, const std::vector<Mesh>& cutters) {
    TriangleSoup h = operand_soup(host);
    orient_soup(h);
    const std::vector<TriangleSoup> cs = prepare_cutter_soups(h, cutters);
    if (std::optional<std::vector<KernelTriangle>> r = flattened_difference(h, cs)) return build_result_mesh(*r);
    // The arrangement left constraints out: trust the one-pass result only when it removes what
    // cutting one by one removes. That check is not charged to the budget.
    const std::vector<KernelTriangle> candidate = flattened_difference_unchecked(h, cs);
    CsgBudget& budget = csg_budget();
    const std::uint64_t op_work = budget.op_work, element_work = budget.element_work;
    Mesh seq = build_result_mesh(h);
    for (const Mesh& c : cutters) seq = arrangement_difference(seq, c);
    budget.op_work = op_work;
    budget.element_work = element_work;
    const double vh = soup_signed_volume(h), vc = soup_signed_volume(candidate),
                 vs = soup_signed_volume(collect_bridge_triangles(seq));
    const double removed_c = std::fabs(vh) - std::fabs(vc), removed_s = std::fabs(vh) - std::fabs(vs);
    if (std::fabs(removed_c - removed_s) <= 0.01 * std::max(std::fabs(removed_s), 1e-9))
        return build_result_mesh(candidate);
    return std::nullopt;
}

namespace {
Vec3 mesh_vertex(const Mesh& m, std::size_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}
}  // namespace

// Host triangles on a level from which a cutter face lying there is moved off it.
constexpr std::size_t kManyPiecesOnLevel = 64;

// A cutter face flush with the host's outermost level along a world axis, where the host holds
// nothing beyond, and the host's face there is in many pieces (earlier cuts leave a facetted
// cylinder's top in thousands): the face is moved past that level. Lying on it, the face took
// every edge of those pieces as its own, which ran the cut out of its budget or left slivers
// that opened it. Only a face the move carries along its own sides qualifies (the triangles it
// moves part of stay in their planes), so the cutter grows beyond the host only. A face on a
// level of few pieces is cut as it lies.
Mesh past_flush_host_levels(Mesh cutter, const Mesh& host, double reach) {
    if (cutter.positions.size() < 9 || host.positions.size() < 9) return cutter;
    const auto hb = positions_bounds(host.positions);
    const std::size_t cv = cutter.vertex_count();
    for (int k = 0; k < 3; ++k) {
        const double span = static_cast<double>(hb[k + 3]) - static_cast<double>(hb[k]);
        const double clear = std::fmax(0.01 * span, 0.001);
        for (const bool hi : {false, true}) {
            const auto cb = positions_bounds(cutter.positions);
            const double level = hi ? hb[k + 3] : hb[k];
            const double end = hi ? cb[k + 3] : cb[k];
            if (!(std::fabs(end - level) <= reach) || !(static_cast<double>(cb[k + 3]) - cb[k] > 4 * reach)) continue;
            std::vector<std::uint8_t> moved(cv, 0);
            for (std::size_t i = 0; i < cv; ++i) {
                const double q = cutter.positions[3 * i + static_cast<std::size_t>(k)];
                moved[i] = hi ? q >= level - reach : q <= level + reach;
            }
            bool sound = true;
            for (std::size_t t = 0; sound && t + 2 < cutter.indices.size(); t += 3) {
                const std::uint32_t i0 = cutter.indices[t], i1 = cutter.indices[t + 1], i2 = cutter.indices[t + 2];
                if (i0 >= cv || i1 >= cv || i2 >= cv) return cutter;
                const int count = moved[i0] + moved[i1] + moved[i2];
                if (count == 0 || count == 3) continue;
                const Vec3 a = mesh_vertex(cutter, i0);
                const Vec3 n = cross(sub(mesh_vertex(cutter, i1), a), sub(mesh_vertex(cutter, i2), a));
                const double ln = length(n);
                sound = ln > 0 && std::fabs(n[static_cast<std::size_t>(k)]) <= 1e-6 * ln;
            }
            if (!sound) continue;
            std::size_t on_level = 0;
            const std::size_t hv = host.vertex_count();
            for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
                bool all = true;
                for (std::size_t c = 0; c < 3 && all; ++c) {
                    const std::uint32_t i = host.indices[t + c];
                    all = i < hv &&
                          std::fabs(host.positions[3 * std::size_t{i} + static_cast<std::size_t>(k)] - level) <= reach;
                }
                on_level += all;
            }
            if (on_level < kManyPiecesOnLevel) continue;
            const auto to = static_cast<float>(hi ? level + clear : level - clear);
            for (std::size_t i = 0; i < cv; ++i)
                if (moved[i]) cutter.positions[3 * i + static_cast<std::size_t>(k)] = to;
        }
    }
    return cutter;
}

Mesh csg_difference(CsgContext& context, const Mesh& host, const Mesh& cutter) {
    if (!has_positions(host)) return Mesh{};
    if (!has_positions(cutter)) {
        record(context, Reason::empty_operand(Reason::Operand::Second), CsgOpKind::Difference);
        return host;
    }
    if (!mesh_boxes_overlap(host, cutter)) {
        record(context, Reason::of(Reason::Kind::NoBoundsOverlap), CsgOpKind::Difference);
        return host;
    }
    // A flush face moved past the host takes nothing more of it and none of its pieces' edges.
    const Mesh moved = past_flush_host_levels(cutter, host, kFaceAbsoluteTolerance);
    if (std::optional<Mesh> r = difference_step(context, host, moved)) return std::move(*r);
    return host;
}

Mesh csg_union(CsgContext& context, const Mesh& a, const Mesh& b) {
    if (!has_positions(a)) return b;
    if (!has_positions(b)) return a;
    TriangleSoup sa = operand_soup(a), sb = operand_soup(b);
    if (!soup_closed(sa) || !soup_closed(sb)) {
        record(context, open_operands(sa, sb), CsgOpKind::Union);
        return concatenated(a, b);
    }
    Mesh c = consolidated(arrangement_union(a, b));
    if (csg_budget_exhausted()) {
        record(context, Reason::operand_too_large(a.triangle_count(), b.triangle_count()), CsgOpKind::Union);
        return concatenated(a, b);
    }
    if (!has_positions(c) || !valid_output(c)) {
        record(context, Reason::of(Reason::Kind::KernelOutputInvalid), CsgOpKind::Union);
        return concatenated(a, b);
    }
    orient_soup(sa);
    orient_soup(sb);
    const double va = soup_signed_volume(sa), vb = soup_signed_volume(sb), vu = mesh_volume6(c);
    const double slack = volume_slack(va, vb);
    if (!(vu >= std::max(va, vb) - slack && vu <= va + vb + slack)) {
        record(context, Reason::kernel_error("union volume outside what its operands allow"), CsgOpKind::Union);
        return concatenated(a, b);
    }
    return c;
}

Mesh csg_intersection(CsgContext& context, const Mesh& a, const Mesh& b) {
    if (!has_positions(a) || !has_positions(b)) return Mesh{};
    TriangleSoup sa = operand_soup(a), sb = operand_soup(b);
    if (!soup_closed(sa) || !soup_closed(sb)) {
        record(context, open_operands(sa, sb), CsgOpKind::Intersection);
        return Mesh{};
    }
    Mesh c = consolidated(arrangement_intersection(a, b));
    if (csg_budget_exhausted()) {
        record(context, Reason::operand_too_large(a.triangle_count(), b.triangle_count()), CsgOpKind::Intersection);
        return Mesh{};
    }
    orient_soup(sa);
    orient_soup(sb);
    if (!has_positions(c)) {
        // Empty only when neither operand reaches into the other.
        const TargetIndex ta(single_target(sa)), tb(single_target(sb));
        auto reaches_in = [](const TriangleSoup& s, const TargetIndex& other) {
            for (const KernelTriangle& t : s)
                if (const Vec3 p = centroid_of(t); other.inside(p) && !other.on_face(p)) return true;
            return false;
        };
        if (reaches_in(sa, tb) || reaches_in(sb, ta)) {
            record(context, Reason::of(Reason::Kind::KernelOutputInvalid), CsgOpKind::Intersection);
            return Mesh{};
        }
        return c;
    }
    if (!valid_output(c)) {
        record(context, Reason::of(Reason::Kind::KernelOutputInvalid), CsgOpKind::Intersection);
        return Mesh{};
    }
    const double va = soup_signed_volume(sa), vb = soup_signed_volume(sb), vi = mesh_volume6(c);
    const double slack = volume_slack(va, vb);
    if (!(vi >= -slack && vi <= std::min(va, vb) + slack)) {
        record(context, Reason::kernel_error("intersection volume outside what its operands allow"),
               CsgOpKind::Intersection);
        return Mesh{};
    }
    return c;
}

Mesh csg_union_many(CsgContext& context, const std::vector<Mesh>& meshes) {
    if (meshes.empty()) return Mesh{};
    if (meshes.size() == 1) return meshes.front();
    std::optional<Mesh> acc;
    for (const Mesh& m : meshes) {
        if (!has_positions(m)) continue;
        if (!acc) acc = m;
        else acc = csg_union(context, *acc, m);
    }
    return acc ? std::move(*acc) : Mesh{};
}

Mesh csg_difference_many(CsgContext& context, const Mesh& host, const std::vector<Mesh>& cutters) {
    if (!has_positions(host)) return Mesh{};
    std::vector<const Mesh*> kept;
    for (const Mesh& c : cutters)
        if (mesh_boxes_overlap(host, c)) kept.push_back(&c);
    if (kept.empty()) return host;
    // The host first, then the cutters in order: the first open one is named in the refusal.
    std::optional<Reason> refused;
    if (const std::size_t n = soup_open_edges(operand_soup(host)))
        refused = Reason::open_operand(Reason::Operand::First, n);
    for (std::size_t k = 0; !refused && k < kept.size(); ++k)
        if (const std::size_t n = soup_open_edges(operand_soup(*kept[k]))) {
            refused = Reason::open_operand(Reason::Operand::Second, n);
            refused->operand_index = static_cast<std::uint32_t>(kept[k] - cutters.data());
        }
    if (refused) {
        record(context, std::move(*refused), CsgOpKind::Difference);
        return host;
    }

    Mesh acc = host;
    for (const std::vector<const Mesh*>& pass : disjoint_passes(kept)) {
        std::vector<Mesh> pass_cutters;
        std::uint64_t cutter_triangles = 0;
        for (const Mesh* c : pass) {
            pass_cutters.push_back(*c);
            cutter_triangles += c->triangle_count();
        }
        begin_op_budget();
        std::optional<Mesh> r = arrangement_difference_many(acc, pass_cutters);
        if (csg_budget_exhausted()) {
            record(context, Reason::operand_too_large(acc.triangle_count(), cutter_triangles), CsgOpKind::Difference);
            return host;
        }
        std::optional<Mesh> c;
        if (r) {
            c = consolidated(std::move(*r));
            if (has_positions(*c) && !valid_output(*c)) {
                record(context, Reason::of(Reason::Kind::KernelOutputInvalid), CsgOpKind::Difference);
                return host;
            }
            // A one-pass result that removes more than the cutters hold, or adds to the host, is
            // not trusted: the pass is cut again one cutter at a time.
            double vc = 0.0;
            for (const Mesh& k : pass_cutters) vc += std::fabs(mesh_volume6(k));
            const double va = mesh_volume6(acc), vr = mesh_volume6(*c), slack = volume_slack(va, vc);
            if (!has_positions(*c) || !(vr <= va + slack && vr >= std::max(0.0, va - vc) - slack)) c.reset();
            // Nor is one with open edges.
            else if (mesh_open_edges(*c) != 0) c.reset();
        }
        if (!c) {
            // One cut at a time, each with its own checks.
            for (const Mesh& k : pass_cutters) {
                if (!mesh_boxes_overlap(acc, k)) continue;
                std::optional<Mesh> step = difference_step(context, acc, k);
                if (!step) return host;
                acc = std::move(*step);
                if (!has_positions(acc)) return acc;
            }
            continue;
        }
        acc = std::move(*c);
        if (!has_positions(acc)) return acc;
    }
    return acc;
}

bool mesh_boxes_overlap(const Mesh& host, const Mesh& cutter) {
    if (cutter.positions.empty()) return false;
    const auto h = positions_bounds(host.positions);
    const auto c = positions_bounds(cutter.positions);
    float largest = 0.0f;
    for (int k = 0; k < 3; ++k) {
        largest = std::fmax(largest, h[k + 3] - h[k]);
        largest = std::fmax(largest, c[k + 3] - c[k]);
    }
    const float eps = 1e-6f * largest;
    for (int k = 0; k < 3; ++k) {
        if (!(h[k + 3] >= c[k] - eps) || !(h[k] <= c[k + 3] + eps)) return false;
    }
    return true;
}

bool difference_result_implausible(const Mesh& host, const Mesh& result) {
    if (result.indices.size() < 3) return false;
    if (result.indices.size() < 12) return true;
    if (host.indices.size() >= 36 && 4 * result.triangle_count() < host.triangle_count()) return true;
    const auto h = positions_bounds(host.positions);
    const auto r = positions_bounds(result.positions);
    for (int k = 0; k < 3; ++k) {
        const float m = 0.01f * std::fabs(h[k + 3] - h[k]);
        if (r[k] + m < h[k] || h[k + 3] + m < r[k + 3]) return true;
    }
    return false;
}

}  // namespace brisel::geometry::csg
