// Every faceted and advanced B-rep, face set, surface model and CSG solid of the shared samples meshes with
// finite positions and in-range indices. Skips when the samples folder is absent.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/mapped_file.h"
#include "geometry/processors/advanced_face/advanced_brep.h"
#include "geometry/processors/brep/csg_solid.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/brep/surface_model.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"

namespace brisel::geometry {
namespace {

namespace fs = std::filesystem;

// Ids of the records "#id=TYPE(" (blanks allowed around '=').
std::vector<std::uint32_t> ids_of_type(std::string_view text, std::string_view type) {
    std::vector<std::uint32_t> ids;
    for (std::size_t pos = text.find(type); pos != std::string_view::npos; pos = text.find(type, pos + 1)) {
        std::size_t eq = pos;
        while (eq > 0 && text[eq - 1] == ' ') --eq;
        if (eq == 0 || text[eq - 1] != '=') continue;
        std::size_t digits_end = eq - 1;
        while (digits_end > 0 && text[digits_end - 1] == ' ') --digits_end;
        std::size_t start = digits_end;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
        if (start == 0 || text[start - 1] != '#' || start == digits_end || digits_end - start > 9) continue;
        ids.push_back(static_cast<std::uint32_t>(std::stoul(std::string(text.substr(start, digits_end - start)))));
    }
    return ids;
}

TEST(BrepSamples, EveryItemMeshesFiniteAndInRange) {
    const fs::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no samples folder at " << dir;
    FacetedBrepProcessor brep;
    TriangulatedFaceSetProcessor tfs;
    PolygonalFaceSetProcessor pfs;
    ShellBasedSurfaceModelProcessor sbsm(process_advanced_face);
    FaceBasedSurfaceModelProcessor fbsm(process_advanced_face);
    CsgSolidProcessor csg;
    AdvancedBrepProcessor advanced;
    const std::pair<const char*, const GeometryProcessor*> kinds[] = {
        {"IFCFACETEDBREP(", &brep},           {"IFCTRIANGULATEDFACESET(", &tfs},
        {"IFCPOLYGONALFACESET(", &pfs},       {"IFCSHELLBASEDSURFACEMODEL(", &sbsm},
        {"IFCFACEBASEDSURFACEMODEL(", &fbsm}, {"IFCCSGSOLID(", &csg},
        {"IFCADVANCEDBREP(", &advanced},      {"IFCADVANCEDBREPWITHVOIDS(", &advanced},
    };
    const core::ProcessorRegistry registry;
    std::size_t meshed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        auto file = core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file) << entry.path();
        core::EntityDecoder dec(file->bytes());
        for (const auto& [type, processor] : kinds) {
            for (std::uint32_t id : ids_of_type(file->bytes(), type)) {
                const std::string where = entry.path().filename().string() + " #" + std::to_string(id);
                auto item = dec.decode_by_id(id);
                ASSERT_TRUE(item) << where;
                auto mesh = processor->process(*item, dec, registry, kDefaultDetailLevel);
                ASSERT_TRUE(mesh) << where << ": " << mesh.error();
                EXPECT_GT(mesh->triangle_count(), 0u) << where;
                EXPECT_EQ(mesh->indices.size() % 3, 0u) << where;
                for (float v : mesh->positions) ASSERT_TRUE(std::isfinite(v)) << where;
                for (std::uint32_t i : mesh->indices) ASSERT_LT(i, mesh->vertex_count()) << where;
                ++meshed;
            }
        }
    }
    // The samples hold over 900 such items (most of them faceted B-reps and polygonal face sets).
    EXPECT_GE(meshed, 900u) << meshed;
}

}  // namespace
}  // namespace brisel::geometry
