#include "geometry/csg/consolidate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "core/util/float_cast.h"
#include "geometry/csg/ring_cleaning.h"
#include "geometry/key_hash.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry::csg {

namespace {

struct PlanarFacet {
    Vec3 p0, p1, p2;
    Vec3 n;
};

using PlaneKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

std::int64_t quantise(double v) { return core::saturating_cast<std::int64_t>(std::round(v)); }

PlaneKey plane_key(const PlanarFacet& f) {
    const double d = dot(f.n, f.p0);
    return {quantise(f.n[0] * 1000.0), quantise(f.n[1] * 1000.0), quantise(f.n[2] * 1000.0), quantise(d * 1e6)};
}

struct GroupFrame {
    Vec3 o, u, v, n;

    Point2 project(const Vec3& p) const {
        const Vec3 d = sub(p, o);
        return {dot(d, u), dot(d, v)};
    }
    Vec3 lift(const Point2& q) const { return add(add(o, scale(u, q.x)), scale(v, q.y)); }
};

Vec3 unit(const Vec3& a) {
    const double l = length(a);
    return {a[0] / l, a[1] / l, a[2] / l};
}

GroupFrame group_frame(const PlanarFacet& first) {
    const Vec3& n = first.n;
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    Vec3 aux{0, 0, 1};
    if (ax <= ay && ax <= az) {
        aux = {1, 0, 0};
    } else if (ay <= az) {
        aux = {0, 1, 0};
    }
    const Vec3 u = unit(cross(n, aux));
    const Vec3 v = unit(cross(n, u));
    return {first.p0, u, v, n};
}

double cross2(const Point2& a, const Point2& b, const Point2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Contours of one union shape: the outline first, then its holes.
using Shape = std::vector<Ring2>;

using IntEdge = std::array<ClipperLib::cInt, 4>;  // from x, y, to x, y

// The triangles' directed edges with every pair of opposite uses cancelled, chained into closed
// loops. The loops' winding numbers add up to the triangles' own, so their non-zero union is the
// triangles' union; a patch of many slivers around one vertex comes down to its outline, which
// the polygon library handles in a fraction of the time the thousands of spokes would take.
std::vector<ClipperLib::Path> boundary_loops(const std::vector<std::array<ClipperLib::IntPoint, 3>>& tris) {
    std::unordered_map<IntEdge, std::int64_t, IntTupleHash> net;
    for (const auto& t : tris) {
        for (std::size_t k = 0; k < 3; ++k) {
            const ClipperLib::IntPoint& a = t[k];
            const ClipperLib::IntPoint& b = t[(k + 1) % 3];
            if (a == b) continue;
            const bool forward = a.X < b.X || (a.X == b.X && a.Y < b.Y);
            const IntEdge key = forward ? IntEdge{a.X, a.Y, b.X, b.Y} : IntEdge{b.X, b.Y, a.X, a.Y};
            net[key] += forward ? 1 : -1;
        }
    }
    std::vector<IntEdge> edges;
    for (const auto& [e, n] : net) {
        const IntEdge directed = n > 0 ? e : IntEdge{e[2], e[3], e[0], e[1]};
        for (std::int64_t c = 0; c < (n > 0 ? n : -n); ++c) edges.push_back(directed);
    }
    // Sorted, so that the walk (and the loops' start points) never depends on hash order.
    std::sort(edges.begin(), edges.end());
    std::vector<std::uint8_t> used(edges.size(), 0);
    auto first_unused_from = [&](ClipperLib::cInt x, ClipperLib::cInt y) -> std::size_t {
        const IntEdge lo{x, y, std::numeric_limits<ClipperLib::cInt>::min(),
                         std::numeric_limits<ClipperLib::cInt>::min()};
        for (auto it = std::lower_bound(edges.begin(), edges.end(), lo);
             it != edges.end() && (*it)[0] == x && (*it)[1] == y; ++it) {
            const auto i = static_cast<std::size_t>(it - edges.begin());
            if (!used[i]) return i;
        }
        return edges.size();
    };
    std::vector<ClipperLib::Path> loops;
    for (std::size_t start = 0; start < edges.size(); ++start) {
        if (used[start]) continue;
        // Every point has as many edges in as out, so a walk from an unused edge comes back to
        // its start; at a point with several ways on, the first in sorted order is taken.
        ClipperLib::Path loop;
        std::size_t e = start;
        while (e < edges.size()) {
            used[e] = 1;
            loop.emplace_back(edges[e][0], edges[e][1]);
            if (edges[e][2] == edges[start][0] && edges[e][3] == edges[start][1]) break;
            e = first_unused_from(edges[e][2], edges[e][3]);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

// Unites the facets' triangles (non-zero fill) on an integer grid fine enough to keep every f32
// corner: a power of two maps the group's largest coordinate below 2^50. Shapes come in the
// tree's order, islands inside holes after the shape that holds them.
std::vector<Shape> union_facets(const std::vector<std::array<Point2, 3>>& paths) {
    double extent = 0.0;
    for (const auto& p : paths) {
        for (const Point2& q : p) extent = std::fmax(extent, std::fmax(std::fabs(q.x), std::fabs(q.y)));
    }
    if (!(extent > 0.0) || !std::isfinite(extent)) return {};
    const int shift = 49 - binary_exponent(extent);
    auto to_int = [&](const Point2& q) {
        return ClipperLib::IntPoint(static_cast<ClipperLib::cInt>(std::round(std::ldexp(q.x, shift))),
                                    static_cast<ClipperLib::cInt>(std::round(std::ldexp(q.y, shift))));
    };
    auto to_ring = [&](const ClipperLib::Path& path) {
        Ring2 r;
        r.reserve(path.size());
        for (const auto& q : path) {
            r.push_back({std::ldexp(static_cast<double>(q.X), -shift), std::ldexp(static_cast<double>(q.Y), -shift)});
        }
        return r;
    };
    std::vector<std::array<ClipperLib::IntPoint, 3>> tris;
    tris.reserve(paths.size());
    for (const auto& p : paths) tris.push_back({to_int(p[0]), to_int(p[1]), to_int(p[2])});
    std::vector<Shape> shapes;
    try {
        // One set: the loops' windings only add up to the triangles' when counted together.
        const std::vector<ClipperLib::Path> loops = boundary_loops(tris);
        if (loops.empty()) return {};
        ClipperLib::Clipper clipper;
        clipper.AddPaths(loops, ClipperLib::ptSubject, true);
        ClipperLib::PolyTree tree;
        if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return {};
        // Walk the tree without recursion: outer nodes in order, each followed later by the islands
        // that sit in its holes.
        std::vector<const ClipperLib::PolyNode*> pending(tree.Childs.begin(), tree.Childs.end());
        for (std::size_t k = 0; k < pending.size(); ++k) {
            const ClipperLib::PolyNode* outer = pending[k];
            if (outer->IsHole() || outer->IsOpen()) continue;
            Shape s;
            s.push_back(to_ring(outer->Contour));
            for (const ClipperLib::PolyNode* hole : outer->Childs) {
                s.push_back(to_ring(hole->Contour));
                pending.insert(pending.end(), hole->Childs.begin(), hole->Childs.end());
            }
            shapes.push_back(std::move(s));
        }
    } catch (...) {
        // Clipper reports coordinates outside its range and allocation failures by throwing; the
        // group then keeps its own triangles.
        return {};
    }
    return shapes;
}

void emit_group(Mesh& out, const std::vector<PlanarFacet>& facets) {
    const GroupFrame frame = group_frame(facets.front());
    if (facets.size() == 1) {
        const PlanarFacet& f = facets.front();
        emit_checked_triangle(out, f.p0, f.p1, f.p2, frame.n);
        return;
    }
    std::vector<std::array<Point2, 3>> paths;
    paths.reserve(facets.size());
    double area = 0.0;
    for (const PlanarFacet& f : facets) {
        std::array<Point2, 3> p{frame.project(f.p0), frame.project(f.p1), frame.project(f.p2)};
        const double c = cross2(p[0], p[1], p[2]);
        if (c < 0) std::swap(p[0], p[2]);
        area += 0.5 * std::fabs(c);
        paths.push_back(p);
    }
    const std::vector<Shape> shapes = union_facets(paths);
    if (shapes.empty()) {
        for (const PlanarFacet& f : facets) emit_checked_triangle(out, f.p0, f.p1, f.p2, frame.n);
        return;
    }
    const double min_area = std::fmax(1e-4 * area, 1e-8);
    for (const Shape& shape : shapes) {
        if (shape.empty()) continue;
        auto outline = clean_ring(shape.front(), min_area);
        if (!outline) continue;
        const std::vector<Ring2> holes = collect_clean_rings(shape, min_area);
        auto tri = triangulate_polygon_robust(*outline, holes);
        if (!tri) continue;
        const auto base = static_cast<std::uint32_t>(out.vertex_count());
        std::vector<Vec3> lifted;
        lifted.reserve(tri->points.size());
        for (const Point2& q : tri->points) {
            lifted.push_back(frame.lift(q));
            push_vertex(out, lifted.back(), frame.n);
        }
        const std::size_t np = tri->points.size();
        for (std::size_t t = 0; t + 3 <= tri->indices.size(); t += 3) {
            std::uint64_t i0 = tri->indices[t], i1 = tri->indices[t + 1], i2 = tri->indices[t + 2];
            if (i0 >= np || i1 >= np || i2 >= np) continue;
            if (!passes_precision_test(lifted[i0], lifted[i1], lifted[i2])) continue;
            // The vertices carry the group normal, so a triangle must wind counter-clockwise in
            // the frame whichever triangulation route answered.
            if (cross2(tri->points[i0], tri->points[i1], tri->points[i2]) < 0) std::swap(i1, i2);
            out.indices.insert(out.indices.end(),
                               {base + static_cast<std::uint32_t>(i0), base + static_cast<std::uint32_t>(i1),
                                base + static_cast<std::uint32_t>(i2)});
        }
    }
}

}  // namespace

Mesh consolidate_mesh(Mesh mesh) {
    if (mesh.indices.size() < 6) return mesh;
    const std::size_t nv = mesh.vertex_count();
    auto corner = [&](std::uint32_t i) {
        return Vec3{mesh.positions[3 * std::size_t{i}], mesh.positions[3 * std::size_t{i} + 1],
                    mesh.positions[3 * std::size_t{i} + 2]};
    };
    std::map<PlaneKey, std::vector<PlanarFacet>> groups;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        PlanarFacet f{corner(i0), corner(i1), corner(i2), {}};
        const Vec3 big_n = cross(sub(f.p1, f.p0), sub(f.p2, f.p0));
        const double len = length(big_n);
        // A non-finite corner would poison its plane group (and the union's grid) with NaN.
        if (!(len >= 1e-10) || !std::isfinite(len)) continue;
        f.n = {big_n[0] / len, big_n[1] / len, big_n[2] / len};
        groups[plane_key(f)].push_back(f);
    }

    // The result describes the same solid in the same frame: positions stay relative to the
    // input's origin (and its shift and placement records stay true); only a shared-instance
    // record no longer applies to the rebuilt triangles.
    Mesh out;
    out.origin = mesh.origin;
    out.transform = mesh.transform;
    out.local_bounds = mesh.local_bounds;
    out.origin_shift_applied = mesh.origin_shift_applied;
    for (const auto& [key, facets] : groups) emit_group(out, facets);
    if (out.vertex_count() == 0) return mesh;

    // Always measured, also for results whose planes are few and perpendicular: one face whose
    // corners straddle a plane-key boundary lands in two groups whose outlines meet with
    // T-junctions, and a shape the triangulator refused leaves a hole; either would otherwise
    // reach the caller as an open mesh.
    const std::uint64_t open_result = count_open_edges(out);
    if (open_result == 0) return out;
    const std::uint64_t worse_input = count_open_edges(mesh) + count_sliver_triangles(mesh);
    const std::uint64_t worse_result = open_result + count_sliver_triangles(out);
    if (worse_input < worse_result) return mesh;
    return out;
}

}  // namespace brisel::geometry::csg
