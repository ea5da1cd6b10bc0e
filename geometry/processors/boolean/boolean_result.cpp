#include "geometry/processors/boolean/boolean_result.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "geometry/csg/csg.h"
#include "geometry/env_switches.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/processors/boolean/chain_flatten.h"
#include "geometry/processors/boolean/half_space.h"
#include "geometry/processors/boolean/operands.h"
#include "geometry/processors/boolean/polygonal_prism.h"
#include "geometry/solid_check.h"
#include "geometry/voids/rect_fast.h"

namespace brisel::geometry {

namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using csg::BooleanDiagnosticReason;
using csg::CsgOpKind;
using Reason = BooleanDiagnosticReason::Kind;

struct Operation {
    CsgOpKind kind = CsgOpKind::Difference;
    std::string text;  // as written (".DIFFERENCE." when attribute 0 is absent or not an enumeration)
};

Operation operation_of(const DecodedEntity& e) {
    const std::string* en = e.attribute_count() > 0 ? e.get(0)->as_enum() : nullptr;
    Operation op;
    op.text = en ? *en : ".DIFFERENCE.";
    if (op.text == "DIFFERENCE" || op.text == ".DIFFERENCE.") op.kind = CsgOpKind::Difference;
    else if (op.text == "UNION" || op.text == ".UNION.") op.kind = CsgOpKind::Union;
    else if (op.text == "INTERSECTION" || op.text == ".INTERSECTION.") op.kind = CsgOpKind::Intersection;
    else op.kind = CsgOpKind::Other;
    return op;
}

bool is_boolean(IfcType t) { return t == IfcType::IfcBooleanResult || t == IfcType::IfcBooleanClippingResult; }

tl::unexpected<GeometryError> nesting_error(std::uint64_t depth) {
    return geometry_fail("Boolean nesting depth " + std::to_string(depth) + " exceeds limit " +
                         std::to_string(kMaxBooleanDepth));
}

tl::unexpected<GeometryError> core_error(core::CoreError e) {
    return tl::unexpected<GeometryError>(GeometryError(std::move(e)));
}

void note(BooleanResultContext& ctx, BooleanDiagnosticReason reason, CsgOpKind kind) {
    boolean_stats::count_failure(reason.kind);
    ctx.failures.append(csg::CsgFailure{std::move(reason), kind, ctx.current_level});
}

void absorb(BooleanResultContext& ctx, csg::CsgContext& from) {
    for (csg::CsgFailure& f : from.failures.take_all()) {
        boolean_stats::count_failure(f.reason.kind);
        if (f.item == 0) f.item = ctx.current_level;
        ctx.failures.append(std::move(f));
    }
}

// Whether the driver could not make the cut. Boxes apart is no failure of the cut: the host is
// the right answer then.
bool cut_failed(const csg::CsgContext& c) {
    bool failed = false;
    c.failures.read([&](const std::vector<csg::CsgFailure>& records) {
        for (const csg::CsgFailure& f : records)
            if (f.reason.kind != Reason::NoBoundsOverlap) failed = true;
    });
    return failed;
}

// The element's budget is spent: every further kernel call would be cut off at once.
bool element_budget_spent() {
    const csg::CsgBudget& b = csg::csg_budget();
    return b.element_work >= b.element_limit;
}

bool corner_near_plane(const Mesh& host, const Vec3& point, const Vec3& normal) {
    const auto b = positions_bounds(host.positions);
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double e = static_cast<double>(b[k + 3]) - static_cast<double>(b[k]);
        d2 += e * e;
    }
    if (d2 == 0.0) return false;
    const double tol = std::fmax(0.001 * std::sqrt(d2), 0.001);
    for (int k = 0; k < 8; ++k) {
        const Vec3 c = {static_cast<double>(b[(k & 1) ? 3 : 0]), static_cast<double>(b[(k & 2) ? 4 : 1]),
                        static_cast<double>(b[(k & 4) ? 5 : 2])};
        if (std::fabs(dot(sub(c, point), normal)) <= tol) return true;
    }
    return false;
}

// Whether every vertex lies in the plane (to f32 precision): what a clip keeps of a host that
// only touches the kept side with a face, an edge or a corner. That is no solid: nothing.
bool flat_on_plane(const Mesh& m, const Vec3& point, const Vec3& unit_normal) {
    double largest = 1.0;
    for (float v : m.positions) largest = std::fmax(largest, std::fabs(static_cast<double>(v)));
    const double tol = 1e-6 * largest;
    for (std::size_t i = 0; i + 3 <= m.positions.size(); i += 3) {
        const Vec3 p = {m.positions[i], m.positions[i + 1], m.positions[i + 2]};
        if (!(std::fabs(dot(sub(p, point), unit_normal)) <= tol)) return false;
    }
    return true;
}

// host := result of a half-space cut, unless it emptied the host with the plane at a corner of
// the host's box: then the host stays and the dropped cut is recorded.
void take_half_space_cut(BooleanResultContext& ctx, Mesh& host, Mesh result, const HalfSpace& hs) {
    if (!result.positions.empty() && flat_on_plane(result, hs.point, hs.normal)) result = Mesh{};
    if (!host.positions.empty() && result.positions.empty() && corner_near_plane(host, hs.point, hs.normal)) {
        note(ctx, BooleanDiagnosticReason::of(Reason::DifferenceEmptiedHost), CsgOpKind::Difference);
        return;
    }
    // A closed host whose cut the cap could not close is kept cut, but not passed off as a solid.
    if (!result.positions.empty() && !env::halfspace_cap_off() && !check_solid(result).closed &&
        check_solid(host).closed)
        note(ctx, BooleanDiagnosticReason::of(Reason::ManifoldOutputDegenerate), CsgOpKind::Difference);
    host = std::move(result);
}

// Whether every corner of the host lies on the kept side of the half-space's plane, within the
// plane clip's own tolerance: nothing on the material side is then taken from it.
bool takes_nothing(const Mesh& host, const HalfSpace& hs) {
    if (host.positions.empty()) return false;
    const Vec3 kept = hs.agreement ? hs.normal : scale(hs.normal, -1.0);
    const Vec3 local = sub(hs.point, host.origin);
    const double tol = csg::CsgContext{}.epsilon;
    for (std::size_t i = 0; i + 3 <= host.positions.size(); i += 3) {
        const Vec3 p = {host.positions[i], host.positions[i + 1], host.positions[i + 2]};
        if (!(dot(sub(p, local), kept) >= -tol)) return false;
    }
    return true;
}

// Whether all of the host that the half-space's plane would remove lies over its polygon.
bool plane_cut_within_polygon(const Mesh& host, const DecodedEntity& cutter, EntityDecoder& decoder,
                              const HalfSpace& hs) {
    const Vec3 kept = hs.agreement ? hs.normal : scale(hs.normal, -1.0);
    const auto b = positions_bounds(host.positions);
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double e = static_cast<double>(b[k + 3]) - static_cast<double>(b[k]);
        d2 += e * e;
    }
    const double tol = std::fmax(1e-5 * std::sqrt(d2), 1e-6);
    std::vector<Vec3> removed;
    for (std::size_t i = 0; i + 3 <= host.positions.size(); i += 3) {
        const Vec3 p = {host.positions[i], host.positions[i + 1], host.positions[i + 2]};
        if (dot(sub(p, hs.point), kept) < -tol) removed.push_back(p);
    }
    return inside_polygonal_boundary(cutter, decoder, removed, tol);
}

enum class LevelEnd { Next, Stop };

struct Evaluation {
    BooleanResultContext& ctx;
    EntityDecoder& decoder;
    std::uint32_t depth;
    DetailLevel detail;

    // Before a kernel call: with the element's budget spent the chain stops where it is.
    bool budget_stops(const Mesh& host, const Mesh& cutter, CsgOpKind kind) {
        if (!element_budget_spent()) return false;
        note(ctx, BooleanDiagnosticReason::operand_too_large(host.triangle_count(), cutter.triangle_count()), kind);
        return true;
    }

    // The plane road: a polygonal half-space whose prism holds all the plane takes from a closed
    // host is the plane clip, the same solid without the kernel; where the plane takes nothing,
    // neither does the prism, and the host stays as it is. Declined where the clip would empty
    // the host or leave it open; the prism road then decides as before.
    std::optional<Mesh> plane_road(const Mesh& host, const DecodedEntity& cutter) {
        if (!ctx.plane_road || cutter.ifc_type != IfcType::IfcPolygonalBoundedHalfSpace || env::halfspace_cap_off())
            return std::nullopt;
        auto hs = read_half_space_solid(cutter, decoder);
        if (!hs) return std::nullopt;
        const bool nothing = takes_nothing(host, *hs);
        if (!nothing && !plane_cuts_inside_prisms({&cutter, 1}, {&*hs, 1}, decoder, host)) return std::nullopt;
        if (!check_solid(host).closed) return std::nullopt;
        if (nothing) {
            boolean_stats::count_plane_cut();
            return host;
        }
        Mesh r = clip_by_half_space(host, hs->point, hs->normal, hs->agreement);
        if (r.positions.empty() || flat_on_plane(r, hs->point, hs->normal) || !check_solid(r).ok()) return std::nullopt;
        boolean_stats::count_plane_cut();
        return r;
    }

    // The same for a run of polygonal half-spaces whose prisms together hold what their planes
    // take from a closed host: the planes clip it one after the other.
    std::optional<Mesh> plane_road_of_run(const Mesh& host, const std::vector<DecodedEntity>& cutters) {
        if (!ctx.plane_road || env::halfspace_cap_off()) return std::nullopt;
        std::vector<HalfSpace> planes;
        for (const DecodedEntity& cutter : cutters) {
            auto hs = read_half_space_solid(cutter, decoder);
            if (!hs) return std::nullopt;
            planes.push_back(*hs);
        }
        if (!plane_cuts_inside_prisms(cutters, planes, decoder, host) || !check_solid(host).closed) return std::nullopt;
        Mesh r = host;
        for (const HalfSpace& hs : planes) {
            Mesh next = clip_by_half_space(r, hs.point, hs.normal, hs.agreement);
            if (next.positions.empty() || flat_on_plane(next, hs.point, hs.normal) || !check_solid(next).ok())
                return std::nullopt;
            r = std::move(next);
        }
        for (std::size_t k = 0; k < cutters.size(); ++k) boolean_stats::count_plane_cut();
        return r;
    }

    // The box road: a closed host that is a box on the world's axes, cut by polygonal half-spaces
    // that each take a box of it, is the host less those boxes, which the box grid cuts without
    // the kernel. Declined where a cutter takes no box or nothing, or the grid does not apply.
    std::optional<Mesh> box_road(const Mesh& host, std::span<const DecodedEntity> cutters) {
        if (!ctx.box_road || cutters.empty() || !voids::mesh_is_axis_box(host) || !check_solid(host).ok())
            return std::nullopt;
        const auto b = positions_bounds(host.positions);
        const Vec3 lo{b[0], b[1], b[2]}, hi{b[3], b[4], b[5]};
        std::vector<voids::RectCut> cuts;
        cuts.reserve(cutters.size());
        for (const DecodedEntity& cutter : cutters) {
            if (cutter.ifc_type != IfcType::IfcPolygonalBoundedHalfSpace) return std::nullopt;
            auto hs = read_half_space_solid(cutter, decoder);
            if (!hs) return std::nullopt;
            const auto box = polygonal_half_space_box(cutter, decoder, *hs, lo, hi, host.origin);
            if (!box) return std::nullopt;
            cuts.push_back({(*box)[0], (*box)[1]});
        }
        RectFastCounters unused;
        std::optional<Mesh> r = voids::rect_fast_cut(host, cuts, unused);
        if (!r || !check_solid(*r).ok()) return std::nullopt;
        r->origin = host.origin;
        for (std::size_t k = 0; k < cutters.size(); ++k) boolean_stats::count_box_cut();
        return r;
    }

    GeometryResult<LevelEnd> subtract(Mesh& host, const DecodedEntity& cutter) {
        const IfcType t = cutter.ifc_type;
        // A boxed half-space is the plain half-space; its box only bounds the computation.
        if (t == IfcType::IfcHalfSpaceSolid || t == IfcType::IfcBoxedHalfSpace) {
            auto hs = read_half_space_solid(cutter, decoder);
            if (!hs) return tl::unexpected(std::move(hs.error()));
            take_half_space_cut(ctx, host, clip_by_half_space(host, hs->point, hs->normal, hs->agreement), *hs);
            return LevelEnd::Next;
        }
        if (t == IfcType::IfcPolygonalBoundedHalfSpace) {
            if (std::optional<Mesh> r = plane_road(host, cutter)) {
                host = std::move(*r);
                return LevelEnd::Next;
            }
            if (std::optional<Mesh> r = box_road(host, {&cutter, 1})) {
                host = std::move(*r);
                return LevelEnd::Next;
            }
            auto hs = read_half_space_solid(cutter, decoder);
            if (!hs) return tl::unexpected(std::move(hs.error()));
            auto prism = build_polygonal_bounded_half_space(cutter, decoder, host.positions, hs->point, hs->normal,
                                                            hs->agreement);
            if (prism) {
                if (element_budget_spent()) {
                    note(ctx,
                         BooleanDiagnosticReason::operand_too_large(host.triangle_count(), prism->triangle_count()),
                         CsgOpKind::Difference);
                } else {
                    auto c = std::make_unique<csg::CsgContext>();
                    Mesh r = csg::csg_difference(*c, host, *prism);
                    bool failed = cut_failed(*c);
                    if (failed || csg::difference_result_implausible(host, r)) {
                        // A plane nearly along the Position's axis makes the swept prism reach far
                        // beyond the host; bounded to the host, the same cut is at the host's size.
                        auto within = build_polygonal_bounded_half_space(cutter, decoder, host.positions, hs->point,
                                                                         hs->normal, hs->agreement,
                                                                         PrismBound::WithinHost);
                        if (within && *within != *prism && !element_budget_spent()) {
                            auto c2 = std::make_unique<csg::CsgContext>();
                            Mesh r2 = csg::csg_difference(*c2, host, *within);
                            if (!cut_failed(*c2) && !csg::difference_result_implausible(host, r2)) {
                                c = std::move(c2);
                                r = std::move(r2);
                                failed = false;
                            }
                        }
                    }
                    absorb(ctx, *c);
                    if (!failed && !csg::difference_result_implausible(host, r)) {
                        if (r.positions.empty() && !csg::mesh_contains_mesh(*prism, host)) {
                            note(ctx, BooleanDiagnosticReason::of(Reason::DifferenceEmptiedHost),
                                 CsgOpKind::Difference);
                            return LevelEnd::Next;
                        }
                        take_half_space_cut(ctx, host, std::move(r), *hs);
                        return LevelEnd::Next;
                    }
                    if (!failed)
                        note(ctx, BooleanDiagnosticReason::of(Reason::KernelOutputInvalid), CsgOpKind::Difference);
                }
                // The unbounded plane stands in for the prism only where it removes nothing the
                // polygon does not cover; otherwise it would cut away far more than the file asks
                // (a notch would take the whole top of a wall), and the host stays as it is.
                if (!plane_cut_within_polygon(host, cutter, decoder, *hs)) return LevelEnd::Next;
            }
            // The plane clip needs no kernel and no budget.
            note(ctx, BooleanDiagnosticReason::of(Reason::PolygonalBoundedHalfSpaceFallback), CsgOpKind::Difference);
            boolean_stats::count_fell_back();
            take_half_space_cut(ctx, host, clip_by_half_space(host, hs->point, hs->normal, hs->agreement), *hs);
            return LevelEnd::Next;
        }
        auto m = mesh_boolean_operand(ctx, cutter, decoder, depth, detail);
        if (!m) return tl::unexpected(std::move(m.error()));
        if (m->positions.empty()) {
            note(ctx, BooleanDiagnosticReason::empty_operand(BooleanDiagnosticReason::Operand::Second),
                 CsgOpKind::Difference);
            return LevelEnd::Next;
        }
        if ((detail < DetailLevel::Medium || ctx.mode == 1) && cutter_is_small(host.positions, m->positions))
            return LevelEnd::Next;
        if (budget_stops(host, *m, CsgOpKind::Difference)) return LevelEnd::Stop;
        csg::CsgContext c;
        Mesh r = csg::csg_difference(c, host, *m);
        if (c.failures.size() > 0) {
            absorb(ctx, c);  // the driver kept the host
            return LevelEnd::Next;
        }
        if (r.positions.empty()) {
            if (csg::mesh_contains_mesh(*m, host)) host = std::move(r);
            else note(ctx, BooleanDiagnosticReason::of(Reason::DifferenceEmptiedHost), CsgOpKind::Difference);
            return LevelEnd::Next;
        }
        if (csg::difference_result_implausible(host, r)) {
            note(ctx, BooleanDiagnosticReason::of(Reason::KernelOutputInvalid), CsgOpKind::Difference);
            return LevelEnd::Next;
        }
        host = std::move(r);
        return LevelEnd::Next;
    }

    // result := result (op) second operand of `level`.
    GeometryResult<LevelEnd> apply(const DecodedEntity& level, Mesh& result) {
        boolean_stats::count_evaluated();
        const Operation op = operation_of(level);
        if (result.positions.empty() && op.kind != CsgOpKind::Union) return LevelEnd::Next;
        if (level.attribute_count() < 3) return geometry_fail("BooleanResult missing SecondOperand");
        auto second = decoder.decode_optional_by_id(*level.get(2));
        if (!second) return core_error(std::move(second.error()));
        if (!*second) return geometry_fail("Failed to resolve SecondOperand");
        const DecodedEntity& operand = **second;
        switch (op.kind) {
            case CsgOpKind::Difference: return subtract(result, operand);
            case CsgOpKind::Union:
            case CsgOpKind::Intersection: {
                auto m = mesh_boolean_operand(ctx, operand, decoder, depth, detail);
                if (!m) return tl::unexpected(std::move(m.error()));
                if (m->positions.empty()) {
                    note(ctx, BooleanDiagnosticReason::empty_operand(BooleanDiagnosticReason::Operand::Second),
                         op.kind);
                    if (op.kind == CsgOpKind::Intersection) result = Mesh{};
                    return LevelEnd::Next;
                }
                if (budget_stops(result, *m, op.kind)) return LevelEnd::Stop;
                csg::CsgContext c;
                result = op.kind == CsgOpKind::Union ? csg::csg_union(c, result, *m)
                                                     : csg::csg_intersection(c, result, *m);
                absorb(ctx, c);
                return LevelEnd::Next;
            }
            case CsgOpKind::Other:
                note(ctx, BooleanDiagnosticReason::unknown_operator(op.text), CsgOpKind::Other);
                return LevelEnd::Next;
        }
        return LevelEnd::Next;
    }
};

// How many levels from `top_index` down to the chain's top (index 0) are differences by a
// polygonal bounded half-space.
std::size_t polygonal_run(const std::vector<DecodedEntity>& levels, std::size_t from, EntityDecoder& decoder) {
    std::size_t n = 0;
    for (std::size_t k = from + 1; k-- > 0;) {
        const DecodedEntity& level = levels[k];
        const std::string* en = level.attribute_count() > 0 ? level.get(0)->as_enum() : nullptr;
        if (en && *en != "DIFFERENCE" && *en != ".DIFFERENCE.") break;
        if (level.attribute_count() < 3) break;
        const auto ref = level.get(2)->as_entity_ref();
        if (!ref) break;
        auto second = decoder.decode_by_id(*ref);
        if (!second || second->ifc_type != IfcType::IfcPolygonalBoundedHalfSpace) break;
        ++n;
    }
    return n;
}

}  // namespace

bool cutter_is_small(std::span<const float> host_positions, std::span<const float> cutter_positions) {
    auto extent = [](std::span<const float> p, double none) {
        const std::size_t whole = p.size() / 3 * 3;
        if (whole == 0) return none;
        float lo[3], hi[3];
        for (int k = 0; k < 3; ++k) lo[k] = hi[k] = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t i = 0; i < whole; i += 3)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(lo[k], p[i + static_cast<std::size_t>(k)]);
                hi[k] = std::fmax(hi[k], p[i + static_cast<std::size_t>(k)]);
            }
        double e = std::numeric_limits<double>::quiet_NaN();
        for (int k = 0; k < 3; ++k) e = std::fmax(e, static_cast<double>(hi[k] - lo[k]));
        return e;
    };
    const double host = extent(host_positions, 0.0);
    if (!(host > 0.0)) return false;
    const double cutter = extent(cutter_positions, -std::numeric_limits<double>::infinity());
    return env::fast_cut_ratio() > cutter / host;
}

Mesh guard_emptied_host(Mesh host, Mesh result, const Vec3& plane_point, const Vec3& plane_normal) {
    if (!host.positions.empty() && result.positions.empty() && corner_near_plane(host, plane_point, plane_normal))
        return host;
    return result;
}

GeometryResult<Mesh> BooleanResultProcessor::process(const DecodedEntity& item, EntityDecoder& decoder,
                                                     const core::ProcessorRegistry&, DetailLevel detail) const {
    std::vector<csg::CsgFailure> dropped;
    return process_recording(item, decoder, detail, dropped);
}

GeometryResult<Mesh> BooleanResultProcessor::process_recording(const DecodedEntity& item, EntityDecoder& decoder,
                                                               DetailLevel detail,
                                                               std::vector<csg::CsgFailure>& failures) const {
    const boolean_stats::EvaluationTimer timer;
    BooleanResultContext context;
    context.fallback_processors = processors_;
    context.plane_road = env::plane_road();
    auto mesh = evaluate_boolean_result(context, item, decoder, 0, detail);
    for (csg::CsgFailure& f : context.failures.take_all()) failures.push_back(std::move(f));
    return mesh;
}

GeometryResult<Mesh> evaluate_boolean_result(BooleanResultContext& ctx, const DecodedEntity& root,
                                             EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail) {
    if (depth > kMaxBooleanDepth) return nesting_error(depth);

    // Down the first operands: levels[0] is the root, levels.back() the innermost boolean.
    std::vector<DecodedEntity> levels{root};
    std::unordered_set<std::uint32_t> on_chain{root.id};
    while (true) {
        if (++ctx.levels_walked > kMaxBooleanLevelsPerItem)
            return geometry_fail("Boolean item of more than " + std::to_string(kMaxBooleanLevelsPerItem) + " levels");
        const DecodedEntity& cur = levels.back();
        if (cur.attribute_count() < 2) break;
        const auto ref = cur.get(1)->as_entity_ref();
        if (!ref) break;
        auto first = decoder.decode_by_id(*ref);
        if (!first || !is_boolean(first->ifc_type)) break;
        // A chain that comes back to itself nests without end.
        if (!on_chain.insert(first->id).second) return nesting_error(kMaxBooleanDepth + 1);
        if (levels.size() >= kMaxBooleanChainLength)
            return geometry_fail("Boolean chain longer than " + std::to_string(kMaxBooleanChainLength) + " levels");
        levels.push_back(std::move(*first));
    }
    on_chain = {};

    const DecodedEntity& innermost = levels.back();
    if (innermost.attribute_count() < 2) return geometry_fail("BooleanResult missing FirstOperand");
    const auto first_ref = innermost.get(1)->as_entity_ref();
    if (!first_ref) return geometry_fail("Failed to resolve FirstOperand");
    auto first = decoder.decode_by_id(*first_ref);
    if (!first) return core_error(std::move(first.error()));
    // Nested evaluations name their own levels; the caller's is restored for its later records.
    struct RestoreLevel {
        BooleanResultContext& ctx;
        std::uint32_t saved;
        ~RestoreLevel() { ctx.current_level = saved; }
    } restore{ctx, ctx.current_level};
    auto host = mesh_boolean_operand(ctx, *first, decoder, depth, detail);
    if (!host) return host;
    Mesh result = std::move(*host);
    ctx.current_level = innermost.id;
    if (result.positions.empty()) {
        const Operation op = operation_of(innermost);
        if (op.kind != CsgOpKind::Union)
            note(ctx, BooleanDiagnosticReason::empty_operand(BooleanDiagnosticReason::Operand::First), op.kind);
    }

    Evaluation eval{ctx, decoder, depth, detail};
    const bool chain = levels.size() > 1;
    for (std::size_t i = levels.size(); i-- > 0;) {
        ctx.current_level = levels[i].id;
        // Consecutive cuts by polygonal half-spaces may go through the kernel as one.
        if (!result.positions.empty()) {
            const std::size_t run = polygonal_run(levels, i, decoder);
            // A level the plane road cuts goes alone; the rest of the run may still go as one.
            if (run >= 2) {
                auto second = decoder.decode_by_id(*levels[i].get(2)->as_entity_ref());
                if (std::optional<Mesh> r = eval.plane_road(result, *second)) {
                    boolean_stats::count_evaluated();
                    result = std::move(*r);
                    continue;
                }
            }
            if (run >= 2) {
                std::vector<DecodedEntity> cutters;
                for (std::size_t k = 0; k < run; ++k) {
                    auto second = decoder.decode_by_id(*levels[i - k].get(2)->as_entity_ref());
                    cutters.push_back(std::move(*second));
                }
                if (std::optional<Mesh> r = eval.plane_road_of_run(result, cutters)) {
                    for (std::size_t k = 0; k < run; ++k) boolean_stats::count_evaluated();
                    result = std::move(*r);
                    i -= run - 1;
                    continue;
                }
                if (std::optional<Mesh> r = eval.box_road(result, cutters)) {
                    for (std::size_t k = 0; k < run; ++k) boolean_stats::count_evaluated();
                    result = std::move(*r);
                    i -= run - 1;
                    continue;
                }
                if (auto flat = flatten_half_space_chain(result, cutters, decoder)) {
                    for (std::size_t k = 0; k < run; ++k) boolean_stats::count_evaluated();
                    for (csg::CsgFailure& f : flat->failures) {
                        boolean_stats::count_failure(f.reason.kind);
                        if (f.item == 0) f.item = levels[i].id;
                        ctx.failures.append(std::move(f));
                    }
                    result = std::move(flat->mesh);
                    i -= run - 1;
                    continue;
                }
            }
        }
        auto end = eval.apply(levels[i], result);
        if (!end) {
            if (!chain) return tl::unexpected(std::move(end.error()));
            // What was cut so far stays; the rest of the chain is dropped with the reason.
            note(ctx,
                 BooleanDiagnosticReason::kernel_error("boolean chain stopped at #" + std::to_string(levels[i].id) +
                                                       ": " + end.error().to_string()),
                 operation_of(levels[i]).kind);
            return result;
        }
        if (*end == LevelEnd::Stop) return result;
    }
    return result;
}

}  // namespace brisel::geometry
