// The prism road against the general road: where it applies, both give the same solid (closed,
// no T-junctions, the same bounds, the same volume within 1e-9 relative), on small prism hosts
// and on every host of the shared samples where the road fires.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/util/mapped_file.h"
#include "geometry/extrusion/extrusion.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/tests/void_hosts_fixture.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/prism_cut.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

// A vertex lying inside an edge it is not an end of.
bool has_t_junction(const Mesh& m) {
    auto at = [&](std::uint32_t i) { return Vec3{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]}; };
    std::vector<Vec3> verts;
    for (std::size_t i = 0; i < m.vertex_count(); ++i) verts.push_back(at(static_cast<std::uint32_t>(i)));
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        for (int e = 0; e < 3; ++e) {
            const Vec3 a = at(m.indices[t + e]), b = at(m.indices[t + (e + 1) % 3]);
            const Vec3 ab = sub(b, a);
            const double l2 = dot(ab, ab);
            for (const Vec3& p : verts) {
                if (p == a || p == b) continue;
                const Vec3 ap = sub(p, a);
                const double s = dot(ap, ab);
                if (s <= 0 || s >= l2) continue;
                const Vec3 c = cross(ap, ab);
                if (dot(c, c) <= 1e-24 * l2 * l2) return true;
            }
        }
    }
    return false;
}

// Both roads on one host: whether the prism road fired, and the checks when it did.
bool compare_roads(GeometryRouter& router, const Mesh& host, const VoidSet& voids, std::uint32_t id,
                   const std::string& where) {
    const auto before = voids::prism_cut_counts().fired;
    const Mesh fast = subtract_void_set(router, host, voids, id);
    if (voids::prism_cut_counts().fired == before) return false;
    Mesh general;
    {
        const voids::PrismRoadOff off;
        general = subtract_void_set(router, host, voids, id);
    }
    EXPECT_TRUE(voids::is_closed_oriented_mesh(fast)) << where;
    EXPECT_FALSE(has_t_junction(fast)) << where;
    const voids::Bounds bf = voids::mesh_bounds(fast), bg = voids::mesh_bounds(general);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(bf.min[k], bg.min[k], 1e-6) << where << " axis " << k;
        EXPECT_NEAR(bf.max[k], bg.max[k], 1e-6) << where << " axis " << k;
    }
    const double vf = voids::signed_volume(fast), vg = voids::signed_volume(general);
    EXPECT_GT(vf, 0) << where;
    EXPECT_LE(std::fabs(vf - vg), 1e-9 * std::fabs(vg)) << where << " fast " << vf << " general " << vg;
    return true;
}

// A prism along `axis` over the profile (x, y of the profile become the two other axes in
// cyclic order), from 0 to depth.
Mesh prism(const Profile2D& profile, double depth, int axis) {
    Mesh m = *extrude_profile(profile, depth, std::nullopt);
    for (std::size_t i = 0; i < m.positions.size(); i += 3) {
        const float p[3] = {m.positions[i], m.positions[i + 1], m.positions[i + 2]};
        for (int c = 0; c < 3; ++c) m.positions[i + static_cast<std::size_t>((axis + 1 + c) % 3)] = p[c];
    }
    for (std::size_t i = 0; i < m.normals.size(); i += 3) {
        const float n[3] = {m.normals[i], m.normals[i + 1], m.normals[i + 2]};
        for (int c = 0; c < 3; ++c) m.normals[i + static_cast<std::size_t>((axis + 1 + c) % 3)] = n[c];
    }
    return m;
}

VoidSet boxes(const std::vector<std::pair<Vec3, Vec3>>& list, const std::optional<Vec3>& dir) {
    VoidSet v;
    for (const auto& [lo, hi] : list) v.cutters.push_back(VoidCutter::make_box({lo, hi, dir}));
    v.merged = v.cutters;
    return v;
}

TEST(PrismRoad, SameSolidAsTheGeneralRoadOnPrismHosts) {
    struct Case {
        const char* name;
        Mesh host;
        VoidSet voids;
    };
    // Profiles are given as (along the next axis, along the one after) of the prism's axis.
    Profile2D l_wall;  // elevation in (z, x), thickness along y
    l_wall.outer = {{0, 0}, {0, 5}, {1.5, 5}, {1.5, 2}, {3, 2}, {3, 0}};
    Profile2D gable;
    gable.outer = {{0, 0}, {0, 6}, {2.5, 6}, {4, 3}, {2.5, 0}};
    Profile2D slab;  // plan in (x, y), thickness along z
    slab.outer = {{0, 0}, {8, 0}, {10, 3}, {8, 6}, {0, 6}, {-1, 3}};
    slab.holes = {{{2, 2}, {3, 2}, {3, 3}, {2, 3}}};
    std::vector<Case> cases;
    cases.push_back({"L-shaped wall with a window", prism(l_wall, 0.25, 1),
                     boxes({{{0.5, -0.1, 1.0}, {1.5, 0.35, 2.0}}}, Vec3{0, 1, 0})});
    cases.push_back({"clipped top, two doors through the foot", prism(gable, 0.3, 1),
                     boxes({{{1, -0.1, -0.2}, {2, 0.4, 2.1}}, {{4, -0.1, -0.2}, {5, 0.4, 2.1}}}, Vec3{0, 1, 0})});
    cases.push_back({"slab with a hole, a shaft on its edge, one across it", prism(slab, 0.25, 2),
                     boxes({{{5, 0, -0.1}, {8, 1, 0.35}}, {{0.5, 5.5, -0.1}, {1.5, 7, 0.35}}}, Vec3{0, 0, 1})});
    cases.push_back(
        {"two windows touching each other", prism(l_wall, 0.25, 1),
         boxes({{{0.25, -0.1, 0.5}, {1.0, 0.35, 1.0}}, {{1.0, -0.1, 0.5}, {1.75, 0.35, 1.25}}}, Vec3{0, 1, 0})});
    for (const Case& c : cases) {
        GeometryRouter router = GeometryRouter::with_scale_and_detail(1.0, DetailLevel::Medium);
        EXPECT_TRUE(compare_roads(router, c.host, c.voids, 1, c.name)) << c.name << ": the road did not apply";
    }
}

TEST(PrismRoad, DeclinesWhatItCannotCutExactly) {
    Profile2D gable;
    gable.outer = {{0, 0}, {0, 6}, {2.5, 6}, {4, 3}, {2.5, 0}};
    const Mesh wall = prism(gable, 0.3, 1);
    struct Case {
        const char* name;
        VoidSet voids;
    };
    const std::vector<Case> cases = {
        // The slope meets the window's side where no f32 lies.
        {"crossing off the f32 grid", boxes({{{0.7, -0.1, 3.0}, {1.3, 0.4, 3.5}}}, Vec3{0, 1, 0})},
        {"cutter not through", boxes({{{1, 0.1, 1}, {2, 0.2, 2}}}, std::nullopt)},
        {"cutter along another axis", boxes({{{-1, 0.1, 1}, {7, 0.2, 2}}}, Vec3{1, 0, 0})},
    };
    for (const Case& c : cases) EXPECT_FALSE(voids::try_prism_cut(wall, c.voids.merged)) << c.name;
}

// Every host with openings in the shared samples, cut by both roads where the prism road fires.
TEST(PrismRoad, SameSolidOnTheSharedSamples) {
#ifndef BRISEL_IFC_SAMPLES_DIR
    GTEST_SKIP() << "no samples folder configured";
#else
    const std::filesystem::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "samples absent";
    std::size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        auto file = core::MappedFile::open(entry.path().string());
        if (!file) continue;
        core::EntityDecoder dec(file->bytes());
        const auto openings = openings_by_host(file->bytes(), dec);
        for (const auto& [host_id, ids] : openings) {
            auto host = dec.decode_by_id(host_id);
            if (!host) continue;
            GeometryRouter router = GeometryRouter::with_scale_and_detail(dec.length_unit_scale(), DetailLevel::Medium);
            auto mesh = process_element(router, *host, dec);
            if (!mesh || mesh->positions.empty()) continue;
            const VoidSet voids = prepare_void_set(router, *host, ids, dec);
            const std::string where = entry.path().filename().string() + " #" + std::to_string(host_id);
            compared += compare_roads(router, *mesh, voids, host_id, where) ? 1 : 0;
        }
    }
    RecordProperty("hosts_compared", static_cast<int>(compared));
#endif
}

}  // namespace
}  // namespace brisel::geometry
