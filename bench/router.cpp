// Element meshing through the router on one file, next to a plain decode of the same product
// records in the same run:
//
//   bench_router FILE [REPEAT]
//
// Prints JSON: products, meshed elements and triangles, the best time of meshing every product
// (fresh router per element, shared map-mesh and dedup caches per round, as a run has them), the
// best time of decoding the product records alone, their ratio, the best time of making one router
// per product with the run's caches set (and nothing meshed), and peak RSS.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_timing.h"
#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"
#include "geometry/csg/csg.h"
#include "geometry/env_switches.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"

using namespace brisel;

using brisel::bench::best_seconds;

namespace {

struct Record {
    std::uint64_t start, end;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_router FILE [REPEAT]\n");
        return 2;
    }
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    auto file = core::MappedFile::open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error().to_string().c_str());
        return 1;
    }
    const std::string_view bytes = file->bytes();
    std::vector<Record> products;
    core::EntityScanner scanner(bytes);
    while (auto s = scanner.next_entity()) {
        if (core::IfcType::from_name(s->type_name).is_subtype_of(core::IfcType::IfcProduct))
            products.push_back({s->start, s->end});
    }
    core::EntityDecoder probe(bytes);
    const double scale = probe.length_unit_scale();
    const auto index = probe.index();

    std::uint64_t meshed = 0, triangles = 0;
    geometry::csg::set_budget_limits(
        geometry::csg::budget_limits_from(geometry::env::csg_budget(), geometry::env::csg_element_budget()));
    const double mesh_s = best_seconds(repeat, [&] {
        core::EntityDecoder dec(bytes, index);
        dec.set_length_unit_scale(scale);
        auto maps = geometry::GeometryRouter::new_shared_map_mesh_cache();
        auto dedup = geometry::GeometryRouter::new_shared_dedup_cache();
        meshed = triangles = 0;
        for (const Record& r : products) {
            auto e = dec.decode_at(r.start, r.end);
            if (!e) continue;
            auto router = geometry::GeometryRouter::with_scale_and_detail(scale, geometry::DetailLevel::Medium);
            router.set_shared_map_mesh_cache(maps);
            router.set_shared_dedup_cache(dedup);
            auto m = geometry::process_element(router, *e, dec);
            if (m && !m->positions.empty()) {
                ++meshed;
                triangles += m->triangle_count();
            }
        }
    });
    const double setup_s = best_seconds(repeat, [&] {
        auto maps = geometry::GeometryRouter::new_shared_map_mesh_cache();
        auto dedup = geometry::GeometryRouter::new_shared_dedup_cache();
        for (std::size_t i = 0; i < products.size(); ++i) {
            auto router = geometry::GeometryRouter::with_scale_and_detail(scale, geometry::DetailLevel::Medium);
            router.set_shared_map_mesh_cache(maps);
            router.set_shared_dedup_cache(dedup);
            asm volatile("" : : "r"(&router) : "memory");  // keep the router from being optimised away
        }
    });
    const double decode_s = best_seconds(repeat, [&] {
        core::EntityDecoder dec(bytes, index);
        for (const Record& r : products) (void)dec.decode_at_uncached(r.start, r.end);
    });

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    nlohmann::json out;
    out["file"] = argv[1];
    out["products"] = products.size();
    out["meshed"] = meshed;
    out["triangles"] = triangles;
    out["mesh_seconds"] = mesh_s;
    out["decode_seconds"] = decode_s;
    out["mesh_over_decode"] = decode_s > 0 ? mesh_s / decode_s : 0.0;
    out["router_setup_seconds"] = setup_s;
    out["setup_over_decode"] = decode_s > 0 ? setup_s / decode_s : 0.0;
    out["peak_rss_kb"] = ru.ru_maxrss;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
