#pragma once
// What the CGAL differential tests share: triangle soups and their CGAL surface meshes, exact
// volumes, the engine mesh's volume and open edges, and small numeric helpers.

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/mesh.h"

namespace brisel::geometry::oracle {

using Tri = std::array<Vec3, 3>;
using Soup = std::vector<Tri>;  // closed, outward facing

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// A real number as STEP writes it: every digit, and a point where the digits have none.
inline std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".";
    return s;
}

// Half an f32 ulp at that magnitude.
inline double f32_half_step(double magnitude) {
    int e = 0;
    std::frexp(std::max(magnitude, 1e-30), &e);
    return std::ldexp(1.0, e - 25);
}

// An unsigned environment variable, or `fallback` when it is unset or not a number.
inline std::uint64_t env_u64(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end && *end == '\0' ? n : fallback;
}

// The seeds a run takes: BRISEL_ORACLE_SEED alone, else BRISEL_ORACLE_CASES of them (default 40)
// from BRISEL_ORACLE_FIRST (default 1).
inline std::vector<std::uint64_t> chosen_seeds() {
    std::vector<std::uint64_t> seeds;
    if (const char* one = std::getenv("BRISEL_ORACLE_SEED"); one && *one) {
        seeds.push_back(env_u64("BRISEL_ORACLE_SEED", 1));
    } else {
        const std::uint64_t first = env_u64("BRISEL_ORACLE_FIRST", 1), n = env_u64("BRISEL_ORACLE_CASES", 40);
        for (std::uint64_t s = first; s < first + n; ++s) seeds.push_back(s);
    }
    return seeds;
}

// The frame an IFC placement gives: Z normalised, X made orthogonal to it, Y = Z x X.
inline std::array<Vec3, 3> placement_frame(const Vec3& z, const Vec3& x) {
    const Vec3 Z = scale(z, 1.0 / std::sqrt(dot(z, z)));
    const Vec3 xo = sub(x, scale(Z, dot(x, Z)));
    const Vec3 X = scale(xo, 1.0 / std::sqrt(dot(xo, xo)));
    return {X, cross(Z, X), Z};
}

struct Plane {
    Vec3 point;
    Vec3 normal;  // unit
};

inline double tri_area(const Tri& t) { return 0.5 * length(cross(sub(t[1], t[0]), sub(t[2], t[0]))); }

// Triangles lying wholly within `reach` of one of the planes may be moved onto it by the kernel's
// snap: their area times their largest distance from it.
inline double near_plane_allowance(const Soup& moving, const std::vector<Plane>& planes, double reach) {
    double total = 0;
    for (const Tri& t : moving) {
        double worst = 0;
        for (const Plane& p : planes) {
            double d = 0;
            for (const Vec3& v : t) d = std::max(d, std::fabs(dot(sub(v, p.point), p.normal)));
            if (d <= reach) worst = std::max(worst, d);
        }
        total += tri_area(t) * worst;
    }
    return total;
}

inline std::vector<Vec3> soup_points(const Soup& s) {
    std::vector<Vec3> p;
    for (const Tri& t : s) p.insert(p.end(), t.begin(), t.end());
    return p;
}

// The largest coordinate magnitude, at least 1.
inline double max_abs(const std::vector<Vec3>& pts) {
    double m = 1;
    for (const Vec3& p : pts)
        for (double c : p) m = std::max(m, std::fabs(c));
    return m;
}

// The soup as a surface mesh, equal corners one vertex; triangles with two equal corners left out.
inline SM to_sm(const Soup& s) {
    SM m;
    std::map<Vec3, SM::Vertex_index> ids;
    auto id = [&](const Vec3& p) {
        auto [it, fresh] = ids.try_emplace(p, SM::Vertex_index());
        if (fresh) it->second = m.add_vertex(K::Point_3(p[0], p[1], p[2]));
        return it->second;
    };
    for (const Tri& t : s) {
        const auto a = id(t[0]), b = id(t[1]), c = id(t[2]);
        if (a == b || b == c || a == c) continue;
        m.add_face(a, b, c);
    }
    return m;
}

inline K::FT exact_volume(const SM& m) {
    K::FT v = 0;
    for (auto f : m.faces()) {
        std::vector<K::Point_3> p;
        for (auto h : CGAL::halfedges_around_face(m.halfedge(f), m)) p.push_back(m.point(m.target(h)));
        for (std::size_t i = 1; i + 1 < p.size(); ++i)
            v += CGAL::determinant(p[0] - CGAL::ORIGIN, p[i] - CGAL::ORIGIN, p[i + 1] - CGAL::ORIGIN);
    }
    return v / 6;
}

// The volume of a Nef polyhedron from its own facets: each halffacet between the solid and the
// outside, its cycles fanned. Every such halffacet is oriented alike towards its incident volume,
// so the sum has one sign. (Converting to a polygon soup or mesh first has given volumes off by a
// whole pocket where openings meet.) A template, so that only the tests that use Nef polyhedra
// include them.
template <class NefPolyhedron>
K::FT nef_volume(const NefPolyhedron& n) {
    K::FT v = 0;
    for (auto f = n.halffacets_begin(); f != n.halffacets_end(); ++f) {
        if (!f->incident_volume()->mark() || f->twin()->incident_volume()->mark()) continue;
        for (auto c = f->facet_cycles_begin(); c != f->facet_cycles_end(); ++c) {
            if (!c.is_shalfedge()) continue;
            std::vector<K::Point_3> p;
            const typename NefPolyhedron::SHalfedge_const_handle first(c);
            typename NefPolyhedron::SHalfedge_around_facet_const_circulator h(first), end(h);
            CGAL_For_all(h, end) p.push_back(h->source()->center_vertex()->point());
            for (std::size_t i = 1; i + 1 < p.size(); ++i)
                v += CGAL::determinant(p[0] - CGAL::ORIGIN, p[i] - CGAL::ORIGIN, p[i + 1] - CGAL::ORIGIN);
        }
    }
    return CGAL::abs(v) / 6;
}

struct EngineResult {
    double volume = 0;
    std::size_t open_edges = 0;
    std::size_t triangles = 0;
};

// Volume in double from the stored f32 positions. Open edges counted after merging vertices
// closer than a millionth of the mesh's diagonal (faces carry their own vertices, and a crossing
// computed from either side of an edge may differ in the last bit); a wider crack is open. An
// index out of range counts as open.
inline EngineResult inspect(const Mesh& m) {
    EngineResult r;
    const std::size_t nv = m.vertex_count();
    std::vector<std::uint32_t> parent(nv);
    for (std::size_t i = 0; i < nv; ++i) parent[i] = static_cast<std::uint32_t>(i);
    auto root = [&](std::uint32_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    auto at = [&](std::size_t v, int k) { return static_cast<double>(m.positions[3 * v + k]); };
    if (nv > 0) {
        const auto b = positions_bounds(m.positions);
        const double tol = 1e-6 * std::hypot(double(b[3]) - b[0], double(b[4]) - b[1], double(b[5]) - b[2]);
        std::vector<std::uint32_t> order(nv);
        for (std::size_t i = 0; i < nv; ++i) order[i] = static_cast<std::uint32_t>(i);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t c) { return at(a, 0) < at(c, 0); });
        for (std::size_t i = 0; i < nv; ++i)
            for (std::size_t j = i + 1; j < nv && at(order[j], 0) - at(order[i], 0) <= tol; ++j)
                if (std::fabs(at(order[j], 1) - at(order[i], 1)) <= tol &&
                    std::fabs(at(order[j], 2) - at(order[i], 2)) <= tol)
                    parent[root(order[j])] = root(order[i]);
    }
    std::vector<std::uint32_t> remap(nv);
    for (std::size_t v = 0; v < nv; ++v) remap[v] = root(static_cast<std::uint32_t>(v));
    std::map<std::pair<std::uint32_t, std::uint32_t>, long> edges;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        std::array<Vec3, 3> p;
        std::array<std::uint32_t, 3> w;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t i = m.indices[t + c];
            if (i >= nv) return {0, ~std::size_t{0}, 0};
            p[c] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
            w[c] = remap[i];
        }
        r.volume += dot(p[0], cross(p[1], p[2])) / 6;
        ++r.triangles;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t a = w[c], b = w[(c + 1) % 3];
            if (a == b) continue;
            if (a < b) ++edges[{a, b}];
            else --edges[{b, a}];
        }
    }
    for (const auto& [e, n] : edges) r.open_edges += static_cast<std::size_t>(std::labs(n));
    return r;
}

}  // namespace brisel::geometry::oracle
