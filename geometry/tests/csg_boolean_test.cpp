// The exact booleans as their callers see them: closed results with the exact volume and the
// expected topology, consistent identities over random operands, deterministic output, and a
// failure record for every boolean that could not be made.
#include <gtest/gtest.h>

#include <functional>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "geometry/csg/arrangement.h"
#include "geometry/csg/budget.h"
#include "geometry/csg/classify.h"
#include "geometry/csg/drivers.h"
#include "geometry/csg/folds.h"
#include "geometry/csg/mesh_bridge.h"
#include "geometry/csg/t_junctions.h"

namespace brisel::geometry::csg {
namespace {

using P3 = std::array<double, 3>;

// A closed convex polyhedron from its corners and outward-wound quads / triangles.
Mesh polyhedron(const std::vector<P3>& corners, const std::vector<std::vector<std::uint32_t>>& faces) {
    Mesh m;
    for (const P3& c : corners)
        for (double v : c) m.positions.push_back(static_cast<float>(v));
    for (const auto& f : faces)
        for (std::size_t i = 1; i + 1 < f.size(); ++i) m.indices.insert(m.indices.end(), {f[0], f[i], f[i + 1]});
    return m;
}

// A hexahedron from its bottom four corners (counter-clockwise seen from above) and top four.
Mesh hexahedron(const std::array<P3, 8>& c) {
    return polyhedron({c.begin(), c.end()},
                      {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

Mesh box(P3 lo, P3 hi) {
    return hexahedron({P3{lo[0], lo[1], lo[2]},
                       {hi[0], lo[1], lo[2]},
                       {hi[0], hi[1], lo[2]},
                       {lo[0], hi[1], lo[2]},
                       {lo[0], lo[1], hi[2]},
                       {hi[0], lo[1], hi[2]},
                       {hi[0], hi[1], hi[2]},
                       {lo[0], hi[1], hi[2]}});
}

// A vertical prism over a counter-clockwise polygon in the xy plane.
// The outline of a cylinder of `facets` facets and radius r, its corners on the 2^-16 grid.
std::vector<std::array<double, 2>> facet_ring(int facets, double r) {
    const auto grid = [](double v) { return std::round(v * 65536) / 65536; };
    std::vector<std::array<double, 2>> ring;
    for (int i = 0; i < facets; ++i) {
        const double a = 2 * M_PI * i / facets;
        ring.push_back({grid(r * std::cos(a)), grid(r * std::sin(a))});
    }
    return ring;
}

Mesh prism(const std::vector<std::array<double, 2>>& ring, double z0, double z1) {
    std::vector<P3> c;
    const auto n = static_cast<std::uint32_t>(ring.size());
    for (const auto& p : ring) c.push_back({p[0], p[1], z0});
    for (const auto& p : ring) c.push_back({p[0], p[1], z1});
    std::vector<std::vector<std::uint32_t>> faces;
    std::vector<std::uint32_t> bottom, top;
    for (std::uint32_t i = 0; i < n; ++i) {
        bottom.push_back(n - 1 - i);
        top.push_back(n + i);
        const std::uint32_t j = (i + 1) % n;
        faces.push_back({i, j, n + j, n + i});
    }
    faces.push_back(bottom);
    faces.push_back(top);
    return polyhedron(c, faces);
}

// A UV sphere with every corner on the kernel's grid, so the kernel keeps its corners as they are.
Mesh sphere(double r, int stacks, int slices) {
    auto grid = [](double v) { return std::round(v * 65536.0) / 65536.0; };
    std::vector<P3> c{{0, 0, -r}};
    for (int i = 1; i < stacks; ++i) {
        const double th = M_PI * i / stacks - M_PI / 2;
        for (int j = 0; j < slices; ++j) {
            const double ph = 2 * M_PI * j / slices;
            c.push_back(
                {grid(r * std::cos(th) * std::cos(ph)), grid(r * std::cos(th) * std::sin(ph)), grid(r * std::sin(th))});
        }
    }
    c.push_back({0, 0, r});
    const auto top = static_cast<std::uint32_t>(c.size() - 1);
    auto at = [&](int i, int j) { return static_cast<std::uint32_t>(1 + (i - 1) * slices + (j % slices)); };
    std::vector<std::vector<std::uint32_t>> f;
    for (int j = 0; j < slices; ++j) f.push_back({0, at(1, j + 1), at(1, j)});
    for (int i = 1; i + 1 < stacks; ++i)
        for (int j = 0; j < slices; ++j) f.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    for (int j = 0; j < slices; ++j) f.push_back({at(stacks - 1, j), at(stacks - 1, j + 1), top});
    return polyhedron(c, f);
}

double volume(const Mesh& m) {
    double v = 0.0;
    auto p = [&](std::uint32_t i) { return P3{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]}; };
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const P3 a = p(m.indices[t]), b = p(m.indices[t + 1]), c = p(m.indices[t + 2]);
        v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
             a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return v / 6.0;
}

struct Topology {
    std::size_t open = 0, non_manifold = 0;
    long euler = 0;
};

// Vertices merged by exact position; an edge is open when its two directions are not used
// equally often, non-manifold when more than two triangles use it.
Topology topology(const Mesh& m) {
    std::map<std::array<float, 3>, std::uint32_t> ids;
    std::vector<std::uint32_t> id(m.vertex_count());
    for (std::size_t i = 0; i < m.vertex_count(); ++i)
        id[i] = ids.emplace(std::array<float, 3>{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]},
                            static_cast<std::uint32_t>(ids.size()))
                    .first->second;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<int, int>> edges;  // (uses, balance)
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = id[m.indices[t + k]], b = id[m.indices[t + (k + 1) % 3]];
            auto& e = edges[{std::min(a, b), std::max(a, b)}];
            ++e.first;
            e.second += a < b ? 1 : -1;
        }
    Topology out;
    for (const auto& [key, e] : edges) {
        if (e.second != 0) ++out.open;
        if (e.first > 2) ++out.non_manifold;
    }
    out.euler = static_cast<long>(ids.size()) - static_cast<long>(edges.size()) + static_cast<long>(m.triangle_count());
    return out;
}

std::vector<std::string> reasons(CsgContext& context) {
    std::vector<std::string> out;
    context.failures.read([&](const std::vector<CsgFailure>& records) {
        for (const CsgFailure& f : records) out.emplace_back(f.reason.name());
    });
    return out;
}

const Mesh kHost = box({0, 0, 0}, {10, 10, 10});

// A 5 by 5 square turned by the 3-4-5 angle, through the host in z: every corner stays integral.
Mesh turned_cutter() { return prism({{{5, 1}}, {{8, 5}}, {{4, 8}}, {{1, 4}}}, -1, 11); }

// The spaces above two roof planes of slope 4/3 meeting at x = 3, z = 8 over a wall 6 wide.
Mesh roof_box(bool left) {
    auto x = [&](double v) { return left ? v : 6.0 - v; };
    std::array<std::array<double, 2>, 4> xz = {{{{-3, 0}}, {{6, 12}}, {{-2, 18}}, {{-11, 6}}}};
    std::array<P3, 8> c;
    for (int i = 0; i < 4; ++i) {
        c[i] = {x(xz[i][0]), -1, xz[i][1]};
        c[i + 4] = {x(xz[i][0]), 2, xz[i][1]};
    }
    Mesh m = hexahedron(c);
    if (volume(m) < 0)
        for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) std::swap(m.indices[t + 1], m.indices[t + 2]);
    return m;
}

TEST(CsgBoolean, DifferenceCaseTable) {
    struct Case {
        const char* name;
        Mesh host;
        std::vector<Mesh> cutters;
        double volume;
        long euler;
        std::vector<std::string> records;
    };
    const Mesh ball = sphere(6.0, 12, 16);
    const std::vector<Case> cases = {
        {"through hole", kHost, {box({3, 3, -1}, {6, 6, 11})}, 910, 0, {}},
        {"blind pocket", kHost, {box({3, 3, 5}, {6, 6, 11})}, 955, 2, {}},
        {"corner notch", kHost, {box({8, 8, 8}, {12, 12, 12})}, 992, 2, {}},
        {"flush coplanar face", kHost, {box({3, 3, 5}, {6, 6, 10})}, 955, 2, {}},
        {"touching faces", kHost, {box({10, 0, 0}, {12, 10, 10})}, 1000, 2, {}},
        {"containing cutter", kHost, {box({-1, -1, -1}, {11, 11, 11})}, 0, 0, {}},
        {"disjoint", kHost, {box({20, 20, 20}, {21, 21, 21})}, 1000, 2, {"NoBoundsOverlap"}},
        {"rotated cutter", kHost, {turned_cutter()}, 750, 0, {}},
        {"cube minus sphere", box({-10, -10, -10}, {10, 10, 10}), {ball}, 8000 - volume(ball), 4, {}},
        {"wall under two roofs", box({0, 0, 0}, {6, 1, 10}), {roof_box(true), roof_box(false)}, 36, 2, {}},
    };
    for (const Case& c : cases) {
        for (bool many : {false, true}) {
            if (!many && c.cutters.size() > 1) {
                // Sequential cuts, one driver call each.
                CsgContext context;
                Mesh r = c.host;
                for (const Mesh& k : c.cutters) r = csg_difference(context, r, k);
                EXPECT_NEAR(volume(r), c.volume, 1e-9 * c.volume) << c.name;
                EXPECT_EQ(reasons(context), c.records) << c.name;
                continue;
            }
            CsgContext context;
            const Mesh r = many ? csg_difference_many(context, c.host, c.cutters)
                                : csg_difference(context, c.host, c.cutters.front());
            const std::string label = std::string(c.name) + (many ? " (many)" : "");
            const std::vector<std::string> expected = many && !c.records.empty()
                                                          ? std::vector<std::string>{}
                                                          : c.records;  // many drops apart cutters
            EXPECT_EQ(reasons(context), expected) << label;
            const Topology t = topology(r);
            EXPECT_EQ(t.open, 0u) << label;
            EXPECT_EQ(t.non_manifold, 0u) << label;
            EXPECT_EQ(t.euler, c.euler) << label;
            EXPECT_NEAR(volume(r), c.volume, 1e-9 * std::max(c.volume, 1.0)) << label;
        }
    }
}

TEST(CsgBoolean, UnionAndIntersectionOfTouchingAndNestedBoxes) {
    struct Case {
        const char* name;
        Mesh a, b;
        double uni, inter;
        long euler_union;
    };
    const std::vector<Case> cases = {
        {"face to face", box({0, 0, 0}, {1, 1, 1}), box({1, 0, 0}, {2, 1, 1}), 2, 0, 2},
        {"nested", box({0, 0, 0}, {4, 4, 4}), box({1, 1, 1}, {2, 2, 2}), 64, 1, 2},
        {"overlapping", box({0, 0, 0}, {2, 2, 2}), box({1, 1, 1}, {3, 3, 3}), 15, 1, 2},
        {"same box", box({0, 0, 0}, {2, 2, 2}), box({0, 0, 0}, {2, 2, 2}), 8, 8, 2},
    };
    for (const Case& c : cases) {
        CsgContext context;
        const Mesh u = csg_union(context, c.a, c.b);
        const Mesh i = csg_intersection(context, c.a, c.b);
        EXPECT_TRUE(reasons(context).empty()) << c.name;
        EXPECT_NEAR(volume(u), c.uni, 1e-9 * c.uni) << c.name;
        EXPECT_NEAR(volume(i), c.inter, 1e-9 * std::max(c.inter, 1.0)) << c.name;
        const Topology tu = topology(u);
        EXPECT_EQ(tu.open + tu.non_manifold, 0u) << c.name;
        EXPECT_EQ(tu.euler, c.euler_union) << c.name;
        if (c.inter > 0) {
            EXPECT_EQ(topology(i).open, 0u) << c.name;
        }
    }
}

// Random boxes and prisms on a half-unit grid.
struct RandomOperands {
    std::mt19937_64 rng;
    explicit RandomOperands(std::uint64_t seed) : rng(seed) {}
    double coord(int lo, int hi) { return std::uniform_int_distribution<int>(2 * lo, 2 * hi)(rng) / 2.0; }
    Mesh random_box() {
        const double x = coord(0, 6), y = coord(0, 6), z = coord(0, 6);
        return box({x, y, z}, {x + coord(1, 5), y + coord(1, 5), z + coord(1, 5)});
    }
    Mesh random_prism() {
        // A triangle wound counter-clockwise.
        std::array<double, 2> a{coord(0, 8), coord(0, 8)}, b{coord(0, 8), coord(0, 8)}, c{coord(0, 8), coord(0, 8)};
        double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        while (area == 0) {
            c = {coord(0, 8), coord(0, 8)};
            area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        }
        if (area < 0) std::swap(b, c);
        const double z = coord(0, 5);
        return prism({a, b, c}, z, z + coord(1, 5));
    }
    Mesh any() { return std::uniform_int_distribution<int>(0, 1)(rng) ? random_box() : random_prism(); }
};

struct Outcome {
    Mesh diff, inter, uni;
    std::vector<std::string> records;
};

Outcome run_three(const Mesh& a, const Mesh& b) {
    CsgContext context;
    Outcome o{csg_difference(context, a, b), csg_intersection(context, a, b), csg_union(context, a, b), {}};
    o.records = reasons(context);
    return o;
}

TEST(CsgBoolean, RandomOperandsKeepVolumeIdentities) {
    RandomOperands gen(20240611);
    int overlapping = 0;
    for (int round = 0; round < 60; ++round) {
        const Mesh a = gen.any(), b = gen.any();
        const Outcome o = run_three(a, b);
        const double va = volume(a), vb = volume(b);
        const double vd = volume(o.diff), vi = volume(o.inter), vu = volume(o.uni);
        if (vi > 0) ++overlapping;
        for (const std::string& r : o.records) EXPECT_EQ(r, "NoBoundsOverlap") << "round " << round;
        EXPECT_NEAR(vd + vi, va, 1e-6 * va) << "round " << round;
        EXPECT_NEAR(vu, va + vb - vi, 1e-6 * (va + vb)) << "round " << round;
        for (const Mesh* m : {&o.diff, &o.inter, &o.uni}) EXPECT_EQ(topology(*m).open, 0u) << "round " << round;
    }
    EXPECT_GT(overlapping, 20);  // the seed gives real contacts, not only apart operands
}

TEST(CsgBoolean, RerunsAndThreadCountsGiveIdenticalOutput) {
    RandomOperands gen(77);
    std::vector<std::pair<Mesh, Mesh>> pairs;
    for (int i = 0; i < 24; ++i) pairs.emplace_back(gen.any(), gen.any());
    pairs.emplace_back(box({-10, -10, -10}, {10, 10, 10}), sphere(6.0, 8, 12));
    std::vector<Outcome> serial;
    for (const auto& [a, b] : pairs) serial.push_back(run_three(a, b));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Outcome again = run_three(pairs[i].first, pairs[i].second);
        EXPECT_TRUE(again.diff == serial[i].diff && again.inter == serial[i].inter && again.uni == serial[i].uni) << i;
    }
    std::vector<Outcome> parallel(pairs.size());
    tbb::parallel_for(std::size_t{0}, pairs.size(),
                      [&](std::size_t i) { parallel[i] = run_three(pairs[i].first, pairs[i].second); });
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_TRUE(parallel[i].diff == serial[i].diff && parallel[i].inter == serial[i].inter &&
                    parallel[i].uni == serial[i].uni)
            << i;
        EXPECT_EQ(parallel[i].records, serial[i].records) << i;
    }
}

TEST(CsgBoolean, FailuresAreRecordedNotHidden) {
    // An open cutter (one face missing) is refused before the kernel.
    Mesh open = box({3, 3, 3}, {6, 6, 6});
    open.indices.resize(open.indices.size() - 6);
    {
        CsgContext context;
        EXPECT_EQ(csg_difference(context, kHost, open), kHost);
        EXPECT_EQ(reasons(context), std::vector<std::string>{"DegenerateOperand"});
    }
    {
        CsgContext context;
        csg_union(context, kHost, open);
        csg_intersection(context, open, kHost);
        EXPECT_EQ(reasons(context), (std::vector<std::string>{"DegenerateOperand", "DegenerateOperand"}));
    }
    {
        // Among many cutters one open one: the whole cut is refused, not half made.
        CsgContext context;
        const std::vector<Mesh> cutters = {box({1, 1, 8}, {2, 2, 11}), open};
        EXPECT_EQ(csg_difference_many(context, kHost, cutters), kHost);
        EXPECT_EQ(reasons(context), std::vector<std::string>{"DegenerateOperand"});
    }
    {
        // Twenty pockets, more than one pass holds.
        CsgContext context;
        std::vector<Mesh> cutters;
        for (int i = 0; i < 20; ++i) {
            const double x = 0.5 + (i % 5) * 2, y = 0.5 + (i / 5) * 2;
            cutters.push_back(box({x, y, 9}, {x + 1, y + 1, 11}));
        }
        const Mesh r = csg_difference_many(context, kHost, cutters);
        EXPECT_TRUE(reasons(context).empty());
        EXPECT_NEAR(volume(r), 1000 - 20, 1e-9 * 1000);
        EXPECT_EQ(topology(r).open, 0u);
    }
    {
        CsgContext context;
        EXPECT_EQ(csg_difference(context, kHost, Mesh{}), kHost);
        EXPECT_EQ(reasons(context), std::vector<std::string>{"EmptyOperand"});
    }
}

// A refusal names the operand it refused and why, so a report can say what is wrong with the file.
TEST(CsgBoolean, RefusalsNameTheOperandAndItsFault) {
    using Reason = BooleanDiagnosticReason;
    Mesh open = box({3, 3, 3}, {6, 6, 6});
    open.indices.resize(open.indices.size() - 6);  // one square face missing: 4 open edges
    const std::vector<Mesh> many = {box({1, 1, 8}, {2, 2, 11}), open};
    struct Case {
        const char* name;
        std::function<void(CsgContext&)> run;
        Reason::Kind kind;
        Reason::Operand operand;
        Reason::Fault fault;
        std::uint64_t open_edges;
        std::optional<std::uint32_t> index;
    } cases[] = {
        {"open cutter", [&](CsgContext& c) { csg_difference(c, kHost, open); }, Reason::Kind::DegenerateOperand,
         Reason::Operand::Second, Reason::Fault::OpenEdges, 4, std::nullopt},
        {"open host", [&](CsgContext& c) { csg_difference(c, open, kHost); }, Reason::Kind::DegenerateOperand,
         Reason::Operand::First, Reason::Fault::OpenEdges, 4, std::nullopt},
        {"union, second open", [&](CsgContext& c) { csg_union(c, kHost, open); }, Reason::Kind::DegenerateOperand,
         Reason::Operand::Second, Reason::Fault::OpenEdges, 4, std::nullopt},
        {"intersection, first open", [&](CsgContext& c) { csg_intersection(c, open, kHost); },
         Reason::Kind::DegenerateOperand, Reason::Operand::First, Reason::Fault::OpenEdges, 4, std::nullopt},
        {"second of many cutters open", [&](CsgContext& c) { csg_difference_many(c, kHost, many); },
         Reason::Kind::DegenerateOperand, Reason::Operand::Second, Reason::Fault::OpenEdges, 4, 1u},
        {"empty cutter", [&](CsgContext& c) { csg_difference(c, kHost, Mesh{}); }, Reason::Kind::EmptyOperand,
         Reason::Operand::Second, Reason::Fault::Empty, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        CsgContext context;
        c.run(context);
        const std::vector<CsgFailure> records = context.failures.take_all();
        ASSERT_EQ(records.size(), 1u) << c.name;
        const Reason& r = records[0].reason;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.operand, c.operand) << c.name;
        EXPECT_EQ(r.fault, c.fault) << c.name;
        EXPECT_EQ(r.open_edges, c.open_edges) << c.name;
        EXPECT_EQ(r.operand_index, c.index) << c.name;
    }
}

TEST(CsgBoolean, NestedAndAbuttingCuttersLeaveNoInnerFaces) {
    // Nested cutters, and two cutters sharing a face, in one call.
    struct Case {
        const char* name;
        std::vector<Mesh> cutters;
        double volume;
        long euler;
    };
    const std::vector<Case> cases = {
        {"nested", {box({2, 2, 2}, {8, 8, 8}), box({3, 3, 3}, {5, 5, 5})}, 1000 - 216, 4},
        {"abutting", {box({2, 2, 5}, {5, 8, 11}), box({5, 2, 5}, {8, 8, 11})}, 1000 - 180, 2},
        {"overlapping", {box({2, 2, 5}, {6, 8, 11}), box({4, 2, 5}, {8, 8, 11})}, 1000 - 180, 2},
    };
    for (const Case& c : cases) {
        CsgContext context;
        const Mesh r = csg_difference_many(context, kHost, c.cutters);
        EXPECT_TRUE(reasons(context).empty()) << c.name;
        const Topology t = topology(r);
        EXPECT_EQ(t.open + t.non_manifold, 0u) << c.name;
        EXPECT_EQ(t.euler, c.euler) << c.name;
        EXPECT_NEAR(volume(r), c.volume, 1e-9 * c.volume) << c.name;
    }
}

TEST(CsgBoolean, FlattenedCuttersAreJudgedAgainstEachOther) {
    // The one-pass classification with one target per cutter: a cutter nested in another must
    // not leave its faces as a cavity inside the cavity.
    const Mesh outer = box({2, 2, 2}, {8, 8, 8}), inner = box({3, 3, 3}, {5, 5, 5});
    TriangleSoup host = collect_bridge_triangles(kHost);
    TriangleSoup c1 = collect_bridge_triangles(outer), c2 = collect_bridge_triangles(inner);
    orient_soup(host);
    TriangleSoup flat = c1;
    flat.insert(flat.end(), c2.begin(), c2.end());
    const Arrangement arrangement = build_arrangement(host, flat);
    const std::span<const KernelTriangle> cutters[2] = {c1, c2};
    const ClassifyTargets targets{
        padded_soup_boxes(cutters, 0.01), {soup_ray_length(c1), soup_ray_length(c2)}, {c1, c2}};
    const auto triangles = resolve_output_triangles(arrangement,
                                                    classify_faces(arrangement, host, targets, CsgOpKind::Difference));
    EXPECT_EQ(triangles.size(), 24u);  // the host's 12 and the outer cutter's 12, nothing of the inner
    EXPECT_NEAR(soup_signed_volume(triangles) / 6.0, 1000.0 - 216.0, 1e-9);
}

TEST(CsgBoolean, PointsDeepInsideLargeSolidsAreInside) {
    // A ray of 2 M + 1 from near one corner of a large box ends inside it; the ray must leave.
    const Mesh big = box({-1000, -1000, -1000}, {1000, 1000, 1000});
    const TriangleSoup soup = collect_bridge_triangles(big);
    const ClassifyTargets targets = single_target(soup);
    EXPECT_TRUE(point_in_solid(targets, {-999, -999, -999}));
    EXPECT_TRUE(point_in_solid(targets, {0, 0, 0}));
    EXPECT_FALSE(point_in_solid(targets, {-1001, -999, -999}));
    // And the boolean built on it: a small pocket near that corner.
    CsgContext context;
    const Mesh r = csg_difference(context, big, box({-999, -999, -999}, {-990, -990, -990}));
    EXPECT_NEAR(volume(r), 8e9 - 729, 1e-9 * 8e9);
    EXPECT_EQ(topology(r).open, 0u);
}

TEST(CsgBoolean, TinyBudgetGivesTheHostAndOneRecord) {
    std::thread([] {
        set_budget_limits(budget_limits_from(1, std::nullopt));
        CsgContext context;
        const Mesh r = csg_difference(context, kHost, sphere(4.0, 8, 12));
        EXPECT_EQ(r, kHost);
        const std::vector<CsgFailure> records = context.failures.take_all();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].reason.kind, BooleanDiagnosticReason::Kind::OperandTooLarge);
        EXPECT_EQ(records[0].reason.host_triangles, 12u);
        EXPECT_EQ(records[0].op_kind, CsgOpKind::Difference);
    }).join();
}

TEST(CsgBoolean, ImplausibleDifferenceRules) {
    Mesh two = box({0, 0, 0}, {1, 1, 1});
    two.indices.resize(6);
    EXPECT_TRUE(difference_result_implausible(kHost, two));
    EXPECT_FALSE(difference_result_implausible(kHost, Mesh{}));
    EXPECT_FALSE(difference_result_implausible(kHost, box({0, 0, 0}, {10, 10, 5})));
    EXPECT_TRUE(difference_result_implausible(kHost, box({0, 0, 0}, {10.2f, 10, 5})));
    EXPECT_FALSE(difference_result_implausible(kHost, box({0, 0, 0}, {10.05f, 10, 5})));
}

// Meshes of the text fixtures in tests/data ("mesh NAME", "v x y z", "f a b c").
std::map<std::string, Mesh> load_meshes(const std::string& file) {
    std::ifstream in(std::string(BRISEL_SOURCE_DIR) + "/geometry/tests/data/" + file);
    EXPECT_TRUE(in) << file;
    std::map<std::string, Mesh> out;
    Mesh* m = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string tag;
        ss >> tag;
        if (tag == "mesh") {
            std::string name;
            ss >> name;
            m = &out[name];
        } else if (tag == "v" && m) {
            float x = 0, y = 0, z = 0;
            ss >> x >> y >> z;
            m->positions.insert(m->positions.end(), {x, y, z});
        } else if (tag == "f" && m) {
            std::uint32_t a = 0, b = 0, c = 0;
            ss >> a >> b >> c;
            m->indices.insert(m->indices.end(), {a, b, c});
        }
    }
    return out;
}

TEST(CsgBoolean, HostsClosedInShapeButNotInEdgesAreCut) {
    // A 10 x 10 x 10 prism whose front side has corners at x = 4 and 6 that its caps skip: the
    // solid is closed, its edges are not until the caps are split there.
    Mesh host = polyhedron({{0, 0, 0},
                            {4, 0, 0},
                            {6, 0, 0},
                            {10, 0, 0},
                            {10, 10, 0},
                            {0, 10, 0},
                            {0, 0, 10},
                            {4, 0, 10},
                            {6, 0, 10},
                            {10, 0, 10},
                            {10, 10, 10},
                            {0, 10, 10}},
                           {{0, 1, 7, 6},
                            {1, 2, 8, 7},
                            {2, 3, 9, 8},
                            {3, 4, 10, 9},
                            {4, 5, 11, 10},
                            {5, 0, 6, 11},
                            {5, 4, 3, 0},
                            {6, 9, 10, 11}});
    TriangleSoup soup = collect_bridge_triangles(host);
    const double v6 = soup_signed_volume(soup);
    EXPECT_GT(close_t_junctions(soup), 0u);
    TriangleSoup healed = soup;
    EXPECT_EQ(close_t_junctions(healed), 0u);  // nothing left to split
    EXPECT_EQ(healed, soup);
    EXPECT_NEAR(soup_signed_volume(soup), v6, 1e-9 * std::fabs(v6));

    CsgContext context;
    const Mesh r = csg_difference(context, host, box({3, -1, 3}, {7, 11, 7}));
    EXPECT_TRUE(reasons(context).empty());
    EXPECT_EQ(topology(r).open, 0u);
    EXPECT_NEAR(volume(r), 1000 - 4 * 10 * 4, 1e-9 * 1000);

    // A closed soup is left exactly as it is.
    TriangleSoup cube = collect_bridge_triangles(kHost);
    const TriangleSoup before = cube;
    EXPECT_EQ(close_t_junctions(cube), 0u);
    EXPECT_EQ(cube, before);
}

// A corner beside an open edge splits it when it lies within the tolerance of the edge, off it
// across the edge's flat box (in x) or out of the plane (in z), and not when it lies further off.
TEST(CsgBoolean, TJunctionCornersAreFoundOnlyNearTheEdge) {
    const double tol = std::ldexp(1.0, -15);
    struct Case {
        const char* name;
        Vec3 corner;
        std::size_t splits;
    };
    const Case cases[] = {
        {"on the edge", {0, 1, 0}, 1},
        {"off it in x within the tolerance", {tol / 4, 1, 0}, 1},
        {"off it in x past the tolerance", {4 * tol, 1, 0}, 0},
        {"near its end", {tol / 4, 1.9, 0}, 1},
        {"off it in z within the tolerance", {0, 1, tol / 4}, 1},
        {"off it in z past the tolerance", {0, 1, 4 * tol}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The edge (0, 0, 0)-(0, 2, 0) of one triangle, met on the other side by two triangles
        // through the corner.
        const Vec3 a{0, 0, 0}, b{0, 2, 0};
        TriangleSoup soup{{a, b, Vec3{-1, 1, 0}}, {b, c.corner, Vec3{1, 1, 0}}, {c.corner, a, Vec3{1, 1, 0}}};
        EXPECT_EQ(close_t_junctions(soup), c.splits);
    }
}

TEST(CsgBoolean, HostsWithASliverTurnedOverByTheGridAreCut) {
    // A prism whose top is a fan from (3, 0) over a bump of one grid step at (1.5, 1): the fan
    // triangle to the bump's two corners is turned over, so its neighbours overlap over it. The
    // edges close, but the cut through the overlap cannot: the result came out open and refused.
    const double s = std::ldexp(1.0, -15);
    const std::vector<std::array<double, 2>> ring{{0, 0}, {3, 0}, {3, 1}, {1.5, 1}, {1.5 - s, 1 + s}, {0, 1}};
    std::vector<P3> corners;
    for (double z : {0.0, 1.0})
        for (const auto& p : ring) corners.push_back({p[0], p[1], z});
    std::vector<std::vector<std::uint32_t>> faces{{0, 2, 1}, {0, 3, 2},  {0, 4, 3},   {0, 5, 4},    // bottom
                                                  {7, 8, 9}, {7, 9, 10}, {7, 10, 11}, {7, 11, 6}};  // top
    for (std::uint32_t i = 0; i < 6; ++i) faces.push_back({i, (i + 1) % 6, (i + 1) % 6 + 6, i + 6});
    const Mesh host = polyhedron(corners, faces);

    TriangleSoup soup = collect_bridge_triangles(host);
    const double v6 = soup_signed_volume(soup);
    EXPECT_EQ(unfold_grid_folds(soup), 1u);
    EXPECT_EQ(soup.size(), collect_bridge_triangles(host).size());
    EXPECT_NEAR(soup_signed_volume(soup), v6, 1e-12);
    for (const KernelTriangle& t : soup) {  // the top's triangles all face up again
        if (t[0][2] != 1 || t[1][2] != 1 || t[2][2] != 1) continue;
        EXPECT_GT((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]), 0);
    }
    TriangleSoup mended = soup;
    EXPECT_EQ(unfold_grid_folds(mended), 0u);  // nothing folded is left, nothing changes
    EXPECT_EQ(mended, soup);

    // The cutter's face y = 0.5 crosses the turned-over sliver and its neighbours.
    CsgContext context;
    const Mesh r = csg_difference(context, host, box({1, 0.5, 0.5}, {2.6, 2, 2}));
    EXPECT_TRUE(reasons(context).empty());
    EXPECT_EQ(topology(r).open, 0u);
    EXPECT_NEAR(volume(host) - volume(r), 0.5 * 1.6 * 0.5, 1e-4);
}

TEST(CsgBoolean, HostsFoldedThroughThemselvesAtASharpEdgeAreCutClosed) {
    // A wedge 0.1 to 0.8 steep in x per y, its edge snapped to either side of the line: the side
    // along x = 0.1 y starts at (0, 0), the one along x = 0.8 (y - s) at (0, s), and a side one
    // grid step wide joins them. The two cross just past (0, s), so the host winds -1 about a
    // sliver of space there. The cutter's top and bottom faces cross that sliver; judged by ray
    // parity it was inside and kept the wrong way round, so the cut came out open and refused.
    const double s = std::ldexp(1.0, -15);
    const std::vector<P3> corners{{0, s, 0}, {8, 10 + s, 0}, {1, 10, 0}, {0, 0, 0},
                                  {0, s, 1}, {8, 10 + s, 1}, {1, 10, 1}, {0, 0, 1}};
    const Mesh host = polyhedron(corners,
                                 {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
    for (int many = 0; many < 2; ++many) {
        CsgContext context;
        const Mesh cutter = box({-1, -1, 0.25}, {5, 5, 0.75});
        const Mesh r = many ? csg_difference_many(context, host, {cutter}) : csg_difference(context, host, cutter);
        EXPECT_TRUE(reasons(context).empty()) << many;
        EXPECT_EQ(topology(r).open, 0u) << many;
        // Half the wedge's area below y = 5: the integral of 0.7 y - 0.8 s.
        EXPECT_NEAR(volume(host) - volume(r), 0.5 * (8.75 - 4 * s), 1e-6) << many;
    }
}

TEST(CsgBoolean, SliversLiftedIntoAFaceAtASmallAngleAreFlippedAboutTheirCorner) {
    // A sliver (a, b, m) 5e-5 wide beside the triangle n = (b, a, w) in z = 0, m lifted off that
    // plane, and a face from m that falls 1/100 per unit: it runs through n's inside unless m
    // lies in n's plane or the face rises.
    struct Case {
        const char* name;
        double lift, fall;
        std::size_t flips;
    };
    const Case cases[] = {
        {"lifted, face falling through n", 1e-6, 1e-2, 1},
        {"lifted, face rising", 1e-6, -1e-2, 0},
        {"in n's plane", 0, 1e-2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3 a{0, 0, 0}, b{10, 0, 0}, w{5, -5, 0}, m{5, 5e-5, c.lift};
        const Vec3 p{5, -1, c.lift - c.fall}, q{6, -1, c.lift - c.fall};
        TriangleSoup soup{{a, b, m}, {b, a, w}, {m, p, q}};
        EXPECT_EQ(flip_pierced_slivers(soup), c.flips);
        const TriangleSoup flipped{{a, w, m}, {w, b, m}, {m, p, q}};
        if (c.flips) {
            EXPECT_EQ(soup, flipped);
        }
    }
}

TEST(CsgBoolean, ABoxFlushWithAFannedCapIsCutWithinTheElementBudget) {
    // A 214-facet cylinder whose top is one fan from a corner, and a pocket 0.13 by 1.17 turned
    // off the axes, flush with the top: its top face meets some 80 fan edges. Each recovered edge
    // left a cavity across the rest of the fan, and the ear search asked every corner of it again
    // after each clip: the element's budget ran out on this one box.
    const double top = 1.298828125;
    const std::vector<std::array<double, 2>> ring = facet_ring(214, 1.3773243383191927);
    const Mesh host = prism(ring, 0, top);
    const std::vector<std::array<double, 2>> pocket{{0.0992584228515625, -0.21295166015625},
                                                    {1.0448455810546875, -0.9043426513671875},
                                                    {1.1195526123046875, -0.8021697998046875},
                                                    {0.1739654541015625, -0.1107635498046875}};
    // Its outer side lies just past a facet: the cut takes the pocket clipped to the ring.
    std::vector<std::array<double, 2>> inside = pocket;
    for (std::size_t e = 0; e < ring.size(); ++e) {
        const auto &p = ring[e], &q = ring[(e + 1) % ring.size()];
        const auto side = [&](const std::array<double, 2>& x) {
            return (q[0] - p[0]) * (x[1] - p[1]) - (q[1] - p[1]) * (x[0] - p[0]);
        };
        std::vector<std::array<double, 2>> kept;
        for (std::size_t i = 0; i < inside.size(); ++i) {
            const auto &a = inside[i], &b = inside[(i + 1) % inside.size()];
            if (side(a) >= 0) kept.push_back(a);
            if ((side(a) >= 0) != (side(b) >= 0)) {
                const double t = side(a) / (side(a) - side(b));
                kept.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
            }
        }
        inside = kept;
    }
    double area = 0;
    for (std::size_t i = 0; i < inside.size(); ++i)
        area += 0.5 *
                (inside[i][0] * inside[(i + 1) % inside.size()][1] - inside[(i + 1) % inside.size()][0] * inside[i][1]);
    begin_element_budget(budget_limits_from(std::nullopt, std::nullopt));
    CsgContext context;
    const Mesh cut = csg_difference(context, host, prism(pocket, 0.5029754638671875, top));
    EXPECT_TRUE(reasons(context).empty());
    EXPECT_EQ(topology(cut).open, 0u);
    EXPECT_NEAR(volume(host) - volume(cut), area * (top - 0.5029754638671875), 1e-6);
}

TEST(CsgBoolean, BoxesFlushWithACylinderTopCutOneByOneStayWithinTheElementBudget) {
    // Boxes turned off the axes cut one after the other, each flush with the top of a facetted
    // cylinder: the earlier cuts leave the top in many pieces, and a later box's top face lying on
    // them took every edge of every piece as a constraint, running the element out of its budget.
    const double top = 1.0625;
    const std::vector<std::array<double, 2>> ring = facet_ring(246, 1.9366275250278004);
    const Mesh host = prism(ring, 0, top);
    const std::vector<std::vector<std::array<double, 2>>> pockets{{{0.7209014892578125, 1.875885009765625},
                                                                   {0.4626617431640625, 1.5270233154296875},
                                                                   {1.3069915771484375, 0.9020233154296875},
                                                                   {1.565216064453125, 1.250885009765625}},
                                                                  {{0.595977783203125, 1.532989501953125},
                                                                   {0.5801239013671875, 1.5052337646484375},
                                                                   {1.535003662109375, 0.9595794677734375},
                                                                   {1.550872802734375, 0.987335205078125}},
                                                                  {{1.1100311279296875, 1.3570404052734375},
                                                                   {1.025390625, 1.29425048828125},
                                                                   {1.539459228515625, 0.60137939453125},
                                                                   {1.62408447265625, 0.6641845703125}}};
    const double floor = 0.4627838134765625;
    // The same cuts with the boxes standing 1 cm above the top, where no face lies on it.
    const auto cuts = [&](double above) {
        begin_element_budget(budget_limits_from(std::nullopt, std::nullopt));
        CsgContext context;
        Mesh cut = host;
        for (const auto& p : pockets) cut = csg_difference(context, cut, prism(p, floor, top + above));
        EXPECT_TRUE(reasons(context).empty()) << above;
        EXPECT_EQ(topology(cut).open, 0u) << above;
        return std::pair{volume(cut), kernel::csg_budget().element_work};
    };
    const auto [flush, flush_work] = cuts(0);
    const auto [raised, raised_work] = cuts(0.01);
    EXPECT_NEAR(flush, raised, 1e-6);
    EXPECT_LT(flush, volume(host) - 0.1);
    // Lying on the pieces costs no more than standing above them (it took half as much again).
    EXPECT_LE(flush_work, raised_work);
}

TEST(CsgBoolean, FoldsAlongAStripAGridStepWideAreMendedWithinTheFaceOutline) {
    // One face (x = 2.7314453125) of a host after several cuts, as (y, z) corners: fans along a
    // strip a few grid steps wide, several of whose triangles the grid turned over. Mended, every
    // triangle faces the face's way and the face keeps its outline edge for edge.
    const std::vector<std::array<double, 6>> face{
        {0.0052032470703125, 0.0014495849609375, 0.0052032470703125, 0.009979248046875, 0.00482177734375,
         0.0014495849609375},
        {0.0052032470703125, 0.009979248046875, 0.0048065185546875, 0.0092620849609375, 0.00482177734375,
         0.0014495849609375},
        {0.0052032470703125, 0.009979248046875, 0.0052032470703125, 0.0103607177734375, 0.0048065185546875,
         0.0092620849609375},
        {0.0052032470703125, 0.0103607177734375, 0.0048065185546875, 0.009613037109375, 0.0048065185546875,
         0.0092620849609375},
        {0.0052032470703125, 0.0103607177734375, 0.0052032470703125, 0.0117340087890625, 0.0048065185546875,
         0.009613037109375},
        {0.0052032470703125, 0.0117340087890625, 0.0048065185546875, 0.0108642578125, 0.0048065185546875,
         0.009613037109375},
        {0.0052032470703125, 0.0117340087890625, 0.0052032470703125, 0.013275146484375, 0.0048065185546875,
         0.0108642578125},
        {0.0052032470703125, 0.013275146484375, 0.0048065185546875, 0.0122833251953125, 0.0048065185546875,
         0.0108642578125},
        {0.0052032470703125, 0.013275146484375, 0.0052032470703125, 0.0151214599609375, 0.0048065185546875,
         0.0122833251953125},
        {0.0052032470703125, 0.0151214599609375, 0.0048065185546875, 0.0139617919921875, 0.0048065185546875,
         0.0122833251953125},
        {0.62890625, 1.8291015625, 0.0492095947265625, 0.02020263671875, 0.533355712890625, 0.0169830322265625},
        {0.62890625, 0.0014495849609375, 0.62890625, 1.8291015625, 0.533355712890625, 0.0169830322265625},
        {0.0492095947265625, 0.02020263671875, 0.62890625, 1.8291015625, 0.007049560546875, 0.020477294921875},
        {0.533355712890625, 0.0014495849609375, 0.62890625, 0.0014495849609375, 0.533355712890625, 0.0169830322265625},
        {0.0052032470703125, 0.0151214599609375, 0.004730224609375, 0.10107421875, 0.0048065185546875,
         0.0139617919921875},
        {0.0052032470703125, 0.0151214599609375, 0.004638671875, 0.2126007080078125, 0.004730224609375, 0.10107421875},
        {0.0052032470703125, 0.0151214599609375, 0.0052032470703125, 0.0194854736328125, 0.004638671875,
         0.2126007080078125},
        {0.0052032470703125, 0.0194854736328125, 0.004638671875, 0.217681884765625, 0.004638671875, 0.2126007080078125},
        {0.0052032470703125, 0.0194854736328125, 0.004638671875, 0.2181549072265625, 0.004638671875, 0.217681884765625},
        {0.0052032470703125, 0.0194854736328125, 0.0052032470703125, 0.0204925537109375, 0.004638671875,
         0.2181549072265625},
        {0.0052032470703125, 0.0204925537109375, 0.0046234130859375, 0.219329833984375, 0.004638671875,
         0.2181549072265625},
        {0.0052032470703125, 0.0204925537109375, 0.0046234130859375, 0.2194366455078125, 0.0046234130859375,
         0.219329833984375},
        {0.0052032470703125, 0.0204925537109375, 0.62890625, 1.8291015625, 0.0046234130859375, 0.2194366455078125},
        {0.62890625, 1.8291015625, 0.003875732421875, 1.0991973876953125, 0.0046234130859375, 0.2194366455078125},
        {0.62890625, 1.8291015625, 0.009796142578125, 1.8291015625, 0.003875732421875, 1.0991973876953125},
        {0.009796142578125, 1.8291015625, 0.0037384033203125, 1.2528076171875, 0.003875732421875, 1.0991973876953125},
        {0.007049560546875, 0.020477294921875, 0.62890625, 1.8291015625, 0.0052032470703125, 0.0204925537109375}};
    TriangleSoup soup;
    for (const auto& f : face)
        soup.push_back({{{2.7314453125, f[0], f[1]}, {2.7314453125, f[2], f[3]}, {2.7314453125, f[4], f[5]}}});
    // Seen from +x, (y, z) turns as the face does.
    const auto turn = [](const KernelTriangle& t) {
        return (t[1][1] - t[0][1]) * (t[2][2] - t[0][2]) - (t[1][2] - t[0][2]) * (t[2][1] - t[0][1]);
    };
    const auto outline = [](const TriangleSoup& s) {
        std::multiset<std::array<double, 6>> edges;
        for (const KernelTriangle& t : s)
            for (int k = 0; k < 3; ++k) {
                const auto& p = t[k];
                const auto& q = t[(k + 1) % 3];
                const auto reverse = edges.find({q[0], q[1], q[2], p[0], p[1], p[2]});
                if (reverse != edges.end()) edges.erase(reverse);
                else edges.insert({p[0], p[1], p[2], q[0], q[1], q[2]});
            }
        return edges;
    };
    ASSERT_TRUE(std::any_of(soup.begin(), soup.end(), [&](const KernelTriangle& t) { return turn(t) < 0; }));
    const auto before = outline(soup);
    EXPECT_GE(unfold_grid_folds(soup), 1u);
    for (const KernelTriangle& t : soup) EXPECT_GT(turn(t), 0);
    EXPECT_EQ(outline(soup), before);
}

TEST(CsgBoolean, SliversBesideACutterWallAreJudgedByTheirSide) {
    // A slab and the round cutter of its second opening: where a cutter edge pierces a cap, the
    // cap keeps a sliver between the cutter's polygon and a chord of it, whose centroid lies
    // within the shared-face tolerance of a cutter wall it meets at a right angle. It lies inside
    // the cutter and must go; kept, it left the cut open and the cut was refused.
    auto meshes = load_meshes("open_kernel_result.txt");
    const Mesh& host = meshes["host"];
    const Mesh& cutter = meshes["cutter"];
    ASSERT_FALSE(host.indices.empty());
    ASSERT_FALSE(cutter.indices.empty());
    // The cutter is an upright prism through the slab (z -0.26 to 0.06, slab 0.199997 thick).
    const double removed = volume(cutter) * (0.199996948 / (0.0600000024 + 0.25999999));
    for (int many = 0; many < 2; ++many) {
        CsgContext context;
        const Mesh r = many ? csg_difference_many(context, host, {cutter}) : csg_difference(context, host, cutter);
        EXPECT_TRUE(reasons(context).empty()) << many;
        EXPECT_EQ(topology(r).open, 0u) << many;
        EXPECT_NEAR(volume(host) - volume(r), removed, 1e-3 * removed) << many;
    }
}

}  // namespace
}  // namespace brisel::geometry::csg
