// Differential test against CGAL's exact booleans, two more families of building shapes:
// - round, arched and many-sided openings (circle profiles, composite curves of lines and
//   trimmed circles, polygons of 5 to 64 sides), flush with both faces of a wall or running
//   past them, through walls whose tops are clipped by gable and mono-pitch roof planes;
// - faceted B-reps whose one closed shell holds nested closed components: a solid, cavities in
//   it, islands in those and cavities again, with side-by-side parts, the components wound either
//   way in the file, some cut by box openings.
// Each case goes through the entry points the pipeline uses and the pipeline's orientation; the
// result must be closed, record no ManifoldOutputDegenerate and hold CGAL's volume within 1e-6
// relative, widened only by what the engine's quantisation can move.
//
// BRISEL_ORACLE_CASES sets the number of cases per family (default 40), BRISEL_ORACLE_FIRST the
// first seed (default 1), BRISEL_ORACLE_SEED reruns one case and prints it, BRISEL_ORACLE_VERBOSE
// prints every case.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/csg/budget.h"
#include "geometry/csg/failure.h"
#include "geometry/csg/mesh_bridge.h"
#include "geometry/env_switches.h"
#include "geometry/mesh.h"
#include "geometry/mesh_orient.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/tests/oracle/oracle_support.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

using namespace oracle;

using Reason = csg::BooleanDiagnosticReason::Kind;

Vec3 unit(const Vec3& a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }
constexpr double kGrid = 1.0 / 65536.0;

struct Rng {
    std::mt19937_64 g;
    explicit Rng(std::uint64_t seed) : g(seed * 0x9E3779B97F4A7C15ull + 777) {}
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); }
    int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); }
    bool chance(double p) { return uniform(0, 1) < p; }
    double mm(double a, double b) { return std::round(uniform(a, b) * 1000) / 1000; }
};

// ---------------------------------------------------------------- STEP text

class StepText {
public:
    std::uint32_t add(const std::string& body) {
        const std::uint32_t id = next_++;
        text_ << "#" << id << "=" << body << ";\n";
        return id;
    }
    static std::string ref(std::uint32_t id) { return "#" + std::to_string(id); }
    std::uint32_t point(const Vec3& p) {
        return add("IFCCARTESIANPOINT((" + num(p[0]) + "," + num(p[1]) + "," + num(p[2]) + "))");
    }
    std::uint32_t point2(double x, double y) { return add("IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "))"); }
    std::uint32_t direction(const Vec3& d) {
        return add("IFCDIRECTION((" + num(d[0]) + "," + num(d[1]) + "," + num(d[2]) + "))");
    }
    std::uint32_t placement(const Vec3& at, const Vec3& z, const Vec3& x) {
        return add("IFCAXIS2PLACEMENT3D(" + ref(point(at)) + "," + ref(direction(z)) + "," + ref(direction(x)) + ")");
    }
    std::uint32_t polyline(const std::vector<std::array<double, 2>>& pts, bool close) {
        std::string list;
        for (const auto& p : pts) list += ref(point2(p[0], p[1])) + ",";
        if (close) list += ref(point2(pts[0][0], pts[0][1]));
        else list.pop_back();
        return add("IFCPOLYLINE((" + list + "))");
    }
    // A planar face of a faceted B-rep over the corners, in their order.
    std::uint32_t face(const std::vector<Vec3>& loop) {
        std::string pts;
        for (const Vec3& p : loop) pts += (pts.empty() ? "" : ",") + ref(point(p));
        const std::uint32_t poly = add("IFCPOLYLOOP((" + pts + "))");
        return add("IFCFACE((" + ref(add("IFCFACEOUTERBOUND(" + ref(poly) + ",.T.)")) + "))");
    }
    std::uint32_t body(std::uint32_t item, const char* kind) {
        const std::uint32_t rep = add(std::string("IFCSHAPEREPRESENTATION($,'Body','") + kind + "',(" + ref(item) +
                                      "))");
        return add("IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(rep) + "))");
    }
    std::string file() const {
        return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + text_.str() + "ENDSEC;\nEND-ISO-10303-21;\n";
    }

private:
    std::ostringstream text_;
    std::uint32_t next_ = 1;
};

// ---------------------------------------------------------------- the oracle

using Nef = CGAL::Nef_polyhedron_3<K>;

// A solid under exact subtraction: a surface mesh (which may hold nested, rightly wound
// components) while corefinement can keep it one, a Nef polyhedron of the parts from the first
// result that is not a 2-manifold on.
class ExactSolid {
public:
    // `parts` are closed and wound outwards; `depth` says which are cavities (odd).
    ExactSolid(const std::vector<Soup>& parts, const std::vector<int>& depth) : parts_(parts), depth_(depth) {
        Soup all;
        for (std::size_t k = 0; k < parts.size(); ++k)
            for (Tri t : parts[k]) {
                if (depth[k] % 2) std::swap(t[1], t[2]);
                all.push_back(t);
            }
        sm_ = to_sm(all);
    }
    void subtract(const SM& cutter) {
        if (!nef_) {
            SM a = sm_, b = cutter, out;
            if (PMP::corefine_and_compute_difference(a, b, out)) {
                sm_ = std::move(out);
                cutters_.push_back(cutter);
                return;
            }
            // Outermost first, so each cavity is taken from what holds it and each island added back.
            std::vector<std::size_t> order(parts_.size());
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            std::stable_sort(order.begin(), order.end(), [&](auto a1, auto b1) { return depth_[a1] < depth_[b1]; });
            nef_ = std::make_unique<Nef>();
            for (std::size_t k : order) {
                if (depth_[k] % 2) *nef_ -= Nef(to_sm(parts_[k]));
                else *nef_ += Nef(to_sm(parts_[k]));
            }
            for (const SM& c : cutters_) *nef_ -= Nef(c);
        }
        *nef_ -= Nef(cutter);
    }
    double volume() const { return CGAL::to_double(nef_ ? nef_volume(*nef_) : exact_volume(sm_)); }
    bool used_nef() const { return nef_ != nullptr; }

private:
    std::vector<Soup> parts_;
    std::vector<int> depth_;
    SM sm_;
    std::vector<SM> cutters_;
    std::unique_ptr<Nef> nef_;
};

// ---------------------------------------------------------------- engine results

Soup world_soup(const Mesh& m) {
    Soup s;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        Tri tri;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t i = m.indices[t + c];
            for (int k = 0; k < 3; ++k) tri[c][k] = double(m.positions[3 * i + k]) + m.origin[k];
        }
        s.push_back(tri);
    }
    return s;
}

// Result vertices that are not exactly an input vertex may sit `step` from their exact place:
// the area around each times that step.
double vertex_allowance(const Mesh& out, const std::vector<Vec3>& inputs, double step) {
    std::map<Vec3, bool> known;
    for (const Vec3& p : inputs) known[p] = true;
    double total = 0;
    for (const Tri& t : world_soup(out)) {
        int off = 0;
        for (const Vec3& p : t) off += known.count(p) ? 0 : 1;
        total += tri_area(t) * step * off / 3.0;
    }
    return total;
}

std::vector<Plane> soup_planes(const Soup& s) {
    std::vector<Plane> out;
    for (const Tri& t : s) {
        const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
        if (dot(n, n) > 0) out.push_back({t[0], unit(n)});
    }
    return out;
}

// Box c + sum(t_k a_k), t_k in [lo_k, hi_k], outward for a right-handed frame.
Soup box_soup(const Vec3& c, const std::array<Vec3, 3>& a, const Vec3& lo, const Vec3& hi) {
    auto corner = [&](int i, int j, int k) {
        return add(add(add(c, scale(a[0], i ? hi[0] : lo[0])), scale(a[1], j ? hi[1] : lo[1])),
                   scale(a[2], k ? hi[2] : lo[2]));
    };
    const Vec3 p000 = corner(0, 0, 0), p100 = corner(1, 0, 0), p010 = corner(0, 1, 0), p110 = corner(1, 1, 0);
    const Vec3 p001 = corner(0, 0, 1), p101 = corner(1, 0, 1), p011 = corner(0, 1, 1), p111 = corner(1, 1, 1);
    auto quad = [](Soup& s, const Vec3& a0, const Vec3& a1, const Vec3& a2, const Vec3& a3) {
        s.push_back({a0, a1, a2});
        s.push_back({a0, a2, a3});
    };
    Soup s;
    quad(s, p000, p010, p110, p100);
    quad(s, p001, p101, p111, p011);
    quad(s, p000, p100, p101, p001);
    quad(s, p010, p011, p111, p110);
    quad(s, p000, p001, p011, p010);
    quad(s, p100, p110, p111, p101);
    return s;
}

// ---------------------------------------------------------------- one case

struct Outcome {
    std::string shape;
    double host = 0, oracle = 0, engine = 0, allowed = 0;
    std::size_t open_edges = 0, triangles = 0;
    std::vector<std::string> reasons;
    bool manifold_degenerate = false, oracle_nef = false;

    double error() const { return std::fabs(engine - oracle); }
    bool volume_ok() const { return error() <= 1e-6 * std::fabs(oracle) + allowed; }
    bool ok() const { return open_edges == 0 && volume_ok() && !manifold_degenerate; }
    std::string verdict() const {
        std::string v;
        if (open_edges) v += "open edges " + std::to_string(open_edges) + "; ";
        if (!volume_ok()) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "volume off: engine %.12g oracle %.12g (rel %.3g, allowed %.3g); ", engine,
                          oracle, error() / std::max(std::fabs(oracle), 1e-300), 1e-6 * std::fabs(oracle) + allowed);
            v += buf;
        }
        if (manifold_degenerate) v += "ManifoldOutputDegenerate; ";
        return v.empty() ? "ok" : v;
    }
};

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

// The element meshed, its openings cut (when it has any) and the mesh oriented, as the pipeline
// does it; failure records gathered. `cutters` receives the openings' bodies as the cut takes
// them, for the oracle to subtract the very same solids (their tessellation is not under test).
Mesh run_engine(const std::string& text, std::uint32_t element_id, const std::vector<std::uint32_t>& openings,
                const Vec3& shift, Outcome& o, std::vector<csg::CsgFailure>& failures, std::vector<Soup>* cutters) {
    core::EntityDecoder dec(text);
    GeometryRouter router;
    router.set_origin_offset(shift);
    csg::begin_element_budget(csg::budget_limits_from(env::csg_budget(), env::csg_element_budget()));
    auto element = dec.decode_by_id(element_id);
    EXPECT_TRUE(element.has_value());
    auto mesh = process_element(router, *element, dec);
    if (!mesh) {
        o.reasons.push_back("error: " + mesh.error().to_string());
        o.open_edges = 1;
        return {};
    }
    Mesh out = std::move(*mesh);
    if (!openings.empty()) {
        const VoidSet set = prepare_void_set(router, *element, openings, dec);
        if (cutters)
            for (const VoidCutter& c : set.cutters) {
                if (c.is_box()) {
                    Soup box;
                    for (const Tri& t :
                         box_soup({0, 0, 0}, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, c.box.min, c.box.max))
                        box.push_back(t);
                    cutters->push_back(box);
                } else {
                    cutters->push_back(world_soup(c.mesh));
                }
            }
        out = subtract_void_set(router, std::move(out), set, element_id);
        if (!out.positions.empty()) out = weld_positions(out, 1.0f / 65536.0f);
    }
    for (auto& [id, list] : flush_thread_diagnostics(router)) failures.insert(failures.end(), list.begin(), list.end());
    orient_mesh_outward(out);
    return out;
}

// ---------------------------------------------------------------- family: shaped openings

// A wall (an extruded rectangle, turned and placed, near the origin or 1e5 m out) whose top is
// clipped by a gable, a mono-pitch or a nearly flat roof plane, with 1 to 4 openings: circle
// profiles, arches (a composite curve of a trimmed circle and lines) and polygons of 5 to 64
// sides, extruded across the wall flush with both faces or past them, some reaching the roof.
// The oracle subtracts the opening bodies the cut takes (their tessellation is not under test)
// from the exactly clipped wall.
Outcome shaped_openings_case(std::uint64_t seed) {
    Rng rng(seed);
    Outcome o;
    const double L = rng.mm(1.5, 8.0), T = rng.mm(0.1, 0.5), E = rng.mm(4.0, 6.0);
    const bool far = rng.chance(0.4);
    const double turn = rng.chance(0.4) ? 0.0 : rng.uniform(0, 2 * M_PI);
    const Vec3 at = far ? Vec3{100000.0 + rng.mm(0, 900), 100000.0 + rng.mm(0, 900), rng.mm(0, 30)}
                        : Vec3{rng.mm(-20, 20), rng.mm(-20, 20), rng.mm(0, 10)};
    const Vec3 shift = far ? Vec3{at[0] + rng.mm(-40, 40), at[1] + rng.mm(-40, 40), 0} : Vec3{0, 0, 0};
    const Vec3 X{std::cos(turn), std::sin(turn), 0}, Z{0, 0, 1};
    const std::array<Vec3, 3> frame = placement_frame(Z, X);
    auto world = [&](const Vec3& p) {
        return sub(add(at, add(add(scale(frame[0], p[0]), scale(frame[1], p[1])), scale(frame[2], p[2]))), shift);
    };

    StepText st;
    const std::uint32_t place = st.add("IFCLOCALPLACEMENT($," + st.ref(st.placement(at, Z, X)) + ")");
    const std::uint32_t up = st.direction({0, 0, 1});
    const std::uint32_t solid_at = st.add("IFCAXIS2PLACEMENT3D(" + st.ref(st.point({0, 0, 0})) + ",$,$)");
    auto place2 = [&](double x, double y) { return st.add("IFCAXIS2PLACEMENT2D(" + st.ref(st.point2(x, y)) + ",$)"); };
    const std::uint32_t prof = st.add("IFCRECTANGLEPROFILEDEF(.AREA.,$," + st.ref(place2(L / 2, T / 2)) + "," + num(L) +
                                      "," + num(T) + ")");
    std::uint32_t top = st.add("IFCEXTRUDEDAREASOLID(" + st.ref(prof) + "," + st.ref(solid_at) + "," + st.ref(up) +
                               "," + num(E) + ")");

    // Roof planes in the wall's frame: a point on the plane and the normal towards what is cut away.
    std::vector<Plane> roof;
    const double pick = rng.uniform(0, 1);
    const double eave = rng.mm(2.2, 3.2);
    std::string roof_kind;
    if (pick < 0.5) {  // a gable: two slopes meeting over the wall
        const double a1 = rng.uniform(0.2, 0.9), a2 = rng.uniform(0.2, 0.9);
        roof.push_back({{0, 0, eave}, unit(Vec3{-std::sin(a1), 0, std::cos(a1)})});
        roof.push_back({{L, 0, eave}, unit(Vec3{std::sin(a2), 0, std::cos(a2)})});
        roof_kind = "gable";
    } else if (pick < 0.8) {  // a mono-pitch along the wall, rising from either end
        const double a = rng.uniform(0.05, 0.5);
        if (rng.chance(0.5)) roof.push_back({{0, 0, eave}, unit(Vec3{-std::sin(a), 0, std::cos(a)})});
        else roof.push_back({{L, 0, eave}, unit(Vec3{std::sin(a), 0, std::cos(a)})});
        roof_kind = "mono-pitch";
    } else {  // nearly flat, leaning across the wall too
        roof.push_back({{L / 2, T / 2, eave}, unit(Vec3{rng.uniform(-0.02, 0.02), rng.uniform(-0.05, 0.05), 1})});
        roof_kind = "flat";
    }
    for (const Plane& r : roof) {
        const std::uint32_t frame_id = st.placement(r.point, r.normal,
                                                    std::fabs(r.normal[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
        const std::uint32_t cut = st.add("IFCHALFSPACESOLID(" + st.ref(st.add("IFCPLANE(" + st.ref(frame_id) + ")")) +
                                         ",.F.)");
        top = st.add("IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.," + st.ref(top) + "," + st.ref(cut) + ")");
    }
    const std::uint32_t wall = st.add("IFCWALL('w',$,'W',$,$," + st.ref(place) + "," +
                                      st.ref(st.body(top, "Clipping")) + ",$,$)");

    // The roof's height over the wall at x (the lowest plane there, at y = T / 2).
    auto roof_z = [&](double x) {
        double z = 1e300;
        for (const Plane& r : roof)
            z = std::min(
                z, r.point[2] - (r.normal[0] * (x - r.point[0]) + r.normal[1] * (T / 2 - r.point[1])) / r.normal[2]);
        return z;
    };

    // Openings: profiles in a frame on the wall's face (x along the wall, y = -up), extruded across it.
    std::vector<std::uint32_t> ids;
    std::string kinds;
    const int count = rng.integer(1, 4);
    for (int i = 0; i < count; ++i) {
        const double r = rng.mm(0.08, std::min(0.6, L / 4));
        const double cx = rng.mm(r + 0.02, L - r - 0.02);
        const double limit = std::min(roof_z(cx), E);
        const bool to_roof = rng.chance(0.15);
        const double cz = to_roof ? rng.mm(limit - r * 0.8, limit + r * 0.5)
                                  : rng.mm(0.3 + r, std::max(0.31 + r, limit - r - 0.2));
        std::uint32_t profile = 0;
        const double kind = rng.uniform(0, 1);
        if (kind < 0.35) {
            profile = st.add("IFCCIRCLEPROFILEDEF(.AREA.,$," + st.ref(place2(cx, -cz)) + "," + num(r) + ")");
            kinds += "c";
        } else if (kind < 0.55) {
            // Two half circles trimmed at their ends' points: a round window of an older exporter.
            const std::uint32_t circle = st.add("IFCCIRCLE(" + st.ref(place2(cx, -cz)) + "," + num(r) + ")");
            const std::uint32_t e = st.point2(cx + r, -cz), w = st.point2(cx - r, -cz);
            const std::uint32_t t1 = st.add("IFCTRIMMEDCURVE(" + st.ref(circle) + ",(" + st.ref(e) + "),(" + st.ref(w) +
                                            "),.T.,.CARTESIAN.)");
            const std::uint32_t t2 = st.add("IFCTRIMMEDCURVE(" + st.ref(circle) + ",(" + st.ref(w) + "),(" + st.ref(e) +
                                            "),.T.,.CARTESIAN.)");
            const std::uint32_t s1 = st.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," + st.ref(t1) + ")");
            const std::uint32_t s2 = st.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," + st.ref(t2) + ")");
            const std::uint32_t cc = st.add("IFCCOMPOSITECURVE((" + st.ref(s1) + "," + st.ref(s2) + "),.F.)");
            profile = st.add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$," + st.ref(cc) + ")");
            kinds += "h";
        } else if (kind < 0.8) {
            // An arch: a half circle over the top, then straight jambs and a sill.
            const double h = rng.mm(0.1, 1.2), sill = cz - h;
            const std::uint32_t circle = st.add("IFCCIRCLE(" + st.ref(place2(cx, -cz)) + "," + num(r) + ")");
            // In the profile's frame y runs down the wall: counter-clockwise there is clockwise on the face.
            const std::uint32_t e = st.point2(cx + r, -cz), w = st.point2(cx - r, -cz);
            const std::uint32_t arc = st.add("IFCTRIMMEDCURVE(" + st.ref(circle) + ",(" + st.ref(w) + "),(" +
                                             st.ref(e) + "),.T.,.CARTESIAN.)");
            const std::uint32_t lines = st.polyline({{cx + r, -cz}, {cx + r, -sill}, {cx - r, -sill}, {cx - r, -cz}},
                                                    false);
            const std::uint32_t s1 = st.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," + st.ref(arc) + ")");
            const std::uint32_t s2 = st.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," + st.ref(lines) + ")");
            const std::uint32_t cc = st.add("IFCCOMPOSITECURVE((" + st.ref(s1) + "," + st.ref(s2) + "),.F.)");
            profile = st.add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$," + st.ref(cc) + ")");
            kinds += "a";
        } else {
            const int n = rng.integer(5, 64);
            const double phase = rng.uniform(0, 2 * M_PI), squash = rng.uniform(0.5, 1.0);
            std::vector<std::array<double, 2>> pts;
            for (int k = 0; k < n; ++k) {
                const double a = phase + 2 * M_PI * k / n;
                pts.push_back({cx + r * std::cos(a), -cz + r * squash * std::sin(a)});
            }
            profile = st.add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$," + st.ref(st.polyline(pts, true)) + ")");
            kinds += "p" + std::to_string(n);
        }
        const bool flush = rng.chance(0.7);
        const double y0 = flush ? 0.0 : -rng.mm(0.01, 0.1), depth = flush ? T : T - y0 + rng.mm(0.01, 0.1);
        if (!flush) kinds += "+";
        const std::uint32_t pos = st.placement({0, y0, 0}, {0, 1, 0}, {1, 0, 0});
        const std::uint32_t op_place = st.add("IFCLOCALPLACEMENT(" + st.ref(place) + "," + st.ref(pos) + ")");
        const std::uint32_t solid = st.add("IFCEXTRUDEDAREASOLID(" + st.ref(profile) + "," + st.ref(solid_at) + "," +
                                           st.ref(up) + "," + num(depth) + ")");
        ids.push_back(st.add("IFCOPENINGELEMENT('o',$,$,$,$," + st.ref(op_place) + "," +
                             st.ref(st.body(solid, "SweptSolid")) + ",$,$)"));
        kinds += " ";
    }
    o.shape = "wall " + num(L) + "x" + num(T) + ", " + roof_kind + " roof" + (far ? ", far" : "") + ", openings " +
              kinds;
    const std::string text = st.file();

    // Oracle: the wall box less the roof half-spaces (boxes reaching well past it), less the openings.
    Soup host;
    for (const Tri& t : box_soup({0, 0, 0}, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, {0, 0, 0}, {L, T, E}))
        host.push_back({world(t[0]), world(t[1]), world(t[2])});
    ExactSolid exact({host}, {0});
    o.host = exact.volume();
    const double R = 4 * (L + E) + 10;
    std::vector<Plane> planes = soup_planes(host);
    for (const Plane& r : roof) {
        const Vec3 n = r.normal, u = unit(cross(n, std::fabs(n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
        const Vec3 v = cross(n, u);
        Soup half;
        for (const Tri& t : box_soup(r.point, {u, v, n}, {-R, -R, 0}, {R, R, R}))
            half.push_back({world(t[0]), world(t[1]), world(t[2])});
        exact.subtract(to_sm(half));
        planes.push_back(
            {world(r.point), unit(add(add(scale(frame[0], n[0]), scale(frame[1], n[1])), scale(frame[2], n[2])))});
    }
    std::vector<csg::CsgFailure> failures;
    std::vector<Soup> cutters;
    const Mesh out = run_engine(text, wall, ids, shift, o, failures, &cutters);
    finish(o, out, failures);
    Soup cutter_triangles;
    for (const Soup& c : cutters) {
        exact.subtract(to_sm(c));
        cutter_triangles.insert(cutter_triangles.end(), c.begin(), c.end());
    }
    if (cutters.size() < ids.size()) {
        o.reasons.push_back("openings without a body: " + std::to_string(ids.size() - cutters.size()));
        o.open_edges = 1;
    }
    o.oracle = exact.volume();
    o.oracle_nef = exact.used_nef();
    std::vector<Vec3> inputs = soup_points(host);
    const std::vector<Vec3> cp = soup_points(cutter_triangles);
    inputs.insert(inputs.end(), cp.begin(), cp.end());
    const double local_scale = max_abs(soup_points(host)) + (far ? 50 : 0);
    const double reach = csg::snap_tolerance(local_scale);
    o.allowed = vertex_allowance(out, inputs, std::sqrt(3.0) * (1.5 * kGrid + f32_half_step(local_scale))) +
                near_plane_allowance(cutter_triangles, planes, reach) +
                near_plane_allowance(host, soup_planes(cutter_triangles), reach);
    if (std::getenv("BRISEL_ORACLE_SEED")) std::fprintf(stderr, "%s", text.c_str());
    return o;
}

// ---------------------------------------------------------------- family: shells with cavities

// A closed part in the element's frame: its faces wound outwards, the box its children must
// keep within, and how deep it is nested.
struct Part {
    std::vector<std::vector<Vec3>> faces;
    Vec3 room_lo, room_hi;  // a box inside the part, for what it holds
    int depth = 0;
    std::string kind;
};

Part box_part(const Vec3& lo, const Vec3& hi) {
    Part p;
    const double x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    p.faces = {{{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}},
               {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
               {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
               {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},
               {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
               {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}};
    p.room_lo = lo, p.room_hi = hi;
    p.kind = "box";
    return p;
}

// An n-sided cone frustum standing in the box [lo, hi], narrowing upwards.
Part frustum_part(const Vec3& lo, const Vec3& hi, int n, double taper, double phase) {
    Part p;
    const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
    const double r0 = 0.5 * std::min(hi[0] - lo[0], hi[1] - lo[1]), r1 = r0 * taper;
    std::vector<Vec3> bottom, top;
    for (int i = 0; i < n; ++i) {
        const double a = phase + 2 * M_PI * i / n;
        bottom.push_back({cx + r0 * std::cos(a), cy + r0 * std::sin(a), lo[2]});
        top.push_back({cx + r1 * std::cos(a), cy + r1 * std::sin(a), hi[2]});
    }
    p.faces.push_back(top);
    p.faces.push_back(std::vector<Vec3>(bottom.rbegin(), bottom.rend()));
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        p.faces.push_back({bottom[i], bottom[j], top[j], top[i]});
    }
    const double half = r1 * std::cos(M_PI / n) / std::sqrt(2.0);  // a square inside the top face
    p.room_lo = {cx - half, cy - half, lo[2]}, p.room_hi = {cx + half, cy + half, hi[2]};
    p.kind = std::to_string(n) + "-frustum";
    return p;
}

// A box or frustum inside the room [lo, hi], kept a margin from its sides.
Part part_inside(Rng& rng, const Vec3& lo, const Vec3& hi) {
    Vec3 a, b;
    for (int k = 0; k < 3; ++k) {
        const double w = hi[k] - lo[k];
        a[k] = lo[k] + w * rng.uniform(0.05, 0.25);
        b[k] = hi[k] - w * rng.uniform(0.05, 0.25);
    }
    if (rng.chance(0.5)) return box_part(a, b);
    return frustum_part(a, b, rng.integer(3, 24), rng.uniform(0.3, 1.0), rng.uniform(0, 2 * M_PI));
}

// A faceted B-rep with one closed shell: a solid box holding 1 to 3 cavities side by side, an
// island in some cavities and a cavity in some islands, and at times a second solid beside it
// with a cavity of its own. The components are wound either way in the file, or, when box
// openings cut the element, as a solid with cavities should be.
Outcome nested_shells_case(std::uint64_t seed) {
    Rng rng(seed);
    Outcome o;
    const bool far = rng.chance(0.3);
    const bool cut = rng.chance(0.4);
    const Vec3 A{rng.mm(0.5, 3.0), rng.mm(0.5, 3.0), rng.mm(0.5, 3.0)};
    std::vector<Part> parts{box_part({0, 0, 0}, A)};
    const int cavities = rng.integer(1, 3);
    for (int j = 0; j < cavities; ++j) {
        Part c = part_inside(rng, {A[0] * j / cavities, 0, 0}, {A[0] * (j + 1) / cavities, A[1], A[2]});
        c.depth = 1;
        const Vec3 lo = c.room_lo, hi = c.room_hi;
        parts.push_back(c);
        if (rng.chance(0.5)) {
            Part island = part_inside(rng, lo, hi);
            island.depth = 2;
            const Vec3 ilo = island.room_lo, ihi = island.room_hi;
            parts.push_back(island);
            if (rng.chance(0.4)) {
                Part inner = part_inside(rng, ilo, ihi);
                inner.depth = 3;
                parts.push_back(inner);
            }
        }
    }
    if (rng.chance(0.3)) {  // a second solid beside the first, with a cavity
        const double gap = rng.mm(0.01, 0.5);
        const Vec3 lo{A[0] + gap, 0, 0}, hi{A[0] + gap + rng.mm(0.3, 1.5), A[1], A[2] * rng.uniform(0.5, 1.0)};
        parts.push_back(box_part(lo, hi));
        Part c = part_inside(rng, lo, hi);
        c.depth = 1;
        parts.push_back(c);
    }
    std::string kinds;
    std::vector<bool> reversed;
    for (const Part& p : parts) {
        const bool rev = cut ? p.depth % 2 == 1 : rng.chance(0.5);
        reversed.push_back(rev);
        kinds += std::to_string(p.depth) + ":" + p.kind + (rev ? "(in) " : " ");
    }

    // The element's frame: any rotation, near the origin or far out with the model origin shifted.
    const Vec3 at = far ? Vec3{100000.0 + rng.mm(0, 900), -100000.0 + rng.mm(0, 900), rng.mm(0, 30)}
                        : Vec3{rng.mm(-20, 20), rng.mm(-20, 20), rng.mm(0, 10)};
    const Vec3 shift = far ? Vec3{at[0] + rng.mm(-40, 40), at[1] + rng.mm(-40, 40), 0} : Vec3{0, 0, 0};
    Vec3 z{0, 0, 1}, x{1, 0, 0};
    if (rng.chance(0.6)) {
        z = unit(Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)});
        x = unit(Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)});
        if (length(cross(z, x)) < 0.1) x = std::fabs(z[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    }
    const std::array<Vec3, 3> frame = placement_frame(z, x);
    auto world = [&](const Vec3& p) {
        return sub(add(at, add(add(scale(frame[0], p[0]), scale(frame[1], p[1])), scale(frame[2], p[2]))), shift);
    };

    StepText st;
    const std::uint32_t place = st.add("IFCLOCALPLACEMENT($," + st.ref(st.placement(at, z, x)) + ")");
    std::string faces;
    for (std::size_t k = 0; k < parts.size(); ++k)
        for (const auto& loop : parts[k].faces)
            faces += (faces.empty() ? "" : ",") +
                     st.ref(st.face(reversed[k] ? std::vector<Vec3>(loop.rbegin(), loop.rend()) : loop));
    const std::uint32_t brep = st.add("IFCFACETEDBREP(" + st.ref(st.add("IFCCLOSEDSHELL((" + faces + "))")) + ")");
    const std::uint32_t element = st.add("IFCBUILDINGELEMENTPROXY('e',$,'E',$,$," + st.ref(place) + "," +
                                         st.ref(st.body(brep, "Brep")) + ",$,$)");

    // Box openings straight through the element's frame along z, across whatever they meet.
    std::vector<std::uint32_t> ids;
    std::vector<Soup> cutters;
    if (cut) {
        const int n = rng.integer(1, 2);
        const std::uint32_t up = st.direction({0, 0, 1});
        for (int i = 0; i < n; ++i) {
            const double w = rng.mm(0.05, 0.4 * A[0]), d = rng.mm(0.05, 0.4 * A[1]);
            const double x0 = rng.mm(-0.1 * A[0], A[0] - 0.5 * w), y0 = rng.mm(-0.1 * A[1], A[1] - 0.5 * d);
            const std::uint32_t c2 = st.add("IFCAXIS2PLACEMENT2D(" + st.ref(st.point2(x0 + w / 2, y0 + d / 2)) + ",$)");
            const std::uint32_t prof = st.add("IFCRECTANGLEPROFILEDEF(.AREA.,$," + st.ref(c2) + "," + num(w) + "," +
                                              num(d) + ")");
            const std::uint32_t pos = st.add("IFCAXIS2PLACEMENT3D(" + st.ref(st.point({0, 0, -0.1})) + ",$,$)");
            const std::uint32_t solid = st.add("IFCEXTRUDEDAREASOLID(" + st.ref(prof) + "," + st.ref(pos) + "," +
                                               st.ref(up) + "," + num(A[2] + 0.2) + ")");
            const std::uint32_t op_place = st.add(
                "IFCLOCALPLACEMENT(" + st.ref(place) + "," +
                st.ref(st.add("IFCAXIS2PLACEMENT3D(" + st.ref(st.point({0, 0, 0})) + ",$,$)")) + ")");
            ids.push_back(st.add("IFCOPENINGELEMENT('o',$,$,$,$," + st.ref(op_place) + "," +
                                 st.ref(st.body(solid, "SweptSolid")) + ",$,$)"));
            Soup s;
            for (const Tri& t : box_soup({0, 0, 0}, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, {x0, y0, -0.1},
                                         {x0 + w, y0 + d, A[2] + 0.1}))
                s.push_back({world(t[0]), world(t[1]), world(t[2])});
            cutters.push_back(s);
        }
    }
    o.shape = std::to_string(parts.size()) + " components " + kinds +
              (cut ? "cut by " + std::to_string(ids.size()) + " boxes" : "") + (far ? ", far" : "");
    const std::string text = st.file();

    // Oracle: each component's exact volume, cavities taken off; with openings, CGAL's difference.
    std::vector<Soup> soups;
    std::vector<int> depth;
    Soup all;
    for (const Part& p : parts) {
        Soup s;
        for (const auto& loop : p.faces)
            for (std::size_t i = 1; i + 1 < loop.size(); ++i)
                s.push_back({world(loop[0]), world(loop[i]), world(loop[i + 1])});
        soups.push_back(s);
        depth.push_back(p.depth);
        all.insert(all.end(), s.begin(), s.end());
    }
    ExactSolid exact(soups, depth);
    o.host = 0;
    for (std::size_t k = 0; k < soups.size(); ++k)
        if (depth[k] == 0) o.host += CGAL::to_double(exact_volume(to_sm(soups[k])));
    for (const Soup& c : cutters) exact.subtract(to_sm(c));
    o.oracle = exact.volume();
    o.oracle_nef = exact.used_nef();

    std::vector<csg::CsgFailure> failures;
    const Mesh out = run_engine(text, element, ids, shift, o, failures, nullptr);
    finish(o, out, failures);
    std::vector<Vec3> inputs = soup_points(all);
    Soup cutter_triangles;
    for (const Soup& c : cutters) cutter_triangles.insert(cutter_triangles.end(), c.begin(), c.end());
    const std::vector<Vec3> cp = soup_points(cutter_triangles);
    inputs.insert(inputs.end(), cp.begin(), cp.end());
    const double local_scale = max_abs(soup_points(all)) + (far ? 50 : 0);
    const double reach = csg::snap_tolerance(local_scale);
    o.allowed = vertex_allowance(out, inputs, std::sqrt(3.0) * (1.5 * kGrid + f32_half_step(local_scale))) +
                near_plane_allowance(cutter_triangles, soup_planes(all), reach) +
                near_plane_allowance(all, soup_planes(cutter_triangles), reach);
    if (std::getenv("BRISEL_ORACLE_SEED")) std::fprintf(stderr, "%s", text.c_str());
    return o;
}

// ---------------------------------------------------------------- the runs

void run_seeds(const char* name, const std::vector<std::uint64_t>& seeds,
               const std::function<Outcome(std::uint64_t)>& make) {
    const bool verbose = std::getenv("BRISEL_ORACLE_VERBOSE") != nullptr;
    std::size_t failed = 0, nef = 0;
    double worst = 0;
    std::map<std::string, std::size_t> reasons;
    for (std::uint64_t seed : seeds) {
        const Outcome o = make(seed);
        nef += o.oracle_nef;
        for (const auto& r : o.reasons) ++reasons[r];
        failed += o.ok() ? 0 : 1;
        if (o.ok()) worst = std::max(worst, o.error() / std::max(std::fabs(o.oracle), 1e-300));
        if (verbose || seeds.size() == 1 || !o.ok())
            std::printf(
                "[oracle] %s seed %llu: %s | %s | host %.12g engine %.12g oracle %.12g allowed %.3g tris %zu %s\n",
                name, static_cast<unsigned long long>(seed), o.verdict().c_str(), o.shape.c_str(), o.host, o.engine,
                o.oracle, o.allowed, o.triangles, o.oracle_nef ? "[nef]" : "");
        EXPECT_TRUE(o.ok()) << name << " seed " << seed << ": " << o.verdict() << " (" << o.shape << ")";
        EXPECT_LE(o.engine, o.host * (1 + 1e-6) + o.allowed) << name << " seed " << seed;
    }
    std::string listed;
    for (const auto& [r, n] : reasons) listed += " " + r + "=" + std::to_string(n);
    std::printf("[oracle] %s: %zu cases, %zu failed; largest passing relative error %.3g; Nef oracle %zu; records:%s\n",
                name, seeds.size(), failed, worst, nef, listed.empty() ? " none" : listed.c_str());
}

// Shaped openings: seeds 1-40 and 100000-100916, 200000-200936, 300000-301018 pass. Nested
// shells: see the long-run note below the tests.
// The seeds the variables choose: one, or a run of them.
void run_family(const char* name, const std::function<Outcome(std::uint64_t)>& make) {
    const std::vector<std::uint64_t> seeds = chosen_seeds();
    run_seeds(name, seeds, make);
}

TEST(CgalOracle, RoundArchedAndManySidedOpeningsThroughRoofClippedWalls) {
    run_family("shaped_openings", shaped_openings_case);
}
TEST(CgalOracle, ShellsWithNestedCavitiesIslandsAndSideBySideParts) { run_family("nested_shells", nested_shells_case); }

// Shells cut by box openings that once came out wrong: the sliver split after the cut folded the
// surface (a second vertex on one grid point), or its vertex merge folded a thin fan into a flap
// of two opposite triangles, so on the orientation grid the outer surface was open and the
// cavities were turned outwards (10% to 45% over); and, in elements whose cut
// direction lies near the horizontal, an opening turned under a degree about it was cut as the
// box of its bounds in the plan rotation's frame (a few per mille under).
TEST(CgalOracle, NestedShellsCutByBoxesOnceWrong) {
    run_seeds("nested_shells_folded", {1364, 2910, 3201, 4521, 20518, 50753, 59716}, nested_shells_case);
    run_seeds("nested_shells_flap", {41001, 45036, 49195}, nested_shells_case);
    run_seeds("nested_shells_turned_box", {594, 1573, 3134, 19673, 39871, 49565, 58202}, nested_shells_case);
    run_seeds("nested_shells_flat_on_grid", {36889}, nested_shells_case);
}

// Long run of the nested shells: before these mends, seeds 1-60000 failed at 35 seeds, all cut
// by box openings; after them seeds 1-90000 failed at two. Seed 36889 (mended): the cut left a
// triangle two of whose corners, some 1e-5 apart in neighbouring weld cells, round to one point of
// the orientation grid; the edge between them counted that triangle twice, the outer surface was
// not closed there and its cavities were turned outwards (50% over). Seed 69332: the cut mesh is
// closed on the orientation grid and wound right, but the nesting pass does not find one cavity
// inside the cut outer surface and turns it outwards (9% over): one corner of the cavity lies on
// the cut outer surface (not on one of its corners), and the ray test's nudge takes it outside.

}  // namespace
}  // namespace brisel::geometry
