// Every product of every shared sample goes through the router without crashing; placements all
// resolve, and every mesh that comes back is finite with indices in range.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"

namespace brisel::geometry {
namespace {

// The ASSERT macros return from this helper only, so a bad mesh marks the test as failed while the
// caller goes on to the next product. They also require the helper to return void. An empty mesh
// passes.
void expect_sane(const Mesh& m, const std::string& where) {
    for (float v : m.positions) ASSERT_TRUE(std::isfinite(v)) << where;
    for (std::uint32_t i : m.indices) ASSERT_LT(i, m.vertex_count()) << where;
}

TEST(RouterSamples, EveryProductPlacesAndMeshesWithoutCrashing) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "samples folder absent";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        const std::string name = entry.path().filename().string();
        auto file = core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file) << name;
        core::EntityDecoder dec(file->bytes());
        const double scale = dec.length_unit_scale();
        // Both caches live for one file. The same #id names a different entity in the next file,
        // so results must not carry over from one to the other.
        auto shared_maps = GeometryRouter::new_shared_map_mesh_cache();
        auto shared_dedup = GeometryRouter::new_shared_dedup_cache();
        core::EntityScanner scanner(file->bytes());
        std::size_t products = 0;
        while (auto s = scanner.next_entity()) {
            const core::IfcType type = core::IfcType::from_name(s->type_name);
            if (!type.is_subtype_of(core::IfcType::IfcProduct)) continue;
            ++products;
            auto e = dec.decode_at(s->start, s->end);
            ASSERT_TRUE(e) << name << " #" << s->id;
            const std::string where = name + " #" + std::to_string(s->id);
            // Each product gets a new router, so the caches set below are what the routers of one
            // file share. Later products can then meet entries left by earlier ones.
            GeometryRouter router = GeometryRouter::with_scale_and_detail(scale, DetailLevel::Low);
            router.set_shared_map_mesh_cache(shared_maps);
            router.set_shared_dedup_cache(shared_dedup);
            EXPECT_TRUE(element_world_transform(router, *e, dec)) << where;
            // A product that yields no mesh is accepted, and only a mesh that comes back is
            // checked. The placement above is stricter: it must resolve for every product.
            if (auto m = process_element(router, *e, dec)) expect_sane(*m, where);
            if (auto parts = process_element_parts(router, *e, dec, true)) {
                for (const ElementPart& p : *parts) expect_sane(p.mesh, where);
            }
        }
        EXPECT_GT(products, 0u) << name;
    }
}

}  // namespace
}  // namespace brisel::geometry
