#pragma once
// Constraints of cut triangles from exact triangle-triangle contacts, for the retriangulation
// tests, fuzz target and bench: random box and prism operands, and the exact checks every
// retriangulation must pass.

#include <gmpxx.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geometry/csg/retriangulate.h"
#include "geometry/csg/tri_tri.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/segment_clip.h"

namespace brisel::geometry::csg::testing {

using kernel::KernelPoint;
using kernel::Segment;
using kernel::Sign;

struct Contacts {
    std::vector<Segment> segments;
    std::vector<KernelPoint> points;
};

// Closed containment of a point of the triangle's plane, in the triangle's projection.
inline bool inside(const KernelTriangle& t, const KernelPoint& p) {
    const auto proj = kernel::dominant_axis(t);
    if (!proj) return false;
    for (int i = 0; i < 3; ++i) {
        const Sign s = kernel::orient2d_any(KernelPoint::Explicit(t[i]), KernelPoint::Explicit(t[(i + 1) % 3]), p,
                                            proj->axis);
        if (s == kernel::opposite(proj->orientation)) return false;
    }
    return true;
}

// What `u` imposes on `t`: the exact contact of the pair, or for coplanar triangles the parts of
// u's edges inside t.
inline Contacts contacts_on(const KernelTriangle& t, const KernelTriangle& u) {
    Contacts c;
    const TriTriResult r = tritri_intersect(t, u);
    switch (r.kind) {
        case TriTriResult::Kind::Segment: c.segments.push_back({r.start, r.end}); break;
        case TriTriResult::Kind::Point: c.points.push_back(r.start); break;
        case TriTriResult::Kind::Coplanar: c.segments = kernel::clip_segments_to_triangle(t, u); break;
        case TriTriResult::Kind::Disjoint: break;
    }
    return c;
}

// ---- random operands on the 2^-16 grid ----

using Soup = std::vector<KernelTriangle>;

inline Soup box_soup(const Vec3& lo, const Vec3& hi) {
    const auto p = [&](int i) {
        return Vec3{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    Soup s;
    for (const auto& f : faces) {
        s.push_back({p(f[0]), p(f[1]), p(f[2])});
        s.push_back({p(f[0]), p(f[2]), p(f[3])});
    }
    return s;
}

// A prism over the triangle (a, b, c) along d.
inline Soup prism_soup(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const auto up = [&](const Vec3& v) { return Vec3{v[0] + d[0], v[1] + d[1], v[2] + d[2]}; };
    const Vec3 base[3] = {a, b, c};
    Soup s = {{a, c, b}, {up(a), up(b), up(c)}};
    for (int i = 0; i < 3; ++i) {
        const Vec3& p = base[i];
        const Vec3& q = base[(i + 1) % 3];
        s.push_back({p, q, up(q)});
        s.push_back({p, up(q), up(p)});
    }
    return s;
}

// Coordinates on a grid of `unit / res` over [lo, hi] units: with res 1 shared planes, edges and
// corners are common; a fine grid makes them rare.
struct OperandGenerator {
    std::mt19937_64 rng;
    double step;
    int res;
    explicit OperandGenerator(std::uint64_t seed, double unit = 0.25, int res_ = 1)
        : rng(seed), step(unit / res_), res(res_) {}
    double coord(int lo, int hi) {
        const int span = (hi - lo) * res + 1;
        return step * static_cast<double>(lo * res + static_cast<int>(rng() % static_cast<unsigned>(span)));
    }
    Vec3 point(int lo, int hi) { return {coord(lo, hi), coord(lo, hi), coord(lo, hi)}; }
    Soup box() {
        Vec3 a = point(0, 8), b = point(0, 8);
        for (int k = 0; k < 3; ++k) {
            if (a[k] > b[k]) std::swap(a[k], b[k]);
            if (a[k] == b[k]) b[k] += step * res;
        }
        return box_soup(a, b);
    }
    Soup prism() {
        for (;;) {
            const Vec3 a = point(-2, 10), b = point(-2, 10), c = point(-2, 10), d = point(-6, 6);
            Soup s = prism_soup(a, b, c, d);
            bool sound = true;
            for (const auto& t : s) sound = sound && kernel::dominant_axis(t).has_value();
            if (sound) return s;
        }
    }
};

// The retriangulation inputs of every triangle of `a` cut by `b`.
inline std::vector<RetriangulationInput> cut_triangles(const Soup& a, const Soup& b) {
    std::vector<RetriangulationInput> out;
    for (const KernelTriangle& t : a) {
        RetriangulationInput in{t, {}, {}};
        for (const KernelTriangle& u : b) {
            Contacts c = contacts_on(t, u);
            in.segments.insert(in.segments.end(), c.segments.begin(), c.segments.end());
            in.points.insert(in.points.end(), c.points.begin(), c.points.end());
        }
        if (!in.segments.empty() || !in.points.empty()) out.push_back(std::move(in));
    }
    return out;
}

// ---- exact checks ----

inline kernel::RationalVec exact_position(const KernelPoint& p) {
    return p.is_explicit() ? kernel::rational_coords(kernel::explicit_coord(p)) : kernel::rational_point(p);
}

// Twice the signed area in the projection that drops `axis`.
inline mpq_class doubled_area(const kernel::RationalVec& a, const kernel::RationalVec& b, const kernel::RationalVec& c,
                              std::uint8_t axis) {
    const int u = kernel::proj_u(axis), v = kernel::proj_v(axis);
    return (b[u] - a[u]) * (c[v] - a[v]) - (b[v] - a[v]) * (c[u] - a[u]);
}

// Twice the signed area of all triangles, in the state's projection.
inline mpq_class doubled_area_sum(const PointInterner& interner, const TriangulationState& state) {
    std::map<PointId, kernel::RationalVec> exact;
    const auto pos = [&](PointId id) -> const kernel::RationalVec& {
        auto it = exact.find(id);
        if (it == exact.end()) it = exact.emplace(id, exact_position(interner.point(id))).first;
        return it->second;
    };
    mpq_class sum = 0;
    for (const IdTriangle& t : state.triangles) sum += doubled_area(pos(t[0]), pos(t[1]), pos(t[2]), state.axis);
    return sum;
}

// Empty when the triangles tile a region of the given doubled area: each has the state's
// orientation, no directed edge appears twice and the exact areas sum to the whole.
inline std::string check_tiling(const mpq_class& whole, const PointInterner& interner,
                                const TriangulationState& state) {
    std::map<IdEdge, int> directed;
    for (const IdTriangle& t : state.triangles) {
        if (interner.orient2d(t[0], t[1], t[2], state.axis) != state.sign)
            return "a triangle has the wrong orientation";
        for (int i = 0; i < 3; ++i)
            if (++directed[{t[i], t[(i + 1) % 3]}] > 1) return "a directed edge appears twice";
    }
    if (doubled_area_sum(interner, state) != whole) return "the areas do not sum to the whole";
    return {};
}

inline std::string check_tiling(const KernelTriangle& corners, const PointInterner& interner,
                                const TriangulationState& state) {
    const std::uint8_t axis = state.axis;
    return check_tiling(doubled_area(kernel::rational_coords(corners[0]), kernel::rational_coords(corners[1]),
                                     kernel::rational_coords(corners[2]), axis),
                        interner, state);
}

inline bool on_corner_plane(const KernelTriangle& t, const KernelPoint& p) {
    return kernel::orient3d(p, KernelPoint::Explicit(t[0]), KernelPoint::Explicit(t[1]), KernelPoint::Explicit(t[2])) ==
           Sign::Zero;
}

// Empty when the result is sound; otherwise what is wrong.
inline std::string check_retriangulation(const RetriangulationInput& input, PointInterner& interner,
                                         const TriangulationState& state) {
    if (std::string e = check_tiling(input.corners, interner, state); !e.empty()) return e;
    // Every surviving constraint is present, or counted as missing.
    ConstraintSet set = build_constraint_set(input, interner);
    filter_constraints(set, input.corners, interner, state.axis);
    std::uint64_t missing = 0;
    for (const IdEdge& s : set.segments) {
        const auto chain = constraint_chain(state.triangles, interner, state.axis, s[0], s[1]);
        for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
            bool present = false;
            for (const IdTriangle& t : state.triangles)
                present = present || (has_vertex(t, chain[k]) && has_vertex(t, chain[k + 1]));
            if (!present) ++missing;
        }
    }
    if (missing != state.missing_constraints) return "a missing constraint piece is not counted";
    std::vector<PointId> wanted = set.points;
    for (const IdEdge& s : set.segments) wanted.insert(wanted.end(), s.begin(), s.end());
    for (PointId v : wanted) {
        // A point of the closed triangle in its plane must have become a vertex.
        const KernelPoint& p = interner.point(v);
        if (!kernel::has_position(p) || !on_corner_plane(input.corners, p) || !inside(input.corners, p)) continue;
        bool found = false;
        for (const IdTriangle& t : state.triangles) found = found || has_vertex(t, v);
        // A point near the plane may take the place of one with the same projection.
        const int pu = kernel::proj_u(state.axis), pv = kernel::proj_v(state.axis);
        const kernel::RationalVec here = exact_position(p);
        for (const IdTriangle& t : state.triangles)
            for (PointId c : t) {
                if (found) break;
                const kernel::RationalVec there = exact_position(interner.point(c));
                found = here[pu] == there[pu] && here[pv] == there[pv];
            }
        if (!found) return "a constraint point is not a vertex";
    }
    return {};
}

}  // namespace brisel::geometry::csg::testing
