// Differential test of the exact mesh booleans against CGAL's exact corefinement (Nef polyhedra
// where a result is not a 2-manifold). Seeded random cases of the shapes real buildings have:
// extrusions clipped by chains of plane and polygonal half-spaces nearly parallel to each other or
// to the host's faces, facetted cylinders and curved walls cut by boxes lying next to a facet's
// plane, wall openings that are flush, touching, overlapping and nested, and hosts far from the
// origin. Each case goes through the entry point the pipeline uses; its result must be closed,
// record no ManifoldOutputDegenerate and hold the oracle's volume within 1e-6 relative, widened
// only by what the engine's documented quantisation can move (see `Allowance`).
//
// BRISEL_ORACLE_CASES sets the number of cases per family (default 40), BRISEL_ORACLE_FIRST the
// first seed (default 1), BRISEL_ORACLE_SEED reruns one case and prints it, BRISEL_ORACLE_VERBOSE
// prints every case.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/convert_nef_polyhedron_to_polygon_mesh.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/csg/budget.h"
#include "geometry/csg/drivers.h"
#include "geometry/csg/failure.h"
#include "geometry/csg/mesh_bridge.h"
#include "geometry/env_switches.h"
#include "geometry/mesh.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/tests/oracle/oracle_support.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

using namespace oracle;

using Reason = csg::BooleanDiagnosticReason::Kind;

// ---------------------------------------------------------------- small vector helpers

Vec3 unit(const Vec3& a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }
Vec3 lerp(const Vec3& a, const Vec3& b, double t) { return add(a, scale(sub(b, a), t)); }
// Rodrigues rotation of v about the unit axis k by angle a.
Vec3 rotate(const Vec3& v, const Vec3& k, double a) {
    const double c = std::cos(a), s = std::sin(a);
    return add(add(scale(v, c), scale(cross(k, v), s)), scale(k, dot(k, v) * (1 - c)));
}
Vec3 any_perpendicular(const Vec3& n) {
    const Vec3 w = std::fabs(n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return unit(cross(n, w));
}
constexpr double kGrid = 1.0 / 65536.0;
double on_grid(double v, double step = kGrid) { return std::round(v / step) * step; }
Vec3 on_grid(const Vec3& p) { return {on_grid(p[0]), on_grid(p[1]), on_grid(p[2])}; }

// ---------------------------------------------------------------- solids as soups

// Box c + sum(t_k a_k), t_k in [lo_k, hi_k]; the axes form a right-handed frame.
Soup box_soup(const Vec3& c, const std::array<Vec3, 3>& a, const Vec3& lo, const Vec3& hi, bool grid = false) {
    auto corner = [&](int i, int j, int k) {
        Vec3 p = add(add(add(c, scale(a[0], i ? hi[0] : lo[0])), scale(a[1], j ? hi[1] : lo[1])),
                     scale(a[2], k ? hi[2] : lo[2]));
        return grid ? on_grid(p) : p;
    };
    const Vec3 p000 = corner(0, 0, 0), p100 = corner(1, 0, 0), p010 = corner(0, 1, 0), p110 = corner(1, 1, 0);
    const Vec3 p001 = corner(0, 0, 1), p101 = corner(1, 0, 1), p011 = corner(0, 1, 1), p111 = corner(1, 1, 1);
    auto quad = [](Soup& s, const Vec3& a0, const Vec3& a1, const Vec3& a2, const Vec3& a3) {
        s.push_back({a0, a1, a2});
        s.push_back({a0, a2, a3});
    };
    Soup s;
    quad(s, p000, p010, p110, p100);  // -a2
    quad(s, p001, p101, p111, p011);  // +a2
    quad(s, p000, p100, p101, p001);  // -a1
    quad(s, p010, p011, p111, p110);  // +a1
    quad(s, p000, p001, p011, p010);  // -a0
    quad(s, p100, p110, p111, p101);  // +a0
    return s;
}

// Prism over a ring (counter-clockwise about `up`) from base points to base + up; caps from the
// given triangles of ring indices (counter-clockwise about `up`).
Soup prism_soup(const std::vector<Vec3>& base, const Vec3& up, const std::vector<std::array<int, 3>>& caps) {
    std::vector<Vec3> top;
    for (const Vec3& p : base) top.push_back(add(p, up));
    Soup s;
    for (const auto& t : caps) {
        s.push_back({base[t[0]], base[t[2]], base[t[1]]});
        s.push_back({top[t[0]], top[t[1]], top[t[2]]});
    }
    const std::size_t n = base.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        s.push_back({base[i], base[j], top[j]});
        s.push_back({base[i], top[j], top[i]});
    }
    return s;
}
std::vector<std::array<int, 3>> fan(std::size_t n) {
    std::vector<std::array<int, 3>> t;
    for (std::size_t i = 1; i + 1 < n; ++i) t.push_back({0, int(i), int(i + 1)});
    return t;
}

// Engine mesh of a soup, relative to `origin`: three vertices per triangle with its face normal.
Mesh soup_mesh(const Soup& s, const Vec3& origin = {0, 0, 0}) {
    Mesh m;
    m.origin = origin;
    for (const Tri& t : s) {
        Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
        const double l = length(n);
        n = l > 0 ? scale(n, 1 / l) : Vec3{0, 0, 1};
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        for (const Vec3& p : t) push_vertex(m, sub(p, origin), n);
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
    return m;
}

// ---------------------------------------------------------------- the oracle

using Nef = CGAL::Nef_polyhedron_3<K>;

// A solid under exact subtraction: a surface mesh while corefinement can keep it one, a Nef
// polyhedron from the first result that is not a 2-manifold (touching openings) on. The Nef is
// built from the host and every cutter so far, never from a corefined mesh: a Nef made of a mesh
// with a pocket in it has come out without the pocket.
class ExactSolid {
public:
    explicit ExactSolid(const Soup& s) : host_(to_sm(s)), sm_(host_) {}
    void subtract(const SM& cutter) {
        if (!nef_) {
            SM a = sm_, b = cutter, out;
            if (PMP::corefine_and_compute_difference(a, b, out)) {
                sm_ = std::move(out);
                cutters_.push_back(cutter);
                return;
            }
            nef_ = std::make_unique<Nef>(host_);
            for (const SM& c : cutters_) *nef_ -= Nef(c);
        }
        *nef_ -= Nef(cutter);
    }
    double volume() const {
        if (!nef_) return CGAL::to_double(exact_volume(sm_));
        return CGAL::to_double(nef_volume(*nef_));
    }
    bool used_nef() const { return nef_ != nullptr; }

private:
    SM host_, sm_;
    std::vector<SM> cutters_;  // subtracted from host_ so far
    std::unique_ptr<Nef> nef_;
};

SM intersect(const Soup& a, const Soup& b) {
    SM x = to_sm(a), y = to_sm(b), out;
    if (PMP::corefine_and_compute_intersection(x, y, out)) return out;
    Nef n = Nef(to_sm(a)) * Nef(to_sm(b));
    SM r;
    CGAL::convert_nef_polyhedron_to_polygon_mesh(n, r, true);
    return r;
}

// ---------------------------------------------------------------- engine result checks

// ---------------------------------------------------------------- tolerance

// What the engine's documented quantisation may move, as a volume:
// - every result vertex that is not exactly an input vertex may sit up to `vertex_step` from its
//   exact place (f32 storage, and for some paths the kernel's 2^-16 input grid or the 2^-16 weld),
//   which moves the volume by at most the area around it times that step;
// - a cutter plane within the kernel's snap distance of a host face is moved onto it (a sliver of
//   that thickness vanishes or appears), and a plane clip keeps corners up to 1e-6 behind it.
struct Allowance {
    double vertex = 0;  // from result vertices off the input ones
    double sliver = 0;  // from planes within the snap distance of host faces
    double total(double volume) const { return 1e-6 * std::fabs(volume) + vertex + sliver; }
};

// Host triangles that a nearly parallel cutter plane crosses or comes within `reach` of without
// lying wholly within it (sliver_allowance counts those): the cutter's corners within the reach
// of the host triangle's plane move onto it, and the cutter face then meets the host face
// elsewhere; it moves by at most the reach over the triangle's area.
double crossing_snap_allowance(const Soup& host, const std::vector<Plane>& planes, double reach) {
    double total = 0;
    for (const Tri& t : host) {
        const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
        if (dot(n, n) == 0) continue;
        const Vec3 u = unit(n);
        for (const Plane& p : planes) {
            if (std::fabs(dot(u, p.normal)) < 0.999) continue;
            double lo = 1e300, hi = 0;
            for (const Vec3& v : t) {
                const double d = std::fabs(dot(sub(v, p.point), p.normal));
                lo = std::min(lo, d), hi = std::max(hi, d);
            }
            const bool crosses = dot(sub(t[0], p.point), p.normal) * dot(sub(t[1], p.point), p.normal) < 0 ||
                                 dot(sub(t[0], p.point), p.normal) * dot(sub(t[2], p.point), p.normal) < 0;
            if (hi > reach && (lo <= reach || crosses)) {
                total += tri_area(t) * reach;
                break;
            }
        }
    }
    return total;
}

// Result vertices (world = stored + origin) that are not exactly an input vertex: area share times
// step, plus `grid_step` for those stored on the 2^-16 grid (a corner an earlier kernel operation
// made, snapped when it entered a later one).
double vertex_allowance(const Mesh& out, const std::vector<Vec3>& inputs, double step, double grid_step = 0) {
    std::map<Vec3, bool> known;
    for (const Vec3& p : inputs) known[p] = true;
    double total = 0;
    for (std::size_t t = 0; t + 2 < out.indices.size(); t += 3) {
        Tri tri;
        int off = 0, snapped = 0;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t i = out.indices[t + c];
            if (i >= out.vertex_count()) return 0;
            tri[c] = {out.positions[3 * i] + out.origin[0], out.positions[3 * i + 1] + out.origin[1],
                      out.positions[3 * i + 2] + out.origin[2]};
            if (known.count(tri[c])) continue;
            ++off;
            bool grid = true;
            for (int k = 0; k < 3; ++k) grid = grid && out.positions[3 * i + k] == on_grid(out.positions[3 * i + k]);
            snapped += grid ? 1 : 0;
        }
        total += tri_area(tri) * (step * off + grid_step * snapped) / 3.0;
    }
    return total;
}

// The planes of a box soup's faces (two triangles a face, as box_soup writes them).
void add_box_planes(const Soup& box, std::vector<Plane>& planes) {
    for (std::size_t t = 0; t < box.size(); t += 2)
        planes.push_back({box[t][0], unit(cross(sub(box[t][1], box[t][0]), sub(box[t][2], box[t][0])))});
}

// A cutter corner within the snap distance of a host plane moves onto it along with every corner
// of a cutter triangle that lies that near, wherever the host triangle ends: a box face parallel
// to a facet moves whole, also over the neighbouring facets, where the plane it moves to runs
// through the solid. Moving a face's corners by at most d sweeps at most its area times d, so
// each box face that may move adds its area times the largest such move (the planes it may move
// onto: the host's and, for later cuts, the other boxes' faces). This is at least the host
// triangle's area times d of sliver_allowance when the box face covers the facet, and far more
// when it runs past it.
double face_snap_allowance(const Soup& host, const std::vector<Soup>& boxes, double reach) {
    std::vector<Plane> targets;
    std::vector<std::size_t> owner;  // per target plane: the box it belongs to, or boxes.size()
    for (const Tri& t : host) {
        const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
        if (dot(n, n) == 0) continue;
        targets.push_back({t[0], unit(n)});
        owner.push_back(boxes.size());
    }
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        std::vector<Plane> faces;
        add_box_planes(boxes[b], faces);
        for (const Plane& f : faces) targets.push_back(f), owner.push_back(b);
    }
    double total = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b)
        for (std::size_t t = 0; t + 1 < boxes[b].size(); t += 2) {
            const Tri face[2] = {boxes[b][t], boxes[b][t + 1]};
            double worst = 0;
            for (std::size_t k = 0; k < targets.size(); ++k) {
                if (owner[k] == b) continue;
                for (const Tri& tri : face) {
                    double d = 0;
                    for (const Vec3& v : tri)
                        d = std::max(d, std::fabs(dot(sub(v, targets[k].point), targets[k].normal)));
                    if (d <= reach) worst = std::max(worst, d);
                }
            }
            total += (tri_area(face[0]) + tri_area(face[1])) * worst;
        }
    return total;
}

// ---------------------------------------------------------------- outcome of one case

struct Outcome {
    std::string family;
    std::uint64_t seed = 0;
    std::string shape;  // what the case is, in a few words
    double host = 0;    // the host's own volume, uncut
    double oracle = 0;
    double engine = 0;
    std::size_t open_edges = 0;
    std::size_t triangles = 0;
    Allowance allowance;
    std::vector<std::string> reasons;  // failure records of the cut
    bool manifold_degenerate = false;
    bool oracle_nef = false;

    double error() const { return std::fabs(engine - oracle); }
    bool strict() const { return error() <= 1e-6 * std::fabs(oracle); }
    bool volume_ok() const { return error() <= allowance.total(oracle); }
    bool ok() const { return open_edges == 0 && volume_ok() && !manifold_degenerate; }
    std::string verdict() const {
        std::string v;
        if (open_edges) v += "open edges " + std::to_string(open_edges) + "; ";
        if (!volume_ok()) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "volume off: engine %.12g oracle %.12g (rel %.3g, allowed %.3g); ", engine,
                          oracle, error() / std::max(std::fabs(oracle), 1e-300), allowance.total(oracle));
            v += buf;
        }
        if (manifold_degenerate) v += "ManifoldOutputDegenerate; ";
        return v.empty() ? "ok" : v;
    }
};

Outcome outcome_of(const char* family, std::uint64_t seed) {
    Outcome o;
    o.family = family;
    o.seed = seed;
    return o;
}

void finish(Outcome& o, const Mesh& out, const std::vector<csg::CsgFailure>& failures) {
    const EngineResult e = inspect(out);
    o.engine = e.volume;
    o.open_edges = e.open_edges;
    o.triangles = e.triangles;
    for (const auto& f : failures) {
        o.reasons.emplace_back(f.reason.name());
        o.manifold_degenerate |= f.reason.kind == Reason::ManifoldOutputDegenerate;
    }
}

// ---------------------------------------------------------------- random helpers

struct Rng {
    std::mt19937_64 g;
    explicit Rng(std::uint64_t seed) : g(seed * 0x9E3779B97F4A7C15ull + 12345) {}
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); }
    double log_uniform(double a, double b) { return std::exp(uniform(std::log(a), std::log(b))); }
    int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); }
    bool chance(double p) { return uniform(0, 1) < p; }
    double sign() { return chance(0.5) ? 1.0 : -1.0; }
    double mm(double a, double b) { return std::round(uniform(a, b) * 1000) / 1000; }  // a millimetre value
};

// A small STEP file written record by record.
class StepText {
public:
    std::uint32_t add(const std::string& body) {
        const std::uint32_t id = next_++;
        text_ << "#" << id << "=" << body << ";\n";
        return id;
    }
    std::uint32_t point(const Vec3& p) {
        return add("IFCCARTESIANPOINT((" + num(p[0]) + "," + num(p[1]) + "," + num(p[2]) + "))");
    }
    std::uint32_t point2(double x, double y) { return add("IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "))"); }
    std::uint32_t direction(const Vec3& d) {
        return add("IFCDIRECTION((" + num(d[0]) + "," + num(d[1]) + "," + num(d[2]) + "))");
    }
    std::uint32_t placement(const Vec3& at, const Vec3& z, const Vec3& x) {
        return add("IFCAXIS2PLACEMENT3D(#" + std::to_string(point(at)) + ",#" + std::to_string(direction(z)) + ",#" +
                   std::to_string(direction(x)) + ")");
    }
    std::uint32_t polyline(const std::vector<std::array<double, 2>>& pts) {
        std::string list;
        for (const auto& p : pts) list += "#" + std::to_string(point2(p[0], p[1])) + ",";
        list += "#" + std::to_string(point2(pts[0][0], pts[0][1]));
        return add("IFCPOLYLINE((" + list + "))");
    }
    std::string file() const {
        return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + text_.str() + "ENDSEC;\nEND-ISO-10303-21;\n";
    }
    std::string records() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::uint32_t next_ = 1;
};

// ---------------------------------------------------------------- family: clip chains

// An extruded convex profile clipped by a DIFFERENCE chain of 1 to 12 plane and polygonal
// half-spaces, each nearly parallel to a host face or to the previous cutter, evaluated as the
// router evaluates an IfcBooleanClippingResult item.
Outcome clip_chain_case(std::uint64_t seed) {
    Rng rng(seed);
    Outcome o = outcome_of("clip_chain", seed);
    StepText st;

    // Host profile on the 2^-10 grid: a rectangle or a convex polygon, counter-clockwise.
    std::vector<std::array<double, 2>> prof;
    const double H = on_grid(rng.uniform(0.5, 4.0), 1.0 / 1024);
    if (rng.chance(0.6)) {
        const double w = on_grid(rng.uniform(0.2, 6.0), 1.0 / 1024), d = on_grid(rng.uniform(0.1, 1.0), 1.0 / 1024);
        prof = {{0, 0}, {w, 0}, {w, d}, {0, d}};
    } else {
        const int n = rng.integer(5, 8);
        const double rx = rng.uniform(0.3, 3.0), ry = rng.uniform(0.3, 3.0);
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * (i + rng.uniform(-0.3, 0.3)) / n;
            prof.push_back({on_grid(rx * std::cos(a), 1.0 / 1024), on_grid(ry * std::sin(a), 1.0 / 1024)});
        }
    }
    std::vector<Vec3> base;
    for (const auto& p : prof) base.push_back({p[0], p[1], 0});
    const Soup host = prism_soup(base, {0, 0, H}, fan(base.size()));

    // Host faces: outward normal and a point in the face.
    struct Face {
        Vec3 normal, centre, tangent;
        double extent;
    };
    std::vector<Face> faces;
    Vec3 centroid{0, 0, H / 2};
    for (const Vec3& p : base) centroid = add(centroid, scale(Vec3{p[0], p[1], 0}, 1.0 / base.size()));
    double diag = 0;
    for (const Vec3& p : base) diag = std::max(diag, 2 * length(sub(p, Vec3{centroid[0], centroid[1], 0})));
    diag = std::hypot(diag, H);
    faces.push_back({{0, 0, 1}, {centroid[0], centroid[1], H}, {1, 0, 0}, diag});
    faces.push_back({{0, 0, -1}, {centroid[0], centroid[1], 0}, {1, 0, 0}, diag});
    for (std::size_t i = 0; i < base.size(); ++i) {
        const Vec3 a = base[i], b = base[(i + 1) % base.size()];
        const Vec3 e = sub(b, a);
        faces.push_back({unit(Vec3{e[1], -e[0], 0}), add(lerp(a, b, 0.5), {0, 0, H / 2}), unit(e), length(e)});
    }

    const std::uint32_t origin = st.point({0, 0, 0});
    const std::uint32_t profile = st.add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#" + std::to_string(st.polyline(prof)) +
                                         ")");
    const std::uint32_t solid = st.add(
        "IFCEXTRUDEDAREASOLID(#" + std::to_string(profile) + ",#" +
        std::to_string(st.add("IFCAXIS2PLACEMENT3D(#" + std::to_string(origin) + ",$,$)")) + ",#" +
        std::to_string(st.direction({0, 0, 1})) + "," + num(H) + ")");

    const double R = 4 * diag + 10;  // oracle cutters reach well past the host
    ExactSolid exact(host);
    o.host = exact.volume();
    std::vector<Plane> planes;
    const int k = rng.integer(1, 12);
    std::uint32_t top = solid;
    Plane prev{};
    int polygonal = 0;
    for (int i = 0; i < k; ++i) {
        // The plane: near a host face, or near the previous cutter, or a roof slope through the host.
        Vec3 n, at, tangent;
        const double pick = rng.uniform(0, 1);
        if (i > 0 && pick < 0.4) {
            n = prev.normal;
            at = prev.point;
            tangent = any_perpendicular(n);
        } else if (pick < 0.85) {
            const Face& f = faces[rng.integer(0, int(faces.size()) - 1)];
            n = f.normal;
            at = add(f.centre, scale(f.tangent, rng.uniform(-0.3, 0.3) * f.extent));
            tangent = f.tangent;
        } else {
            n = unit(rotate({0, 0, 1}, unit(Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), 0}), rng.uniform(0.2, 0.8)));
            at = add(centroid, {0, 0, rng.uniform(0.1, 0.45) * H});
            tangent = any_perpendicular(n);
        }
        const double offset = rng.chance(0.15) ? 0.0 : rng.sign() * rng.log_uniform(1e-5, 1e-2);
        at = sub(at, scale(n, offset));  // positive: the plane lies inside the host
        if (!rng.chance(0.3)) {
            const Vec3 axis = rotate(any_perpendicular(n), n, rng.uniform(0, 2 * M_PI));
            n = unit(rotate(n, axis, rng.log_uniform(1e-4, 1e-1)));
        }
        // Material (removed) on the side n points to: the kept side's normal is -n.
        const bool agreement = rng.chance(0.5);
        const Vec3 z = agreement ? scale(n, -1) : n;
        const auto frame = placement_frame(z, any_perpendicular(z));
        const std::uint32_t plane = st.add("IFCPLANE(#" + std::to_string(st.placement(at, frame[2], frame[0])) + ")");
        const std::string flag = agreement ? ".T." : ".F.";
        Plane pl{at, n};
        planes.push_back(pl);
        prev = pl;

        const Vec3 u = any_perpendicular(n), v = cross(n, u);
        const Soup half = box_soup(at, {u, v, n}, {-R, -R, 0}, {R, R, R});
        std::uint32_t cutter = 0;
        if (rng.chance(0.5)) {
            // Polygonal: a rectangle or quad seen along the untilted face direction, over part of the host.
            ++polygonal;
            const Vec3 zp = unit(Vec3{n[0], n[1], n[2]});
            Vec3 axis_z = std::fabs(zp[2]) > 0.95 ? Vec3{0, 0, 1} : unit(Vec3{zp[0], zp[1], 0});
            if (rng.chance(0.5)) axis_z = zp;
            const auto pf = placement_frame(axis_z, tangent);
            const Vec3 pc = centroid;
            // The host's extent seen in the placement's XY plane.
            double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
            for (const Tri& t : host)
                for (const Vec3& p : t) {
                    const double x = dot(sub(p, pc), pf[0]), y = dot(sub(p, pc), pf[1]);
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            auto span = [&](double lo, double hi) {
                const double w = hi - lo;
                double a = lo + w * rng.uniform(-0.2, 0.6), b = a + w * rng.uniform(0.2, 1.2);
                if (rng.chance(0.2)) a = lo - w * 0.1, b = hi + w * 0.1;  // over the whole face
                return std::array<double, 2>{a, b};
            };
            const auto xs = span(x0, x1), ys = span(y0, y1);
            std::vector<std::array<double, 2>> poly{{xs[0], ys[0]}, {xs[1], ys[0]}, {xs[1], ys[1]}, {xs[0], ys[1]}};
            if (rng.chance(0.4)) {  // a skewed quad
                const double sx = (xs[1] - xs[0]) * 0.2, sy = (ys[1] - ys[0]) * 0.2;
                poly[1][1] += rng.uniform(-sy, sy);
                poly[2][0] += rng.uniform(-sx, sx);
            }
            if (rng.chance(0.5)) std::reverse(poly.begin(), poly.end());
            const std::uint32_t pos = st.placement(pc, pf[2], pf[0]);
            cutter = st.add("IFCPOLYGONALBOUNDEDHALFSPACE(#" + std::to_string(plane) + "," + flag + ",#" +
                            std::to_string(pos) + ",#" + std::to_string(st.polyline(poly)) + ")");
            // Oracle: the half-space box cut down to the polygon's infinite prism.
            double area2 = 0;
            for (std::size_t j = 0; j < poly.size(); ++j)
                area2 += poly[j][0] * poly[(j + 1) % 4][1] - poly[(j + 1) % 4][0] * poly[j][1];
            if (area2 < 0) std::reverse(poly.begin(), poly.end());
            std::vector<Vec3> ring;
            for (const auto& p : poly)
                ring.push_back(add(add(add(pc, scale(pf[0], p[0])), scale(pf[1], p[1])), scale(pf[2], -R)));
            exact.subtract(intersect(half, prism_soup(ring, scale(pf[2], 2 * R), fan(4))));
            for (std::size_t j = 0; j < ring.size(); ++j) {
                const Vec3 e = sub(ring[(j + 1) % 4], ring[j]);
                planes.push_back({ring[j], unit(cross(e, pf[2]))});
            }
        } else {
            cutter = st.add("IFCHALFSPACESOLID(#" + std::to_string(plane) + "," + flag + ")");
            exact.subtract(to_sm(half));
        }
        top = st.add("IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#" + std::to_string(top) + ",#" + std::to_string(cutter) +
                     ")");
        if (std::getenv("BRISEL_ORACLE_SEED")) std::fprintf(stderr, "oracle after #%u: %.12g\n", top, exact.volume());
    }
    o.shape = std::to_string(base.size()) + "-sided extrusion, " + std::to_string(k) + " cutters (" +
              std::to_string(polygonal) + " polygonal)";
    o.oracle = exact.volume();
    o.oracle_nef = exact.used_nef();

    const std::string text = st.file();
    core::EntityDecoder dec(text);
    auto item = dec.decode_by_id(top);
    EXPECT_TRUE(item.has_value());
    csg::begin_element_budget(csg::budget_limits_from(env::csg_budget(), env::csg_element_budget()));
    const BooleanResultProcessor p;
    std::vector<csg::CsgFailure> failures;
    auto mesh = p.process_recording(*item, dec, DetailLevel::Medium, failures);
    if (!mesh) {
        o.reasons.push_back("error: " + mesh.error().to_string());
        o.open_edges = 1;
        return o;
    }
    finish(o, *mesh, failures);
    // The prisms' corners are taken to the kernel's 2^-16 grid; the clip's new corners are f32.
    const std::vector<Vec3> inputs = soup_points(host);
    const double scale_ = max_abs(inputs);
    o.allowance.vertex = vertex_allowance(*mesh, inputs, std::sqrt(3.0) * (kGrid / 2 + f32_half_step(scale_)));
    o.allowance.sliver = near_plane_allowance(host, planes, csg::snap_tolerance(scale_));
    o.allowance.sliver += crossing_snap_allowance(host, planes, csg::snap_tolerance(scale_));
    // Cuts near each other: a later cut's corners may snap onto an earlier cut's face.
    const double cross_area = diag * diag;
    for (std::size_t a = 0; a < planes.size(); ++a)
        for (std::size_t b = a + 1; b < planes.size(); ++b) {
            if (std::fabs(dot(planes[a].normal, planes[b].normal)) < 0.999) continue;
            double gap = 0;
            for (const Tri& t : host)
                for (const Vec3& q : t) {
                    // distance from plane a to plane b along a's normal, at q's projection
                    const Vec3 on_a = sub(q, scale(planes[a].normal, dot(sub(q, planes[a].point), planes[a].normal)));
                    gap = std::max(gap, std::fabs(dot(sub(on_a, planes[b].point), planes[b].normal)));
                }
            if (gap <= csg::snap_tolerance(scale_)) o.allowance.sliver += cross_area * gap;
        }
    if (std::getenv("BRISEL_ORACLE_SEED")) std::fprintf(stderr, "%s", text.c_str());
    return o;
}

// ---------------------------------------------------------------- family: facetted hosts

// A facetted cylinder or curved wall (16 to 256 facets, corners on the 2^-16 grid) cut by 1 to 6
// boxes whose sides lie 0.01 mm to 1 mm from a facet's plane, by the many-cutter difference, by
// single differences one after the other, or by the void subtraction.
Outcome faceted_case(std::uint64_t seed) {
    Rng rng(seed);
    Outcome o = outcome_of("faceted", seed);
    const int n = rng.integer(16, 256);
    const double H = on_grid(rng.uniform(0.5, 4.0), 1.0 / 1024);
    const bool wall = rng.chance(0.5);
    const int driver = rng.integer(0, 2);  // 0 many-cutter difference, 1 single differences, 2 void subtraction
    const bool far = rng.chance(0.3);
    std::vector<Vec3> ring;
    std::vector<std::array<int, 3>> caps;
    double r_out = 0, r_in = 0, span = 2 * M_PI;
    if (!wall) {
        r_out = rng.uniform(0.1, 2.0);
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            ring.push_back(on_grid(Vec3{r_out * std::cos(a), r_out * std::sin(a), 0}));
        }
        caps = fan(ring.size());
    } else {
        r_in = rng.uniform(1.0, 20.0);
        r_out = r_in + rng.uniform(0.1, 0.5);
        span = std::min(rng.uniform(0.2, 3.0), 2 * M_PI * 0.9);
        for (int i = 0; i <= n; ++i) {
            const double a = span * i / n;
            ring.push_back(on_grid(Vec3{r_out * std::cos(a), r_out * std::sin(a), 0}));
        }
        for (int i = n; i >= 0; --i) {
            const double a = span * i / n;
            ring.push_back(on_grid(Vec3{r_in * std::cos(a), r_in * std::sin(a), 0}));
        }
        const int m = n + 1;  // outer i <-> inner index 2m-1-i
        for (int i = 0; i < n; ++i) {
            const int o0 = i, o1 = i + 1, i0 = 2 * m - 1 - i, i1 = 2 * m - 2 - i;
            caps.push_back({o0, o1, i1});
            caps.push_back({o0, i1, i0});
        }
    }
    // Keep the centre off the origin so the far case has large coordinates to lose.
    const Soup host = prism_soup(ring, {0, 0, H}, caps);

    // Facets: the outer ones (and the inner ones of a wall), each with its outward normal.
    struct Facet {
        Vec3 a, b, normal;
    };
    std::vector<Facet> facets;
    const std::size_t outer = wall ? n : ring.size();
    for (std::size_t i = 0; i < outer; ++i) {
        const Vec3 a = ring[i], b = ring[(i + 1) % ring.size()];
        const Vec3 e = sub(b, a);
        facets.push_back({a, b, unit(Vec3{e[1], -e[0], 0})});
    }
    if (wall)
        for (int i = 0; i < n; ++i) {
            const Vec3 a = ring[n + 1 + i], b = ring[n + 2 + i];
            const Vec3 e = sub(b, a);
            facets.push_back({a, b, unit(Vec3{e[1], -e[0], 0})});
        }

    const int count = rng.integer(1, 6);
    std::vector<Soup> boxes;
    std::vector<Vec3> directions;
    std::string kinds;
    for (int c = 0; c < count; ++c) {
        const Facet& f = facets[rng.integer(0, int(facets.size()) - 1)];
        const Vec3 nrm = f.normal, t = unit(sub(f.b, f.a)), z{0, 0, 1};
        const Vec3 mid = lerp(f.a, f.b, rng.uniform(0, 1));
        const double near = rng.sign() * rng.log_uniform(1e-5, 1e-3);
        const double thick = wall ? r_out - r_in : 2 * r_out;
        double n0, n1;
        const int kind = driver == 2 ? 2 : rng.integer(0, 2);
        if (kind == 0) {  // a pocket whose outer side lies next to the facet's plane
            n0 = -rng.uniform(0.02, 0.45) * thick;
            n1 = near;
            kinds += "p";
        } else if (kind == 1) {  // a sliver off the facet
            n0 = -std::fabs(near);
            n1 = rng.uniform(0.01, 0.2);
            kinds += "s";
        } else {  // through the host, its far side next to the opposite facet's plane (a wall) or past it
            n0 = -thick - (wall ? near : std::fabs(near) + 0.01);
            if (wall && driver == 2) n0 = -thick - rng.uniform(0.002, 0.05);
            n1 = rng.uniform(0.002, 0.1);
            kinds += "t";
        }
        double t0 = rng.uniform(-0.5, 0.5) * length(sub(f.b, f.a)) - rng.uniform(0.01, 0.6);
        double t1 = t0 + rng.uniform(0.02, 1.2);
        double z0 = rng.uniform(0.05, 0.5) * H, z1 = z0 + rng.uniform(0.05, 0.45) * H;
        const double zs = rng.uniform(0, 1);
        if (zs < 0.2) z1 = H;                                      // flush with the top
        else if (zs < 0.35) z1 = H - rng.log_uniform(1e-5, 1e-3);  // just under the top
        else if (zs < 0.5) z0 = -rng.uniform(0.01, 0.1), z1 = H + rng.uniform(0.01, 0.1);
        boxes.push_back(box_soup(mid, {nrm, t, z}, {n0, t0, z0}, {n1, t1, z1}, true));
        directions.push_back(scale(nrm, -1));
    }
    o.shape = std::string(wall ? "curved wall" : "cylinder") + " of " + std::to_string(n) + " facets, boxes " + kinds +
              (driver == 0   ? ", many-cutter difference"
               : driver == 1 ? ", single differences"
                             : ", void subtraction") +
              (far ? ", far" : "");

    if (std::getenv("BRISEL_ORACLE_SEED")) {
        std::fprintf(stderr,
                     "host: %s, facets %d, r_out %.17g r_in %.17g span %.17g height %.17g; corners on the 2^-16 grid\n",
                     wall ? "curved wall" : "cylinder", n, r_out, r_in, span, H);
        for (const Soup& b : boxes) {
            std::fprintf(stderr, "box corners:");
            for (const Tri& t : b)
                for (const Vec3& p : t) std::fprintf(stderr, " (%.17g %.17g %.17g)", p[0], p[1], p[2]);
            std::fprintf(stderr, "\n");
        }
    }
    ExactSolid exact(host);
    o.host = exact.volume();
    for (const Soup& b : boxes) exact.subtract(to_sm(b));
    o.oracle = exact.volume();
    o.oracle_nef = exact.used_nef();

    // Far hosts: the same solids in a frame 1e5 m out, expressed relative to a common origin.
    const Vec3 origin = far ? Vec3{100000.0 + on_grid(rng.uniform(0, 50), 1.0 / 64), -100000.0, 10.0} : Vec3{0, 0, 0};
    auto world = [&](const Soup& s) {
        Soup w = s;
        for (Tri& t : w)
            for (Vec3& p : t) p = add(p, origin);
        return w;
    };
    Mesh h = soup_mesh(world(host), origin);
    std::vector<Mesh> cutters;
    for (const Soup& b : boxes) cutters.push_back(soup_mesh(world(b), origin));

    csg::begin_element_budget(csg::budget_limits_from(env::csg_budget(), env::csg_element_budget()));
    csg::CsgContext ctx;
    Mesh out;
    std::vector<csg::CsgFailure> failures;
    if (driver == 0) {
        out = csg::csg_difference_many(ctx, h, cutters);
    } else if (driver == 1) {
        out = h;
        for (const Mesh& c : cutters) out = csg::csg_difference(ctx, out, c);
    } else {
        GeometryRouter router;
        VoidSet set;
        for (std::size_t i = 0; i < cutters.size(); ++i) {
            Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
            for (const Tri& t : world(boxes[i]))
                for (const Vec3& p : t)
                    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
            set.cutters.push_back(VoidCutter::make_mesh(lo, hi, directions[i], cutters[i]));
        }
        set.merged = set.cutters;
        out = subtract_void_set(router, h, set, 1);
        if (!out.positions.empty()) out = weld_positions(out, 1.0f / 65536.0f);  // as the pipeline welds a cut host
        for (auto& [id, list] : flush_thread_diagnostics(router))
            failures.insert(failures.end(), list.begin(), list.end());
    }
    ctx.failures.read([&](const auto& records) { failures.insert(failures.end(), records.begin(), records.end()); });
    finish(o, out, failures);
    std::vector<Vec3> inputs = soup_points(world(host));
    for (const Soup& b : boxes) {
        const auto p = soup_points(world(b));
        inputs.insert(inputs.end(), p.begin(), p.end());
    }
    const double local_scale = max_abs(soup_points(host)) + (far ? 50 : 0);
    double step = std::sqrt(3.0) * f32_half_step(local_scale);
    if (driver == 2) step += std::sqrt(3.0) * kGrid;  // the 2^-16 weld
    // A corner made by one kernel operation enters every later one on the 2^-16 grid, up to half
    // a step off per axis (single differences after the first, the many-cutter difference once its
    // cutters need more than one pass or are cut one at a time); it stays on the grid after that.
    const double snapped = driver != 2 && boxes.size() > 1 ? std::sqrt(3.0) * kGrid / 2 : 0.0;
    o.allowance.vertex = vertex_allowance(out, inputs, step, snapped);
    std::vector<Plane> planes;
    for (const Soup& b : boxes) add_box_planes(b, planes);
    const double tol = csg::snap_tolerance(local_scale);
    o.allowance.sliver = near_plane_allowance(host, planes, tol);
    o.allowance.sliver += face_snap_allowance(host, boxes, tol);
    return o;
}

// ---------------------------------------------------------------- family: wall openings

// A wall (an extruded rectangle, turned and placed, near the origin or 1e5 m out with the model
// origin shifted as the pipeline shifts it) with 1 to 6 box openings that are through, flush with
// a host face, touching, overlapping or nested, meshed and cut by the openings road.
Outcome openings_case(std::uint64_t seed) {
    Rng rng(seed);
    Outcome o = outcome_of("openings", seed);
    const double L = rng.mm(1.0, 8.0), T = rng.mm(0.1, 0.5), H = rng.mm(2.0, 4.0);
    const bool far = rng.chance(0.4);
    const double turn = rng.chance(0.4) ? 0.0 : rng.chance(0.3) ? M_PI / 2 : rng.uniform(0, 2 * M_PI);
    Vec3 at = far ? Vec3{100000.0 + rng.mm(0, 900), 100000.0 + rng.mm(0, 900), rng.mm(0, 30)}
                  : Vec3{rng.mm(-20, 20), rng.mm(-20, 20), rng.mm(0, 10)};
    // The pipeline's origin shift: a sampled element position (here the wall's, or a neighbour's).
    const Vec3 shift = far ? (rng.chance(0.5) ? at : Vec3{at[0] + rng.mm(-40, 40), at[1] + rng.mm(-40, 40), 0})
                           : Vec3{0, 0, 0};
    const Vec3 X{std::cos(turn), std::sin(turn), 0}, Z{0, 0, 1};
    const std::array<Vec3, 3> frame = placement_frame(Z, X);

    StepText st;
    const std::uint32_t place = st.add("IFCLOCALPLACEMENT($,#" + std::to_string(st.placement(at, Z, X)) + ")");
    const std::uint32_t up = st.direction({0, 0, 1});
    auto body = [&](double x0, double x1, double y0, double y1, double z0, double z1) {
        // An extruded rectangle along local z from z0 to z1 over [x0, x1] x [y0, y1].
        const std::uint32_t c = st.point2((x0 + x1) / 2, (y0 + y1) / 2);
        const std::uint32_t p2 = st.add("IFCAXIS2PLACEMENT2D(#" + std::to_string(c) + ",$)");
        const std::uint32_t prof = st.add("IFCRECTANGLEPROFILEDEF(.AREA.,$,#" + std::to_string(p2) + "," +
                                          num(x1 - x0) + "," + num(y1 - y0) + ")");
        const std::uint32_t pos = st.add("IFCAXIS2PLACEMENT3D(#" + std::to_string(st.point({0, 0, z0})) + ",$,$)");
        const std::uint32_t solid = st.add("IFCEXTRUDEDAREASOLID(#" + std::to_string(prof) + ",#" +
                                           std::to_string(pos) + ",#" + std::to_string(up) + "," + num(z1 - z0) + ")");
        const std::uint32_t rep = st.add("IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#" + std::to_string(solid) +
                                         "))");
        return st.add("IFCPRODUCTDEFINITIONSHAPE($,$,(#" + std::to_string(rep) + "))");
    };
    const std::uint32_t wall = st.add("IFCWALL('w',$,'W',$,$,#" + std::to_string(place) + ",#" +
                                      std::to_string(body(0, L, 0, T, 0, H)) + ",$,$)");

    // Openings in the wall's frame: x along the wall, y across it, z up.
    struct Box3 {
        Vec3 lo, hi;
    };
    std::vector<Box3> openings;
    const int count = rng.integer(1, 6);
    std::string kinds;
    for (int i = 0; i < count; ++i) {
        double x0 = rng.mm(0.1, L - 0.3), w = rng.mm(0.1, std::min(1.5, L - x0 - 0.05));
        double z0 = rng.mm(0.0, H - 0.4), h = rng.mm(0.2, std::min(2.2, H - z0 - 0.05));
        const double rel = rng.uniform(0, 1);
        if (!openings.empty() && rel < 0.2) {  // touching the previous one along a side
            const Box3& p = openings.back();
            x0 = p.hi[0], z0 = p.lo[2], h = p.hi[2] - p.lo[2];
            w = std::min(w, L - x0 - 0.05);
            kinds += "t";
        } else if (!openings.empty() && rel < 0.35) {  // overlapping the previous one
            const Box3& p = openings.back();
            x0 = std::round((p.lo[0] + (p.hi[0] - p.lo[0]) * rng.uniform(0.2, 0.8)) * 1000) / 1000;
            z0 = std::round((p.lo[2] + (p.hi[2] - p.lo[2]) * rng.uniform(-0.3, 0.5)) * 1000) / 1000;
            z0 = std::max(z0, 0.0);
            w = std::min(w, L - x0 - 0.05), h = std::min(h, H - z0 - 0.05);
            kinds += "o";
        } else if (!openings.empty() && rel < 0.5) {  // nested in the previous one
            const Box3& p = openings.back();
            const double pw = p.hi[0] - p.lo[0], ph = p.hi[2] - p.lo[2];
            x0 = std::round((p.lo[0] + pw * 0.25) * 1000) / 1000, w = std::round(pw * 0.4 * 1000) / 1000;
            z0 = std::round((p.lo[2] + ph * 0.25) * 1000) / 1000, h = std::round(ph * 0.4 * 1000) / 1000;
            kinds += "n";
        } else if (rel < 0.6) {  // a door: flush with the bottom face
            z0 = 0;
            kinds += "d";
        } else if (rel < 0.68) {  // flush with the top face
            h = H - z0;
            kinds += "u";
        } else {
            kinds += "w";
        }
        if (w <= 0.01 || h <= 0.01) continue;
        // Across the wall: through with spare, flush with both faces, or a recess from one face.
        const double across = rng.uniform(0, 1);
        double y0 = -0.05, y1 = T + 0.05;
        if (across < 0.3) y0 = 0, y1 = T;
        else if (across < 0.4) y0 = 0, y1 = std::round(T * 500) / 1000, kinds += "r";
        openings.push_back({{x0, y0, z0}, {x0 + w, y1, z0 + h}});
    }
    std::vector<std::uint32_t> ids;
    for (const Box3& b : openings) {
        // Each opening is an extrusion along the wall's thickness in a frame of its own, as exports write them.
        const std::uint32_t pos = st.placement({b.lo[0], b.lo[1], 0}, {0, 1, 0}, {1, 0, 0});
        const std::uint32_t opening_place = st.add("IFCLOCALPLACEMENT(#" + std::to_string(place) + ",#" +
                                                   std::to_string(pos) + ")");
        // Local frame: x along the wall, z across it (world y), y = z x x = -world z.
        const double w = b.hi[0] - b.lo[0], h = b.hi[2] - b.lo[2], d = b.hi[1] - b.lo[1];
        ids.push_back(st.add("IFCOPENINGELEMENT('o',$,$,$,$,#" + std::to_string(opening_place) + ",#" +
                             std::to_string(body(0, w, -(b.lo[2] + h), -b.lo[2], 0, d)) + ",$,$)"));
    }
    o.shape = std::string("wall ") + num(L) + "x" + num(T) + "x" + num(H) + (far ? " far" : "") +
              (turn != 0 ? " turned" : "") + ", openings " + kinds;

    // Oracle: world coordinates minus the shift, in double.
    auto world = [&](const Vec3& p) {
        return sub(add(at, add(add(scale(frame[0], p[0]), scale(frame[1], p[1])), scale(frame[2], p[2]))), shift);
    };
    auto box_world = [&](const Box3& b) {
        Soup s = box_soup({0, 0, 0}, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, b.lo, b.hi);
        for (Tri& t : s)
            for (Vec3& p : t) p = world(p);
        return s;
    };
    const Soup host = box_world({{0, 0, 0}, {L, T, H}});
    ExactSolid exact(host);
    o.host = exact.volume();
    std::vector<Plane> planes;
    for (const Box3& b : openings) {
        const Soup s = box_world(b);
        exact.subtract(to_sm(s));
        add_box_planes(s, planes);
    }
    o.oracle = exact.volume();
    o.oracle_nef = exact.used_nef();

    const std::string text = st.file();
    core::EntityDecoder dec(text);
    GeometryRouter router;
    router.set_origin_offset(shift);
    csg::begin_element_budget(csg::budget_limits_from(env::csg_budget(), env::csg_element_budget()));
    auto element = dec.decode_by_id(wall);
    EXPECT_TRUE(element.has_value());
    auto mesh = process_element(router, *element, dec);
    if (!mesh) {
        o.reasons.push_back("error: " + mesh.error().to_string());
        o.open_edges = 1;
        return o;
    }
    Mesh out = process_element_voids(router, std::move(*mesh), *element, ids, dec);
    if (!out.positions.empty()) out = weld_positions(out, 1.0f / 65536.0f);
    std::vector<csg::CsgFailure> failures;
    for (auto& [id, list] : flush_thread_diagnostics(router)) failures.insert(failures.end(), list.begin(), list.end());
    finish(o, out, failures);
    std::vector<Vec3> inputs = soup_points(host);
    const double local_scale = max_abs(inputs);
    // Corners off the 2^-16 grid move onto it in the kernel and again in the weld; both f32.
    o.allowance.vertex = vertex_allowance(out, inputs, std::sqrt(3.0) * (1.5 * kGrid + f32_half_step(local_scale)));
    o.allowance.sliver = near_plane_allowance(host, planes, csg::snap_tolerance(local_scale));
    if (std::getenv("BRISEL_ORACLE_SEED")) std::fprintf(stderr, "%s", text.c_str());
    return o;
}

// ---------------------------------------------------------------- the runs

// The process's largest resident size so far: a long run shows here whether a case or the run
// holds on to memory.
double peak_resident_mb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

struct Tally {
    std::size_t cases = 0, strict = 0, within_bound = 0, failed = 0, nef = 0;
    double worst_strict_rel = 0;  // largest relative error among the cases that passed
    std::map<std::string, std::size_t> reasons;
};

// Every failure fails the test. Openings: seeds 100000-101999, 200000-201999, 400000-545999,
// 600000-639999, 700000-739999, 900000-939999 and 1000000-1039999 pass. Clip chains: seeds
// 300000-301999, 400000-500333, 600000-634999, 700000-734999, 900000-934999 and 1000000-1034999
// pass. Facetted hosts: seeds 1000-2999, 50000-50999, 400000-404999, 410000-441999,
// 600000-624999, 700000-724999, 900000-924999 and 1000000-1024999 pass. Each failure these runs
// found (624026, 724359, 725852, 710146, 716574, 716880, 721448, 921655) has a fixture of its own.

void run_family(const char* name, const std::function<Outcome(std::uint64_t)>& make) {
    const bool verbose = std::getenv("BRISEL_ORACLE_VERBOSE") != nullptr;
    const std::vector<std::uint64_t> seeds = chosen_seeds();
    Tally tally;
    for (std::uint64_t seed : seeds) {
        const Outcome o = make(seed);
        ++tally.cases;
        tally.nef += o.oracle_nef;
        for (const auto& r : o.reasons) ++tally.reasons[r];
        if (!o.ok()) {
            ++tally.failed;
        } else if (o.strict()) {
            ++tally.strict;
        } else {
            ++tally.within_bound;
        }
        if (o.ok())
            tally.worst_strict_rel = std::max(tally.worst_strict_rel,
                                              o.error() / std::max(std::fabs(o.oracle), 1e-300));
        std::string reasons;
        for (const auto& r : o.reasons) reasons += r + " ";
        if (verbose || seeds.size() == 1 || !o.ok())
            std::printf(
                "[oracle] %s seed %llu: %s | %s | host %.12g engine %.12g oracle %.12g rel %.3g allowance %.3g (vertex "
                "%.3g sliver %.3g) tris %zu %s%s\n",
                name, static_cast<unsigned long long>(seed), o.verdict().c_str(), o.shape.c_str(), o.host, o.engine,
                o.oracle, o.error() / std::max(std::fabs(o.oracle), 1e-300), o.allowance.total(o.oracle),
                o.allowance.vertex, o.allowance.sliver, o.triangles, o.oracle_nef ? "[nef] " : "", reasons.c_str());
        EXPECT_TRUE(o.ok()) << name << " seed " << seed << ": " << o.verdict() << " (" << o.shape << ")";
        // Whatever else fails, the engine never returns more than the host nor a negative volume.
        EXPECT_LE(o.engine, o.host * (1 + 1e-6) + o.allowance.total(o.host)) << name << " seed " << seed;
        EXPECT_GE(o.engine, -o.allowance.total(o.host)) << name << " seed " << seed;
    }
    std::string reasons;
    for (const auto& [r, n] : tally.reasons) reasons += " " + r + "=" + std::to_string(n);
    std::printf(
        "[oracle] %s: %zu cases, %zu within 1e-6, %zu within the quantisation bound, %zu failed; "
        "largest passing relative error %.3g; Nef oracle %zu; records:%s; peak resident %.0f MB\n",
        name, tally.cases, tally.strict, tally.within_bound, tally.failed, tally.worst_strict_rel, tally.nef,
        reasons.empty() ? " none" : reasons.c_str(), peak_resident_mb());
}

TEST(CgalOracle, ExtrusionsClippedByChainsOfNearlyParallelHalfSpaces) { run_family("clip_chain", clip_chain_case); }
TEST(CgalOracle, FacetedCylindersAndCurvedWallsCutByBoxesNextToAFacet) { run_family("faceted", faceted_case); }
TEST(CgalOracle, WallOpeningsFlushTouchingOverlappingNestedAndFar) { run_family("openings", openings_case); }

}  // namespace
}  // namespace brisel::geometry
