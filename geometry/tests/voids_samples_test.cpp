// Every host with openings in the shared samples and the bundled model is cut: every host whose
// cut records no failure comes out closed with at most its openings' volume removed, every
// result is finite with indices in range, and failed cuts are counted where the run's
// diagnostics read them. Open hosts are mended or cut as surfaces without opening edges.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/decoder/entity_decoder.h"
#include "core/util/mapped_file.h"
#include "geometry/router/diagnostics.h"
#include "geometry/solid_check.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/tests/void_hosts_fixture.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/void_stats.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

struct Tally {
    std::size_t hosts = 0, cut = 0, box_path = 0, with_failures = 0;
};

Tally check_file(const std::filesystem::path& path) {
    Tally tally;
    const std::string name = path.filename().string();
    auto file = core::MappedFile::open(path.string());
    EXPECT_TRUE(file) << name;
    if (!file) return tally;
    core::EntityDecoder dec(file->bytes());
    const double scale = dec.length_unit_scale();
    const auto openings = openings_by_host(file->bytes(), dec);
    for (const auto& [host_id, ids] : openings) {
        auto host = dec.decode_by_id(host_id);
        if (!host) continue;
        GeometryRouter router = GeometryRouter::with_scale_and_detail(scale, DetailLevel::Medium);
        auto mesh = process_element(router, *host, dec);
        if (!mesh || mesh->positions.empty()) continue;
        const std::string where = name + " #" + std::to_string(host_id);
        ++tally.hosts;
        const double before = std::fabs(voids::signed_volume(*mesh));
        const bool host_closed = voids::is_closed_mesh(*mesh);
        double opening_volume = 0;
        for (std::uint32_t id : ids) {
            auto o = dec.decode_by_id(id);
            if (!o) continue;
            if (auto om = process_element(router, *o, dec)) opening_volume += std::fabs(voids::signed_volume(*om));
        }
        // Only the cut's own failures are compared below: the host's boolean items file theirs too.
        (void)flush_thread_diagnostics(router);
        const std::uint64_t mended_before = voids::open_host_counts().closed_before_cut;
        const Mesh cut = process_element_voids(router, *mesh, *host, ids, dec);
        EXPECT_TRUE(has_finite_positions(cut)) << where;
        EXPECT_TRUE(std::all_of(cut.indices.begin(), cut.indices.end(), [&](std::uint32_t i) {
            return i < cut.vertex_count();
        })) << where;
        const RectFastCounters fast = take_rect_fast_counters(router);
        const ThreadDiagnostics failures = flush_thread_diagnostics(router);
        const HostDiagnostics records = take_host_diagnostics(router);
        if (fast.fired > 0 && host_closed) ++tally.box_path;
        std::uint64_t recorded = 0;
        if (auto it = records.find(host_id); it != records.end()) recorded = it->second.csg_failure_count;
        const auto listed = failures.count(host_id) ? failures.at(host_id).size() : 0u;
        EXPECT_EQ(recorded, listed) << where;
        tally.with_failures += listed > 0 ? 1 : 0;
        if (listed == 0) {
            // Cut by any road: a closed host stays closed, and what went is no more than the
            // openings hold.
            ++tally.cut;
            if (!check_solid(*mesh).closed) {
                // An open host that could be mended (a face written twice) comes out closed;
                // others (furniture made of faces, a terrain) are cut as surfaces and stay open.
                if (voids::open_host_counts().closed_before_cut > mended_before) {
                    const SolidCheck solid = check_solid(cut);
                    EXPECT_TRUE(solid.closed) << where << ": " << solid.open_edges << " open edges";
                    EXPECT_GT(voids::signed_volume(cut), 0.0) << where;
                }
                continue;
            }
            const SolidCheck solid = check_solid(cut);
            EXPECT_TRUE(solid.closed) << where << ": " << solid.open_edges << " open edges";
            const double after = voids::signed_volume(cut);
            EXPECT_GT(after, 0.0) << where;
            EXPECT_LT(after, before) << where;
            EXPECT_LE(before - after, opening_volume * 1.001 + 1e-4) << where;
        }
    }
    std::printf("%s: %zu hosts with openings, %zu cut (%zu by the box paths), %zu with failed cuts\n", name.c_str(),
                tally.hosts, tally.cut, tally.box_path, tally.with_failures);
    return tally;
}

TEST(VoidSamples, BundledSampleWallsAreCut) {
    const Tally t = check_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    EXPECT_GT(t.hosts, 0u);
    EXPECT_EQ(t.box_path, t.hosts);
}

TEST(VoidSamples, SharedSampleHostsAreCut) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "samples folder absent";
    std::size_t box_path = 0, cut = 0, failed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        const Tally t = check_file(entry.path());
        box_path += t.box_path;
        cut += t.cut;
        failed += t.with_failures;
    }
    EXPECT_GT(box_path, 0u);
    EXPECT_GT(cut, box_path);
    // Failures are recorded, never silent. The one known: the curved wall, whose facets lie
    // within the tolerance of a window's side, where the kernel result came out open (that
    // window is then cut against its box, with sides). Open hosts (the earthworks terrain, the
    // sample house wall with a face written twice) no longer fail.
    EXPECT_LE(failed, 1u);
}

}  // namespace
}  // namespace brisel::geometry
