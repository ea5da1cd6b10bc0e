// Differential test against CGAL: extruded sections of arcs and lines, as railings, tubes and
// frames are modelled (a tube with a T-slot in its foot, with or without its bore; a D-shaped
// section with or without a round bore), with walls 1 to 5 mm thick, arcs trimmed by Cartesian
// points that lie on the circle only up to rounding, at every detail level, in millimetre and
// metre models, near the origin and 1e5 m out, each clipped by one unbounded half-space at 0 to
// 75 degrees off its end face anywhere along its length. The clipped item, evaluated as the
// element road evaluates it, must be closed, record no failure and hold the volume CGAL's exact
// difference of the same prism and the half-space gives, within 1e-6 relative and what f32
// storage can move; the whole element, placed through the router with the model origin shifted,
// must record no failure either and stay closed. Sections whose drawn rings touch, which CGAL
// refuses, are counted and skipped.
//
// BRISEL_ORACLE_CASES sets the number of cases (default 40, and a few seeds long runs found),
// BRISEL_ORACLE_FIRST the first seed (default 1), BRISEL_ORACLE_SEED reruns one case and prints
// it, BRISEL_ORACLE_VERBOSE prints every case.
#include <gtest/gtest.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/csg/budget.h"
#include "geometry/env_switches.h"
#include "geometry/mesh.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/readers/profile_processor.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/tests/oracle/oracle_support.h"

namespace brisel::geometry {
namespace {

using namespace oracle;

std::string real(double v, int digits = 17) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".";
    return s;
}

struct Rng {
    std::mt19937_64 g;
    explicit Rng(std::uint64_t seed) : g(seed * 0x9E3779B97F4A7C15ull + 54321) {}
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); }
    int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); }
    bool chance(double p) { return uniform(0, 1) < p; }
    double mm(double a, double b) { return std::round(uniform(a, b) * 100) / 100; }  // a value in 0.01 mm
};

// ---------------------------------------------------------------- the section, as a file writes it

class StepText {
public:
    std::string add(const std::string& body) {
        text_ << "#" << next_ << "=" << body << ";\n";
        return "#" + std::to_string(next_++);
    }
    std::string point(const std::string& x, const std::string& y) {
        return add("IFCCARTESIANPOINT((" + x + "," + y + "))");
    }
    std::string point3(const Vec3& p) {
        return add("IFCCARTESIANPOINT((" + real(p[0]) + "," + real(p[1]) + "," + real(p[2]) + "))");
    }
    std::string direction3(const Vec3& d) {
        return add("IFCDIRECTION((" + real(d[0]) + "," + real(d[1]) + "," + real(d[2]) + "))");
    }
    std::string file() const {
        return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + text_.str() + "ENDSEC;\nEND-ISO-10303-21;\n";
    }

private:
    std::ostringstream text_;
    std::uint32_t next_ = 1;
};

// Points of a section as written: x and y texts (the digits a file holds).
using Written = std::pair<std::string, std::string>;

class Section {
public:
    Section(StepText& st, double unit, int digits) : st_(st), unit_(unit), digits_(digits) {}
    // A length in millimetres as written in the model's unit.
    std::string len(double mm) const { return real(mm * unit_, digits_); }
    Written at(double x_mm, double y_mm) const { return {len(x_mm), len(y_mm)}; }

    // An arc of the circle about (0, cy) from a to b, counter-clockwise, trimmed by the points.
    void arc(double radius, double cy, const Written& a, const Written& b) {
        const std::string c = st_.point(len(0), len(cy));
        const std::string circle = st_.add("IFCCIRCLE(" + st_.add("IFCAXIS2PLACEMENT2D(" + c + ",$)") + "," +
                                           len(radius) + ")");
        const std::string pa = st_.point(a.first, a.second), pb = st_.point(b.first, b.second);
        segments_.push_back(
            st_.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," +
                    st_.add("IFCTRIMMEDCURVE(" + circle + ",(" + pa + "),(" + pb + "),.T.,.CARTESIAN.)") + ")"));
    }
    // Lines from point to point, each an IfcLine trimmed by its two ends.
    void lines(const std::vector<Written>& pts) {
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
            const double ax = std::stod(pts[i].first), ay = std::stod(pts[i].second);
            const double dx = std::stod(pts[i + 1].first) - ax, dy = std::stod(pts[i + 1].second) - ay;
            const double l = std::hypot(dx, dy);
            const std::string d = st_.add("IFCDIRECTION((" + real(dx / l) + "," + real(dy / l) + "))");
            const std::string a = st_.point(pts[i].first, pts[i].second);
            const std::string line = st_.add("IFCLINE(" + a + "," + st_.add("IFCVECTOR(" + d + ",1.)") + ")");
            const std::string b = st_.point(pts[i + 1].first, pts[i + 1].second);
            segments_.push_back(
                st_.add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," +
                        st_.add("IFCTRIMMEDCURVE(" + line + ",(" + a + "),(" + b + "),.T.,.CARTESIAN.)") + ")"));
        }
    }
    std::string close() {
        std::string list;
        for (const std::string& s : segments_) list += (list.empty() ? "" : ",") + s;
        segments_.clear();
        return st_.add("IFCCOMPOSITECURVE((" + list + "),.F.)");
    }

private:
    StepText& st_;
    double unit_;
    int digits_;
    std::vector<std::string> segments_;
};

// ---------------------------------------------------------------- the oracle

using EK = K;

using IK = CGAL::Exact_predicates_inexact_constructions_kernel;
struct FaceInfo {
    int nesting = -1;
};
struct PointIndex {
    std::size_t i = SIZE_MAX;  // SIZE_MAX: a point the triangulation made, not one of the rings'
};
using Vb = CGAL::Triangulation_vertex_base_with_info_2<PointIndex, IK>;
using Fb0 = CGAL::Constrained_triangulation_face_base_2<IK, CGAL::Triangulation_face_base_with_info_2<FaceInfo, IK>>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<IK, CGAL::Triangulation_data_structure_2<Vb, Fb0>,
                                                       CGAL::No_constraint_intersection_tag>;

// The section's triangles (indices into the rings' points, in ring order, outer first), by
// nesting depth across the rings' edges: odd depth is material.
std::vector<std::array<std::size_t, 3>> section_triangles(const std::vector<Ring2>& rings) {
    CDT cdt;
    std::size_t base = 0;
    for (const Ring2& ring : rings) {
        std::vector<CDT::Vertex_handle> vs;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            auto v = cdt.insert(IK::Point_2(ring[i].x, ring[i].y));
            v->info().i = base + i;
            vs.push_back(v);
        }
        for (std::size_t i = 0; i < vs.size(); ++i)
            if (vs[i] != vs[(i + 1) % vs.size()]) cdt.insert_constraint(vs[i], vs[(i + 1) % vs.size()]);
        base += ring.size();
    }
    std::list<CDT::Face_handle> queue{cdt.infinite_face()};
    cdt.infinite_face()->info().nesting = 0;
    while (!queue.empty()) {
        // Flood each level from its seeds, then seed the next level across constrained edges.
        std::list<CDT::Face_handle> next;
        while (!queue.empty()) {
            CDT::Face_handle f = queue.front();
            queue.pop_front();
            for (int i = 0; i < 3; ++i) {
                CDT::Face_handle n = f->neighbor(i);
                if (n->info().nesting != -1) continue;
                if (cdt.is_constrained({f, i})) {
                    next.push_back(n);
                } else {
                    n->info().nesting = f->info().nesting;
                    queue.push_back(n);
                }
            }
        }
        for (CDT::Face_handle f : next)
            if (f->info().nesting == -1) {
                // The level of the face it was seeded from plus one: its neighbour across the edge.
                int level = 0;
                for (int i = 0; i < 3; ++i)
                    if (cdt.is_constrained({f, i}) && f->neighbor(i)->info().nesting != -1)
                        level = std::max(level, f->neighbor(i)->info().nesting + 1);
                f->info().nesting = level;
                queue.push_back(f);
            }
    }
    std::vector<std::array<std::size_t, 3>> out;
    for (auto f : cdt.finite_face_handles())
        if (f->info().nesting % 2 == 1)
            out.push_back(
                {f->vertex(0)->info().i, f->vertex(1)->info().i, f->vertex(2)->info().i});  // counter-clockwise
    for (const auto& t : out)
        for (std::size_t i : t)
            if (i >= base) throw std::runtime_error("the section's rings cross");
    return out;
}

double signed_area(const Ring2& r) {
    double a = 0;
    for (std::size_t i = 0; i < r.size(); ++i) a += r[i].x * r[(i + 1) % r.size()].y - r[(i + 1) % r.size()].x * r[i].y;
    return a / 2;
}

// The prism over the section from z = 0 to z = depth, through `place` (local to world).
template <class Place>
Soup prism(const std::vector<Ring2>& rings, double depth, const Place& place) {
    std::vector<Point2> pts;
    for (const Ring2& r : rings) pts.insert(pts.end(), r.begin(), r.end());
    const auto at = [&](std::size_t i, double z) { return place(Vec3{pts[i].x, pts[i].y, z}); };
    Soup s;
    for (const auto& t : section_triangles(rings)) {
        s.push_back({at(t[0], 0), at(t[2], 0), at(t[1], 0)});
        s.push_back({at(t[0], depth), at(t[1], depth), at(t[2], depth)});
    }
    std::size_t base = 0;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const std::size_t n = rings[r].size();
        // Walls face out of the material: the outer ring counter-clockwise, the holes clockwise.
        const bool forward = (signed_area(rings[r]) > 0) == (r == 0);
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t a = base + i, b = base + (i + 1) % n;
            if (pts[a].x == pts[b].x && pts[a].y == pts[b].y) continue;
            if (!forward) std::swap(a, b);
            s.push_back({at(a, 0), at(b, 0), at(b, depth)});
            s.push_back({at(a, 0), at(b, depth), at(a, depth)});
        }
        base += n;
    }
    return s;
}

double volume_of(const SM& m) { return CGAL::to_double(exact_volume(m)); }

double surface_area(const Soup& s) {
    double a = 0;
    for (const Tri& t : s) a += 0.5 * length(cross(sub(t[1], t[0]), sub(t[2], t[0])));
    return a;
}

// ---------------------------------------------------------------- one case

struct Outcome {
    std::string shape;
    double host = 0, oracle = 0, engine = 0, allowed = 0;
    std::size_t open_edges = 0, triangles = 0;
    std::vector<std::string> reasons;  // failure records and errors
    bool invalid = false;
    std::size_t element_open_edges = 0;  // of the placed element mesh
    bool ok() const {
        if (invalid) return true;
        return open_edges == 0 && element_open_edges == 0 && reasons.empty() && std::fabs(engine - oracle) <= allowed;
    }
};

Outcome clip_profile_case(std::uint64_t seed) {
    Rng rng(seed);
    Outcome o;
    const bool metres = rng.chance(0.5);
    const double unit = metres ? 0.001 : 1.0;  // model units per millimetre
    const int detail = rng.integer(0, 4);
    const bool far = rng.chance(0.4);
    // Trim points as exporters write them: 15 digits (on the circle up to rounding), or 17.
    const int digits = rng.chance(0.7) ? 15 : 17;
    StepText st;
    Section sec(st, unit, digits);
    // The units as the model assigns them (the test sets the decoder's scale itself; `probe` reads these).
    st.add("IFCPROJECT('p',$,'P',$,$,$,$,$," +
           st.add("IFCUNITASSIGNMENT((" +
                  st.add(std::string("IFCSIUNIT(*,.LENGTHUNIT.,") + (metres ? "$" : ".MILLI.") + ",.METRE.)") + "))") +
           ")");

    // The section in millimetres, about a circle of radius R centred at (0, cy) over a chord at y = 0.
    const double R = rng.mm(8, 60), t = rng.mm(1, 5);
    const bool tube = rng.chance(0.6), bore = rng.chance(0.7);
    std::string outer, inner;
    std::string kind;
    if (tube) {
        // A tube whose foot is cut by a T-slot, its bore notched over the slot's head.
        const double cy = R * rng.uniform(0.75, 0.93), x0 = std::sqrt(R * R - cy * cy);
        const double Rv = R - t;
        double e = std::min(x0, Rv) * rng.uniform(0.55, 0.9);
        double yv = cy - std::sqrt(Rv * Rv - e * e);
        while (yv < 1.0 && e > 1.0) e *= 0.8, yv = cy - std::sqrt(Rv * Rv - e * e);
        const double f = yv + (cy - yv) * rng.uniform(0.4, 0.8);
        const double c = e * rng.uniform(0.45, 0.85), a = c * rng.uniform(0.35, 0.8);
        const double d = f - rng.uniform(0.3, 0.6) * (f - yv), b = d * rng.uniform(0.2, 0.5);
        const Written right = sec.at(x0, 0), left = sec.at(-x0, 0);
        sec.arc(R, cy, right, left);
        sec.lines({left, sec.at(-a, 0), sec.at(-a, b), sec.at(-c, b), sec.at(-c, d), sec.at(c, d), sec.at(c, b),
                   sec.at(a, b), sec.at(a, 0), right});
        outer = sec.close();
        if (bore && yv > 0.5 && a < x0 - 0.2 && c < e - 0.2 && b > 0.2 && d < f - 0.2) {
            const Written br = sec.at(e, yv), bl = sec.at(-e, yv);
            sec.lines({bl, sec.at(-e, f), sec.at(e, f), br});
            sec.arc(Rv, cy, br, bl);
            inner = sec.close();
        }
        kind = "T-slot tube";
    } else {
        // A D: an arc over a chord, with a round bore made of two half circles.
        const double cy = R * rng.uniform(0.2, 0.8), x0 = std::sqrt(R * R - cy * cy);
        const Written right = sec.at(x0, 0), left = sec.at(-x0, 0);
        sec.arc(R, cy, right, left);
        sec.lines({left, right});
        outer = sec.close();
        const double Rv = std::min(R - t, cy - t);
        if (bore && Rv > 0.5) {
            const Written e = sec.at(Rv, cy), w = sec.at(-Rv, cy);
            sec.arc(Rv, cy, e, w);
            sec.arc(Rv, cy, w, e);
            inner = sec.close();
        }
        kind = "D section";
    }
    const std::string profile = inner.empty()
                                    ? st.add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$," + outer + ")")
                                    : st.add("IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$," + outer + ",(" + inner + "))");

    // The extrusion, down or up, its own position at the origin or shifted; the element placed
    // near the origin or 1e5 m out and turned about z.
    const double L = rng.mm(80, 3000);
    const bool down = rng.chance(0.5);
    const Vec3 shift_local = rng.chance(0.5) ? Vec3{0, 0, 0} : Vec3{rng.mm(-50, 50), rng.mm(-50, 50), rng.mm(-50, 50)};
    const std::string solid = st.add("IFCEXTRUDEDAREASOLID(" + profile + "," +
                                     st.add("IFCAXIS2PLACEMENT3D(" + st.point3(scale(shift_local, unit)) + ",$,$)") +
                                     "," + st.add(std::string("IFCDIRECTION((0.,0.,") + (down ? "-1." : "1.") + "))") +
                                     "," + real(L * unit) + ")");

    // The plane, in the solid's coordinates: through a point anywhere along the length, tilted
    // 0 to 75 degrees off the axis about a direction in the section's plane.
    const double degrees = rng.chance(0.3) ? rng.integer(0, 75) : rng.uniform(0, 75);
    const double tilt = degrees * M_PI / 180,
                 turn = rng.chance(0.4) ? rng.integer(0, 3) * M_PI / 2 : rng.uniform(0, 2 * M_PI);
    const Vec3 n = {std::sin(tilt) * std::cos(turn), std::sin(tilt) * std::sin(turn), std::cos(tilt)};
    const double along = rng.uniform(0.02, 0.98) * L;
    const Vec3 through = add(shift_local, Vec3{rng.mm(-R, R), rng.mm(0, 2 * R), down ? -along : along});
    // Which end goes: the half-space holds the material on the side AgreementFlag says.
    const bool flag = rng.chance(0.5);
    const bool flip = rng.chance(0.5);
    const Vec3 normal = flip ? scale(n, -1) : n;
    const std::string plane = st.add(
        "IFCPLANE(" +
        st.add("IFCAXIS2PLACEMENT3D(" + st.point3(scale(through, unit)) + "," + st.direction3(normal) + ",$)") + ")");
    const std::string half = st.add("IFCHALFSPACESOLID(" + plane + "," + (flag ? ".T." : ".F.") + ")");
    const std::string clipped = st.add("IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.," + solid + "," + half + ")");

    const double turn_z = rng.chance(0.5) ? 0.0 : rng.uniform(0, 2 * M_PI);
    const Vec3 at_m = far ? Vec3{100000.0 + rng.mm(0, 900), -100000.0 - rng.mm(0, 900), rng.mm(0, 30)}
                          : Vec3{rng.mm(-20, 20), rng.mm(-20, 20), rng.mm(0, 10)};
    const Vec3 shift_m = far ? Vec3{at_m[0] + rng.mm(-40, 40), at_m[1] + rng.mm(-40, 40), 0} : Vec3{0, 0, 0};
    const Vec3 X{std::cos(turn_z), std::sin(turn_z), 0}, Y{-std::sin(turn_z), std::cos(turn_z), 0};
    const double metres_per_unit = 0.001 / unit;
    const std::string place = st.add("IFCLOCALPLACEMENT($," +
                                     st.add("IFCAXIS2PLACEMENT3D(" + st.point3(scale(at_m, 1 / metres_per_unit)) + "," +
                                            st.direction3({0, 0, 1}) + "," + st.direction3(X) + ")") +
                                     ")");
    const std::string rep = st.add("IFCSHAPEREPRESENTATION($,'Body','Clipping',(" + clipped + "))");
    const std::string element = st.add("IFCMEMBER('m',$,'M',$,$," + place + "," +
                                       st.add("IFCPRODUCTDEFINITIONSHAPE($,$,(" + rep + "))") + ",$,$)");
    char shape[200];
    std::snprintf(shape, sizeof shape, "%s%s R %.2f wall %.2f, %s, %.4g deg at %.0f%% of %.2f, detail %d, %s%s",
                  kind.c_str(), inner.empty() ? "" : " with bore", R, t, metres ? "metres" : "millimetres", degrees,
                  100 * along / L, L, detail, digits == 15 ? "15 digits" : "17 digits", far ? ", far" : "");
    o.shape = shape;

    const std::string text = st.file();
    core::EntityDecoder dec(text);
    dec.set_length_unit_scale(metres_per_unit);

    // Oracle: the prism over the rings the engine samples at this detail, in world coordinates
    // minus the shift, clipped exactly.
    ProfileProcessor profiles;
    profiles.detail = static_cast<DetailLevel>(detail);
    auto profile_entity = dec.decode_by_id(static_cast<std::uint32_t>(std::stoul(profile.substr(1))));
    EXPECT_TRUE(profile_entity.has_value());
    auto rings = process_profile(profiles, *profile_entity, dec);
    if (!rings) {
        o.reasons.push_back("profile: " + rings.error().to_string());
        return o;
    }
    std::vector<Ring2> all{rings->outer};
    all.insert(all.end(), rings->holes.begin(), rings->holes.end());
    const double depth = L * unit;
    const auto world = [&](const Vec3& p) {  // solid coordinates (model units) to the oracle's
        const Vec3 q = scale(p, metres_per_unit);
        return sub(add(at_m, add(add(scale(X, q[0]), scale(Y, q[1])), Vec3{0, 0, q[2]})), shift_m);
    };
    Soup host;
    try {
        host = prism(all, depth, [&](const Vec3& p) {
            return world(add(scale(shift_local, unit), Vec3{p[0], p[1], down ? p[2] - depth : p[2]}));
        });
    } catch (const std::exception&) {
        o.invalid = true;  // the generator drew a section whose rings cross: no case
        return o;
    }
    SM exact = to_sm(host);
    o.host = volume_of(exact);
    const Vec3 keep_solid = flag ? normal : scale(normal, -1);
    const Vec3 keep = add(scale(X, keep_solid[0]), add(scale(Y, keep_solid[1]), Vec3{0, 0, keep_solid[2]}));
    const Vec3 pw = world(scale(through, unit));
    // The removed half-space as a box on the plane, reaching far past the prism.
    const Vec3 w = {-keep[0], -keep[1], -keep[2]};
    const Vec3 seed_axis = std::fabs(w[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = scale(cross(w, seed_axis), 1 / length(cross(w, seed_axis))), v = cross(w, u);
    const double reach = 4 * (L + 4 * R) * 0.001 + 1;
    const auto corner = [&](int i, int j, int k) {
        return add(pw, add(scale(u, i ? reach : -reach), add(scale(v, j ? reach : -reach), scale(w, k ? reach : 0))));
    };
    const auto quad = [](Soup& q, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
        q.push_back({a, b, c});
        q.push_back({a, c, d});
    };
    Soup box;
    quad(box, corner(0, 0, 0), corner(0, 1, 0), corner(1, 1, 0), corner(1, 0, 0));
    quad(box, corner(0, 0, 1), corner(1, 0, 1), corner(1, 1, 1), corner(0, 1, 1));
    quad(box, corner(0, 0, 0), corner(1, 0, 0), corner(1, 0, 1), corner(0, 0, 1));
    quad(box, corner(0, 1, 0), corner(0, 1, 1), corner(1, 1, 1), corner(1, 1, 0));
    quad(box, corner(0, 0, 0), corner(0, 0, 1), corner(0, 1, 1), corner(0, 1, 0));
    quad(box, corner(1, 0, 0), corner(1, 1, 0), corner(1, 1, 1), corner(1, 0, 1));
    // A prism CGAL cannot take as a closed manifold without self-intersections (the drawn rings
    // touch) is no case.
    if (!CGAL::is_closed(exact) || !CGAL::is_valid_polygon_mesh(exact) || PMP::does_self_intersect(exact))
        throw std::runtime_error("the section's prism is no solid CGAL takes");
    SM cutter = to_sm(box), kept;
    if (!PMP::corefine_and_compute_difference(exact, cutter, kept)) {
        o.reasons.push_back("oracle: no difference");
        return o;
    }
    o.oracle = volume_of(kept);

    // The clipped item as the element road evaluates it, in the solid's coordinates (the oracle's
    // volume is the same there: the placement turns and shifts it, the unit scales it).
    csg::begin_element_budget(csg::budget_limits_from(env::csg_budget(), env::csg_element_budget()));
    const BooleanResultProcessor bp;
    std::vector<csg::CsgFailure> failures;
    auto item_entity = dec.decode_by_id(static_cast<std::uint32_t>(std::stoul(clipped.substr(1))));
    EXPECT_TRUE(item_entity.has_value());
    auto item = bp.process_recording(*item_entity, dec, static_cast<DetailLevel>(detail), failures);
    for (const auto& f : failures) o.reasons.emplace_back(f.reason.name());
    if (!item) {
        o.reasons.push_back("error: " + item.error().to_string());
        return o;
    }
    const EngineResult c = inspect(*item);
    o.engine = c.volume * metres_per_unit * metres_per_unit * metres_per_unit;
    o.open_edges = c.open_edges, o.triangles = c.triangles;

    // The whole element through the router, placed near the origin or far out with the model
    // origin shifted: nothing is refused there either, and the thin-triangle clean-up of the
    // element road leaves it closed.
    GeometryRouter router = GeometryRouter::with_scale_and_detail(metres_per_unit, static_cast<DetailLevel>(detail));
    router.set_origin_offset(shift_m);
    csg::begin_element_budget(csg::budget_limits_from(env::csg_budget(), env::csg_element_budget()));
    auto e = dec.decode_by_id(static_cast<std::uint32_t>(std::stoul(element.substr(1))));
    EXPECT_TRUE(e.has_value());
    auto mesh = process_element(router, *e, dec);
    for (auto& [id, list] : flush_thread_diagnostics(router))
        for (const auto& f : list) o.reasons.push_back("element: " + std::string(f.reason.name()));
    if (!mesh) {
        o.reasons.push_back("element error: " + mesh.error().to_string());
        return o;
    }
    o.element_open_edges = inspect(*mesh).open_edges;
    // f32 storage moves each surface point by up to half a step at the size of the solid's own
    // coordinates; the clip keeps corners up to 1e-6 model units behind its plane.
    const double local = (std::hypot(R, 2 * R) + L + 100) * unit;
    const double step = (std::sqrt(3.0) * f32_half_step(local) + 1e-6) * metres_per_unit;
    o.allowed = 1e-6 * std::fabs(o.oracle) + 2 * surface_area(host) * step;
    if (std::getenv("BRISEL_ORACLE_SEED")) std::fprintf(stderr, "%s", text.c_str());
    return o;
}

TEST(CgalOracle, SectionsOfArcsAndLinesClippedByOneHalfSpace) {
    const bool verbose = std::getenv("BRISEL_ORACLE_VERBOSE") != nullptr;
    std::vector<std::uint64_t> seeds = chosen_seeds();
    // Cases long runs found, in the default run so they stay mended: D sections whose walls of
    // no width (the arc's computed ends off the line's written ones) the cap left open.
    if (!std::getenv("BRISEL_ORACLE_SEED") && !std::getenv("BRISEL_ORACLE_FIRST") &&
        !std::getenv("BRISEL_ORACLE_CASES"))
        for (std::uint64_t s : {723, 814, 2629, 22475, 30684, 33707, 35294, 64956}) seeds.push_back(s);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t failed = 0, strict = 0, invalid = 0, element_open = 0;
    double worst = 0;
    for (std::uint64_t seed : seeds) {
        Outcome o;
        try {
            o = clip_profile_case(seed);
        } catch (const std::exception&) {
            o.invalid = true;  // CGAL refused the drawn section (rings that cross) or its clip
        }
        if (o.invalid) {
            ++invalid;
            continue;
        }
        const double rel = std::fabs(o.engine - o.oracle) / std::max(std::fabs(o.oracle), 1e-300);
        std::string reasons;
        for (const auto& r : o.reasons) reasons += r + " ";
        element_open += o.element_open_edges > 0;
        if (!o.ok()) ++failed;
        else strict += rel <= 1e-6, worst = std::max(worst, rel);
        if (verbose || seeds.size() == 1 || !o.ok())
            std::printf(
                "[oracle] clip_profile seed %llu: %s | %s | host %.12g engine %.12g oracle %.12g rel %.3g "
                "allowed %.3g open %zu (element %zu) tris %zu %s\n",
                static_cast<unsigned long long>(seed), o.ok() ? "ok" : "FAILED", o.shape.c_str(), o.host, o.engine,
                o.oracle, rel, o.allowed, o.open_edges, o.element_open_edges, o.triangles, reasons.c_str());
        EXPECT_TRUE(o.ok()) << "clip_profile seed " << seed << " (" << o.shape << "): open " << o.open_edges
                            << ", engine " << o.engine << " oracle " << o.oracle << ", records " << reasons;
    }
    std::printf(
        "[oracle] clip_profile: %zu cases, %zu within 1e-6, %zu failed, %zu cases CGAL refused to build; largest "
        "passing relative error %.3g; placed element meshes left open: %zu\n",
        seeds.size() - invalid, strict, failed, invalid, worst, element_open);
}

}  // namespace
}  // namespace brisel::geometry
