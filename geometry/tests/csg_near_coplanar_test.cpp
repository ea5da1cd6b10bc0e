// Cuts where faces of host and cutter nearly meet: a half-space cap whose outline has edges far
// shorter than the part, a cutter face crossing a host facet at a small angle, boxes along and
// through facetted hosts, and a wall clipped under a barrel roof by a chain of nearly parallel
// polygonal half-spaces. Each result is closed,
// has its analytic volume and records no failure.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/csg/budget.h"
#include "geometry/csg/drivers.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/processors/boolean/half_space.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/solid_check.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;
using Poly = std::vector<Point2>;

std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".";
    return s;
}

// Records #id.. of an extrusion of `ring` (in the XY plane) from z0 up by `height`; returns the
// solid's id. Uses ids from `id` on.
std::string prism_records(std::uint32_t id, const Poly& ring, double z0, double height) {
    std::string out;
    std::string refs;
    for (std::size_t i = 0; i <= ring.size(); ++i) {
        const Point2& p = ring[i % ring.size()];
        out += "#" + std::to_string(id + i) + "=IFCCARTESIANPOINT((" + num(p.x) + "," + num(p.y) + "));\n";
        refs += (i ? ",#" : "#") + std::to_string(id + i);
    }
    const std::uint32_t b = id + static_cast<std::uint32_t>(ring.size()) + 1;
    out += "#" + std::to_string(b) + "=IFCPOLYLINE((" + refs + "));\n";
    out += "#" + std::to_string(b + 1) + "=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#" + std::to_string(b) + ");\n";
    out += "#" + std::to_string(b + 2) + "=IFCCARTESIANPOINT((0.,0.," + num(z0) + "));\n";
    out += "#" + std::to_string(b + 3) + "=IFCAXIS2PLACEMENT3D(#" + std::to_string(b + 2) + ",$,$);\n";
    out += "#" + std::to_string(b + 4) + "=IFCDIRECTION((0.,0.,1.));\n";
    out += "#" + std::to_string(b + 5) + "=IFCEXTRUDEDAREASOLID(#" + std::to_string(b + 1) + ",#" +
           std::to_string(b + 3) + ",#" + std::to_string(b + 4) + "," + num(height) + ");\n";
    return out;
}
std::uint32_t prism_id(std::uint32_t id, const Poly& ring) { return id + static_cast<std::uint32_t>(ring.size()) + 6; }

Mesh prism(const Poly& ring, double z0, double height) {
    StepFixture f(prism_records(1, ring, z0, height));
    ProfileProcessor profiles;
    auto m = process_extruded_area_solid(profiles, f.entity(prism_id(1, ring)), f.decoder(), DetailLevel::Medium);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().to_string());
    return m ? *m : Mesh{};
}

double area(const Poly& p) {
    double a = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Point2& u = p[i];
        const Point2& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return 0.5 * a;
}

// The part of `subject` on the left of the directed line a-b.
Poly clip_left(const Poly& subject, const Point2& a, const Point2& b) {
    auto side = [&](const Point2& p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    Poly out;
    for (std::size_t i = 0; i < subject.size(); ++i) {
        const Point2& p = subject[i];
        const Point2& q = subject[(i + 1) % subject.size()];
        const double sp = side(p), sq = side(q);
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
            const double t = sp / (sp - sq);
            out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
        }
    }
    return out;
}

// Area of subject (any simple polygon, counter-clockwise) inside a convex counter-clockwise clip.
double overlap_area(const Poly& subject, const Poly& convex) {
    Poly p = subject;
    for (std::size_t i = 0; i < convex.size() && !p.empty(); ++i)
        p = clip_left(p, convex[i], convex[(i + 1) % convex.size()]);
    return p.size() < 3 ? 0.0 : area(p);
}

void expect_solid(const Mesh& m, double volume, double tolerance, const std::string& what) {
    const SolidCheck s = check_solid(m);
    EXPECT_TRUE(s.closed) << what << ": " << s.open_edges << " open edges";
    EXPECT_NEAR(s.signed_volume, volume, tolerance) << what;
}

// The kernel takes its operands on the 2^-16 grid: every face may sit up to 2^-17 off.
double grid_slack(const Mesh& m) {
    double a = 0.0;
    for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = m.indices[t + static_cast<std::size_t>(k)];
            p[k] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
        }
        a += 0.5 * length(cross(sub(p[1], p[0]), sub(p[2], p[0])));
    }
    return a * std::ldexp(1.0, -17);
}

std::string reasons(const std::vector<csg::CsgFailure>& fs) {
    std::string s;
    for (const auto& f : fs) s += std::string(f.reason.name()) + " ";
    return s;
}

TEST(NearCoplanarCuts, CapOutlineWithEdgesFarShorterThanThePart) {
    // An edge beam 1500 long (millimetres) whose section has a step of 0.004 and a chamfer of
    // 0.003: the cut's outline has edges a thousandth of a millimetre apart from their
    // neighbours, below any tolerance the part's size would suggest. The end is cut off
    // obliquely by a vertical plane.
    const Poly section = {{0, 0},        {350, 0},      {350, 75}, {175.004, 75}, {175.004, 74.996},
                          {175, 74.996}, {174.997, 75}, {0, 75}};
    // The section lies in the XY plane here; the beam runs along z.
    const Mesh beam = prism(section, 0.0, 1500.0);
    const Vec3 n = {0.0, 0.358892183061937, 0.933379023193171};  // kept: below the plane
    const Vec3 p0 = {0.0, 0.0, 1400.0};
    Mesh cut = clip_by_half_space(beam, p0, n, false);
    // Volume: the section's area times the length at its centroid.
    double a = 0.0, my = 0.0;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const Point2& u = section[i];
        const Point2& v = section[(i + 1) % section.size()];
        const double c = u.x * v.y - v.x * u.y;
        a += c;
        my += (u.y + v.y) * c;
    }
    a *= 0.5;
    my /= 6.0;
    const double volume = a * 1400.0 - (n[1] / n[2]) * my;
    expect_solid(cut, volume, 1e-6 * volume, "oblique end cut");
}

TEST(NearCoplanarCuts, CutterFaceCrossingAHostFacetAtASmallAngle) {
    // The inner face of a curved wall: facets at about 9 degrees to the window's sill face, which
    // crosses one of them 1.6 mm beside the window's side. The sliver of sill face between lies
    // inside the wall and bounds the hole; its centroid is within the shared-face tolerance of the
    // facet, but the sliver is not on it.
    const Poly wall = {{-1.2, 1.74726868},
                       {-0.961196899, 1.79286194},
                       {-0.854431152, 1.80976868},
                       {-0.74710083, 1.82272339},
                       {-0.639373779, 1.83171082},
                       {-0.2, 1.84},
                       {0.2, 1.84},
                       {0.2, 2.05},
                       {-1.2, 2.05}};
    const Mesh host = prism(wall, 0.0, 2.5);
    for (double side : {0.0016, 0.0009, 0.003}) {
        // The sill y0 meets the facet (-0.961, 1.793)-(-0.854, 1.810) at x_cross; the window's side is
        // `side` to the left of it.
        const double x0 = -0.961196899, y0f = 1.79286194, x1 = -0.854431152, y1f = 1.80976868;
        const double x_cross = -0.8570;
        const double sill = y0f + (x_cross - x0) * (y1f - y0f) / (x1 - x0);
        const Poly window = {{x_cross - side, sill}, {-0.0704, sill}, {-0.0704, 2.2}, {x_cross - side, 2.2}};
        const Mesh cutter = prism(window, 0.8001, 1.2446);
        csg::CsgContext c;
        const Mesh r = csg::csg_difference(c, host, cutter);
        const std::vector<csg::CsgFailure> fs = c.failures.take_all();
        const std::string what = "side " + num(side);
        EXPECT_TRUE(fs.empty()) << what << ": " << reasons(fs);
        const double removed = overlap_area(wall, window);
        expect_solid(r, area(wall) * 2.5 - removed * 1.2446, grid_slack(r), what);
    }
}

TEST(NearCoplanarCuts, BoxLongerThanTheFacetItRunsAlongJustInsideACurvedWall) {
    // A curved wall of 125 facets 0.043 long; a box 1 long whose side runs along one facet
    // 4.8e-5 inside its plane, past the facet's ends and over its neighbours. The side is not on
    // the facet (only its corners near the facet are within reach of that plane) and crosses the
    // neighbouring facets 0.01 beyond the facet's ends: a sliver is cut off, the wall stays closed.
    const double r_out = 9.018290376519321, r_in = 8.5540105245642977, span = 0.6003928566315897;
    const int n = 125;
    const auto on_grid = [](double v) { return std::round(v * 65536.0) / 65536.0; };
    Poly wall;
    for (int i = 0; i <= n; ++i)
        wall.push_back({on_grid(r_out * std::cos(span * i / n)), on_grid(r_out * std::sin(span * i / n))});
    for (int i = n; i >= 0; --i)
        wall.push_back({on_grid(r_in * std::cos(span * i / n)), on_grid(r_in * std::sin(span * i / n))});
    const double height = 3.6513671875, z0 = 1.369964599609375, z1 = 2.51715087890625;
    const Mesh host = prism(wall, 0.0, height);
    const Poly box = {{8.9357452392578125, 1.2291412353515625},
                      {9.089691162109375, 1.2533416748046875},
                      {8.9359893798828125, 2.23101806640625},
                      {8.7820281982421875, 2.206817626953125}};
    ASSERT_GT(area(box), 0.0);
    const Mesh cutter = prism(box, z0, z1 - z0);
    csg::CsgContext c;
    const Mesh r = csg::csg_difference(c, host, cutter);
    const std::vector<csg::CsgFailure> fs = c.failures.take_all();
    EXPECT_TRUE(fs.empty()) << reasons(fs);
    const double removed = overlap_area(wall, box) * (z1 - z0);
    ASSERT_GT(removed, 0.0);
    expect_solid(r, area(wall) * height - removed, grid_slack(r), "sliver box");
}

// A mesh of triangles as given, each with its face normal.
Mesh triangles_mesh(const std::vector<std::array<Vec3, 3>>& tris) {
    Mesh m;
    for (const auto& t : tris) {
        const auto base = static_cast<std::uint32_t>(m.vertex_count());
        const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
        for (const Vec3& p : t) push_vertex(m, p, n);
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
    return m;
}

// A box from z0 to z1 over the plan quad q (corners 000, 010, 110, 100), two triangles a side.
Mesh box_mesh(const Poly& q, double z0, double z1) {
    auto c = [&](int i, int j, int k) {
        const Point2& p = q[i ? (j ? 2 : 3) : (j ? 1 : 0)];
        return Vec3{p.x, p.y, k ? z1 : z0};
    };
    std::vector<std::array<Vec3, 3>> tris;
    auto quad = [&](const Vec3& a0, const Vec3& a1, const Vec3& a2, const Vec3& a3) {
        tris.push_back({a0, a1, a2});
        tris.push_back({a0, a2, a3});
    };
    quad(c(0, 0, 0), c(0, 1, 0), c(1, 1, 0), c(1, 0, 0));
    quad(c(0, 0, 1), c(1, 0, 1), c(1, 1, 1), c(0, 1, 1));
    quad(c(0, 0, 0), c(1, 0, 0), c(1, 0, 1), c(0, 0, 1));
    quad(c(0, 1, 0), c(0, 1, 1), c(1, 1, 1), c(1, 1, 0));
    quad(c(0, 0, 0), c(0, 0, 1), c(0, 1, 1), c(0, 1, 0));
    quad(c(1, 0, 0), c(1, 1, 0), c(1, 1, 1), c(1, 0, 1));
    return triangles_mesh(tris);
}

// A prism from z = 0 to `height` over a closed ring: the caps from triangles of ring indices
// (counter-clockwise), each side facet as two triangles.
Mesh ring_prism(const Poly& ring, const std::vector<std::array<int, 3>>& caps, double height) {
    auto at = [&](int i, double z) { return Vec3{ring[i].x, ring[i].y, z}; };
    std::vector<std::array<Vec3, 3>> tris;
    for (const std::array<int, 3>& t : caps) {
        tris.push_back({at(t[0], 0), at(t[2], 0), at(t[1], 0)});
        tris.push_back({at(t[0], height), at(t[1], height), at(t[2], height)});
    }
    const int n = static_cast<int>(ring.size());
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        tris.push_back({at(i, 0), at(j, 0), at(j, height)});
        tris.push_back({at(i, 0), at(j, height), at(i, height)});
    }
    return triangles_mesh(tris);
}

// A box over a plan quad (corners 000, 010, 110, 100) from z0 to z1.
struct PlanBox {
    Poly plan;
    double z0, z1;
};

// The host minus the boxes in one many-cutter difference: no failure, closed, the given volume.
void expect_boxes_cut(const Mesh& host, std::span<const PlanBox> boxes, double volume, const std::string& what) {
    std::vector<Mesh> cutters;
    for (const PlanBox& b : boxes) cutters.push_back(box_mesh(b.plan, b.z0, b.z1));
    csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
    csg::CsgContext c;
    const Mesh cut = csg::csg_difference_many(c, host, cutters);
    const std::vector<csg::CsgFailure> fs = c.failures.take_all();
    EXPECT_TRUE(fs.empty()) << what << ": " << reasons(fs);
    expect_solid(cut, volume, grid_slack(cut), what);
}

// A curved wall of n facets between radii r_in and r_out over `span` from the x axis, corners on
// the 2^-16 grid, caps as two triangles a facet; its plan (outer ring, inner ring back) to `plan`.
Mesh curved_wall(double r_out, double r_in, double span, int n, double height, Poly& plan) {
    const auto on_grid = [](double v) { return std::round(v * 65536.0) / 65536.0; };
    plan.clear();
    for (int i = 0; i <= n; ++i)
        plan.push_back({on_grid(r_out * std::cos(span * i / n)), on_grid(r_out * std::sin(span * i / n))});
    for (int i = n; i >= 0; --i)
        plan.push_back({on_grid(r_in * std::cos(span * i / n)), on_grid(r_in * std::sin(span * i / n))});
    const int m = n + 1;
    std::vector<std::array<int, 3>> caps;
    for (int i = 0; i < n; ++i) {
        caps.push_back({i, i + 1, 2 * m - 2 - i});
        caps.push_back({i, 2 * m - 2 - i, 2 * m - 1 - i});
    }
    return ring_prism(plan, caps, height);
}

// A box whose side lies next to a facet of a curved wall (n facets between radii r_in and r_out
// over `span`), snapped onto the facet's plane. The box's plan corners are 000, 010, 110, 100.
struct BoxOnAFacet {
    const char* name;
    double r_out, r_in, span, height;
    int n;
    Poly box;
    double z0, z1;
};

const BoxOnAFacet kBoxesOnAFacet[] = {
    // A pocket from the inner face whose side lies 1.2e-4 off an inner facet and runs 3 mm past
    // the facet's end, over the 1 degree crease: the pieces of that side between the box's corner
    // and the crease are in the facet's plane but not on the facet, 3.6e-5 from the next one.
    {"pocket past a crease",
     18.749833915479215,
     18.385511356189159,
     2.1476774418436935,
     1.1767578125,
     119,
     {{-8.354660034179688, 16.500030517578125},
      {-8.043716430664062, 16.653915405273438},
      {-7.9953765869140625, 16.556243896484375},
      {-8.306320190429688, 16.402359008789062}},
     0.10107421875,
     0.4358367919921875},
    // A sliver box over the whole height whose inner side lies next to an outer facet and runs
    // past both its ends: a facet triangle lies wholly inside one triangle of that side, so it has
    // no coplanar clips, yet it lies on the side all the same.
    {"sliver over a whole facet",
     11.856968159064495,
     11.429071623465793,
     0.6852517543154788,
     1.140625,
     85,
     {{8.84796142578125, 7.2469329833984375},
      {9.149658203125, 6.849151611328125},
      {9.069656372070312, 6.7884674072265625},
      {8.7679443359375, 7.186248779296875}},
     -0.0745849609375,
     1.21527099609375},
};

TEST(NearCoplanarCuts, BoxSideSnappedOntoAFacetOfACurvedWall) {
    for (const BoxOnAFacet& c : kBoxesOnAFacet) {
        SCOPED_TRACE(c.name);
        Poly wall;
        const Mesh host = curved_wall(c.r_out, c.r_in, c.span, c.n, c.height, wall);
        const Mesh cutter = box_mesh(c.box, c.z0, c.z1);
        Poly box = c.box;
        if (area(box) < 0.0) std::reverse(box.begin(), box.end());
        const double z0 = std::max(c.z0, 0.0), z1 = std::min(c.z1, c.height);
        csg::CsgContext ctx;
        const Mesh r = csg::csg_difference(ctx, host, cutter);
        const std::vector<csg::CsgFailure> fs = ctx.failures.take_all();
        EXPECT_TRUE(fs.empty()) << reasons(fs);
        const double removed = overlap_area(wall, box) * (z1 - z0);
        ASSERT_GT(removed, 0.0);
        expect_solid(r, area(wall) * c.height - removed, grid_slack(r) + 1e-6 * removed, c.name);
    }
}

TEST(NearCoplanarCuts, BoxesThroughACurvedWallOneTopJustUnderItsTop) {
    // A curved wall of 20 facets and three boxes, one of them reaching 2^-16 under the wall's top.
    // Cut one after another, the first leaves slivers that f32 and the 2^-16 grid fold flat onto
    // the facets' vertical edges; the next cut splits those edges but cannot cut the flat
    // triangles, which then fit neither side: the cut came out open and was refused.
    const double r_out = 5.848227153709324, r_in = 5.6451980021619708, span = 1.5353137421617764;
    const double height = 3.4150390625;
    Poly wall;
    const Mesh host = curved_wall(r_out, r_in, span, 20, height, wall);
    const PlanBox boxes[] = {{{{0.9942474365234375, 5.58349609375},
                               {0.13958740234375, 5.6467437744140625},
                               {0.1575469970703125, 5.889373779296875},
                               {1.01220703125, 5.8261260986328125}},
                              1.1692657470703125,
                              3.4150238037109375},
                             {{{1.785888671875, 5.37646484375},
                               {1.459259033203125, 5.4520416259765625},
                               {1.5249481201171875, 5.7358856201171875},
                               {1.8515625, 5.660308837890625}},
                              1.6768035888671875,
                              2.779449462890625},
                             {{{-0.122802734375, 5.727874755859375},
                               {0.6493988037109375, 5.67071533203125},
                               {0.644805908203125, 5.6087188720703125},
                               {-0.1273956298828125, 5.6658782958984375}},
                              -0.0883636474609375,
                              3.4558563232421875}};
    // The volume exact corefinement gives for these solids.
    expect_boxes_cut(host, boxes, 5.65464680707, "three boxes");
}

TEST(NearCoplanarCuts, TwoOverlappingBoxesThroughACurvedWallEndingNextToItsFacets) {
    // A curved wall of 74 facets and two overlapping boxes through it. The first box's outer side
    // crosses an outer facet at a small angle and leaves a skin wedge outside it; the second box's
    // far end lies 4e-5 outside that facet, so it takes the wedge where it crosses it. The grid
    // lifts the wedge's tip 4e-6 off the facet, 6.5e-5 beside the diagonal of the facet's other
    // triangle, and the box's side, at 1/50 to the facet, then runs through that triangle: the
    // second cut came out open (ManifoldOutputDegenerate). The sliver between the tip and the
    // diagonal has its edge flipped about the tip before that cut.
    const double r_out = 3.1170854589815589, r_in = 2.6380745265423817, span = 1.482326012605315;
    const double height = 3.294921875;
    Poly wall;
    const Mesh host = curved_wall(r_out, r_in, span, 74, height, wall);
    const PlanBox boxes[] = {{{{2.646697998046875, 1.6521453857421875},
                               {2.7379913330078125, 1.4892120361328125},
                               {2.272613525390625, 1.2284088134765625},
                               {2.181304931640625, 1.391326904296875}},
                              0.5662689208984375,
                              1.01043701171875},
                             {{{2.6738433837890625, 1.6019744873046875},
                               {2.839263916015625, 1.3202056884765625},
                               {2.4225616455078125, 1.0755615234375},
                               {2.2571258544921875, 1.3573455810546875}},
                              0.7242279052734375,
                              1.7095489501953125}};
    // The volume exact corefinement gives for these solids.
    expect_boxes_cut(host, boxes, 6.55555731243, "two boxes");
}

TEST(NearCoplanarCuts, CutAcrossATopFoldedOverByTheGrid) {
    // A unit cube whose top is fanned over a corner m that the 2^-16 grid moved 2^-10 across the
    // diagonal a-c (as it folds a sliver left by an earlier cut): a-b-m and b-c-m cover the sliver
    // a-m-c, the inverted a-m-c takes it away again, c-d-a covers it once more. The shell is
    // closed. A box side crossing the fold cuts each of those triangles at points of its own, so
    // the kept part of c-d-a has an edge running through the corner where a-m (or m-c) meets the
    // cut: the result was open and refused (ManifoldOutputDegenerate).
    const double e = 1.0 / 1024;
    const Vec3 a{0, 0, 1}, b{1, 0, 1}, c{1, 1, 1}, d{0, 1, 1}, m{0.5 - e, 0.5 + e, 1};
    const Vec3 a0{0, 0, 0}, b0{1, 0, 0}, c0{1, 1, 0}, d0{0, 1, 0};
    std::vector<std::array<Vec3, 3>> tris = {{a, b, m}, {b, c, m}, {a, m, c}, {c, d, a}};
    auto quad = [&](const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
        tris.push_back({p0, p1, p2});
        tris.push_back({p0, p2, p3});
    };
    quad(a0, d0, c0, b0);
    quad(a0, b0, b, a);
    quad(b0, c0, c, b);
    quad(c0, d0, d, c);
    quad(d0, a0, a, d);
    const Mesh host = triangles_mesh(tris);
    ASSERT_TRUE(check_solid(host).closed);

    struct Case {
        const char* what;
        double x0;  // the box's side that crosses the top
    };
    const Case cases[] = {{"side crossing a-m", 0.3125}, {"side crossing m-c", 0.75}};
    for (const Case& k : cases) {
        const Mesh box = box_mesh({{k.x0, -1}, {k.x0, 2}, {2, 2}, {2, -1}}, 0.5, 2);
        csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
        csg::CsgContext ctx;
        const Mesh cut = csg::csg_difference(ctx, host, box);
        const std::vector<csg::CsgFailure> fs = ctx.failures.take_all();
        EXPECT_TRUE(fs.empty()) << k.what << ": " << reasons(fs);
        expect_solid(cut, 1 - (1 - k.x0) * 0.5, 1e-9, k.what);
    }
}

TEST(NearCoplanarCuts, ThirdCutAcrossTheCreaseOfTwoNearlyParallelRoofPlanes) {
    // A block 1.51 x 0.92 x 0.96 under two roof planes 4.6e-4 rad apart (polygonal bounded
    // half-spaces over parts of its top), then a third plane, nearly parallel to both, across
    // their crease. The second cut leaves the crease exact, but stored in f32 and put back on
    // the 2^-16 grid its corners bend the strip between the two roof faces over (triangles along
    // the crease facing down, too high for the re-triangulation of slivers to take), and the
    // third cut through the fold came out open (ManifoldOutputDegenerate).
    const std::string text = R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((0.,0.));
#3=IFCCARTESIANPOINT((1.5107421875,0.));
#4=IFCCARTESIANPOINT((1.5107421875,0.923828125));
#5=IFCCARTESIANPOINT((0.,0.923828125));
#6=IFCCARTESIANPOINT((0.,0.));
#7=IFCPOLYLINE((#2,#3,#4,#5,#6));
#8=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#7);
#9=IFCDIRECTION((0.,0.,1.));
#10=IFCAXIS2PLACEMENT3D(#1,$,$);
#11=IFCEXTRUDEDAREASOLID(#8,#10,#9,0.955078125);
#121=IFCDIRECTION((-9.3539307517642107e-19,-0.99989387454983636,0.014568446647331671));
#122=IFCDIRECTION((0.53921739581561245,-0.012269059335039138,-0.84207723531328316));
#123=IFCCARTESIANPOINT((0.75341330194008116,0.46195860902996722,0.70885231757470135));
#124=IFCAXIS2PLACEMENT3D(#123,#122,#121);
#125=IFCPLANE(#124);
#126=IFCDIRECTION((0.02274515306680111,0.99963508767796339,-0.014572216545129338));
#127=IFCDIRECTION((-0.99974124058744562,0.022747568412365124,0.));
#128=IFCCARTESIANPOINT((0.75537109375,0.4619140625,0.4775390625));
#129=IFCAXIS2PLACEMENT3D(#128,#127,#126);
#130=IFCCARTESIANPOINT((-0.15239539797486679,0.35899212470657482));
#131=IFCCARTESIANPOINT((0.1066418519403487,0.35899212470657482));
#132=IFCCARTESIANPOINT((0.1066418519403487,-0.58436721889260013));
#133=IFCCARTESIANPOINT((-0.15239539797486679,-0.58436721889260013));
#134=IFCCARTESIANPOINT((-0.15239539797486679,0.35899212470657482));
#135=IFCPOLYLINE((#130,#131,#132,#133,#134));
#136=IFCPOLYGONALBOUNDEDHALFSPACE(#125,.T.,#129,#135);
#138=IFCDIRECTION((0.,-0.99990269752279459,0.01394974862278942));
#139=IFCDIRECTION((0.53947137957502767,-0.011745743266313753,-0.84192200834432307));
#140=IFCCARTESIANPOINT((0.75341926622194577,0.46195847332194173,0.70884300336113515));
#141=IFCAXIS2PLACEMENT3D(#140,#139,#138);
#142=IFCPLANE(#141);
#143=IFCDIRECTION((0.02176522026494818,0.99965690862328216,-0.014571898591514294));
#144=IFCDIRECTION((-0.99976305921684239,0.021767531448945564,0.));
#145=IFCCARTESIANPOINT((0.75537109375,0.4619140625,0.4775390625));
#146=IFCAXIS2PLACEMENT3D(#145,#144,#143);
#147=IFCCARTESIANPOINT((-0.29777919600681513,0.78892390008693503));
#148=IFCCARTESIANPOINT((0.12377825891433658,0.78892390008693503));
#149=IFCCARTESIANPOINT((0.12377825891433658,-0.12367116839409731));
#150=IFCCARTESIANPOINT((-0.29777919600681513,-0.12367116839409731));
#151=IFCCARTESIANPOINT((-0.29777919600681513,0.78892390008693503));
#152=IFCPOLYLINE((#147,#148,#149,#150,#151));
#153=IFCPOLYGONALBOUNDEDHALFSPACE(#142,.T.,#146,#152);
#155=IFCDIRECTION((-9.3525235345404363e-19,0.99990528057223838,-0.013763352925553838));
#156=IFCDIRECTION((-0.53913627526566521,0.0115917510683423,0.84213877003723947));
#157=IFCCARTESIANPOINT((0.75355008394625189,0.46195562506814636,0.70863884364971241));
#158=IFCAXIS2PLACEMENT3D(#157,#156,#155);
#159=IFCPLANE(#158);
#160=IFCDIRECTION((-8.4644927458153732e-05,0.99990452976261146,-0.013817532176450468));
#161=IFCDIRECTION((-0.53913627526566521,0.0115917510683423,0.84213877003723947));
#162=IFCCARTESIANPOINT((0.75537109375,0.4619140625,0.4775390625));
#163=IFCAXIS2PLACEMENT3D(#162,#161,#160);
#164=IFCCARTESIANPOINT((0.073342157640201522,1.8260742170236779));
#165=IFCCARTESIANPOINT((1.0612884393920849,1.8260742170236779));
#166=IFCCARTESIANPOINT((1.0612884393920849,-0.14913660659283134));
#167=IFCCARTESIANPOINT((0.073342157640201522,-0.14913660659283134));
#168=IFCCARTESIANPOINT((0.073342157640201522,1.8260742170236779));
#169=IFCPOLYLINE((#164,#165,#166,#167,#168));
#170=IFCPOLYGONALBOUNDEDHALFSPACE(#159,.F.,#163,#169);
#900=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#11,#136);
#901=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#900,#153);
#902=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#901,#170);
)";
    StepFixture f(text);
    csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
    const BooleanResultProcessor p;
    std::vector<csg::CsgFailure> fs;
    auto m = p.process_recording(f.entity(902), f.decoder(), DetailLevel::Medium, fs);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_TRUE(fs.empty()) << reasons(fs);
    // The volume exact corefinement gives for these solids.
    expect_solid(*m, 1.08714257284, grid_slack(*m), "three roof cuts");
}

// A chain of cuts written out as records: the solid at `root` is closed, records no failure and
// has the volume exact corefinement gives.
struct Chain {
    const char* what;
    std::string text;
    std::uint32_t root;
    double volume;
};

void expect_chains(const std::vector<Chain>& chains) {
    for (const Chain& c : chains) {
        StepFixture f(c.text);
        csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
        const BooleanResultProcessor p;
        std::vector<csg::CsgFailure> fs;
        auto m = p.process_recording(f.entity(c.root), f.decoder(), DetailLevel::Medium, fs);
        ASSERT_TRUE(m) << c.what << ": " << m.error().to_string();
        EXPECT_TRUE(fs.empty()) << c.what << ": " << reasons(fs);
        expect_solid(*m, c.volume, grid_slack(*m), c.what);
    }
}

TEST(NearCoplanarCuts, CutsOverATopThatEarlierNearlyParallelCutsFolded) {
    // Chains of plane and polygonal cuts, several within 1e-3 rad of a block's top or front,
    // whose later polygonal cuts run a grid step past the corners where the earlier cuts' faces
    // meet, folded by the grid. Each such cut came out open (ManifoldOutputDegenerate) and was
    // dropped:
    // - seven cuts of a block 3.75 x 0.56 x 3.04: the ray and the exact face test judged one
    //   piece of the last cutter's bottom face outside the host and its neighbours on the same
    //   face inside;
    // - ten cuts of a block 2.91 m^3: pieces of the cutter's face and of the host's front, less
    //   than a grid step apart, left a sliver between them a grid step wide that no piece covers.
    const std::vector<Chain> chains{
        {"seven cuts, a piece judged against its neighbours", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((0.,0.));
#3=IFCCARTESIANPOINT((3.748046875,0.));
#4=IFCCARTESIANPOINT((3.748046875,0.556640625));
#5=IFCCARTESIANPOINT((0.,0.556640625));
#6=IFCCARTESIANPOINT((0.,0.));
#7=IFCPOLYLINE((#2,#3,#4,#5,#6));
#8=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#7);
#9=IFCDIRECTION((0.,0.,1.));
#10=IFCAXIS2PLACEMENT3D(#1,$,$);
#11=IFCEXTRUDEDAREASOLID(#8,#10,#9,3.037109375);
#12=IFCDIRECTION((0.,1.,0.));
#13=IFCDIRECTION((0.,0.,1.));
#14=IFCCARTESIANPOINT((2.5358947783498804,0.2783203125,3.0369516548503834));
#15=IFCAXIS2PLACEMENT3D(#14,#13,#12);
#16=IFCPLANE(#15);
#17=IFCDIRECTION((1.,0.,0.));
#18=IFCDIRECTION((0.,0.,1.));
#19=IFCCARTESIANPOINT((1.8740234375,0.2783203125,1.5185546875));
#20=IFCAXIS2PLACEMENT3D(#19,#18,#17);
#21=IFCCARTESIANPOINT((-0.96177213944279638,-0.35124431609316609));
#22=IFCCARTESIANPOINT((2.0269135104220442,-0.35124431609316609));
#23=IFCCARTESIANPOINT((2.0269135104220442,0.22495017758008229));
#24=IFCCARTESIANPOINT((-0.96177213944279638,0.22495017758008229));
#25=IFCCARTESIANPOINT((-0.96177213944279638,-0.35124431609316609));
#26=IFCPOLYLINE((#21,#22,#23,#24,#25));
#27=IFCPOLYGONALBOUNDEDHALFSPACE(#16,.F.,#20,#26);
#28=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#11,#27);
#29=IFCDIRECTION((0.,0.98532487894954168,-0.17068943412839283));
#30=IFCDIRECTION((-0.45214742115887874,0.15224528367207574,0.87885384629014662));
#31=IFCCARTESIANPOINT((1.8740095716022935,0.27832497320157806,2.2537920442686215));
#32=IFCAXIS2PLACEMENT3D(#31,#30,#29);
#33=IFCPLANE(#32);
#34=IFCDIRECTION((0.00012908374670600573,0.98533603780483581,-0.17062495696835525));
#35=IFCDIRECTION((-0.45214742115887874,0.15224528367207574,0.87885384629014662));
#36=IFCCARTESIANPOINT((1.8740234375,0.2783203125,1.5185546875));
#37=IFCAXIS2PLACEMENT3D(#36,#35,#34);
#38=IFCCARTESIANPOINT((-0.66504193967448644,-3.1098506730322795));
#39=IFCCARTESIANPOINT((0.24082208111569858,-3.4783883159662228));
#40=IFCCARTESIANPOINT((0.088167000730102529,1.9055063006687156));
#41=IFCCARTESIANPOINT((-0.66504193967448644,1.9055063006687156));
#42=IFCCARTESIANPOINT((-0.66504193967448644,-3.1098506730322795));
#43=IFCPOLYLINE((#38,#39,#40,#41,#42));
#44=IFCPOLYGONALBOUNDEDHALFSPACE(#33,.F.,#37,#43);
#45=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#28,#44);
#46=IFCDIRECTION((0.,0.,-1.));
#47=IFCDIRECTION((-1.,-0.,0.));
#48=IFCCARTESIANPOINT((7.5196382635557709e-05,0.1142631161131,1.5185546875));
#49=IFCAXIS2PLACEMENT3D(#48,#47,#46);
#50=IFCPLANE(#49);
#51=IFCDIRECTION((0.,-1.,0.));
#52=IFCDIRECTION((-1.,-0.,0.));
#53=IFCCARTESIANPOINT((1.8740234375,0.2783203125,1.5185546875));
#54=IFCAXIS2PLACEMENT3D(#53,#52,#51);
#55=IFCCARTESIANPOINT((0.041108582626505019,-0.36225407240188456));
#56=IFCCARTESIANPOINT((0.62847245963522269,-0.36225407240188456));
#57=IFCCARTESIANPOINT((0.62847245963522269,0.63935010622612798));
#58=IFCCARTESIANPOINT((0.041108582626505019,0.63935010622612798));
#59=IFCCARTESIANPOINT((0.041108582626505019,-0.36225407240188456));
#60=IFCPOLYLINE((#55,#56,#57,#58,#59));
#61=IFCPOLYGONALBOUNDEDHALFSPACE(#50,.F.,#54,#60);
#62=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#45,#61);
#63=IFCDIRECTION((0.,0.,-1.));
#64=IFCDIRECTION((-1.,-0.,0.));
#65=IFCCARTESIANPOINT((7.5196382635557709e-05,0.1142631161131,1.5185546875));
#66=IFCAXIS2PLACEMENT3D(#65,#64,#63);
#67=IFCPLANE(#66);
#68=IFCHALFSPACESOLID(#67,.F.);
#69=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#62,#68);
#70=IFCDIRECTION((0.,0.99899846848534923,-0.044744384719499965));
#71=IFCDIRECTION((-0.052586792104901567,0.04468247448334705,0.99761621166165948));
#72=IFCCARTESIANPOINT((1.2184194894683815,0.2783203125,3.037109375));
#73=IFCAXIS2PLACEMENT3D(#72,#71,#70);
#74=IFCPLANE(#73);
#75=IFCHALFSPACESOLID(#74,.F.);
#76=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#69,#75);
#77=IFCDIRECTION((0.,0.99999986619938752,-0.00051730185309884586));
#78=IFCDIRECTION((0.00062083847588782477,0.00051730175340431621,0.99999967347918806));
#79=IFCCARTESIANPOINT((2.1588535577859256,0.2783203125,3.0370931653445234));
#80=IFCAXIS2PLACEMENT3D(#79,#78,#77);
#81=IFCPLANE(#80);
#82=IFCHALFSPACESOLID(#81,.F.);
#83=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#76,#82);
#84=IFCDIRECTION((4.0809303779708809e-23,0.99999993716053936,-0.00035451222470337892));
#85=IFCDIRECTION((0.00075279878265055629,0.00035451212425126105,0.99999965380751343));
#86=IFCCARTESIANPOINT((2.1588535719306896,0.27832032428585352,3.0371159486612167));
#87=IFCAXIS2PLACEMENT3D(#86,#85,#84);
#88=IFCPLANE(#87);
#89=IFCDIRECTION((1.2254781222074015e-07,0.99999993716049917,-0.00035451231695724043));
#90=IFCDIRECTION((0.00075279878265055629,0.00035451212425126105,0.99999965380751343));
#91=IFCCARTESIANPOINT((1.8740234375,0.2783203125,1.5185546875));
#92=IFCAXIS2PLACEMENT3D(#91,#90,#89);
#93=IFCCARTESIANPOINT((-0.098102798645778116,-1.081941060011488));
#94=IFCCARTESIANPOINT((0.27601248742823958,-1.081941060011488));
#95=IFCCARTESIANPOINT((0.27601248742823958,-2.0363245646072938));
#96=IFCCARTESIANPOINT((-0.098102798645778116,-2.0363245646072938));
#97=IFCCARTESIANPOINT((-0.098102798645778116,-1.081941060011488));
#98=IFCPOLYLINE((#93,#94,#95,#96,#97));
#99=IFCPOLYGONALBOUNDEDHALFSPACE(#88,.F.,#92,#98);
#100=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#83,#99);
)",
         100, 4.77430753653},
        {"ten cuts, a sliver no piece covers", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((0.,0.));
#3=IFCCARTESIANPOINT((1.7626953125,0.));
#4=IFCCARTESIANPOINT((1.7626953125,0.45703125));
#5=IFCCARTESIANPOINT((0.,0.45703125));
#6=IFCCARTESIANPOINT((0.,0.));
#7=IFCPOLYLINE((#2,#3,#4,#5,#6));
#8=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#7);
#9=IFCDIRECTION((0.,0.,1.));
#10=IFCAXIS2PLACEMENT3D(#1,$,$);
#11=IFCEXTRUDEDAREASOLID(#8,#10,#9,3.61328125);
#12=IFCDIRECTION((2.8945023216431034e-17,0.8819931452970271,0.47126223236013443));
#13=IFCDIRECTION((-0.52142718308699665,-0.40212607540884682,0.75260103123383915));
#14=IFCCARTESIANPOINT((0.88133410839366833,0.22850522106057547,2.4874254312271824));
#15=IFCAXIS2PLACEMENT3D(#14,#13,#12);
#16=IFCPLANE(#15);
#17=IFCDIRECTION((-0.5077435962812028,0.6583788750087709,0.55563809928551189));
#18=IFCDIRECTION((-0.79186873115232559,-0.61069133989537294,0.));
#19=IFCCARTESIANPOINT((0.88134765625,0.228515625,1.806640625));
#20=IFCAXIS2PLACEMENT3D(#19,#18,#17);
#21=IFCCARTESIANPOINT((-1.9221442219617597,0.046015896200619633));
#22=IFCCARTESIANPOINT((1.9221442219617597,-0.32518937857267638));
#23=IFCCARTESIANPOINT((1.4650469863348352,2.8685808554688457));
#24=IFCCARTESIANPOINT((-1.9221442219617597,2.8685808554688457));
#25=IFCCARTESIANPOINT((-1.9221442219617597,0.046015896200619633));
#26=IFCPOLYLINE((#21,#22,#23,#24,#25));
#27=IFCPOLYGONALBOUNDEDHALFSPACE(#16,.F.,#20,#26);
#28=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#11,#27);
#29=IFCDIRECTION((0.,0.99919386626380369,-0.040144957601073249));
#30=IFCDIRECTION((0.0011119038899596427,0.040144932784852642,0.99919324859680647));
#31=IFCCARTESIANPOINT((-0.085620787513348673,0.228515625,1.3134312054068802e-05));
#32=IFCAXIS2PLACEMENT3D(#31,#30,#29);
#33=IFCPLANE(#32);
#34=IFCHALFSPACESOLID(#33,.T.);
#35=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#28,#34);
#36=IFCDIRECTION((-0.,0.009168581555928812,0.99995796767276801));
#37=IFCDIRECTION((0.0045469954715737842,-0.99994763046994017,0.0091684867744577393));
#38=IFCCARTESIANPOINT((1.0321446058396404,0.45768924026774599,1.806640625));
#39=IFCAXIS2PLACEMENT3D(#38,#37,#36);
#40=IFCPLANE(#39);
#41=IFCHALFSPACESOLID(#40,.T.);
#42=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#35,#41);
#43=IFCDIRECTION((5.4419618788845778e-20,0.01712661661813885,0.99985332874537924));
#44=IFCDIRECTION((-0.015685387193541775,-0.99973032353628799,0.017124509646048468));
#45=IFCCARTESIANPOINT((1.0321446058396404,0.45768924026774599,1.806640625));
#46=IFCAXIS2PLACEMENT3D(#45,#44,#43);
#47=IFCPLANE(#46);
#48=IFCHALFSPACESOLID(#47,.T.);
#49=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#42,#48);
#50=IFCDIRECTION((-1.3960073336663276e-21,-0.037074207381502744,-0.99931251525588005));
#51=IFCDIRECTION((-0.00020118585944659684,0.9993124950319181,-0.03707420663119957));
#52=IFCCARTESIANPOINT((1.0321436860391202,0.45763061548148593,1.8066416291915246));
#53=IFCAXIS2PLACEMENT3D(#52,#51,#50);
#54=IFCPLANE(#53);
#55=IFCDIRECTION((-3.4485092607466136e-06,-6.9426860885720287e-10,-0.99999999999405387));
#56=IFCDIRECTION((-0.00020132426680304099,0.99999997973426968,0.));
#57=IFCCARTESIANPOINT((0.88134765625,0.228515625,1.806640625));
#58=IFCAXIS2PLACEMENT3D(#57,#56,#55);
#59=IFCCARTESIANPOINT((-0.79110077658137601,-0.12067187636649457));
#60=IFCCARTESIANPOINT((3.130824781997056,-0.12067187636649457));
#61=IFCCARTESIANPOINT((3.3724936858957086,-0.93033727812348799));
#62=IFCCARTESIANPOINT((-0.79110077658137601,-0.9625161337678827));
#63=IFCCARTESIANPOINT((-0.79110077658137601,-0.12067187636649457));
#64=IFCPOLYLINE((#59,#60,#61,#62,#63));
#65=IFCPOLYGONALBOUNDEDHALFSPACE(#54,.F.,#58,#64);
#66=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#49,#65);
#67=IFCDIRECTION((0.,0.94932718828342955,-0.31428949964304903));
#68=IFCDIRECTION((-0.17641650882363347,0.30936005981135412,0.93443756817028512));
#69=IFCCARTESIANPOINT((0.88134138121655381,0.22852662875886121,2.6329191100097438));
#70=IFCAXIS2PLACEMENT3D(#69,#68,#67);
#71=IFCPLANE(#70);
#72=IFCDIRECTION((0.72223556922680365,0.41186401938549755,-0.55564720109009558));
#73=IFCDIRECTION((-0.49537528757816035,0.86867906873416445,0.));
#74=IFCCARTESIANPOINT((0.88134765625,0.228515625,1.806640625));
#75=IFCAXIS2PLACEMENT3D(#74,#73,#72);
#76=IFCCARTESIANPOINT((-2.1386698804169,-2.3543510364731564));
#77=IFCCARTESIANPOINT((0.86961615309326668,-2.3543510364731564));
#78=IFCCARTESIANPOINT((0.86961615309326668,-0.96638153920052994));
#79=IFCCARTESIANPOINT((-2.1386698804169,-0.96638153920052994));
#80=IFCCARTESIANPOINT((-2.1386698804169,-2.3543510364731564));
#81=IFCPOLYLINE((#76,#77,#78,#79,#80));
#82=IFCPOLYGONALBOUNDEDHALFSPACE(#71,.F.,#75,#81);
#83=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#66,#82);
#84=IFCDIRECTION((-0.,0.0091611513813042948,0.99995803577218623));
#85=IFCDIRECTION((0.0064976258964229714,-0.99993692686408575,0.0091609579912862293));
#86=IFCCARTESIANPOINT((1.2403076091495031,4.696854055542204e-05,1.806640625));
#87=IFCAXIS2PLACEMENT3D(#86,#85,#84);
#88=IFCPLANE(#87);
#89=IFCHALFSPACESOLID(#88,.F.);
#90=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#83,#89);
#91=IFCDIRECTION((-0.,0.0091611513813042948,0.99995803577218623));
#92=IFCDIRECTION((0.0064976258964229714,-0.99993692686408575,0.0091609579912862293));
#93=IFCCARTESIANPOINT((1.2403065944687808,0.00020312045501761744,1.8066391944086395));
#94=IFCAXIS2PLACEMENT3D(#93,#92,#91);
#95=IFCPLANE(#94);
#96=IFCHALFSPACESOLID(#95,.F.);
#97=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#90,#96);
#98=IFCDIRECTION((0.,-0.0091611513813042948,-0.99995803577218623));
#99=IFCDIRECTION((-0.0064976258964229714,0.99993692686408575,-0.0091609579912862293));
#100=IFCCARTESIANPOINT((1.2403042280985919,0.00056728745572954945,1.8066358580796114));
#101=IFCAXIS2PLACEMENT3D(#100,#99,#98);
#102=IFCPLANE(#101);
#103=IFCDIRECTION((1.1271584180639777e-20,0.009161151381304293,0.99995803577218623));
#104=IFCDIRECTION((0.0064976258964229731,-0.99993692686408597,0.009160957991286231));
#105=IFCCARTESIANPOINT((0.88134765625,0.228515625,1.806640625));
#106=IFCAXIS2PLACEMENT3D(#105,#104,#103);
#107=IFCCARTESIANPOINT((-2.4236178930010359,-0.71097209462643662));
#108=IFCCARTESIANPOINT((1.2729901608931899,-0.71097209462643662));
#109=IFCCARTESIANPOINT((1.2729901608931899,0.9284299761267778));
#110=IFCCARTESIANPOINT((-2.4236178930010359,0.9284299761267778));
#111=IFCCARTESIANPOINT((-2.4236178930010359,-0.71097209462643662));
#112=IFCPOLYLINE((#107,#108,#109,#110,#111));
#113=IFCPOLYGONALBOUNDEDHALFSPACE(#102,.T.,#106,#112);
#114=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#97,#113);
#115=IFCDIRECTION((0.,-0.0022715257844108834,-0.99999742008197734));
#116=IFCDIRECTION((-0.010510225422775153,0.99994218627986353,-0.0022714003190815206));
#117=IFCCARTESIANPOINT((1.2403057161930542,0.00033828064198105029,1.8066379561337427));
#118=IFCAXIS2PLACEMENT3D(#117,#116,#115);
#119=IFCPLANE(#118);
#120=IFCDIRECTION((9.6284736316690184e-05,1.0120327928393944e-06,0.99999999536411266));
#121=IFCDIRECTION((0.010510252535369767,-0.99994476577041147,0.));
#122=IFCCARTESIANPOINT((0.88134765625,0.228515625,1.806640625));
#123=IFCAXIS2PLACEMENT3D(#122,#121,#120);
#124=IFCCARTESIANPOINT((-2.168070849859931,-0.59684829447797005));
#125=IFCCARTESIANPOINT((2.168070849859931,-0.59684829447797005));
#126=IFCCARTESIANPOINT((2.168070849859931,0.13390350800732709));
#127=IFCCARTESIANPOINT((-2.168070849859931,0.13390350800732709));
#128=IFCCARTESIANPOINT((-2.168070849859931,-0.59684829447797005));
#129=IFCPOLYLINE((#124,#125,#126,#127,#128));
#130=IFCPOLYGONALBOUNDEDHALFSPACE(#119,.T.,#123,#129);
#131=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#114,#130);
)",
         131, 2.28968629989},
    };
    expect_chains(chains);
}

TEST(NearCoplanarCuts, PolygonalCutsOverSliversTheGridLaidFlat) {
    // Chains whose earlier nearly parallel cuts left the host with slivers the grid laid flat
    // (a corner repeated, or three in a line) a grid step long, next to where a later polygonal
    // cut's face crosses the host. Every point lies on such a sliver's "plane", so the contact
    // test took each for coplanar with the cutter face over it, whose true crossing with the host
    // was then split where the sliver's edges, lifted off that face, crossed it, and the split
    // pieces were dropped as off the face. The cut came out open (ManifoldOutputDegenerate) and
    // was dropped:
    // - seven cuts of a block 2.88 x 0.45 x 0.62, the seventh a polygonal cut whose face lies
    //   0.018 under a sliver: the piece of its face between the host's front and back was left out;
    // - nine cuts of an eight-sided prism: open edges a grid step long that branch.
    const std::vector<Chain> chains{
        {"seven cuts, a piece of the cutter's face left out", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((0.,0.));
#3=IFCCARTESIANPOINT((2.8828125,0.));
#4=IFCCARTESIANPOINT((2.8828125,0.451171875));
#5=IFCCARTESIANPOINT((0.,0.451171875));
#6=IFCCARTESIANPOINT((0.,0.));
#7=IFCPOLYLINE((#2,#3,#4,#5,#6));
#8=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#7);
#9=IFCDIRECTION((0.,0.,1.));
#10=IFCAXIS2PLACEMENT3D(#1,$,$);
#11=IFCEXTRUDEDAREASOLID(#8,#10,#9,0.615234375);
#12=IFCDIRECTION((0.,-0.042334281242117994,-0.9991035024619388));
#13=IFCDIRECTION((-0.021408130221277067,0.99887452763991069,-0.042324579059622169));
#14=IFCCARTESIANPOINT((1.7239574193891412,-0.0020781923985920868,0.3076171875));
#15=IFCAXIS2PLACEMENT3D(#14,#13,#12);
#16=IFCPLANE(#15);
#17=IFCHALFSPACESOLID(#16,.T.);
#18=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#11,#17);
#19=IFCDIRECTION((6.8902347554019349e-05,0.,0.99999999762623337));
#20=IFCDIRECTION((0.99999997290664655,-0.00022234921390748468,-6.8902345850781782e-05));
#21=IFCCARTESIANPOINT((2.8825015791777924,0.11514304415166091,0.3076171875));
#22=IFCAXIS2PLACEMENT3D(#21,#20,#19);
#23=IFCPLANE(#22);
#24=IFCDIRECTION((0.00022234921443528986,0.99999997528041307,0.));
#25=IFCDIRECTION((0.99999997528041318,-0.00022234921443528986,0.));
#26=IFCCARTESIANPOINT((1.44140625,0.2255859375,0.3076171875));
#27=IFCAXIS2PLACEMENT3D(#26,#25,#24);
#28=IFCCARTESIANPOINT((-0.27108771296517414,-0.369140625));
#29=IFCCARTESIANPOINT((0.27108771296517414,-0.369140625));
#30=IFCCARTESIANPOINT((0.27108771296517414,0.369140625));
#31=IFCCARTESIANPOINT((-0.27108771296517414,0.369140625));
#32=IFCCARTESIANPOINT((-0.27108771296517414,-0.369140625));
#33=IFCPOLYLINE((#28,#29,#30,#31,#32));
#34=IFCPOLYGONALBOUNDEDHALFSPACE(#23,.F.,#27,#33);
#35=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#18,#34);
#36=IFCDIRECTION((0.,-0.97855021274650877,0.20600844918051919));
#37=IFCDIRECTION((0.31566637101525585,-0.19547528768547046,-0.9285171803011194));
#38=IFCCARTESIANPOINT((1.4421435980436066,0.22512933732277887,0.49440478412133543));
#39=IFCAXIS2PLACEMENT3D(#38,#37,#36);
#40=IFCPLANE(#39);
#41=IFCHALFSPACESOLID(#40,.T.);
#42=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#35,#41);
#43=IFCDIRECTION((0.,0.,-1.));
#44=IFCDIRECTION((-0.,1.,-0.));
#45=IFCCARTESIANPOINT((0.76598589141075613,2.370922444892573e-05,0.3076171875));
#46=IFCAXIS2PLACEMENT3D(#45,#44,#43);
#47=IFCPLANE(#46);
#48=IFCHALFSPACESOLID(#47,.T.);
#49=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#42,#48);
#50=IFCDIRECTION((0.,0.0006030093966589656,-0.99999981818981731));
#51=IFCDIRECTION((-0.016168237853836465,0.99986910371279303,0.00060293057458670992));
#52=IFCCARTESIANPOINT((0.76598589141075613,5.0296837818471569e-05,0.3076171875));
#53=IFCAXIS2PLACEMENT3D(#52,#51,#50);
#54=IFCPLANE(#53);
#55=IFCHALFSPACESOLID(#54,.T.);
#56=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#49,#55);
#57=IFCDIRECTION((1.0062318232933219e-17,0.96315180671169842,0.26895835593636253));
#58=IFCDIRECTION((0.36253322115457115,-0.25066134735269274,0.89762940710664318));
#59=IFCCARTESIANPOINT((1.4416512290935586,0.22542726342197977,0.42055738740502874));
#60=IFCAXIS2PLACEMENT3D(#59,#58,#57);
#61=IFCPLANE(#60);
#62=IFCHALFSPACESOLID(#61,.F.);
#63=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#56,#62);
#64=IFCDIRECTION((-0.,0.95778688396578371,0.28747919038273828));
#65=IFCDIRECTION((0.37599758305216235,-0.26638415247506236,0.88750509905525332));
#66=IFCCARTESIANPOINT((1.4416512290935586,0.22542726342197977,0.42055738740502874));
#67=IFCAXIS2PLACEMENT3D(#66,#65,#64);
#68=IFCPLANE(#67);
#69=IFCDIRECTION((0.54695042560500318,0.7720130351826574,0.32379176246249192));
#70=IFCDIRECTION((0.81597070628150259,-0.57809325068752204,0.));
#71=IFCCARTESIANPOINT((1.44140625,0.2255859375,0.3076171875));
#72=IFCAXIS2PLACEMENT3D(#71,#70,#69);
#73=IFCCARTESIANPOINT((-1.2745643490185901,-0.56888346659434197));
#74=IFCCARTESIANPOINT((1.2745643490185901,-0.49959370327349262));
#75=IFCCARTESIANPOINT((1.7123230457793785,0.22904469887588219));
#76=IFCCARTESIANPOINT((-1.2745643490185901,0.22904469887588219));
#77=IFCCARTESIANPOINT((-1.2745643490185901,-0.56888346659434197));
#78=IFCPOLYLINE((#73,#74,#75,#76,#77));
#79=IFCPOLYGONALBOUNDEDHALFSPACE(#68,.F.,#72,#78);
#80=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#63,#79);
)",
         80, 0.250509179154},
        {"nine cuts, open edges a grid step long", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((0.7333984375,-0.173828125));
#3=IFCCARTESIANPOINT((0.5595703125,1.7646484375));
#4=IFCCARTESIANPOINT((0.044921875,2.716796875));
#5=IFCCARTESIANPOINT((-0.4130859375,2.25));
#6=IFCCARTESIANPOINT((-0.724609375,-0.455078125));
#7=IFCCARTESIANPOINT((-0.43359375,-2.197265625));
#8=IFCCARTESIANPOINT((-0.119140625,-2.685546875));
#9=IFCCARTESIANPOINT((0.5078125,-1.96875));
#10=IFCCARTESIANPOINT((0.7333984375,-0.173828125));
#11=IFCPOLYLINE((#2,#3,#4,#5,#6,#7,#8,#9,#10));
#12=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#11);
#13=IFCDIRECTION((0.,0.,1.));
#14=IFCAXIS2PLACEMENT3D(#1,$,$);
#15=IFCEXTRUDEDAREASOLID(#12,#14,#13,1.7509765625);
#16=IFCDIRECTION((0.,0.,1.));
#17=IFCDIRECTION((0.71379467466716517,-0.70035502598096333,-0.));
#18=IFCCARTESIANPOINT((-0.074988489629846611,2.5857308735765332,0.87548828125));
#19=IFCAXIS2PLACEMENT3D(#18,#17,#16);
#20=IFCPLANE(#19);
#21=IFCDIRECTION((-0.70035502598096333,-0.71379467466716517,0.));
#22=IFCDIRECTION((-0.71379467466716517,0.70035502598096333,0.));
#23=IFCCARTESIANPOINT((0.0194091796875,-0.0936279296875,0.87548828125));
#24=IFCAXIS2PLACEMENT3D(#23,#22,#21);
#25=IFCCARTESIANPOINT((-2.2339351996478416,0.6081389159532764));
#26=IFCCARTESIANPOINT((-0.13244858572292467,0.6081389159532764));
#27=IFCCARTESIANPOINT((-0.32442305694512252,-0.20590949579126783));
#28=IFCCARTESIANPOINT((-2.2339351996478416,-0.13728580354132736));
#29=IFCCARTESIANPOINT((-2.2339351996478416,0.6081389159532764));
#30=IFCPOLYLINE((#25,#26,#27,#28,#29));
#31=IFCPOLYGONALBOUNDEDHALFSPACE(#20,.T.,#24,#30);
#32=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#15,#31);
#33=IFCDIRECTION((-0.,0.0015432495917720537,0.99999880918963979));
#34=IFCDIRECTION((0.71792700257325648,-0.69611756542206815,0.0010742844279319891));
#35=IFCCARTESIANPOINT((-0.069121117625819226,2.5799739751039623,0.87548828125));
#36=IFCAXIS2PLACEMENT3D(#35,#34,#33);
#37=IFCPLANE(#36);
#38=IFCDIRECTION((0.,0.,-1.));
#39=IFCDIRECTION((-0.71792741684873695,0.69611796711254348,0.));
#40=IFCCARTESIANPOINT((0.0194091796875,-0.0936279296875,0.87548828125));
#41=IFCAXIS2PLACEMENT3D(#40,#39,#38);
#42=IFCCARTESIANPOINT((-0.4170005339295037,-2.4347106206079947));
#43=IFCCARTESIANPOINT((0.19278406648160512,-2.4347106206079947));
#44=IFCCARTESIANPOINT((0.19278406648160512,2.3565264362069906));
#45=IFCCARTESIANPOINT((-0.4170005339295037,2.3565264362069906));
#46=IFCCARTESIANPOINT((-0.4170005339295037,-2.4347106206079947));
#47=IFCPOLYLINE((#42,#43,#44,#45,#46));
#48=IFCPOLYGONALBOUNDEDHALFSPACE(#37,.T.,#41,#47);
#49=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#32,#48);
#50=IFCDIRECTION((0.,-0.00162986560725855,-0.99999867176816926));
#51=IFCDIRECTION((-0.71811433058641749,0.69592422119836916,-0.0011342644599555735));
#52=IFCCARTESIANPOINT((-0.074110604009101577,2.5848118891277947,0.87548081513226694));
#53=IFCAXIS2PLACEMENT3D(#52,#51,#50);
#54=IFCPLANE(#53);
#55=IFCHALFSPACESOLID(#54,.F.);
#56=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#49,#55);
#57=IFCDIRECTION((0.,-0.99576388094485058,0.091947231636681781));
#58=IFCDIRECTION((-0.20627345796859564,-0.089969849828676493,-0.97434936581263465));
#59=IFCCARTESIANPOINT((0.020333675421276034,-0.093222912958797477,1.1949749716779849));
#60=IFCAXIS2PLACEMENT3D(#59,#58,#57);
#61=IFCPLANE(#60);
#62=IFCDIRECTION((4.9165360405626398e-05,0.99576292670982347,-0.091957552017516292));
#63=IFCDIRECTION((0.20627345796859564,0.089969849828676493,0.97434936581263465));
#64=IFCCARTESIANPOINT((0.0194091796875,-0.0936279296875,0.87548828125));
#65=IFCAXIS2PLACEMENT3D(#64,#63,#62);
#66=IFCCARTESIANPOINT((-2.7769410977496625,-1.0580751413064033));
#67=IFCCARTESIANPOINT((2.514346887764467,-1.0580751413064033));
#68=IFCCARTESIANPOINT((2.514346887764467,1.0790600804480235));
#69=IFCCARTESIANPOINT((-2.7769410977496625,1.0790600804480235));
#70=IFCCARTESIANPOINT((-2.7769410977496625,-1.0580751413064033));
#71=IFCPOLYLINE((#66,#67,#68,#69,#70));
#72=IFCPOLYGONALBOUNDEDHALFSPACE(#61,.T.,#65,#71);
#73=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#56,#72);
#74=IFCDIRECTION((0.,-0.99578846311007185,0.091680623562894456));
#75=IFCDIRECTION((-0.20713877195768005,-0.089692214830560432,-0.97419137532142686));
#76=IFCCARTESIANPOINT((0.020043222516886512,-0.093349599176440687,1.1936029938870591));
#77=IFCAXIS2PLACEMENT3D(#76,#75,#74);
#78=IFCPLANE(#77);
#79=IFCHALFSPACESOLID(#78,.T.);
#80=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#73,#79);
#81=IFCDIRECTION((0.,0.99578846311007185,-0.091680623562894456));
#82=IFCDIRECTION((0.20713877195768005,0.089692214830560432,0.97419137532142686));
#83=IFCCARTESIANPOINT((0.020043222516886512,-0.093349599176440687,1.1936029938870591));
#84=IFCAXIS2PLACEMENT3D(#83,#82,#81);
#85=IFCPLANE(#84);
#86=IFCDIRECTION((0.,1.,0.));
#87=IFCDIRECTION((0.,0.,1.));
#88=IFCCARTESIANPOINT((0.0194091796875,-0.0936279296875,0.87548828125));
#89=IFCAXIS2PLACEMENT3D(#88,#87,#86);
#90=IFCCARTESIANPOINT((-3.1321533203124998,0.88981933593749996));
#91=IFCCARTESIANPOINT((3.3506591796874998,0.88981933593749996));
#92=IFCCARTESIANPOINT((3.3506591796874998,-0.85979003906249996));
#93=IFCCARTESIANPOINT((-3.1321533203124998,-0.85979003906249996));
#94=IFCCARTESIANPOINT((-3.1321533203124998,0.88981933593749996));
#95=IFCPOLYLINE((#90,#91,#92,#93,#94));
#96=IFCPOLYGONALBOUNDEDHALFSPACE(#85,.F.,#89,#95);
#97=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#80,#96);
#98=IFCDIRECTION((0.,0.,1.));
#99=IFCDIRECTION((0.99600350369786861,0.08931416808978368,0.));
#100=IFCCARTESIANPOINT((0.62952148724732848,0.984892155981129,0.87548828125));
#101=IFCAXIS2PLACEMENT3D(#100,#99,#98);
#102=IFCPLANE(#101);
#103=IFCHALFSPACESOLID(#102,.F.);
#104=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#97,#103);
#105=IFCDIRECTION((0.00030920495628260214,0.,0.99999995219614646));
#106=IFCDIRECTION((0.99344907541332428,-0.11427528254715517,-0.00030717939261652716));
#107=IFCCARTESIANPOINT((-0.51437363373946376,1.3706607328272522,0.87548828125));
#108=IFCAXIS2PLACEMENT3D(#107,#106,#105);
#109=IFCPLANE(#108);
#110=IFCHALFSPACESOLID(#109,.T.);
#111=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#104,#110);
#112=IFCDIRECTION((0.00020465002062344838,0.,0.99999997905918447));
#113=IFCDIRECTION((0.99345799498433063,-0.11419794598095134,-0.00020331120341957534));
#114=IFCCARTESIANPOINT((-0.5143537214544337,1.370658442340448,0.87548827509302252));
#115=IFCAXIS2PLACEMENT3D(#114,#113,#112);
#116=IFCPLANE(#115);
#117=IFCDIRECTION((-4.0323950245093576e-06,-3.5079572067803536e-05,-0.99999999937658179));
#118=IFCDIRECTION((-0.99345801551684576,0.11419794834116292,0.));
#119=IFCCARTESIANPOINT((0.0194091796875,-0.0936279296875,0.87548828125));
#120=IFCAXIS2PLACEMENT3D(#119,#118,#117);
#121=IFCCARTESIANPOINT((-0.50544800757040009,1.4462819343033497));
#122=IFCCARTESIANPOINT((0.84163213490726108,1.4462819343033497));
#123=IFCCARTESIANPOINT((0.93444033246872304,-2.9990211197088046));
#124=IFCCARTESIANPOINT((-0.50544800757040009,-3.0328526027281142));
#125=IFCCARTESIANPOINT((-0.50544800757040009,1.4462819343033497));
#126=IFCPOLYLINE((#121,#122,#123,#124,#125));
#127=IFCPOLYGONALBOUNDEDHALFSPACE(#116,.T.,#120,#126);
#128=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#111,#127);
)",
         128, 6.60260307404},
    };
    expect_chains(chains);
}

TEST(NearCoplanarCuts, PlaneThroughAFaceThatEarlierNearlyParallelCutsLeftOnTheGrid) {
    // Eight cuts of a six-sided prism: three polygonal cuts within 0.05 rad of a side face leave
    // its corners a few grid steps off its plane, and the eighth, a plane through that face taking
    // nothing, clips slivers off the face's triangles that lie nearly in it. The openings the
    // clip leaves touch at two corners joined by an edge; the cap took such an outline for
    // ambiguous and left the cut open (ManifoldOutputDegenerate, 0.89 m^3 off).
    expect_chains({{"plane through a face left on the grid", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((2.6591796875,0.0556640625));
#3=IFCCARTESIANPOINT((0.6640625,2.607421875));
#4=IFCCARTESIANPOINT((-1.234375,2.384765625));
#5=IFCCARTESIANPOINT((-2.6591796875,-0.060546875));
#6=IFCCARTESIANPOINT((-1.6005859375,-2.150390625));
#7=IFCCARTESIANPOINT((0.8837890625,-2.5400390625));
#8=IFCCARTESIANPOINT((2.6591796875,0.0556640625));
#9=IFCPOLYLINE((#2,#3,#4,#5,#6,#7,#8));
#10=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#9);
#11=IFCDIRECTION((0.,0.,1.));
#12=IFCAXIS2PLACEMENT3D(#1,$,$);
#13=IFCEXTRUDEDAREASOLID(#10,#12,#11,2.0537109375);
#14=IFCDIRECTION((0.,-0.00064487900248116122,-0.99999979206551459));
#15=IFCDIRECTION((0.78715306244546979,0.61675756832836159,-0.00039773408813893339));
#16=IFCCARTESIANPOINT((1.8695756649240174,1.0704722075578361,1.02685546875));
#17=IFCAXIS2PLACEMENT3D(#16,#15,#14);
#18=IFCPLANE(#17);
#19=IFCDIRECTION((-0.61675761698258424,0.78715312480723487,4.1175816947895759e-07));
#20=IFCDIRECTION((0.78715306244546979,0.61675756832836159,-0.00039773408813893339));
#21=IFCCARTESIANPOINT((-0.21451822916666663,0.04947916666666663,1.02685546875));
#22=IFCAXIS2PLACEMENT3D(#21,#20,#19);
#23=IFCCARTESIANPOINT((-3.4915770081272788,0.92121896213030796));
#24=IFCCARTESIANPOINT((-0.86094839276700608,0.92121896213030796));
#25=IFCCARTESIANPOINT((-0.86094839276700608,-0.85092966563900152));
#26=IFCCARTESIANPOINT((-3.4915770081272788,-0.85092966563900152));
#27=IFCCARTESIANPOINT((-3.4915770081272788,0.92121896213030796));
#28=IFCPOLYLINE((#23,#24,#25,#26,#27));
#29=IFCPOLYGONALBOUNDEDHALFSPACE(#18,.F.,#22,#28);
#30=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#13,#29);
#31=IFCDIRECTION((0.,0.09745482837503415,0.99523994917125036));
#32=IFCDIRECTION((-0.76905738048876893,-0.636137216222461,0.062291152280970728));
#33=IFCCARTESIANPOINT((1.870391258430502,1.0711112490502761,1.0268550566454742));
#34=IFCAXIS2PLACEMENT3D(#33,#32,#31);
#35=IFCPLANE(#34);
#36=IFCDIRECTION((0.00031672055031932152,-0.00038289895727521564,-0.99999987653823319));
#37=IFCDIRECTION((0.77055378010901798,0.63737498535768033,0.));
#38=IFCCARTESIANPOINT((-0.21451822916666663,0.04947916666666663,1.02685546875));
#39=IFCAXIS2PLACEMENT3D(#38,#37,#36);
#40=IFCCARTESIANPOINT((-1.0368529106800006,-0.78596288410173387));
#41=IFCCARTESIANPOINT((-0.28037060184863294,-0.78596288410173387));
#42=IFCCARTESIANPOINT((-0.18423264512557702,-2.7366958839510676));
#43=IFCCARTESIANPOINT((-1.0368529106800006,-2.6777417073822432));
#44=IFCCARTESIANPOINT((-1.0368529106800006,-0.78596288410173387));
#45=IFCPOLYLINE((#40,#41,#42,#43,#44));
#46=IFCPOLYGONALBOUNDEDHALFSPACE(#35,.T.,#39,#45);
#47=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#30,#46);
#48=IFCDIRECTION((0.,-0.028172854255267894,-0.99960306636339991));
#49=IFCDIRECTION((0.15059037971413045,0.98820383886269958,-0.02785157795489776));
#50=IFCCARTESIANPOINT((-0.16109992887603738,-2.3763873080429869,1.02685546875));
#51=IFCAXIS2PLACEMENT3D(#50,#49,#48);
#52=IFCPLANE(#51);
#53=IFCDIRECTION((0.98858734198753184,-0.15064882097788482,0.));
#54=IFCDIRECTION((-0.15064882097788482,-0.98858734198753184,0.));
#55=IFCCARTESIANPOINT((-0.21451822916666663,0.04947916666666663,1.02685546875));
#56=IFCAXIS2PLACEMENT3D(#55,#54,#53);
#57=IFCCARTESIANPOINT((-2.9544629062462171,1.2322265625));
#58=IFCCARTESIANPOINT((4.3210506500321992,1.2322265625));
#59=IFCCARTESIANPOINT((3.1562429031350296,-0.86089528400116611));
#60=IFCCARTESIANPOINT((-2.9544629062462171,-1.2322265625));
#61=IFCCARTESIANPOINT((-2.9544629062462171,1.2322265625));
#62=IFCPOLYLINE((#57,#58,#59,#60,#61));
#63=IFCPOLYGONALBOUNDEDHALFSPACE(#52,.T.,#56,#62);
#64=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#47,#63);
#65=IFCDIRECTION((-1.0071960427512667e-18,0.044856448041516429,0.998993442956008));
#66=IFCDIRECTION((-0.14515224713035657,-0.98841343451433805,0.044381388267812322));
#67=IFCCARTESIANPOINT((-0.16096987639245289,-2.37553387793825,1.026831415640554));
#68=IFCAXIS2PLACEMENT3D(#67,#66,#65);
#69=IFCPLANE(#68);
#70=IFCDIRECTION((0.0023978567396684401,0.044504890518272548,0.99900628877050257));
#71=IFCDIRECTION((-0.14515224713035657,-0.98841343451433805,0.044381388267812322));
#72=IFCCARTESIANPOINT((-0.21451822916666663,0.04947916666666663,1.02685546875));
#73=IFCAXIS2PLACEMENT3D(#72,#71,#70);
#74=IFCCARTESIANPOINT((-0.25873952834330405,1.4758994992942234));
#75=IFCCARTESIANPOINT((2.1134860021346924,1.4758994992942234));
#76=IFCCARTESIANPOINT((2.1134860021346924,-1.0552658392233991));
#77=IFCCARTESIANPOINT((-0.25873952834330405,-1.0552658392233991));
#78=IFCCARTESIANPOINT((-0.25873952834330405,1.4758994992942234));
#79=IFCPOLYLINE((#74,#75,#76,#77,#78));
#80=IFCPOLYGONALBOUNDEDHALFSPACE(#69,.F.,#73,#79);
#81=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#64,#80);
#82=IFCDIRECTION((1.0071960427512667e-18,-0.044856448041516429,-0.998993442956008));
#83=IFCDIRECTION((0.14515224713035657,0.98841343451433805,-0.044381388267812322));
#84=IFCCARTESIANPOINT((-0.16098643668388959,-2.375646645152393,1.0268364790738704));
#85=IFCAXIS2PLACEMENT3D(#84,#83,#82);
#86=IFCPLANE(#85);
#87=IFCDIRECTION((-0.006454634890352918,0.00094788751955914453,0.99997871937240868));
#88=IFCDIRECTION((-0.14529541240435362,-0.9893883176661471,0.));
#89=IFCCARTESIANPOINT((-0.21451822916666663,0.04947916666666663,1.02685546875));
#90=IFCAXIS2PLACEMENT3D(#89,#88,#87);
#91=IFCCARTESIANPOINT((-1.0954272069172142,-1.8227819003018162));
#92=IFCCARTESIANPOINT((0.14154300907238149,-1.7764683984646665));
#93=IFCCARTESIANPOINT((-0.04366616920876415,-0.068363847969625136));
#94=IFCCARTESIANPOINT((-1.0954272069172142,-0.068363847969625136));
#95=IFCCARTESIANPOINT((-1.0954272069172142,-1.8227819003018162));
#96=IFCPOLYLINE((#91,#92,#93,#94,#95));
#97=IFCPOLYGONALBOUNDEDHALFSPACE(#86,.T.,#90,#96);
#98=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#81,#97);
#99=IFCDIRECTION((2.3431371481620837e-20,-0.00043182768932136461,0.99999990676241901));
#100=IFCDIRECTION((0.86446502603495234,-0.50269291982290476,-0.00021707674224504531));
#101=IFCCARTESIANPOINT((-1.8709817514480016,1.2918671182948811,1.02685546875));
#102=IFCAXIS2PLACEMENT3D(#101,#100,#99);
#103=IFCPLANE(#102);
#104=IFCHALFSPACESOLID(#103,.T.);
#105=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#98,#104);
#106=IFCDIRECTION((0.,-0.11917740513524246,0.99287297581575373));
#107=IFCDIRECTION((0.83918129557069232,-0.53997573024112777,-0.064814843321999299));
#108=IFCCARTESIANPOINT((1.7023264783246577,-1.3432036616004419,1.02685546875));
#109=IFCAXIS2PLACEMENT3D(#108,#107,#106);
#110=IFCPLANE(#109);
#111=IFCDIRECTION((0.5411135256556957,0.84094955398790883,0.));
#112=IFCDIRECTION((0.84094955398790894,-0.54111352565569582,0.));
#113=IFCCARTESIANPOINT((-0.21451822916666663,0.04947916666666663,1.02685546875));
#114=IFCAXIS2PLACEMENT3D(#113,#112,#111);
#115=IFCCARTESIANPOINT((0.15409093231851312,0.15932488973386194));
#116=IFCCARTESIANPOINT((1.4894896295453743,0.15932488973386194));
#117=IFCCARTESIANPOINT((1.4894896295453743,0.62553362497253651));
#118=IFCCARTESIANPOINT((0.15409093231851312,0.62553362497253651));
#119=IFCCARTESIANPOINT((0.15409093231851312,0.15932488973386194));
#120=IFCPOLYLINE((#115,#116,#117,#118,#119));
#121=IFCPOLYGONALBOUNDEDHALFSPACE(#110,.F.,#114,#120);
#122=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#105,#121);
#123=IFCDIRECTION((0.,0.,1.));
#124=IFCDIRECTION((-0.15494547417842339,-0.98792302333310544,0.));
#125=IFCCARTESIANPOINT((-0.7590411946830572,-2.2823781848993554,1.02685546875));
#126=IFCAXIS2PLACEMENT3D(#125,#124,#123);
#127=IFCPLANE(#126);
#128=IFCHALFSPACESOLID(#127,.F.);
#129=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#122,#128);
)",
                    129, 37.4280953113}});
}

TEST(NearCoplanarCuts, PlaneAcrossAStackOfNearlyParallelFacesTheGridFoldedOver) {
    // Eight cuts of a four-sided prism: six cuts within 0.07 rad of its face y = 0 pass near it
    // and leave a stack of nearly parallel faces whose corners sit on the grid off their planes;
    // the eighth, a plane across that stack, meets a flap the grid folded over. The outline gets a
    // loop a grid step wide that touches another at a corner and turns the same way inside it:
    // taken by its depth for a hole, it was capped neither as one nor on its own and the cut came
    // out open (ManifoldOutputDegenerate).
    expect_chains({{"plane across a stack of faces the grid folded", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((0.,0.));
#3=IFCCARTESIANPOINT((4.783203125,0.));
#4=IFCCARTESIANPOINT((4.783203125,0.3818359375));
#5=IFCCARTESIANPOINT((0.,0.3818359375));
#6=IFCCARTESIANPOINT((0.,0.));
#7=IFCPOLYLINE((#2,#3,#4,#5,#6));
#8=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#7);
#9=IFCDIRECTION((0.,0.,1.));
#10=IFCAXIS2PLACEMENT3D(#1,$,$);
#11=IFCEXTRUDEDAREASOLID(#8,#10,#9,3.53515625);
#12=IFCDIRECTION((6.0518666967824324e-24,4.5998824126951079e-05,-0.99999999894205427));
#13=IFCDIRECTION((-0.00089309788899001206,0.99999960013005529,4.5998805782068059e-05));
#14=IFCCARTESIANPOINT((1.4913995176283028,2.0085406534579453e-05,1.767578125));
#15=IFCAXIS2PLACEMENT3D(#14,#13,#12);
#16=IFCPLANE(#15);
#17=IFCDIRECTION((0.99999960118800002,0.00089309788993486043,0.));
#18=IFCDIRECTION((0.00089309788993486054,-0.99999960118799991,0.));
#19=IFCCARTESIANPOINT((2.3916015625,0.19091796875,1.767578125));
#20=IFCAXIS2PLACEMENT3D(#19,#18,#17);
#21=IFCCARTESIANPOINT((-2.8701253405627671,3.7065816631188051));
#22=IFCCARTESIANPOINT((2.8701253405627671,3.7065816631188051));
#23=IFCCARTESIANPOINT((2.8701253405627671,0.022788869258604683));
#24=IFCCARTESIANPOINT((-2.8701253405627671,0.022788869258604683));
#25=IFCCARTESIANPOINT((-2.8701253405627671,3.7065816631188051));
#26=IFCPOLYLINE((#21,#22,#23,#24,#25));
#27=IFCPOLYGONALBOUNDEDHALFSPACE(#16,.T.,#20,#26);
#28=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#11,#27);
#29=IFCDIRECTION((0.,-0.0079322007705985749,0.99996853960058918));
#30=IFCDIRECTION((-0.0065436226938750345,-0.99994713054597972,-0.0079320309443363015));
#31=IFCCARTESIANPOINT((1.4914004210987359,-0.00099152830680428769,1.7675780784669586));
#32=IFCAXIS2PLACEMENT3D(#31,#30,#29);
#33=IFCPLANE(#32);
#34=IFCHALFSPACESOLID(#33,.F.);
#35=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#28,#34);
#36=IFCDIRECTION((0.,-0.0079322007705985749,0.99996853960058918));
#37=IFCDIRECTION((-0.0065436226938750345,-0.99994713054597972,-0.0079320309443363015));
#38=IFCCARTESIANPOINT((1.4914004210987359,-0.00099152830680428769,1.7675780784669586));
#39=IFCAXIS2PLACEMENT3D(#38,#37,#36);
#40=IFCPLANE(#39);
#41=IFCHALFSPACESOLID(#40,.F.);
#42=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#35,#41);
#43=IFCDIRECTION((0.,-0.065225599527607869,0.99787054329019276));
#44=IFCDIRECTION((-0.019853839703306952,-0.99767385611975823,-0.065212743111816018));
#45=IFCCARTESIANPOINT((1.4914006444861625,-0.00095739192294664222,1.767578349252128));
#46=IFCAXIS2PLACEMENT3D(#45,#44,#43);
#47=IFCPLANE(#46);
#48=IFCDIRECTION((-0.0011394361928603618,-0.065202978708280512,0.99787137109585922));
#49=IFCDIRECTION((-0.019853839703306949,-0.99767385611975801,-0.065212743111816004));
#50=IFCCARTESIANPOINT((2.3916015625,0.19091796875,1.767578125));
#51=IFCAXIS2PLACEMENT3D(#50,#49,#48);
#52=IFCCARTESIANPOINT((-1.1654543514490538,0.61767592379517677));
#53=IFCCARTESIANPOINT((2.8023921113627845,0.61767592379517677));
#54=IFCCARTESIANPOINT((2.2329510609330314,-0.7334387708613912));
#55=IFCCARTESIANPOINT((-1.1654543514490538,-0.8510647038492436));
#56=IFCCARTESIANPOINT((-1.1654543514490538,0.61767592379517677));
#57=IFCPOLYLINE((#52,#53,#54,#55,#56));
#58=IFCPOLYGONALBOUNDEDHALFSPACE(#47,.F.,#51,#57);
#59=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#42,#58);
#60=IFCDIRECTION((0.,-0.10249610763943219,0.99473340545030753));
#61=IFCDIRECTION((-0.023781007922162808,-0.99445208672709262,-0.10246712090391327));
#62=IFCCARTESIANPOINT((1.4914010209454769,-0.00093847449329796076,1.7675795857859635));
#63=IFCAXIS2PLACEMENT3D(#62,#61,#60);
#64=IFCPLANE(#63);
#65=IFCDIRECTION((0.0015622173419550442,-3.7358363948364512e-05,0.99999877903991918));
#66=IFCDIRECTION((-0.023906844183696308,-0.99971419055706945,0.));
#67=IFCCARTESIANPOINT((2.3916015625,0.19091796875,1.767578125));
#68=IFCAXIS2PLACEMENT3D(#67,#66,#65);
#69=IFCCARTESIANPOINT((-0.87059829461711857,1.7299083836603475));
#70=IFCCARTESIANPOINT((2.3415493004359962,1.7299083836603475));
#71=IFCCARTESIANPOINT((2.8214882862447475,-2.3842862919269319));
#72=IFCCARTESIANPOINT((-0.87059829461711857,-2.8058891065356844));
#73=IFCCARTESIANPOINT((-0.87059829461711857,1.7299083836603475));
#74=IFCPOLYLINE((#69,#70,#71,#72,#73));
#75=IFCPOLYGONALBOUNDEDHALFSPACE(#64,.F.,#68,#74);
#76=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#59,#75);
#77=IFCDIRECTION((0.,-0.10249610763943219,0.99473340545030753));
#78=IFCDIRECTION((-0.023781007922162808,-0.99445208672709262,-0.10246712090391327));
#79=IFCCARTESIANPOINT((1.4914019315697391,-0.00090039485425741199,1.7675835094651731));
#80=IFCAXIS2PLACEMENT3D(#79,#78,#77);
#81=IFCPLANE(#80);
#82=IFCDIRECTION((0.0024626203297536614,-5.8890311914264403e-05,0.9999969660119189));
#83=IFCDIRECTION((-0.023906844183696308,-0.99971419055706945,0.));
#84=IFCCARTESIANPOINT((2.3916015625,0.19091796875,1.767578125));
#85=IFCAXIS2PLACEMENT3D(#84,#83,#82);
#86=IFCCARTESIANPOINT((-0.37822949071754497,2.0784806731268533));
#87=IFCCARTESIANPOINT((1.0495329426292332,2.0784806731268533));
#88=IFCCARTESIANPOINT((1.0495329426292332,-3.02512357867159));
#89=IFCCARTESIANPOINT((-0.37822949071754497,-3.02512357867159));
#90=IFCCARTESIANPOINT((-0.37822949071754497,2.0784806731268533));
#91=IFCPOLYLINE((#86,#87,#88,#89,#90));
#92=IFCPOLYGONALBOUNDEDHALFSPACE(#81,.F.,#85,#91);
#93=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#76,#92);
#94=IFCDIRECTION((0.,-0.10425175932599158,0.99455093920695459));
#95=IFCDIRECTION((-0.024914500005989451,-0.99424221633972709,-0.10421939808557257));
#96=IFCCARTESIANPOINT((1.4914109274069878,-0.00052421529311238633,1.767622270544855));
#97=IFCAXIS2PLACEMENT3D(#96,#95,#94);
#98=IFCPLANE(#97);
#99=IFCDIRECTION((0.0025803972678068669,-6.4661615336423576e-05,0.99999666867885906));
#100=IFCDIRECTION((-0.025050919022256011,-0.9996861764854712,0.));
#101=IFCCARTESIANPOINT((2.3916015625,0.19091796875,1.767578125));
#102=IFCAXIS2PLACEMENT3D(#101,#100,#99);
#103=IFCCARTESIANPOINT((-1.4057003647394088,0.42915471012440465));
#104=IFCCARTESIANPOINT((0.089126529907422647,0.42915471012440465));
#105=IFCCARTESIANPOINT((0.089126529907422647,2.8921508527100204));
#106=IFCCARTESIANPOINT((-1.4057003647394088,2.8921508527100204));
#107=IFCCARTESIANPOINT((-1.4057003647394088,0.42915471012440465));
#108=IFCPOLYLINE((#103,#104,#105,#106,#107));
#109=IFCPOLYGONALBOUNDEDHALFSPACE(#98,.F.,#102,#108);
#110=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#93,#109);
#111=IFCDIRECTION((3.3027851019096096e-05,0.,-0.99999999945458051));
#112=IFCDIRECTION((-0.99999999015911267,-0.00013634858103773282,-3.3027850712086768e-05));
#113=IFCCARTESIANPOINT((4.7742607985218148,0.13342856468838193,1.767578125));
#114=IFCAXIS2PLACEMENT3D(#113,#112,#111);
#115=IFCPLANE(#114);
#116=IFCHALFSPACESOLID(#115,.T.);
#117=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#110,#116);
#118=IFCDIRECTION((0.,0.,-1.));
#119=IFCDIRECTION((-0.,1.,-0.));
#120=IFCCARTESIANPOINT((1.8665306544104459,0.007546367018891339,1.767578125));
#121=IFCAXIS2PLACEMENT3D(#120,#119,#118);
#122=IFCPLANE(#121);
#123=IFCHALFSPACESOLID(#122,.T.);
#124=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#117,#123);
)",
                    124, 6.05772385395}});
}

TEST(NearCoplanarCuts, PlaneAlongAPolygonalCutAcrossTheFoldItLeftInATop) {
    // A six-sided prism cut by a polygonal half-space, two planes, then a fourth plane 3e-4 rad
    // from the first cut's plane. The first cut leaves the top folded over where its face meets
    // it, and the fourth crosses that fold end on: its outline runs along the top's edge, turns
    // back 3.5e-5 and on again, three corners on one line to the bit. The cap took no corner off
    // that flat to the bit, no triangulation met the spike and the cut came out open
    // (ManifoldOutputDegenerate).
    expect_chains({{"plane along a polygonal cut across its fold", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((2.40625,0.6396484375));
#3=IFCCARTESIANPOINT((1.720703125,2.08203125));
#4=IFCCARTESIANPOINT((-0.826171875,2.73828125));
#5=IFCCARTESIANPOINT((-2.427734375,-0.5166015625));
#6=IFCCARTESIANPOINT((-0.83984375,-2.732421875));
#7=IFCCARTESIANPOINT((1.8017578125,-1.9853515625));
#8=IFCCARTESIANPOINT((2.40625,0.6396484375));
#9=IFCPOLYLINE((#2,#3,#4,#5,#6,#7,#8));
#10=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#9);
#11=IFCDIRECTION((0.,0.,1.));
#12=IFCAXIS2PLACEMENT3D(#1,$,$);
#13=IFCEXTRUDEDAREASOLID(#10,#12,#11,2.544921875);
#14=IFCDIRECTION((0.,-5.2223928347374463e-05,0.99999999863633071));
#15=IFCDIRECTION((-0.24864225607548146,-0.96859538814458956,-5.0583856217040051e-05));
#16=IFCCARTESIANPOINT((0.74018468590356912,2.3340133046581815,1.2724609375));
#17=IFCAXIS2PLACEMENT3D(#16,#15,#14);
#18=IFCPLANE(#17);
#19=IFCDIRECTION((-0.96859538938319822,0.24864225639582768,-4.5773978541528244e-08));
#20=IFCDIRECTION((0.24864225607548146,0.96859538814458956,5.0583856217040051e-05));
#21=IFCCARTESIANPOINT((0.30582682291666663,0.03759765625,1.2724609375));
#22=IFCAXIS2PLACEMENT3D(#21,#20,#19);
#23=IFCCARTESIANPOINT((-2.4118101410771922,1.527130084547514));
#24=IFCCARTESIANPOINT((1.3279896897148189,1.527130084547514));
#25=IFCCARTESIANPOINT((1.1680126483411937,-1.6113699700856894));
#26=IFCCARTESIANPOINT((-2.4118101410771922,-1.5270979403248761));
#27=IFCCARTESIANPOINT((-2.4118101410771922,1.527130084547514));
#28=IFCPOLYLINE((#23,#24,#25,#26,#27));
#29=IFCPOLYGONALBOUNDEDHALFSPACE(#18,.T.,#22,#28);
#30=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#13,#29);
#31=IFCDIRECTION((0.,-9.6956312973330423e-05,-0.99999999529973671));
#32=IFCDIRECTION((-0.89709403640907592,0.44183966323099527,-4.2839144873610552e-05));
#33=IFCCARTESIANPOINT((-1.7251240876330072,0.89914261210824975,1.2724609375));
#34=IFCAXIS2PLACEMENT3D(#33,#32,#31);
#35=IFCPLANE(#34);
#36=IFCHALFSPACESOLID(#35,.F.);
#37=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#30,#36);
#38=IFCDIRECTION((0.,0.,1.));
#39=IFCDIRECTION((0.90317675912505591,0.42926884556925476,0.));
#40=IFCCARTESIANPOINT((1.8766407730472883,1.7538731652755695,1.2724609375));
#41=IFCAXIS2PLACEMENT3D(#40,#39,#38);
#42=IFCPLANE(#41);
#43=IFCHALFSPACESOLID(#42,.F.);
#44=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#37,#43);
#45=IFCDIRECTION((0.,0.,-1.));
#46=IFCDIRECTION((0.24951864859119535,0.96836999334202001,0.));
#47=IFCCARTESIANPOINT((-0.03827239181288182,2.5351899331802152,1.2724609375));
#48=IFCAXIS2PLACEMENT3D(#47,#46,#45);
#49=IFCPLANE(#48);
#50=IFCHALFSPACESOLID(#49,.F.);
#51=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#44,#50);
)",
                    51, 45.9267866867}});
}

TEST(NearCoplanarCuts, SixBoxesThroughAFacettedCylinderAreCutWithinTheElementBudget) {
    // A cylinder of 159 facets with fan caps, six boxes through it and past it, some meeting each
    // other. Each cut triangle's constraints meet end to end and along shared lines; testing
    // every pair of them exactly ran out of the element's budget and the host came back uncut.
    const double r = 1.1222126729017441, height = 1.8251953125;
    const int n = 159;
    const auto on_grid = [](double v) { return std::round(v * 65536.0) / 65536.0; };
    Poly ring;
    for (int i = 0; i < n; ++i)
        ring.push_back({on_grid(r * std::cos(2 * M_PI * i / n)), on_grid(r * std::sin(2 * M_PI * i / n))});
    std::vector<std::array<int, 3>> fan;
    for (int i = 1; i + 1 < n; ++i) fan.push_back({0, i, i + 1});
    const Mesh host = ring_prism(ring, fan, height);
    const std::vector<PlanBox> boxes = {{{{-0.2290802001953125, 1.2367401123046875},
                                          {0.2749176025390625, 1.0989990234375},
                                          {-0.3321990966796875, -1.1226348876953125},
                                          {-0.8361968994140625, -0.9849090576171875}},
                                         0.7531585693359375,
                                         1.0299224853515625},
                                        {{{-0.2957611083984375, -1.187347412109375},
                                          {0.3486175537109375, -1.0782623291015625},
                                          {0.354400634765625, -1.1124420166015625},
                                          {-0.28997802734375, -1.221527099609375}},
                                         0.1836700439453125,
                                         0.9662322998046875},
                                        {{{-0.449554443359375, -0.23736572265625},
                                          {0.4250640869140625, -0.124481201171875},
                                          {0.5459442138671875, -1.061004638671875},
                                          {-0.32867431640625, -1.1739044189453125}},
                                         0.37713623046875,
                                         0.494232177734375},
                                        {{{-0.99322509765625, 0.782257080078125},
                                          {0.0203704833984375, 1.265106201171875},
                                          {1.015289306640625, -0.82342529296875},
                                          {0.0016937255859375, -1.3062744140625}},
                                         0.24591064453125,
                                         1.825164794921875},
                                        {{{0.3983917236328125, 1.0737762451171875},
                                          {1.4286956787109375, 0.5057830810546875},
                                          {0.314056396484375, -1.516143798828125},
                                          {-0.7162628173828125, -0.9481658935546875}},
                                         0.12579345703125,
                                         0.8530426025390625},
                                        {{{0.430816650390625, -1.0806884765625},
                                          {0.12890625, -1.1257476806640625},
                                          {-0.2103118896484375, 1.1475982666015625},
                                          {0.091583251953125, 1.192657470703125}},
                                         0.8741455078125,
                                         1.825164794921875}};
    // The volume exact corefinement gives for these solids.
    expect_boxes_cut(host, boxes, 2.54134398759, "six boxes");
}

// A wall 8 long, 0.3 thick and `height` high under a barrel roof: `n` roof planes tangent to a
// cylinder of radius r about the wall's middle (crown at `crown`), each a polygonal bounded
// half-space over its strip of plan, removing what lies above it. Consecutive planes are
// 2 phi / (n - 1) apart; an odd n puts a level plane at the crown.
struct BarrelRoof {
    int n;
    double r, phi, crown, height;
};

struct RoofChain {
    std::string text;
    std::uint32_t top = 0;
    double volume = 0.0;
};

// The area under min(height, z) for z linear from za at a to zb at b.
double clipped_area(double a, double b, double za, double zb, double height) {
    if (za <= height && zb <= height) return (b - a) * (za + zb) / 2;
    if (za >= height && zb >= height) return (b - a) * height;
    const double t = (height - za) / (zb - za), m = a + t * (b - a);
    return clipped_area(a, m, za, height, height) + clipped_area(m, b, height, zb, height);
}

RoofChain barrel_roof(const BarrelRoof& roof) {
    RoofChain c;
    const double zc = roof.crown - roof.r;
    c.text =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,1.));#3=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
        "#4=IFCCARTESIANPOINT((4.,0.15));#5=IFCAXIS2PLACEMENT2D(#4,$);\n"
        "#6=IFCRECTANGLEPROFILEDEF(.AREA.,$,#5,8.,0.3);#7=IFCEXTRUDEDAREASOLID(#6,#3,#2," +
        num(roof.height) + ");\n";
    std::vector<double> angle(roof.n), edge(roof.n + 1);
    for (int k = 0; k < roof.n; ++k) angle[k] = roof.n == 1 ? 0.0 : -roof.phi + 2 * roof.phi * k / (roof.n - 1);
    edge[0] = -1.0;
    edge[roof.n] = 9.0;
    for (int k = 1; k < roof.n; ++k) {
        const double m = (angle[k - 1] + angle[k]) / 2, h = (angle[k] - angle[k - 1]) / 2;
        edge[k] = 4.0 + roof.r * std::sin(m) / std::cos(h);
    }
    auto z_of = [&](int k, double x) { return zc + (roof.r - (x - 4.0) * std::sin(angle[k])) / std::cos(angle[k]); };
    std::uint32_t id = 10, prev = 7;
    for (int k = 0; k < roof.n; ++k) {
        const double s = std::sin(angle[k]), co = std::cos(angle[k]);
        auto ref = [&](int d) { return "#" + std::to_string(id + static_cast<std::uint32_t>(d)); };
        c.text += ref(0) + "=IFCCARTESIANPOINT((" + num(4.0 + roof.r * s) + ",0.," + num(zc + roof.r * co) + "));\n";
        c.text += ref(1) + "=IFCDIRECTION((" + num(s) + ",0.," + num(co) + "));\n";
        c.text += ref(2) + "=IFCDIRECTION((" + num(co) + ",0.," + num(-s) + "));\n";
        c.text += ref(3) + "=IFCAXIS2PLACEMENT3D(" + ref(0) + "," + ref(1) + "," + ref(2) + ");\n";
        c.text += ref(4) + "=IFCPLANE(" + ref(3) + ");\n";
        const double x0 = edge[k], x1 = edge[k + 1];
        c.text += ref(5) + "=IFCCARTESIANPOINT((" + num(x0) + ",-0.5));" + ref(6) + "=IFCCARTESIANPOINT((" + num(x1) +
                  ",-0.5));" + ref(7) + "=IFCCARTESIANPOINT((" + num(x1) + ",0.8));" + ref(8) + "=IFCCARTESIANPOINT((" +
                  num(x0) + ",0.8));\n";
        c.text += ref(9) + "=IFCPOLYLINE((" + ref(5) + "," + ref(6) + "," + ref(7) + "," + ref(8) + "," + ref(5) +
                  "));\n";
        c.text += ref(10) + "=IFCPOLYGONALBOUNDEDHALFSPACE(" + ref(4) + ",.F.,#3," + ref(9) + ");\n";
        c.text += ref(11) + "=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#" + std::to_string(prev) + "," + ref(10) + ");\n";
        prev = id + 11;
        const double a = std::max(x0, 0.0), b = std::min(x1, 8.0);
        c.volume += 0.3 * clipped_area(a, b, z_of(k, a), z_of(k, b), roof.height);
        id += 20;
    }
    c.top = prev;
    return c;
}

constexpr double kQuarter = 1.5707963267948966;  // pi / 2

TEST(NearCoplanarCuts, WallUnderABarrelRoofOfNearlyParallelPolygonalHalfSpaces) {
    const BarrelRoof cases[] = {
        {8, 40.0, 0.1, 4.0, 6.0},           // planes 0.029 rad apart
        {12, 7272.0, 5.5e-4, 4.0, 6.0},     // 1e-4 rad apart
        {9, 400.0, 0.01, 4.0, 4.0 - 1e-4},  // the level crown plane 0.1 mm above the wall's top
        {9, 400.0, 0.01, 4.0, 4.0 + 1e-5},  // ... 0.01 mm below it
        {7, 400.0, 0.01, 4.0, 4.0 + 1e-2},  // ... 10 mm below it
        {11, 2000.0, 2e-3, 4.0, 4.0 + 1e-3},
        // A half barrel springing at the wall's ends: the last planes are within 1e-3 and 1e-4 rad
        // of the end faces and take wedges a fraction of a millimetre thick off them.
        {12, 4.0, kQuarter - 1e-3, 6.0, 6.5},
        {8, 4.0, kQuarter - 1e-4, 6.0, 7.0},
        {9, 4.0, kQuarter - 3.7e-4, 6.0, 7.0},
        {9, 4.0, kQuarter - 3.7e-4, 6.0, 6.5},
        {10, 4.0, kQuarter - 2e-4, 6.0, 6.8},
    };
    for (const BarrelRoof& roof : cases) {
        const RoofChain chain = barrel_roof(roof);
        StepFixture f(chain.text);
        const BooleanResultProcessor p;
        std::vector<csg::CsgFailure> fs;
        auto m = p.process_recording(f.entity(chain.top), f.decoder(), DetailLevel::Medium, fs);
        const std::string what = std::to_string(roof.n) + " planes, r " + num(roof.r) + ", wall " + num(roof.height);
        ASSERT_TRUE(m) << what << ": " << m.error().to_string();
        EXPECT_TRUE(fs.empty()) << what << ": " << reasons(fs);
        expect_solid(*m, chain.volume, grid_slack(*m), what);
    }
}

TEST(NearCoplanarCuts, PolygonalCutJustDeeperThanTheSnapToleranceIsKept) {
    // A box 1 x 0.5 x 0.5 whose face x = 0 loses a slab `depth` thick over a rectangle of the
    // face, by a polygonal bounded half-space. The prism's base corners go onto the 2^-16 grid,
    // and a cut 1.246e-4 or 1.29e-4 deep (just over the 2^-13 snap tolerance) lands at 8 grid steps,
    // at the tolerance: it was moved onto the face and nothing was cut. A cut well within the
    // tolerance is still taken as the face.
    struct Case {
        double depth;
        bool cut;
    };
    const Case cases[] = {{1.2461683189066562e-4, true}, {1.29e-4, true}, {3e-4, true}, {1e-5, false}};
    const double lo_y = 0.125, hi_y = 0.4375, lo_z = 0.0625, hi_z = 0.375;
    const double face = (hi_y - lo_y) * (hi_z - lo_z);
    for (const Case& k : cases) {
        const std::string text =
            prism_records(1, {{0, 0}, {1, 0}, {1, 0.5}, {0, 0.5}}, 0, 0.5) + "#20=IFCCARTESIANPOINT((" + num(k.depth) +
            ",0.2,0.2));#21=IFCDIRECTION((-1.,0.,0.));"
            "#22=IFCDIRECTION((0.,-1.,0.));#23=IFCAXIS2PLACEMENT3D(#20,#21,#22);#24=IFCPLANE(#23);\n"
            "#25=IFCCARTESIANPOINT((0.,0.,0.));#26=IFCDIRECTION((1.,0.,0.));#27=IFCDIRECTION((0.,1.,0.));"
            "#28=IFCAXIS2PLACEMENT3D(#25,#26,#27);\n"
            "#30=IFCCARTESIANPOINT((" +
            num(lo_y) + "," + num(lo_z) + "));#31=IFCCARTESIANPOINT((" + num(hi_y) + "," + num(lo_z) +
            "));#32=IFCCARTESIANPOINT((" + num(hi_y) + "," + num(hi_z) + "));#33=IFCCARTESIANPOINT((" + num(lo_y) +
            "," + num(hi_z) +
            "));#34=IFCPOLYLINE((#30,#31,#32,#33,#30));\n"
            "#35=IFCPOLYGONALBOUNDEDHALFSPACE(#24,.F.,#28,#34);\n"
            "#36=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#" +
            std::to_string(prism_id(1, {{0, 0}, {1, 0}, {1, 0.5}, {0, 0.5}})) + ",#35);\n";
        StepFixture f(text);
        csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
        const BooleanResultProcessor p;
        std::vector<csg::CsgFailure> fs;
        auto m = p.process_recording(f.entity(36), f.decoder(), DetailLevel::Medium, fs);
        const std::string what = "depth " + num(k.depth);
        ASSERT_TRUE(m) << what << ": " << m.error().to_string();
        EXPECT_TRUE(fs.empty()) << what << ": " << reasons(fs);
        // On the grid the slab's inner face may sit half a step off.
        expect_solid(*m, 0.25 - (k.cut ? k.depth * face : 0.0), face * std::ldexp(1.0, -17) + 1e-9, what);
    }
}

TEST(NearCoplanarCuts, PlaneAlongAFaceANearlyParallelPolygonalCutLeftOnTheGrid) {
    // Seven cuts of a seven-sided prism; the seventh, a plane 0.012 rad from the polygonal cut
    // before it, meets the face that cut left, whose corners sit on the grid off its plane. The
    // outline runs twice along one short edge of a flap folded onto it, between two corners where
    // it touches itself: counted once, those corners had more edges leaving than coming in and the
    // cut came out open (ManifoldOutputDegenerate).
    expect_chains({{"plane along a face a polygonal cut left on the grid", R"(
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((1.9912109375,0.076171875));
#3=IFCCARTESIANPOINT((0.9345703125,0.5693359375));
#4=IFCCARTESIANPOINT((-0.859375,0.5810546875));
#5=IFCCARTESIANPOINT((-1.828125,0.2646484375));
#6=IFCCARTESIANPOINT((-1.8818359375,-0.22265625));
#7=IFCCARTESIANPOINT((-0.1142578125,-0.642578125));
#8=IFCCARTESIANPOINT((0.97265625,-0.5625));
#9=IFCCARTESIANPOINT((1.9912109375,0.076171875));
#10=IFCPOLYLINE((#2,#3,#4,#5,#6,#7,#8,#9));
#11=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#10);
#12=IFCDIRECTION((0.,0.,1.));
#13=IFCAXIS2PLACEMENT3D(#1,$,$);
#14=IFCEXTRUDEDAREASOLID(#11,#13,#12,1.267578125);
#15=IFCDIRECTION((0.00013906585494996232,0.,0.99999999033034392));
#16=IFCDIRECTION((0.9939582096494346,-0.10975909239858243,-0.000138225649546027));
#17=IFCCARTESIANPOINT((-1.8612251279592471,-0.035659996166623062,0.6337890625));
#18=IFCAXIS2PLACEMENT3D(#17,#16,#15);
#19=IFCPLANE(#18);
#20=IFCHALFSPACESOLID(#19,.T.);
#21=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#14,#20);
#22=IFCDIRECTION((-6.3919234634721513e-20,-0.0052807430342902131,-0.9999860567792962));
#23=IFCDIRECTION((-0.073693860168381212,0.9972670054557613,-0.0052663842227455007));
#24=IFCCARTESIANPOINT((0.14712888720711625,-0.62332052448249453,0.6337890625));
#25=IFCAXIS2PLACEMENT3D(#24,#23,#22);
#26=IFCPLANE(#25);
#27=IFCHALFSPACESOLID(#26,.T.);
#28=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#21,#27);
#29=IFCDIRECTION((-0.,0.015250824723176837,0.99988369940971789));
#30=IFCDIRECTION((0.095632621134676632,-0.99530093000731024,0.015180925580962481));
#31=IFCCARTESIANPOINT((0.14713154119512437,-0.62335643974961874,0.63378925216194115));
#32=IFCAXIS2PLACEMENT3D(#31,#30,#29);
#33=IFCPLANE(#32);
#34=IFCDIRECTION((-0.00094917999634838159,0.015159637870482839,0.99988463556400864));
#35=IFCDIRECTION((0.095632621134676632,-0.99530093000731024,0.015180925580962481));
#36=IFCCARTESIANPOINT((-0.11216517857142855,0.0090680803571428492,0.6337890625));
#37=IFCAXIS2PLACEMENT3D(#36,#35,#34);
#38=IFCCARTESIANPOINT((-0.11129212930506582,1.2482032551283442));
#39=IFCCARTESIANPOINT((1.0211830917902569,1.2482032551283442));
#40=IFCCARTESIANPOINT((1.0211830917902569,-1.7415094138632516));
#41=IFCCARTESIANPOINT((-0.11129212930506582,-1.7415094138632516));
#42=IFCCARTESIANPOINT((-0.11129212930506582,1.2482032551283442));
#43=IFCPOLYLINE((#38,#39,#40,#41,#42));
#44=IFCPOLYGONALBOUNDEDHALFSPACE(#33,.F.,#37,#43);
#45=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#28,#44);
#46=IFCDIRECTION((0.,-0.01383550386125992,-0.99990428483575622));
#47=IFCDIRECTION((-0.095986076618779267,0.99528740349410016,-0.013771620867059176));
#48=IFCCARTESIANPOINT((0.14713154119512437,-0.62335643974961874,0.63378925216194115));
#49=IFCAXIS2PLACEMENT3D(#48,#47,#46);
#50=IFCPLANE(#49);
#51=IFCHALFSPACESOLID(#50,.T.);
#52=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#45,#51);
#53=IFCDIRECTION((-0.,0.012704357034645208,0.99991929639963262));
#54=IFCDIRECTION((0.096529890090182244,-0.99524975939022364,0.012645028781287537));
#55=IFCCARTESIANPOINT((0.14713154119512437,-0.62335643974961874,0.63378925216194115));
#56=IFCAXIS2PLACEMENT3D(#55,#54,#53);
#57=IFCPLANE(#56);
#58=IFCDIRECTION((0.0013295341709020658,0.00012895234204019713,0.99999910785469315));
#59=IFCDIRECTION((0.096537608423787571,-0.99532933753598152,0.));
#60=IFCCARTESIANPOINT((-0.11216517857142855,0.0090680803571428492,0.6337890625));
#61=IFCAXIS2PLACEMENT3D(#60,#59,#58);
#62=IFCCARTESIANPOINT((-0.46554792943054657,-2.4532452654378516));
#63=IFCCARTESIANPOINT((0.80343465755289756,-2.4532452654378516));
#64=IFCCARTESIANPOINT((0.80343465755289756,1.4046181038964329));
#65=IFCCARTESIANPOINT((-0.46554792943054657,1.4046181038964329));
#66=IFCCARTESIANPOINT((-0.46554792943054657,-2.4532452654378516));
#67=IFCPOLYLINE((#62,#63,#64,#65,#66));
#68=IFCPOLYGONALBOUNDEDHALFSPACE(#57,.F.,#61,#67);
#69=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#52,#68);
#70=IFCDIRECTION((-5.7296921958173305e-21,-8.7629053805585459e-05,-0.99999999616057444));
#71=IFCDIRECTION((0.42277666222949284,0.90623390334270604,-7.9412419781361789e-05));
#72=IFCCARTESIANPOINT((1.4777161724188688,0.31596845655949318,0.6337890625));
#73=IFCAXIS2PLACEMENT3D(#72,#71,#70);
#74=IFCPLANE(#73);
#75=IFCHALFSPACESOLID(#74,.F.);
#76=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#69,#75);
#77=IFCDIRECTION((0.,-0.888062863599695,-0.45972203590333777));
#78=IFCDIRECTION((0.44284590938275131,0.41218573666808561,-0.79623515309885162));
#79=IFCCARTESIANPOINT((-0.11216517857142855,0.0090680803571428492,0.87673524215480592));
#80=IFCAXIS2PLACEMENT3D(#79,#78,#77);
#81=IFCPLANE(#80);
#82=IFCDIRECTION((0.,0.888062863599695,0.45972203590333777));
#83=IFCDIRECTION((-0.44284590938275131,-0.41218573666808561,0.79623515309885162));
#84=IFCCARTESIANPOINT((-0.11216517857142855,0.0090680803571428492,0.6337890625));
#85=IFCAXIS2PLACEMENT3D(#84,#83,#82);
#86=IFCCARTESIANPOINT((-1.0370092389045904,-2.5176028614045305));
#87=IFCCARTESIANPOINT((0.96626650800121072,-2.5176028614045305));
#88=IFCCARTESIANPOINT((0.96626650800121072,2.2359402718284622));
#89=IFCCARTESIANPOINT((-1.0370092389045904,2.2359402718284622));
#90=IFCCARTESIANPOINT((-1.0370092389045904,-2.5176028614045305));
#91=IFCPOLYLINE((#86,#87,#88,#89,#90));
#92=IFCPOLYGONALBOUNDEDHALFSPACE(#81,.T.,#85,#91);
#93=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#76,#92);
#94=IFCDIRECTION((0.,0.88329117003839741,0.46882481689027405));
#95=IFCDIRECTION((-0.43797170127730678,-0.42146824034333813,0.79406883282379992));
#96=IFCCARTESIANPOINT((-0.11217706429043274,0.009057017538813104,0.87675661262948001));
#97=IFCAXIS2PLACEMENT3D(#96,#95,#94);
#98=IFCPLANE(#97);
#99=IFCHALFSPACESOLID(#98,.F.);
#100=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#93,#99);
)",
                    100, 2.87089045752}});
}
}  // namespace
}  // namespace brisel::geometry
