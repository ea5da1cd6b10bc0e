/*
 * Forces missing constraint pieces into an existing triangulation by replacing the triangles they
 * cross. recover_constraint splits a segment at the vertices on it and tries the cavity method for
 * each absent piece: remove the crossed triangles, trace their boundary loop, refill it and insert
 * stranded vertices again. If the piece is still absent, a walk from triangle to triangle collects
 * the vertices on both sides and fills the two polygons separately. Both methods fill through ear
 * clipping and hand their result to replacement_covers before they touch the state, so a refused
 * attempt leaves the triangles as they were. Work is charged to the meter throughout.
 */
#include "geometry/csg/retriangulation_recovery.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "geometry/csg/budget.h"
#include "geometry/csg/fminmax.h"
#include "geometry/csg/interned_predicates.h"

namespace brisel::geometry::csg {
namespace {

// A true result means the budget is spent. Without a meter the result is false, so such callers
// are never stopped here.
bool charge(WorkMeter* meter, std::uint64_t n = 1) { return meter != nullptr && meter->charge(n); }

// Ear search: loops up to this long are searched afresh after every clip, each corner tested
// exactly; longer ones pass over corners far from an ear by their boxes and keep what they
// learnt between clips.
constexpr std::size_t kMaxRescannedLoop = 32;

Sign orient_charged(const PointInterner& interner, PointId a, PointId b, PointId c, std::uint8_t axis,
                    WorkMeter* meter) {
    charge(meter);
    return interner.orient2d(a, b, c, axis);
}

// Orientations among a polygon's vertices, kept for the ear search: after each clip it asks
// nearly all of its triples again. Kept only when every vertex is narrow, for then the interner
// answers exactly and counts no escalation, so a kept answer (under any order of the three
// points) is what the query would give and the budget sees the same charges.
class OrientMemo {
public:
    OrientMemo(const PointInterner& interner, const std::vector<PointId>& loop, std::uint8_t axis)
        : interner_(interner), axis_(axis) {
        // Loops below kMinLoop ask the interner directly. A single vertex that is not narrow also
        // turns the memo off for the whole loop, since its queries could count escalations that a
        // kept answer would hide.
        on_ = loop.size() >= kMinLoop &&
              std::all_of(loop.begin(), loop.end(), [&](PointId id) { return interner.narrow(id); });
        if (on_) slots_.assign(std::size_t{1024}, Slot{});
    }

    Sign orient(PointId a, PointId b, PointId c) {
        // A triple with a repeated id is not stored; the interner answers it directly.
        if (!on_ || a == b || b == c || a == c) return interner_.orient2d(a, b, c, axis_);
        // Sorted ids; an odd permutation of them flips the sign.
        PointId s[3] = {a, b, c};
        // Three compare-and-swap steps sort the ids, and each swap flips the parity. For (7, 3, 5)
        // the first gives (3, 7, 5) and the second (3, 5, 7): two swaps, so the stored sign holds
        // unchanged. For (5, 3, 7) one swap is enough and the stored sign is reversed.
        bool odd = false;
        if (s[0] > s[1]) std::swap(s[0], s[1]), odd = !odd;
        if (s[1] > s[2]) std::swap(s[1], s[2]), odd = !odd;
        if (s[0] > s[1]) std::swap(s[0], s[1]), odd = !odd;
        const std::size_t mask = slots_.size() - 1;
        // Linear probing ends at the triple or at an empty slot. An empty one is always reached,
        // because the table is kept at most half full.
        for (std::size_t i = hash(s) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.sign == 0) {
                const Sign r = interner_.orient2d(s[0], s[1], s[2], axis_);
                // A full table answers on without keeping more: its size stays bounded.
                if (2 * (used_ + 1) <= slots_.size() || slots_.size() < kMaxSlots) {
                    slot = Slot{{s[0], s[1], s[2]}, static_cast<std::uint8_t>(static_cast<std::uint8_t>(r) + 1)};
                    // Growing at half load keeps probe runs short: with 1024 slots the 513th entry
                    // doubles the table to 2048. At kMaxSlots the condition above stops new
                    // entries before this point, so the table does not double again.
                    if (2 * ++used_ > slots_.size()) grow();
                }
                return odd ? kernel::opposite(r) : r;
            }
            if (slot.ids[0] == s[0] && slot.ids[1] == s[1] && slot.ids[2] == s[2]) {
                const Sign r = static_cast<Sign>(slot.sign - 1);
                return odd ? kernel::opposite(r) : r;
            }
        }
    }

private:
    static constexpr std::size_t kMinLoop = 8;
    static constexpr std::size_t kMaxSlots = std::size_t{1} << 20;  // 16 MiB
    struct Slot {
        PointId ids[3] = {0, 0, 0};
        std::uint8_t sign = 0;  // Sign + 1; 0 for an empty slot
    };

    static std::size_t hash(const PointId (&ids)[3]) {
        const std::uint64_t h = (std::uint64_t{ids[0]} * 0x9E3779B97F4A7C15ull) ^
                                (std::uint64_t{ids[1]} * 0xC2B2AE3D27D4EB4Full) ^
                                (std::uint64_t{ids[2]} * 0x165667B19E3779F9ull);
        return static_cast<std::size_t>(h ^ (h >> 32));
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        // The mask changes with the size, so each entry is placed again from its hash; the stored
        // ids are already sorted and the sign is copied as it is.
        slots_.assign(old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.sign == 0) continue;
            std::size_t i = hash(slot.ids) & mask;
            while (slots_[i].sign != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    const PointInterner& interner_;
    std::uint8_t axis_;
    bool on_ = false;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

bool piece_present(const std::vector<IdTriangle>& triangles, PointId u, PointId w) {
    for (const IdTriangle& t : triangles)
        if (has_vertex(t, u) && has_vertex(t, w)) return true;
    return false;
}

// Without an approximation for both ends there is no box, and callers then go through the exact
// tests for each candidate.
std::optional<Box2> box_of(TriangulationState& state, const PointInterner& interner, PointId a, PointId b) {
    const auto pa = approx_2d(state, interner, a);
    const auto pb = approx_2d(state, interner, b);
    if (!pa || !pb) return std::nullopt;
    return Box2{{fmin_inline((*pa)[0], (*pb)[0]), fmin_inline((*pa)[1], (*pb)[1])},
                {fmax_inline((*pa)[0], (*pb)[0]), fmax_inline((*pa)[1], (*pb)[1])}};
}

void sort_by_point_order(TriangulationState& state, const PointInterner& interner, std::vector<PointId>& ids) {
    std::sort(ids.begin(), ids.end(), [&](PointId x, PointId y) { return state.cmp(interner, x, y) == kernel::kLess; });
}

// Sorts distinct ids by point order; reversed when a comes after b, so the list runs from a to b.
void sort_along(TriangulationState& state, const PointInterner& interner, std::vector<PointId>& ids, PointId a,
                PointId b) {
    sort_by_point_order(state, interner, ids);
    if (state.cmp(interner, a, b) == kernel::kGreater) std::reverse(ids.begin(), ids.end());
}

std::vector<IdEdge> directed_edges(const std::vector<IdTriangle>& triangles) {
    std::vector<IdEdge> edges;
    edges.reserve(triangles.size() * 3);
    for (const IdTriangle& t : triangles)
        for (int i = 0; i < 3; ++i) edges.push_back({t[i], t[(i + 1) % 3]});
    return edges;
}

// The directed edges whose reverse is absent, ascending; the input must be sorted.
std::vector<IdEdge> unpaired(const std::vector<IdEdge>& sorted_edges) {
    std::vector<IdEdge> out;
    // An edge inside a patch occurs once in each direction and cancels, which leaves the outline.
    // Triangles (1, 2, 3) and (1, 3, 4) hold both 3-1 and 1-3, so 1-2, 2-3, 3-4 and 4-1 remain,
    // directed as in their triangles.
    for (const IdEdge& e : sorted_edges)
        if (!std::binary_search(sorted_edges.begin(), sorted_edges.end(), IdEdge{e[1], e[0]})) out.push_back(e);
    return out;
}

// Orients a chain and ear-clips it onto `out`; false when the budget ran out.
bool fill_chain(TriangulationState& state, const PointInterner& interner, std::vector<PointId> chain,
                std::vector<IdTriangle>& out) {
    // Two points enclose nothing: the piece already lies on the cavity's outline on this side.
    // That counts as filled, not as a failure.
    if (chain.size() <= 2) return true;
    chain = orient_polygon(interner, std::move(chain), state.axis, state.sign, &state.work);
    auto tris = ear_clip_polygon(interner, chain, state.axis, state.sign, &state.work);
    if (!tris) return false;
    out.insert(out.end(), tris->begin(), tris->end());
    return true;
}

// The triangles of the main method for the cavity loop; centre_used names a fan centre that
// became a vertex (a centre off the loop that was not used is inserted again with the other inner
// vertices). Absent when the budget ran out.
struct Refill {
    std::vector<IdTriangle> triangles;
    std::optional<PointId> centre_used;
};

std::optional<Refill> refill_cavity(TriangulationState& state, const PointInterner& interner,
                                    const std::vector<PointId>& loop, PointId u, PointId w) {
    Refill r;
    const auto wpos = std::find(loop.begin(), loop.end(), w);
    // With both ends on the loop, the piece cuts the cavity in two. Each half has u-w as its
    // closing edge, so the piece appears as an edge when a half is triangulated. For the loop u,
    // 1, 2, w, 3 the halves are u, 1, 2, w and w, 3, u.
    if (wpos != loop.end() && loop.front() == u) {
        const std::size_t k = static_cast<std::size_t>(wpos - loop.begin());
        std::vector<PointId> first(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        std::vector<PointId> second = collect_rotated_ids(loop, k, 0, loop.size() - k);
        second.push_back(u);
        if (!fill_chain(state, interner, std::move(first), r.triangles)) return std::nullopt;
        if (!fill_chain(state, interner, std::move(second), r.triangles)) return std::nullopt;
        return r;
    }
    // The caller starts the loop at u whenever u is on it. Another first id therefore means that u
    // lies off the loop, and a loop starting at u without w leaves w as the centre.
    const PointId centre = loop.front() != u ? u : w;
    const std::vector<PointId> oriented = orient_polygon(interner, loop, state.axis, state.sign, &state.work);
    const bool on_loop = std::find(oriented.begin(), oriented.end(), centre) != oriented.end();
    // A fan is valid only if the centre sees each loop edge from the inside, which holds when
    // every fan triangle has the wanted sign. One zero or opposite sign gives up the fan for ear
    // clipping.
    bool fan = !on_loop;
    for (std::size_t i = 0; fan && i < oriented.size(); ++i)
        fan = state.orient(interner, centre, oriented[i], oriented[(i + 1) % oriented.size()]) == state.sign;
    if (fan) {
        for (std::size_t i = 0; i < oriented.size(); ++i)
            r.triangles.push_back({centre, oriented[i], oriented[(i + 1) % oriented.size()]});
        r.centre_used = centre;
        return r;
    }
    auto tris = ear_clip_polygon(interner, oriented, state.axis, state.sign, &state.work);
    if (!tris) return std::nullopt;
    r.triangles = std::move(*tris);
    return r;
}

// Main method for one missing piece; true when it replaced triangles.
bool recover_by_cavity(TriangulationState& state, const PointInterner& interner, PointId u, PointId w) {
    std::optional<Box2> box;
    // Up to 32 triangles are tested exactly; the box filter is set up only for larger lists.
    if (state.triangles.size() > 32) box = box_of(state, interner, u, w);
    const std::vector<std::size_t> crossed = collect_crossed_triangles(state, interner, u, w, box);
    if (crossed.empty()) return false;
    std::vector<IdTriangle> removed;
    removed.reserve(crossed.size());
    for (std::size_t i : crossed) removed.push_back(state.triangles[i]);

    std::vector<IdEdge> edges = directed_edges(removed);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    const std::vector<IdEdge> boundary = unpaired(edges);
    std::map<PointId, PointId> next;
    // A vertex with two outgoing boundary edges keeps the later one, so the loop traced below may
    // follow only part of the outline.
    for (const IdEdge& e : boundary) next[e[0]] = e[1];
    if (next.empty()) return false;

    // Starting at u when it is on the outline is what lets refill_cavity recognise the split case.
    const PointId start = next.count(u) ? u : next.begin()->first;
    std::vector<PointId> loop;
    PointId at = start;
    for (std::size_t steps = 0;; ++steps) {
        // The links may lead into a cycle that does not contain start. More steps than there are
        // boundary edges prove this, and the attempt ends before anything has changed.
        if (steps > boundary.size()) return false;
        loop.push_back(at);
        const auto it = next.find(at);
        if (it == next.end()) return false;
        at = it->second;
        if (at == start) break;
    }

    const std::optional<Refill> refill = refill_cavity(state, interner, loop, u, w);
    if (!refill) return false;
    // A cavity whose boundary touches itself is only partly enclosed by the loop: filling just
    // that part would leave a hole, so such a refill is refused and the walk gets its turn.
    if (!replacement_covers(state, interner, removed, refill->triangles)) return false;

    const std::vector<PointId> loop_set = ordered_id_set(loop);
    // Vertices inside the cavity lose all their triangles with it. They are inserted again after
    // the refill, in point order, or they would vanish from the triangulation; a fan centre is
    // already back as a vertex.
    std::vector<PointId> inner = ordered_id_set(collect_ids_not_in_set(collect_triangle_ids(removed), loop_set));
    if (refill->centre_used) std::erase(inner, *refill->centre_used);
    sort_by_point_order(state, interner, inner);

    std::vector<IdTriangle> next_triangles = collect_kept_triangles(state.triangles, crossed);
    next_triangles.insert(next_triangles.end(), refill->triangles.begin(), refill->triangles.end());
    state.replace_triangles(std::move(next_triangles));
    for (PointId v : inner) insert_point(state, interner, v);
    return true;
}

template <class Side>
bool crosses_triangle(TriangulationState& state, const PointInterner& interner, PointId u, PointId w,
                      const std::optional<Box2>& box, const IdTriangle& t, Side&& side) {
    // The box test may only rule a triangle out. If one corner lacks an approximation, the exact
    // test below decides.
    if (box) {
        state.work.charge();
        const auto a = approx_2d(state, interner, t[0]);
        const auto b = approx_2d(state, interner, t[1]);
        const auto c = approx_2d(state, interner, t[2]);
        if (a && b && c) {
            const Approx2 tmin = {fmin_inline((*a)[0], fmin_inline((*b)[0], (*c)[0])),
                                  fmin_inline((*a)[1], fmin_inline((*b)[1], (*c)[1]))};
            const Approx2 tmax = {fmax_inline((*a)[0], fmax_inline((*b)[0], (*c)[0])),
                                  fmax_inline((*a)[1], fmax_inline((*b)[1], (*c)[1]))};
            const double m = fmax_inline(fmax_inline(std::fabs(box->max[0]), std::fabs(box->max[1])),
                                         fmax_inline(std::fabs(tmax[0]), std::fabs(tmax[1])));
            // The margin absorbs rounding in the approximate coordinates: a relative part plus a
            // fixed floor. With m = 1000 it is 1e-6 + 1e-6 = 2e-6.
            const double s = m * 1e-9 + 1e-6;
            if (tmin[0] > box->max[0] + s || tmax[0] < box->min[0] - s || tmax[1] < box->min[1] - s ||
                tmin[1] > box->max[1] + s)
                return false;
        }
    }
    const Sign h[3] = {side(t[0]), side(t[1]), side(t[2])};
    for (int i = 0; i < 3; ++i) {
        const Sign hp = h[i], hq = h[(i + 1) % 3];
        // An edge counts as crossed only when its ends lie strictly on opposite sides of u-w and,
        // below, u and w lie strictly on opposite sides of the edge. Touching a vertex or running
        // along an edge is not a crossing, so the edges that meet at u or w drop out here and only
        // the edge opposite can count.
        if (hp == Sign::Zero || hq == Sign::Zero || hp == hq) continue;
        const PointId p = t[i], q = t[(i + 1) % 3];
        const Sign g1 = state.orient(interner, p, q, u);
        if (g1 == Sign::Zero) continue;
        const Sign g2 = state.orient(interner, p, q, w);
        if (g2 != Sign::Zero && g2 != g1) return true;
    }
    return false;
}

// The side of each vertex relative to u-w, asked of the interner once per scan. A repeat is
// charged like the query and counts the escalations its first answer counted, so the budgets
// see the same work as when every triangle asked again.
class SideMemo {
public:
    SideMemo(TriangulationState& state, const PointInterner& interner, PointId u, PointId w)
        : state_(state), interner_(interner), u_(u), w_(w) {
        // A triangle brings at most three new ids, so six slots per triangle keep the table at
        // most half full and probing ends. Ten triangles ask for 60 slots and get 64, for at most
        // 30 ids.
        std::size_t size = 16;
        while (size < 6 * state.triangles.size()) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
    }

    Sign operator()(PointId v) {
        state_.work.charge();
        std::size_t i = (static_cast<std::size_t>(v) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
        while (slots_[i].id != kEmpty && slots_[i].id != v) i = (i + 1) & mask_;
        Slot& slot = slots_[i];
        if (slot.id == v) {
            for (std::uint32_t k = 0; k < slot.escalations; ++k) kernel::count_escalation();
            return slot.side;
        }
        const kernel::CsgBudget& b = kernel::csg_budget();
        // The counters are read before the query, so the growth afterwards is what this one answer
        // cost. The larger growth of the two is kept for replay on a repeat.
        const std::uint64_t op = b.op_work, element = b.element_work;
        slot.side = interner_.orient2d(u_, w_, v, state_.axis);
        slot.escalations = static_cast<std::uint32_t>(std::max(b.op_work - op, b.element_work - element));
        slot.id = v;
        return slot.side;
    }

private:
    static constexpr PointId kEmpty = std::numeric_limits<PointId>::max();
    struct Slot {
        PointId id = kEmpty;
        Sign side = Sign::Zero;
        std::uint32_t escalations = 0;
    };
    TriangulationState& state_;
    const PointInterner& interner_;
    PointId u_, w_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

// Rejects triangles with a repeated corner and any directed edge used twice. In a consistently
// oriented patch two neighbours run along their common edge in opposite directions: (1, 2, 3)
// beside (2, 1, 4) passes, while (1, 2, 3) with (1, 2, 4) repeats 1-2 and fails.
bool triangles_valid(const std::vector<IdTriangle>& triangles) {
    for (const IdTriangle& t : triangles)
        if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) return false;
    std::vector<IdEdge> edges = directed_edges(triangles);
    std::sort(edges.begin(), edges.end());
    return std::adjacent_find(edges.begin(), edges.end()) == edges.end();
}

bool replacement_covers(TriangulationState& state, const PointInterner& interner,
                        const std::vector<IdTriangle>& removed, const std::vector<IdTriangle>& added) {
    if (!triangles_valid(added)) return false;
    // A zero orientation fails as well, so flat triangles are not accepted as a replacement.
    for (const IdTriangle& t : added)
        if (state.orient(interner, t[0], t[1], t[2]) != state.sign) return false;
    std::vector<IdEdge> before = directed_edges(removed), after = directed_edges(added);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    state.work.charge(before.size() + after.size());
    // Same boundary chain and only positive triangles: both sides cover the same region once.
    return unpaired(before) == unpaired(after);
}

bool segment_crosses_triangle(TriangulationState& state, const PointInterner& interner, PointId u, PointId w,
                              const std::optional<Box2>& box, const IdTriangle& t) {
    // Asks for each side directly; collect_crossed_triangles passes a SideMemo instead, which pays
    // off when neighbouring triangles share vertices.
    return crosses_triangle(state, interner, u, w, box, t, [&](PointId v) { return state.orient(interner, u, w, v); });
}

std::vector<PointId> collect_recovery_edge_points(TriangulationState& state, const PointInterner& interner,
                                                  const std::vector<PointId>& ascending_ids, PointId p, PointId q,
                                                  const std::optional<Box2>& box) {
    std::vector<PointId> out;
    for (PointId v : ascending_ids) {
        if (v == p || v == q) continue;
        if (box) {
            state.work.charge();
            if (const auto a = approx_2d(state, interner, v)) {
                // Each coordinate gets its own margin, and the box can only dismiss a vertex; one
                // that stays still has to pass the exact tests.
                const double hu = std::fabs((*a)[0]) * 1e-9 + 1e-6, hv = std::fabs((*a)[1]) * 1e-9 + 1e-6;
                if ((*a)[0] < box->min[0] - hu || (*a)[0] > box->max[0] + hu || (*a)[1] < box->min[1] - hv ||
                    (*a)[1] > box->max[1] + hv)
                    continue;
            }
        }
        if (state.orient(interner, p, q, v) != Sign::Zero) continue;
        const Sign o = state.cmp(interner, p, v);
        if (o == kernel::kEqual) continue;
        // On the line, v lies between p and q when the step from p to v and the step from v to q
        // go the same way in point order. This holds for either direction: both are Less for p < v
        // < q and both Greater for p > v > q. A vertex beyond q gives two different answers.
        if (state.cmp(interner, v, q) == o) out.push_back(v);
    }
    return out;
}

std::vector<std::size_t> collect_crossed_triangles(TriangulationState& state, const PointInterner& interner, PointId u,
                                                   PointId w, const std::optional<Box2>& box) {
    std::vector<std::size_t> out;
    SideMemo side(state, interner, u, w);
    for (std::size_t i = 0; i < state.triangles.size(); ++i)
        if (crosses_triangle(state, interner, u, w, box, state.triangles[i], side)) out.push_back(i);
    return out;
}

// Recovers the segment a-b piece by piece. The chain is fixed before the first replacement, since
// its vertices are the ones that split the segment, while the presence of a piece is asked of the
// current triangles each time.
void recover_constraint(TriangulationState& state, const PointInterner& interner, PointId a, PointId b) {
    const std::vector<PointId>& vertices = state.vertices();
    std::optional<Box2> box;
    if (vertices.size() > 32) box = box_of(state, interner, a, b);
    std::vector<PointId> chain = collect_recovery_edge_points(state, interner, vertices, a, b, box);
    sort_along(state, interner, chain, a, b);
    chain.insert(chain.begin(), a);
    chain.push_back(b);
    for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        const PointId u = chain[k], w = chain[k + 1];
        if (piece_present(state.triangles, u, w)) continue;
        // The flag is raised in advance and put back only if the cavity method produced the piece.
        // If the walk is needed, the flag stays set even when the walk succeeds, and
        // retriangulate_triangle then runs its final pass over all segments.
        const bool saved = state.recovery_needed;
        state.recovery_needed = true;
        if (recover_by_cavity(state, interner, u, w) && piece_present(state.triangles, u, w))
            state.recovery_needed = saved;
        // Asked again because the cavity method can replace triangles and still leave the piece
        // absent, for instance after its inner vertices were inserted.
        if (!piece_present(state.triangles, u, w)) recover_constraint_by_walk(state, interner, u, w);
    }
}

std::optional<WalkStart> find_walk_start(const std::vector<IdTriangle>& triangles, const PointInterner& interner,
                                         std::uint8_t axis, Sign sign, PointId u, PointId w, WorkMeter* meter) {
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const IdTriangle& t = triangles[i];
        int k = -1;
        for (int j = 0; j < 3; ++j)
            if (t[j] == u) k = j;
        if (k < 0) continue;
        const PointId f = t[(k + 1) % 3], d = t[(k + 2) % 3];
        // f and d form the edge opposite u. The piece leaves the triangle through it when f and d
        // are strictly on opposite sides of u-w, and u and w are strictly on opposite sides of
        // f-d. A zero in any of the four means that the line meets a vertex, and the triangle is
        // passed over.
        const Sign hf = orient_charged(interner, u, w, f, axis, meter);
        const Sign hd = orient_charged(interner, u, w, d, axis, meter);
        const Sign gu = orient_charged(interner, f, d, u, axis, meter);
        const Sign gw = orient_charged(interner, f, d, w, axis, meter);
        if (hf == Sign::Zero || hd == Sign::Zero || gu == Sign::Zero || gw == Sign::Zero) continue;
        if (hf == hd || gu == gw) continue;
        // Left is the side where the orientation against u-w equals the triangulation's sign; the
        // walk sorts later vertices by the same rule.
        return hf == sign ? WalkStart{i, f, d} : WalkStart{i, d, f};
    }
    return std::nullopt;
}

// Follows the piece from one end through the triangles it crosses, keeping the vertices on its
// left and right, then fills the two polygons. With triangles (u, 1, 2) and (2, 1, w) the chains
// are u, 1, w and u, 2, w, so the edge 1-2 is replaced by u-w. State triangles are replaced only
// in the last step; each earlier false leaves them unchanged, which also keeps the indices in
// edge_map valid.
bool recover_constraint_by_walk(TriangulationState& state, const PointInterner& interner, PointId u, PointId w) {
    std::map<IdEdge, std::vector<std::size_t>> edge_map;
    for (std::size_t i = 0; i < state.triangles.size(); ++i) {
        const IdTriangle& t = state.triangles[i];
        for (int j = 0; j < 3; ++j) {
            const PointId p = t[j], q = t[(j + 1) % 3];
            // The smaller id goes first, so both neighbours of an edge are found under one key
            // whatever their direction.
            edge_map[{std::min(p, q), std::max(p, q)}].push_back(i);
        }
    }
    state.work.charge(state.triangles.size());
    auto start = find_walk_start(state.triangles, interner, state.axis, state.sign, u, w, &state.work);
    if (!start) {
        // The start may fail at u and succeed at w. The ends are then swapped, so left and right,
        // and the orientation test in the loop, refer to the new direction.
        start = find_walk_start(state.triangles, interner, state.axis, state.sign, w, u, &state.work);
        if (!start) return false;
        std::swap(u, w);
    }
    std::vector<PointId> left = {u, start->left}, right = {u, start->right};
    std::vector<std::size_t> crossed = {start->triangle};
    PointId l = start->left, r = start->right;
    std::size_t current = start->triangle;
    for (;;) {
        // l-r is the edge through which the piece leaves the current triangle. No other triangle
        // on it means that the piece runs out of the triangulation before it reaches w.
        const auto it = edge_map.find({std::min(l, r), std::max(l, r)});
        if (it == edge_map.end()) return false;
        std::optional<std::size_t> far;
        for (std::size_t i : it->second)
            if (i != current) {
                far = i;
                break;
            }
        if (!far) return false;
        const IdTriangle& t = state.triangles[*far];
        std::optional<PointId> p;
        for (PointId v : t)
            if (v != l && v != r) {
                p = v;
                break;
            }
        if (!p) return false;
        crossed.push_back(*far);
        if (*p == w) {
            left.push_back(w);
            right.push_back(w);
            break;
        }
        // The new vertex replaces the end of the crossed edge on its own side, and the edge to the
        // other end is crossed next. A vertex exactly on the line belongs to neither side, so the
        // walk stops there.
        const Sign o = state.orient(interner, u, w, *p);
        if (o == Sign::Zero) return false;
        if (o == state.sign) {
            left.push_back(*p);
            l = *p;
        } else {
            right.push_back(*p);
            r = *p;
        }
        // More crossed triangles than exist means that the walk is going in circles.
        if (crossed.size() > state.triangles.size()) return false;
        current = *far;
    }
    // Each side is filled separately with u-w as its closing edge, so the piece appears in both
    // parts.
    std::vector<IdTriangle> added;
    if (!fill_chain(state, interner, left, added)) return false;
    if (!fill_chain(state, interner, right, added)) return false;
    if (!triangles_valid(added)) return false;

    std::vector<std::size_t> positions = crossed;
    std::sort(positions.begin(), positions.end());
    // A walk that came back to a triangle did not follow one straight piece.
    if (std::adjacent_find(positions.begin(), positions.end()) != positions.end()) return false;
    std::vector<IdTriangle> removed;
    for (std::size_t i : positions) removed.push_back(state.triangles[i]);
    if (!replacement_covers(state, interner, removed, added)) return false;
    std::vector<IdTriangle> next = collect_kept_triangles(state.triangles, positions);
    next.insert(next.end(), added.begin(), added.end());
    state.replace_triangles(std::move(next));
    return true;
}

std::vector<PointId> orient_polygon(const PointInterner& interner, std::vector<PointId> loop, std::uint8_t axis,
                                    Sign wanted, WorkMeter* meter) {
    const std::size_t n = loop.size();
    if (n < 3) return loop;
    // The smallest vertex in point order is an extreme one, so in a simple polygon the turn there
    // has the polygon's own orientation. A turn at an arbitrary vertex could be a reflex one and
    // mislead.
    std::size_t m = 0;
    for (std::size_t i = 1; i < n; ++i) {
        charge(meter);
        if (interner.compare(loop[i], loop[m]) == kernel::kLess) m = i;
    }
    const Sign o = orient_charged(interner, loop[(m + n - 1) % n], loop[m], loop[(m + 1) % n], axis, meter);
    // A zero turn is not the wanted sign either, so it reverses the loop too.
    if (o != wanted) std::reverse(loop.begin(), loop.end());
    return loop;
}

// Cuts a polygon into triangles by removing one ear at a time; five corners take two clips and a
// last triangle. The loop must already run in the direction of sign, as orient_polygon leaves it,
// because corners that turn otherwise are never ears. Fewer than three corners give an empty list,
// which differs from the absent result of a spent budget.
std::optional<std::vector<IdTriangle>> ear_clip_polygon(const PointInterner& interner, const std::vector<PointId>& loop,
                                                        std::uint8_t axis, Sign sign, WorkMeter* meter) {
    std::vector<IdTriangle> out;
    if (loop.size() < 3) return out;
    const Sign anti = kernel::opposite(sign);
    std::vector<PointId> v = loop;
    std::vector<std::optional<Approx2>> approx = collect_projected_points(v, interner, axis);
    OrientMemo memo(interner, loop, axis);
    const auto orient = [&](PointId a, PointId b, PointId c) {
        // Charged before the memo is asked, so a kept answer costs as much work as a new one.
        charge(meter);
        return memo.orient(a, b, c);
    };
    auto emit_if_oriented = [&](PointId a, PointId b, PointId c) {
        if (orient(a, b, c) == sign) out.push_back({a, b, c});
    };
    // The first corner of the polygon inside the ear (ia, i, ic), edges included, in polygon
    // order; none when it is an ear. With `boxed`, corners well outside the ear's box are passed
    // over without an exact test. Absent when the budget ran out.
    constexpr PointId kNoCorner = std::numeric_limits<PointId>::max();
    const auto first_blocker = [&](std::size_t ia, std::size_t i, std::size_t ic,
                                   bool boxed) -> std::optional<PointId> {
        const PointId a = v[ia], b = v[i], c = v[ic];
        std::optional<Box2> ear_box;
        if (boxed && approx[ia] && approx[i] && approx[ic]) {
            const Approx2 &pa = *approx[ia], &pb = *approx[i], &pc = *approx[ic];
            ear_box = Box2{
                {fmin_inline(pa[0], fmin_inline(pb[0], pc[0])), fmin_inline(pa[1], fmin_inline(pb[1], pc[1]))},
                {fmax_inline(pa[0], fmax_inline(pb[0], pc[0])), fmax_inline(pa[1], fmax_inline(pb[1], pc[1]))}};
        }
        const std::size_t n = v.size();
        for (std::size_t j = 0; j < n; ++j) {
            const PointId p = v[j];
            // Compared by id, not position: a loop that touches itself can hold an ear's corner a
            // second time, and that copy must not block the ear.
            if (p == a || p == b || p == c) continue;
            // Charged before the box test, so corners dismissed by their box count as work too.
            if (charge(meter)) return std::nullopt;
            if (ear_box && approx[j]) {
                const Approx2& q = *approx[j];
                const double m = fmax_inline(fmax_inline(std::fabs(ear_box->max[0]), std::fabs(ear_box->max[1])),
                                             fmax_inline(std::fabs(q[0]), std::fabs(q[1])));
                const double s = m * 1e-9 + 1e-6;
                if (q[0] < ear_box->min[0] - s || q[0] > ear_box->max[0] + s || q[1] < ear_box->min[1] - s ||
                    q[1] > ear_box->max[1] + s)
                    continue;
            }
            // The ear has the polygon's orientation, so p is outside only if it is strictly on the
            // wrong side of one edge. A zero keeps it as a blocker, since clipping past a vertex
            // on the edge would leave that vertex on a triangle's side.
            if (orient(a, b, p) != anti && orient(b, c, p) != anti && orient(c, a, p) != anti) return p;
        }
        return kNoCorner;
    };
    const auto clip = [&](std::size_t i) {
        const std::size_t n = v.size();
        out.push_back({v[(i + n - 1) % n], v[i], v[(i + 1) % n]});
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        // approx runs parallel to v, so both lose the same position.
        approx.erase(approx.begin() + static_cast<std::ptrdiff_t>(i));
    };

    if (loop.size() <= kMaxRescannedLoop) {
        while (v.size() >= 4) {
            const std::size_t n = v.size();
            std::optional<std::size_t> chosen;
            // All corners are examined before one is clipped: the ear whose tip is smallest in
            // point order wins, so the choice rests on position rather than on where the loop
            // starts. Repeated tips keep the earlier position.
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t ia = (i + n - 1) % n, ic = (i + 1) % n;
                if (orient(v[ia], v[i], v[ic]) != sign) continue;
                const std::optional<PointId> blocker = first_blocker(ia, i, ic, false);
                if (!blocker) return std::nullopt;
                if (*blocker != kNoCorner) continue;
                if (!chosen || interner.compare(v[i], v[*chosen]) == kernel::kLess) chosen = i;
            }
            if (!chosen) {
                // No ear: the polygon is degenerate. Its fan keeps only properly oriented triangles.
                for (std::size_t k = 1; k + 1 < n; ++k) emit_if_oriented(v[0], v[k], v[k + 1]);
                return out;
            }
            clip(*chosen);
        }
        // The last three corners may be collinear; a flat or reversed triangle is then left out.
        emit_if_oriented(v[0], v[1], v[2]);
        return out;
    }

    // A long loop (a cavity across many fan triangles) keeps what it learnt of each corner: a
    // clip changes the ears of its two neighbours only, and can only free an ear whose first
    // blocking corner it removed. The same ears are found as by asking every corner again each
    // round, in the same order, so the triangles are the same; the exact tests are not repeated.
    enum class Ear : std::uint8_t { Unknown, NotConvex, Blocked, Free };
    std::vector<Ear> state(v.size(), Ear::Unknown);
    std::vector<PointId> blocked_by(v.size(), kNoCorner);
    // Counts instead of flags, because a loop that touches itself holds an id more than once, and
    // a blocker is gone only when its last copy is clipped.
    std::map<PointId, std::size_t> present;
    for (PointId id : v) ++present[id];
    while (v.size() >= 4) {
        const std::size_t n = v.size();
        std::optional<std::size_t> chosen;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t ia = (i + n - 1) % n, ic = (i + 1) % n;
            // Blocked with no blocker recorded means convex but not searched yet, so the next
            // condition starts the search at once. NotConvex also covers straight corners, and it
            // holds until a neighbour is clipped.
            if (state[i] == Ear::Unknown) state[i] = orient(v[ia], v[i], v[ic]) == sign ? Ear::Blocked : Ear::NotConvex;
            // A corner whose known blocker is still in the polygon cannot be an ear, so its search
            // is skipped. Once that blocker is gone, the search runs again and may find another.
            if (state[i] == Ear::Blocked && (blocked_by[i] == kNoCorner || present[blocked_by[i]] == 0)) {
                const std::optional<PointId> blocker = first_blocker(ia, i, ic, true);
                if (!blocker) return std::nullopt;
                blocked_by[i] = *blocker;
                if (*blocker == kNoCorner) state[i] = Ear::Free;
            }
            if (state[i] != Ear::Free) continue;
            if (!chosen || interner.compare(v[i], v[*chosen]) == kernel::kLess) chosen = i;
        }
        if (!chosen) {
            for (std::size_t k = 1; k + 1 < n; ++k) emit_if_oriented(v[0], v[k], v[k + 1]);
            return out;
        }
        const std::size_t i = *chosen;
        // Must precede the clip, which removes the id at this position.
        --present[v[i]];
        clip(i);
        state.erase(state.begin() + static_cast<std::ptrdiff_t>(i));
        blocked_by.erase(blocked_by.begin() + static_cast<std::ptrdiff_t>(i));
        // After the erase, the corner that followed i stands at i, and the modulo handles the
        // ends. Clipping i = 4 of five corners leaves m = 4, so the neighbours are 3 and 0. Their
        // triangles have changed, so what was known of them is dropped.
        const std::size_t m = v.size(), before = (i + m - 1) % m, after = i % m;
        state[before] = state[after] = Ear::Unknown;
        blocked_by[before] = blocked_by[after] = kNoCorner;
    }
    emit_if_oriented(v[0], v[1], v[2]);
    return out;
}

}  // namespace brisel::geometry::csg
