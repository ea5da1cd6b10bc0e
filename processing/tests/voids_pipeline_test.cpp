// The whole pipeline cuts openings out of their hosts and reports how: the bundled model's walls
// come out closed with their door and window holes, and the run's diagnostics carry the hosts,
// the fast-cut counters and the hosts whose cuts failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <cmath>
#include <numbers>

#include "core/decoder/entity_decoder.h"
#include "geometry/csg/mesh_query.h"
#include "geometry/csg/open_host.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/voids/geom.h"
#include "processing/processor/pipeline.h"
#include "processing/unit_scales.h"

namespace brisel::processing {
namespace {

class KeepingSink : public MeshSink {
public:
    void accept_batch(std::span<const MeshData> batch, std::uint64_t, std::uint64_t) override {
        meshes.insert(meshes.end(), batch.begin(), batch.end());
    }
    std::vector<MeshData> meshes;
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

geometry::Mesh as_mesh(const MeshData& m) {
    geometry::Mesh out;
    out.positions = m.positions;
    out.indices = m.indices;
    out.origin = m.origin;
    return out;
}

ProcessingResult run(const std::string& text, KeepingSink& sink) {
    ProcessingOptions o;
    return process_geometry(text.data(), text.size(), o, sink);
}

void expect_consistent(const GeometryDiagnostics& d, const std::string& where) {
    std::uint64_t listed = 0;
    for (const WorstHost& w : d.worst_hosts) {
        EXPECT_GT(w.csg_failures, 0u) << where;
        EXPECT_TRUE(w.first_failure_label.has_value()) << where;
        EXPECT_GT(w.openings, 0u) << where;
        listed += w.csg_failures;
    }
    // Worst hosts are hosts with openings; boolean items of other elements add to the total too.
    EXPECT_LE(listed, d.total_csg_failures) << where;
    EXPECT_LE(d.rect_fast.fired, d.hosts_with_openings) << where;
    EXPECT_EQ(d.classification.total,
              d.classification.rectangular + d.classification.diagonal + d.classification.non_rectangular);
}

TEST(VoidsPipeline, BundledHouseWallsHaveTheirHoles) {
    const std::string text = read_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    ASSERT_FALSE(text.empty());
    KeepingSink sink;
    const ProcessingResult r = run(text, sink);
    ASSERT_TRUE(r.diagnostics.has_value());
    const GeometryDiagnostics& d = *r.diagnostics;
    EXPECT_EQ(d.hosts_with_openings, 2u);
    EXPECT_EQ(d.rect_fast.fired, 2u);
    EXPECT_EQ(d.rect_fast.openings_cut, 2u);
    EXPECT_EQ(d.classification.rectangular, 2u);
    EXPECT_EQ(d.total_csg_failures, 0u);
    EXPECT_TRUE(d.worst_hosts.empty());
    expect_consistent(d, "small-house");

    struct Hole {
        std::uint32_t wall;
        geometry::Vec3 centre;  // world metres
    };
    // Door 2..3 m along the south wall, 0..2.1 m high; window 6..7.2 m along the north wall at a
    // 0.9 m sill, 1.2 m high.
    for (const Hole& h : {Hole{51, {2.5, 0.15, 1.05}}, Hole{59, {6.6, 7.85, 1.5}}}) {
        const MeshData* wall = nullptr;
        for (const MeshData& m : sink.meshes)
            if (m.express_id == h.wall) wall = &m;
        ASSERT_NE(wall, nullptr) << h.wall;
        const geometry::Mesh mesh = as_mesh(*wall);
        EXPECT_TRUE(geometry::voids::is_closed_mesh(mesh)) << h.wall;
        const geometry::Vec3 local = geometry::sub(h.centre, mesh.origin);
        EXPECT_FALSE(geometry::csg::MeshQuery(mesh).line_hits(local, {0, 1, 0})) << h.wall;
        EXPECT_TRUE(geometry::csg::MeshQuery(mesh).line_hits(geometry::add(local, {-1.5, 0, 0}), {0, 1, 0})) << h.wall;
        // 10 x 0.3 x 3 less the hole through the 0.3 m wall.
        const double hole = h.wall == 51 ? 1.0 * 2.1 : 1.2 * 1.2;
        EXPECT_NEAR(geometry::voids::signed_volume(mesh), 9.0 - 0.3 * hole, 1e-3) << h.wall;
    }
}

// Shoelace area of a ring, closed implicitly.
double ring_area(const geometry::Ring2& r) {
    double a = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const geometry::Point2& p = r[i];
        const geometry::Point2& q = r[(i + 1) % r.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

// An old exporter's model: no plane-angle unit assigned, circles trimmed at 0 and 180 (degrees).
// Round and arched window openings (two half circles; a half circle and a line, radius 0.5 m)
// through two 0.2 m walls, flush with both faces; the second wall is clipped under a gable by two
// polygonal bounded half-spaces. Read as radians the profiles ran round the circle many times,
// their extrusions were open and every cut was refused.
TEST(VoidsPipeline, RoundAndArchedWindowsWithoutAPlaneAngleUnit) {
    const std::string text = read_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "processing" / "tests" / "data" /
                                       "round-windows-no-angle-unit.ifc");
    ASSERT_FALSE(text.empty());
    constexpr double kPi = std::numbers::pi;

    // The unit is decided once, for the whole model.
    core::EntityDecoder dec(text);
    const UnitScales units = resolve_unit_scales(text, std::nullopt, dec);
    EXPECT_EQ(units.plane_angle.basis, core::PlaneAngleDecision::Basis::JudgedDegrees) << units.plane_angle.reason;
    EXPECT_DOUBLE_EQ(units.plane_angle_to_radians, kPi / 180.0);

    // The profiles as an unfilled decoder reads them (as the probe commands do): closed rings of
    // the right area.
    double profile_area[2] = {};
    for (int k = 0; k < 2; ++k) {
        core::EntityDecoder d(text);
        const std::uint32_t id = k == 0 ? 36 : 42;
        auto entity = d.decode_by_id(id);
        ASSERT_TRUE(entity);
        auto profile = geometry::process_profile(geometry::ProfileProcessor{}, *entity, d);
        ASSERT_TRUE(profile) << id;
        const geometry::Ring2& ring = profile->outer;
        ASSERT_GE(ring.size(), 8u) << id;
        profile_area[k] = std::fabs(ring_area(ring));
        const double want = k == 0 ? kPi * 0.25 : kPi * 0.125;
        EXPECT_NEAR(profile_area[k], want, 0.03 * want) << id;
        double longest = 0.0;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const geometry::Point2& p = ring[i];
            const geometry::Point2& q = ring[(i + 1) % ring.size()];
            EXPECT_LE(std::hypot(p.x, p.y), 0.5 + 1e-9) << id;
            longest = std::fmax(longest, std::hypot(q.x - p.x, q.y - p.y));
        }
        // Neighbours along the arc, not across the circle; the arch's one long edge is its line.
        EXPECT_LE(longest, k == 0 ? 0.4 : 1.0 + 1e-9) << id;
    }

    KeepingSink sink;
    const ProcessingResult r = run(text, sink);
    EXPECT_EQ(r.total_csg_failures, 0u);
    // Wall 1: 4 x 3 m; wall 2: 4 x 4 m less the two 2 x 1 m triangles above the roof planes. Each
    // less a round and an arched hole through its 0.2 m.
    struct Wall {
        std::uint32_t id;
        double solid_area;
    };
    for (const Wall w : {Wall{67, 12.0}, Wall{98, 14.0}}) {
        const MeshData* wall = nullptr;
        for (const MeshData& m : sink.meshes)
            if (m.express_id == w.id) wall = &m;
        ASSERT_NE(wall, nullptr) << w.id;
        const geometry::Mesh mesh = as_mesh(*wall);
        // Closed edge for edge, as the kernel counts: at the top of the gable wall's round hole the
        // cut leaves a sliver narrower than the 0.1 mm weld of is_closed_mesh.
        EXPECT_EQ(geometry::csg::host_open_edges(mesh), 0u) << w.id;
        const double volume = geometry::voids::signed_volume(mesh);
        // What the faceted holes take, and near what round ones would (π/4 + π/8 m² of holes).
        EXPECT_NEAR(volume, 0.2 * (w.solid_area - profile_area[0] - profile_area[1]), 1e-4) << w.id;
        EXPECT_NEAR(volume, 0.2 * (w.solid_area - 0.375 * kPi), 0.2 * 0.03 * 0.375 * kPi) << w.id;
    }
}

// Which doors and windows a run leaves out is an option of the run: left out, they take the cuts
// of the openings they fill with them.
TEST(VoidsPipeline, FillingsLeftOutByOptionKeepTheirWallsWhole) {
    const std::string text = read_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    ASSERT_FALSE(text.empty());
    struct Case {
        FillingMode mode;
        bool fillings_meshed;
        bool walls_cut;
    };
    for (const Case c : {Case{FillingMode::KeepAll, true, true}, Case{FillingMode::OmitAll, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ProcessingOptions o;
        o.fillings = c.mode;
        KeepingSink sink;
        (void)process_geometry(text.data(), text.size(), o, sink);
        const auto meshed = [&](std::uint32_t id) {
            for (const MeshData& m : sink.meshes)
                if (m.express_id == id) return &m;
            return static_cast<const MeshData*>(nullptr);
        };
        EXPECT_EQ(meshed(108) != nullptr, c.fillings_meshed);  // the door
        EXPECT_EQ(meshed(128) != nullptr, c.fillings_meshed);  // the window
        const MeshData* wall = meshed(51);
        ASSERT_NE(wall, nullptr);
        const geometry::Mesh mesh = as_mesh(*wall);
        const geometry::Vec3 door_centre = geometry::sub({2.5, 0.15, 1.05}, mesh.origin);
        EXPECT_EQ(geometry::csg::MeshQuery(mesh).line_hits(door_centre, {0, 1, 0}), !c.walls_cut);
    }
}

TEST(VoidsPipeline, SampleDiagnosticsAreFilled) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::exists(dir / "Duplex_Architecture.ifc")) GTEST_SKIP() << "samples folder absent";
    for (const char* name : {"Duplex_Architecture.ifc", "AC11-FZK-Haus.ifc", "Ifc4_SampleHouse.ifc"}) {
        if (!std::filesystem::exists(dir / name)) continue;
        KeepingSink sink;
        const ProcessingResult r = run(read_file(dir / name), sink);
        ASSERT_TRUE(r.diagnostics.has_value()) << name;
        EXPECT_GT(r.diagnostics->hosts_with_openings, 0u) << name;
        EXPECT_GT(r.diagnostics->rect_fast.fired, 0u) << name;
        EXPECT_EQ(r.diagnostics->total_csg_failures, r.total_csg_failures) << name;
        expect_consistent(*r.diagnostics, name);
    }
}

}  // namespace
}  // namespace brisel::processing
