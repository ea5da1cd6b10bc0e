// Hosts with a twin are cut once in their own frame and placed for each: every copy comes out
// closed with the volume the model-frame cut gives it, the run reports the reuse, the result does
// not depend on the thread count, and a host without a twin keeps the model-frame cut bit for bit.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "geometry/voids/geom.h"
#include "processing/processor/pipeline.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

using testing::KeepingSink;

struct Placed {
    double x, y;
    double cos, sin;  // the host's X axis in plan
};

struct Opening {
    double along;   // host X of the box's centre or the round hole's axis
    double height;  // host Z of its foot (box) or axis (round)
    bool round;
};

// A 5 m x 0.3 m x 3 m wall placed at `at`, with openings placed relative to the wall's placement:
// boxes 1 m wide and 2 m high through the thickness, round holes of 0.4 m radius. `beside`: the
// copy has a placement of its own at `at`; the wall sits 0.5 m along it and its openings are
// placed beside the wall, relative to the copy's placement (as some exporters write them).
std::string wall(int b, const Placed& at, const std::vector<Opening>& openings, bool beside = false) {
    auto id = [&](int k) { return "#" + std::to_string(b + k); };
    auto num = [](double v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        std::string s = buf;
        if (s.find_first_of(".eE") == std::string::npos) s += ".";
        return s;
    };
    std::string s;
    s += id(1) + "=IFCCARTESIANPOINT((" + num(at.x) + "," + num(at.y) + ",0.));\n";
    s += id(2) + "=IFCDIRECTION((" + num(at.cos) + "," + num(at.sin) + ",0.));\n";
    s += id(3) + "=IFCAXIS2PLACEMENT3D(" + id(1) + ",#2," + id(2) + ");\n";
    if (beside) {
        s += id(4) + "=IFCLOCALPLACEMENT(" + id(12) + "," + id(14) + ");\n";
        s += id(12) + "=IFCLOCALPLACEMENT(#5," + id(3) + ");\n";
        s += id(13) + "=IFCCARTESIANPOINT((0.5,0.,0.));\n";
        s += id(14) + "=IFCAXIS2PLACEMENT3D(" + id(13) + ",$,$);\n";
    } else {
        s += id(4) + "=IFCLOCALPLACEMENT(#5," + id(3) + ");\n";
    }
    s += id(5) + "=IFCCARTESIANPOINT((2.5,0.));\n";
    s += id(6) + "=IFCAXIS2PLACEMENT2D(" + id(5) + ",$);\n";
    s += id(7) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + id(6) + ",5.,0.3);\n";
    s += id(8) + "=IFCEXTRUDEDAREASOLID(" + id(7) + ",#4,#2,3.);\n";
    s += id(9) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + id(8) + "));\n";
    s += id(10) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(9) + "));\n";
    s += id(11) + "=IFCWALL('w" + std::to_string(b) + "',$,'wall',$,$," + id(4) + "," + id(10) + ",$,$);\n";
    int k = 20;
    for (const Opening& o : openings) {
        auto oid = [&](int j) { return id(k + j); };
        s += oid(0) + "=IFCCARTESIANPOINT((" + num(o.along + (beside ? 0.5 : 0.0)) + ",0.," + num(o.height) + "));\n";
        s += oid(1) + "=IFCAXIS2PLACEMENT3D(" + oid(0) + ",$,$);\n";
        s += oid(2) + "=IFCLOCALPLACEMENT(" + id(beside ? 12 : 4) + "," + oid(1) + ");\n";
        if (o.round) {
            // Along host Y through the wall, from y = -0.5.
            s += oid(3) + "=IFCCIRCLEPROFILEDEF(.AREA.,$,$,0.4);\n";
            s += oid(4) + "=IFCCARTESIANPOINT((0.,-0.5,0.));\n";
            s += oid(5) + "=IFCAXIS2PLACEMENT3D(" + oid(4) + ",#6,#3);\n";
            s += oid(6) + "=IFCEXTRUDEDAREASOLID(" + oid(3) + "," + oid(5) + ",#2,1.);\n";
        } else {
            s += oid(3) + "=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,0.6);\n";
            s += oid(4) + "=IFCCARTESIANPOINT((0.,0.,0.));\n";
            s += oid(5) + "=IFCAXIS2PLACEMENT3D(" + oid(4) + ",$,$);\n";
            s += oid(6) + "=IFCEXTRUDEDAREASOLID(" + oid(3) + "," + oid(5) + ",#2,2.);\n";
        }
        s += oid(7) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + oid(6) + "));\n";
        s += oid(8) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + oid(7) + "));\n";
        s += oid(9) + "=IFCOPENINGELEMENT('o" + std::to_string(b + k) + "',$,$,$,$," + oid(2) + "," + oid(8) +
             ",$,$);\n";
        s += oid(10) + "=IFCRELVOIDSELEMENT('v" + std::to_string(b + k) + "',$,$,$," + id(11) + "," + oid(9) + ");\n";
        k += 20;
    }
    return s;
}

std::string model(const std::vector<std::string>& walls) {
    std::string s = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";
    s += "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCDIRECTION((0.,0.,1.));\n#3=IFCDIRECTION((1.,0.,0.));\n";
    s += "#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n#5=IFCLOCALPLACEMENT($,#4);\n#6=IFCDIRECTION((0.,1.,0.));\n";
    for (const std::string& w : walls) s += w;
    return s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

struct Outcome {
    ProcessingResult result;
    std::map<std::uint32_t, MeshData> walls;  // by express id
};

Outcome run(const std::string& text, bool reuse, int threads = 0, std::uint64_t first_batch = 128) {
    KeepingSink sink;
    ProcessingOptions o;
    o.reuse_host_cuts = reuse;
    o.batch_min = first_batch;
    Outcome r;
    auto go = [&] { r.result = process_geometry(text.data(), text.size(), o, sink); };
    if (threads > 0) tbb::task_arena(threads).execute(go);
    else go();
    for (MeshData& m : sink.meshes)
        if (m.ifc_type == "IfcWall") r.walls[m.express_id] = std::move(m);
    return r;
}

geometry::Mesh world_mesh(const MeshData& m) {
    geometry::Mesh out;
    out.indices = m.indices;
    for (std::size_t i = 0; i < m.positions.size(); ++i)
        out.positions.push_back(static_cast<float>(m.positions[i] + m.origin[i % 3]));
    return out;
}

const std::vector<Opening> kDoorAndRound = {{1.0, 0.0, false}, {3.5, 1.5, true}};

// Placements kept to numbers f32 holds exactly, so both cuts see the same geometry and the
// volumes may be held to 1e-9.
const Placed kOrigin{0, 0, 1, 0};
const Placed kFarAlongX{16, 0, 1, 0};
const Placed kTurned{8, 32, 0, 1};

TEST(HostFrame, TwinsAreCutOnceAndMatchTheModelFrameCut) {
    // Box openings give corners f32 holds exactly in every frame, so the model-frame cut of each
    // copy has the same volume to 1e-9. A round hole's polygon is rounded to f32 where it is cut:
    // the model-frame cuts of the copies differ among themselves by some 1e-7 of the volume, while
    // the own-frame cut is the same solid for every copy (the one the copy at the origin gets).
    struct Case {
        const char* name;
        std::vector<Opening> openings;
        bool beside;
        double against_model_frame;
    };
    const std::vector<Opening> doors = {{1.0, 0.0, false}, {3.0, 0.5, false}};
    const std::vector<Case> cases = {{"doors", doors, false, 1e-9},
                                     {"door and round hole", kDoorAndRound, false, 1e-6},
                                     {"door and round hole placed beside the wall", kDoorAndRound, true, 1e-6}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string text = model({wall(100, kOrigin, k.openings, k.beside),
                                        wall(300, kFarAlongX, k.openings, k.beside),
                                        wall(500, kTurned, k.openings, k.beside)});
        const Outcome own = run(text, true);
        const Outcome each = run(text, false);
        ASSERT_TRUE(own.result.diagnostics.has_value());
        const geometry::HostCutCounts& c = own.result.diagnostics->host_cuts;
        EXPECT_EQ(c.groups, 1u);
        EXPECT_EQ(c.hosts, 3u);
        EXPECT_EQ(c.cut, 1u);
        EXPECT_EQ(c.reused, 2u);
        // A reused cut files what the cut filed, once per host.
        EXPECT_EQ(own.result.diagnostics->classification.total, each.result.diagnostics->classification.total);
        EXPECT_EQ(own.result.diagnostics->rect_fast.fired, each.result.diagnostics->rect_fast.fired);
        EXPECT_EQ(own.result.diagnostics->hosts_with_openings, 3u);

        ASSERT_EQ(own.walls.size(), 3u);
        ASSERT_EQ(each.walls.size(), 3u);
        const double at_origin = geometry::voids::signed_volume(world_mesh(own.walls.begin()->second));
        EXPECT_NEAR(at_origin, geometry::voids::signed_volume(world_mesh(each.walls.begin()->second)),
                    1e-9 * at_origin);
        for (const auto& [id, m] : own.walls) {
            SCOPED_TRACE("wall #" + std::to_string(id));
            const geometry::Mesh a = world_mesh(m);
            const geometry::Mesh b = world_mesh(each.walls.at(id));
            EXPECT_TRUE(geometry::voids::is_closed_mesh(a));
            EXPECT_TRUE(geometry::voids::is_closed_mesh(b));
            const double va = geometry::voids::signed_volume(a);
            const double vb = geometry::voids::signed_volume(b);
            EXPECT_LT(va, 5.0 * 0.3 * 3.0 - 0.5);  // the holes are out
            EXPECT_NEAR(va, at_origin, 1e-9 * at_origin);
            EXPECT_NEAR(va, vb, k.against_model_frame * vb);
            // Placed where the copy stands.
            const auto ba = geometry::voids::mesh_bounds(a);
            const auto bb = geometry::voids::mesh_bounds(b);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(ba.min[i], bb.min[i], 1e-5);
                EXPECT_NEAR(ba.max[i], bb.max[i], 1e-5);
            }
        }
    }
}

TEST(HostFrame, ResultDoesNotDependOnThreadsOrOnWhichTwinComesFirst) {
    std::vector<std::string> walls;
    for (int i = 0; i < 12; ++i)
        walls.push_back(
            wall(100 + 200 * i, {8.0 * i, 4.0 * (i % 3), i % 2 ? 0.0 : 1.0, i % 2 ? 1.0 : 0.0}, kDoorAndRound));
    const std::string text = model(walls);
    const Outcome one = run(text, true, 1);
    for (int threads : {2, 8}) {
        const Outcome more = run(text, true, threads);
        ASSERT_EQ(more.walls.size(), one.walls.size());
        for (const auto& [id, m] : one.walls) {
            EXPECT_EQ(more.walls.at(id).positions, m.positions) << "wall #" << id << ", " << threads << " threads";
            EXPECT_EQ(more.walls.at(id).indices, m.indices) << "wall #" << id << ", " << threads << " threads";
        }
        EXPECT_EQ(more.result.diagnostics->host_cuts.cut, one.result.diagnostics->host_cuts.cut);
        EXPECT_EQ(more.result.diagnostics->host_cuts.reused, one.result.diagnostics->host_cuts.reused);
    }
    // Whichever twin is cut first, the others get the same cut, placed.
    const std::string reversed = model({walls[3], walls[1]});
    const std::string in_order = model({walls[1], walls[3]});
    const Outcome a = run(reversed, true);
    const Outcome b = run(in_order, true);
    for (const auto& [id, m] : a.walls) EXPECT_EQ(b.walls.at(id).positions, m.positions) << "wall #" << id;
}

// The hosts are keyed in blocks of 32 on the pool: twins in different blocks still group, and a
// model whose representations hold a reference cycle (keyed again on one memo, in order) groups
// its hosts as that one pass does.
TEST(HostFrame, HostsKeyedInBlocksGroupAsInOnePass) {
    const std::vector<Opening> doors = {{1.0, 0.0, false}, {3.0, 0.5, false}};
    std::vector<std::string> walls;
    for (int i = 0; i < 70; ++i)
        walls.push_back(wall(100 + 100 * i, {8.0 * i, 0, 1, 0}, i % 2 ? doors : kDoorAndRound));
    // Two more twins whose first opening's solid names itself.
    std::vector<std::string> cyclic = walls;
    for (int i = 70; i < 72; ++i) {
        const int b = 100 + 100 * i;
        std::string w = wall(b, {8.0 * i, 0, 1, 0}, doors);
        const std::string solid = "#" + std::to_string(b + 26) + "=IFCEXTRUDEDAREASOLID(#";
        const std::size_t at = w.find(solid);
        ASSERT_NE(at, std::string::npos);
        w.replace(at + solid.size(), std::to_string(b + 23).size(), std::to_string(b + 26));
        cyclic.push_back(w);
    }
    struct Case {
        const char* name;
        const std::vector<std::string>& walls;
        std::uint64_t groups, hosts;
    };
    for (const Case& k : {Case{"plain", walls, 2, 70}, Case{"with a cycle", cyclic, 3, 72}}) {
        SCOPED_TRACE(k.name);
        const std::string text = model(k.walls);
        for (int threads : {1, 8}) {
            const Outcome r = run(text, true, threads);
            ASSERT_TRUE(r.result.diagnostics.has_value());
            EXPECT_EQ(r.result.diagnostics->host_cuts.groups, k.groups) << threads << " threads";
            EXPECT_EQ(r.result.diagnostics->host_cuts.hosts, k.hosts) << threads << " threads";
        }
    }
}

// A first chunk short of the whole model starts with a plan for its own hosts, read ahead of the
// whole one: every host is cut as the whole plan alone has it, whether its twin comes right after
// it, far later or not at all, and where a key read meets a reference cycle (the whole plan is
// waited for).
TEST(HostFrame, FirstChunkPlannedAheadCutsAsTheWholePlan) {
    const std::vector<Opening> doors = {{1.0, 0.0, false}, {3.0, 0.5, false}};
    const std::vector<Opening> moved = {{1.5, 0.0, false}, {3.5, 1.5, true}};
    const std::vector<Opening> one_door = {{2.0, 0.0, false}};
    std::vector<std::string> walls;
    walls.push_back(wall(100, kOrigin, kDoorAndRound));  // its twin is the last wall
    walls.push_back(wall(300, kFarAlongX, moved));       // no twin, as many openings as most
    walls.push_back(wall(500, kTurned, one_door));       // twin right after
    walls.push_back(wall(700, {0, 16, 1, 0}, one_door));
    for (int i = 0; i < 40; ++i) walls.push_back(wall(900 + 200 * i, {8.0 * i, 40, 1, 0}, doors));
    walls.push_back(wall(9100, {24, 8, 0, 1}, kDoorAndRound));
    std::vector<std::string> cyclic = walls;
    {
        std::string& w = cyclic[1];
        const std::string solid = "#326=IFCEXTRUDEDAREASOLID(#";
        const std::size_t at = w.find(solid);
        ASSERT_NE(at, std::string::npos);
        w.replace(at + solid.size(), 3, "326");
    }
    for (const auto* k : {&walls, &cyclic}) {
        SCOPED_TRACE(k == &walls ? "plain" : "with a cycle");
        const std::string text = model(*k);
        for (int threads : {1, 8}) {
            const Outcome whole = run(text, true, threads);
            ASSERT_TRUE(whole.result.diagnostics.has_value());
            const geometry::HostCutCounts& w = whole.result.diagnostics->host_cuts;
            EXPECT_EQ(w.groups, 3u);
            for (std::uint64_t first : {1, 3, 7}) {
                const Outcome r = run(text, true, threads, first);
                ASSERT_TRUE(r.result.diagnostics.has_value());
                const geometry::HostCutCounts& c = r.result.diagnostics->host_cuts;
                const std::string where = std::to_string(threads) + " threads, first chunk " + std::to_string(first);
                EXPECT_EQ(c.groups, w.groups) << where;
                EXPECT_EQ(c.hosts, w.hosts) << where;
                EXPECT_EQ(c.cut, w.cut) << where;
                EXPECT_EQ(c.reused, w.reused) << where;
                ASSERT_EQ(r.walls.size(), whole.walls.size()) << where;
                for (const auto& [id, m] : whole.walls) {
                    EXPECT_EQ(r.walls.at(id).positions, m.positions) << "wall #" << id << ", " << where;
                    EXPECT_EQ(r.walls.at(id).indices, m.indices) << "wall #" << id << ", " << where;
                }
            }
        }
    }
}

TEST(HostFrame, HostsThatDifferStayOnTheModelFrameCut) {
    // Same wall, but one opening sits elsewhere below the host; and a third wall has no twin.
    const std::vector<Opening> moved = {{1.5, 0.0, false}, {3.5, 1.5, true}};
    const std::string text = model(
        {wall(100, kOrigin, kDoorAndRound), wall(300, kFarAlongX, moved), wall(500, kTurned, {{2.0, 0.0, false}})});
    const Outcome own = run(text, true);
    const Outcome each = run(text, false);
    ASSERT_TRUE(own.result.diagnostics.has_value());
    EXPECT_EQ(own.result.diagnostics->host_cuts.hosts, 0u);
    ASSERT_EQ(own.walls.size(), 3u);
    for (const auto& [id, m] : own.walls) {
        EXPECT_EQ(m.positions, each.walls.at(id).positions) << "wall #" << id;
        EXPECT_EQ(m.indices, each.walls.at(id).indices) << "wall #" << id;
        EXPECT_EQ(m.local_bounds, each.walls.at(id).local_bounds) << "wall #" << id;
    }
}

}  // namespace
}  // namespace brisel::processing
