// Boolean clippings of the shared sample files: each half-space clipping meshes as a closed solid
// or says why not; walls stay under the roof that clips them; clipped beams come out shorter.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"
#include "geometry/csg/budget.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/solid_check.h"

namespace brisel::geometry {
namespace {

using core::IfcType;

std::optional<core::MappedFile> open_sample(const char* name) {
    const std::filesystem::path path = std::filesystem::path(BRISEL_IFC_SAMPLES_DIR) / name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    auto file = core::MappedFile::open(path.string());
    if (!file) return std::nullopt;
    return std::move(*file);
}

bool is_half_space(IfcType t) {
    return t == IfcType::IfcHalfSpaceSolid || t == IfcType::IfcPolygonalBoundedHalfSpace ||
           t == IfcType::IfcBoxedHalfSpace;
}

TEST(BooleanSamples, EveryBooleanOfTheSamplesIsAClosedSolidOrSaysWhy) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "samples folder absent";
    std::size_t half_space_clippings = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        const std::string name = entry.path().filename().string();
        auto file = core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file) << name;
        core::EntityDecoder dec(file->bytes());
        GeometryRouter router = GeometryRouter::with_unit_scale(dec.length_unit_scale());
        const auto* records = dynamic_cast<const CsgFailureSource*>(router.processor_for(IfcType::IfcBooleanResult));
        ASSERT_NE(records, nullptr);
        core::EntityScanner scanner(file->bytes());
        while (auto s = scanner.next_entity()) {
            const IfcType t = core::IfcType::from_name(s->type_name);
            if (t != IfcType::IfcBooleanResult && t != IfcType::IfcBooleanClippingResult) continue;
            auto e = dec.decode_at(s->start, s->end);
            ASSERT_TRUE(e);
            const std::string where = name + " #" + std::to_string(s->id);
            if (const auto second = e->ref_at(2)) {
                auto cutter = dec.decode_by_id(*second);
                if (name == "AC11-FZK-Haus.ifc" && cutter && is_half_space(cutter->ifc_type)) ++half_space_clippings;
            }
            std::vector<csg::CsgFailure> failures;
            auto m = records->process_recording(*e, dec, DetailLevel::Medium, failures);
            ASSERT_TRUE(m) << where << ": " << m.error();
            const SolidCheck check = check_solid(*m);
            if (check.closed && check.signed_volume > 0.0) continue;
            EXPECT_FALSE(failures.empty()) << where << " is not a closed solid (" << check.open_edges
                                           << " open edges, volume " << check.signed_volume << ") and records nothing";
        }
    }
    EXPECT_GE(half_space_clippings, 10u);
}

struct WorldMesh {
    std::uint32_t id;
    Mesh mesh;
};

// Elements of the given types; with `predefined`, only those whose PredefinedType (attribute 8)
// is that enumeration.
std::vector<WorldMesh> element_meshes(core::EntityDecoder& dec, const core::MappedFile& file,
                                      const std::vector<IfcType>& types, const char* predefined = nullptr) {
    std::vector<WorldMesh> out;
    core::EntityScanner scanner(file.bytes());
    while (auto s = scanner.next_entity()) {
        const IfcType t = core::IfcType::from_name(s->type_name);
        bool wanted = false;
        for (IfcType w : types) wanted |= t == w;
        if (!wanted) continue;
        auto e = dec.decode_at(s->start, s->end);
        if (!e) continue;
        if (predefined) {
            const auto* v = e->get(8);
            if (!v || !v->as_enum() || *v->as_enum() != predefined) continue;
        }
        GeometryRouter router = GeometryRouter::with_unit_scale(dec.length_unit_scale());
        auto m = process_element(router, *e, dec);
        if (m && !m->positions.empty()) out.push_back({s->id, std::move(*m)});
    }
    return out;
}

// Placed meshes hold model coordinates relative to their origin (the transform is a record).
Vec3 world_vertex(const Mesh& m, std::size_t v) {
    return add({m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]}, m.origin);
}

// The highest roof surface above (x, y), or none where no roof triangle covers it in plan.
std::optional<double> roof_top(const std::vector<WorldMesh>& roofs, double x, double y) {
    std::optional<double> top;
    for (const WorldMesh& r : roofs) {
        const Mesh& m = r.mesh;
        for (std::size_t t = 0; t + 3 <= m.indices.size(); t += 3) {
            const Vec3 a = world_vertex(m, m.indices[t]), b = world_vertex(m, m.indices[t + 1]),
                       c = world_vertex(m, m.indices[t + 2]);
            const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
            if (std::fabs(det) < 1e-12) continue;
            const double u = ((x - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (y - a[1])) / det;
            const double v = ((b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1])) / det;
            if (u < -1e-9 || v < -1e-9 || u + v > 1 + 1e-9) continue;
            const double z = a[2] + u * (b[2] - a[2]) + v * (c[2] - a[2]);
            if (!top || z > *top) top = z;
        }
    }
    return top;
}

// Calls fn(where, item, decoder) for every boolean item of every sample file.
template <typename Fn>
void for_each_sample_boolean(Fn fn) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        const std::string name = entry.path().filename().string();
        auto file = core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file) << name;
        core::EntityDecoder dec(file->bytes());
        core::EntityScanner scanner(file->bytes());
        while (auto s = scanner.next_entity()) {
            const IfcType t = core::IfcType::from_name(s->type_name);
            if (t != IfcType::IfcBooleanResult && t != IfcType::IfcBooleanClippingResult) continue;
            auto e = dec.decode_at(s->start, s->end);
            ASSERT_TRUE(e);
            fn(name + " #" + std::to_string(s->id), *e, dec);
        }
    }
}

// The item evaluated on its own, with the roads `roads` allows.
GeometryResult<Mesh> evaluate_with(const core::DecodedEntity& e, core::EntityDecoder& dec,
                                   const BooleanResultContext& roads) {
    BooleanResultContext context;
    context.plane_road = roads.plane_road;
    context.box_road = roads.box_road;
    csg::begin_element_budget(csg::budget_limits_from(std::nullopt, std::nullopt));
    return evaluate_boolean_result(context, e, dec, 0, DetailLevel::Medium);
}

// Calls compare(where, taken, other, a, b) for every boolean of the samples on which the road
// counted by `count` is taken with every road allowed, with the mesh of the roads `other` allows.
template <typename Fn>
void for_each_road_taken(std::uint64_t BooleanStatsSnapshot::*count, const BooleanResultContext& other, Fn compare) {
    for_each_sample_boolean([&](const std::string& where, const core::DecodedEntity& e, core::EntityDecoder& dec) {
        const std::uint64_t before = boolean_stats_snapshot().*count;
        auto taken = evaluate_with(e, dec, BooleanResultContext{});
        if (boolean_stats_snapshot().*count == before) return;
        auto kept = evaluate_with(e, dec, other);
        ASSERT_TRUE(taken && kept) << where;
        compare(where, *taken, *kept, check_solid(*taken), check_solid(*kept));
    });
}

// Every boolean of the samples that the plane road cuts (a polygonal half-space whose prism holds
// what its plane takes) comes out as the solid the prism road gives: closed, the same bounds and
// volume within what the kernel's 2^-16 grid moves a face.
TEST(BooleanSamples, ThePlaneRoadCutsTheSolidOfThePrismRoad) {
    if (!std::filesystem::exists(BRISEL_IFC_SAMPLES_DIR)) GTEST_SKIP() << "samples folder absent";
    std::size_t compared = 0;
    BooleanResultContext prism_road;
    prism_road.plane_road = false;
    for_each_road_taken(
        &BooleanStatsSnapshot::plane_cut, prism_road,
        [&](const std::string& where, const Mesh& plane, const Mesh& prism, const SolidCheck& a, const SolidCheck& b) {
            EXPECT_TRUE(a.closed) << where << ": " << a.open_edges << " open edges";
            EXPECT_TRUE(b.closed) << where;
            const auto pa = positions_bounds(plane.positions), pb = positions_bounds(prism.positions);
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(pa[k], pb[k], 4.0 / 65536.0) << where << " bound " << k;
            // The kernel puts every corner on its grid: each face may move by half a step.
            double area = 0.0;
            for (std::size_t t = 0; t + 3 <= prism.indices.size(); t += 3) {
                const auto corner = [&](std::size_t c) {
                    const std::size_t v = prism.indices[t + c];
                    return Vec3{prism.positions[3 * v], prism.positions[3 * v + 1], prism.positions[3 * v + 2]};
                };
                area += 0.5 * length(cross(sub(corner(1), corner(0)), sub(corner(2), corner(0))));
            }
            EXPECT_NEAR(a.signed_volume, b.signed_volume, 0.5 / 65536.0 * area) << where;
            ++compared;
        });
    EXPECT_GE(compared, 6u);
}

// Every boolean of the samples that the box road cuts (a box host whose polygonal half-spaces
// each take a box of it) comes out as the solid the kernel cuts: closed, so without T-junctions,
// the same bounds, the volume to 1e-9.
TEST(BooleanSamples, TheBoxRoadCutsTheSolidOfTheKernelRoad) {
    if (!std::filesystem::exists(BRISEL_IFC_SAMPLES_DIR)) GTEST_SKIP() << "samples folder absent";
    std::size_t compared = 0;
    BooleanResultContext kernel_road;
    kernel_road.box_road = false;
    for_each_road_taken(
        &BooleanStatsSnapshot::box_cut, kernel_road,
        [&](const std::string& where, const Mesh& box, const Mesh& kernel, const SolidCheck& a, const SolidCheck& b) {
            EXPECT_TRUE(a.ok()) << where << ": " << a.open_edges << " open edges";
            EXPECT_TRUE(b.ok()) << where;
            const auto pa = positions_bounds(box.positions), pb = positions_bounds(kernel.positions);
            for (int k = 0; k < 6; ++k) EXPECT_EQ(pa[k], pb[k]) << where << " bound " << k;
            EXPECT_NEAR(a.signed_volume, b.signed_volume, 1e-9 * b.signed_volume) << where;
            ++compared;
        });
    // The Duplex's party wall, notched on both faces.
    EXPECT_GE(compared, 1u);
}

TEST(BooleanSamples, NoWallOfTheFzkHouseReachesAboveTheRoofOverIt) {
    auto file = open_sample("AC11-FZK-Haus.ifc");
    if (!file) GTEST_SKIP() << "samples folder absent";
    core::EntityDecoder dec(file->bytes());
    const auto roofs = element_meshes(dec, *file, {IfcType::IfcSlab}, "ROOF");
    const auto walls = element_meshes(dec, *file, {IfcType::IfcWall, IfcType::IfcWallStandardCase});
    ASSERT_FALSE(roofs.empty());
    ASSERT_FALSE(walls.empty());
    std::size_t under_roof = 0;
    for (const WorldMesh& w : walls) {
        for (std::size_t v = 0; v < w.mesh.vertex_count(); ++v) {
            const Vec3 p = world_vertex(w.mesh, v);
            const auto top = roof_top(roofs, p[0], p[1]);
            if (!top) continue;
            ++under_roof;
            ASSERT_LE(p[2], *top + 0.01) << "wall #" << w.id << " vertex " << v << " at " << p[0] << ", " << p[1];
        }
    }
    EXPECT_GT(under_roof, 0u);
}

TEST(BooleanSamples, ClippedBeamsOfMulticomAreShorterThanTheirExtrusion) {
    auto file = open_sample("MULTICOM-banden.ifc");
    if (!file) GTEST_SKIP() << "samples folder absent";
    core::EntityDecoder dec(file->bytes());
    GeometryRouter router = GeometryRouter::with_unit_scale(dec.length_unit_scale());
    const GeometryProcessor* booleans = router.processor_for(IfcType::IfcBooleanClippingResult);
    const GeometryProcessor* extrusions = router.processor_for(IfcType::IfcExtrudedAreaSolid);
    core::EntityScanner scanner(file->bytes());
    std::size_t clipped = 0;
    while (auto s = scanner.next_entity()) {
        const IfcType t = core::IfcType::from_name(s->type_name);
        if (t != IfcType::IfcBooleanClippingResult && t != IfcType::IfcBooleanResult) continue;
        auto e = dec.decode_at(s->start, s->end);
        ASSERT_TRUE(e);
        // Clippings of an extrusion by a plane half-space.
        const auto first = e->ref_at(1), second = e->ref_at(2);
        if (!first || !second) continue;
        auto host = dec.decode_by_id(*first);
        auto cutter = dec.decode_by_id(*second);
        if (!host || !cutter || host->ifc_type != IfcType::IfcExtrudedAreaSolid ||
            cutter->ifc_type != IfcType::IfcHalfSpaceSolid)
            continue;
        const auto* op = e->get(0) ? e->get(0)->as_enum() : nullptr;
        if (op && *op != "DIFFERENCE") continue;
        auto whole = extrusions->process(*host, dec, router.registry(), DetailLevel::Medium);
        auto cut = booleans->process(*e, dec, router.registry(), DetailLevel::Medium);
        ASSERT_TRUE(whole && cut) << "#" << s->id;
        // The extrusion runs along its Position's axis; measure both along the longest box axis.
        const auto wb = positions_bounds(whole->positions);
        const auto cb = positions_bounds(cut->positions);
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (wb[k + 3] - wb[k] > wb[axis + 3] - wb[axis]) axis = k;
        const double whole_len = static_cast<double>(wb[axis + 3]) - wb[axis];
        const double cut_len = static_cast<double>(cb[axis + 3]) - cb[axis];
        const SolidCheck sw = check_solid(*whole), sc = check_solid(*cut);
        EXPECT_TRUE(sc.closed) << "#" << s->id << ": " << sc.open_edges << " open edges";
        EXPECT_LT(sc.signed_volume, sw.signed_volume) << "#" << s->id;
        EXPECT_LT(cut_len, whole_len) << "#" << s->id;
        ++clipped;
    }
    EXPECT_GT(clipped, 0u);
}

}  // namespace
}  // namespace brisel::geometry
