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
#include "geometry/processors/item_losses.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"

namespace brisel::geometry {
namespace {

namespace fs = std::filesystem;

// Ids of the records "#id=TYPE(" (blanks allowed around '=').
std::vector<std::uint32_t> ids_of_type(std::string_view text, std::string_view type) {
    // Each hit of the type name is checked by walking backwards through the text. For "#12=
    // IFCCSGSOLID(" the hit is at 5, eq steps back over the blank to 4, text[3] is '=', the digits
    // end at 3 and start stops at 1, so the id read is 12.
    std::vector<std::uint32_t> ids;
    // Callers pass the type with its opening parenthesis, so "IFCADVANCEDBREP(" does not also
    // match "IFCADVANCEDBREPWITHVOIDS(".
    for (std::size_t pos = text.find(type); pos != std::string_view::npos; pos = text.find(type, pos + 1)) {
        std::size_t eq = pos;
        while (eq > 0 && text[eq - 1] == ' ') --eq;
        // A hit inside a longer type name or in running text has no '=' before it and is passed
        // over; the search then goes on one character later.
        if (eq == 0 || text[eq - 1] != '=') continue;
        std::size_t digits_end = eq - 1;
        while (digits_end > 0 && text[digits_end - 1] == ' ') --digits_end;
        std::size_t start = digits_end;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
        // Testing start against 0 first keeps text[start - 1] in range. At most nine digits are
        // accepted, so the value fits 32 bits and std::stoul cannot throw; a longer id is skipped.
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
    // Both advanced B-rep types share one processor but need separate entries, as each key matches
    // a single type name.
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
        // Ids are unique only within one file, so each file gets its own decoder.
        core::EntityDecoder dec(file->bytes());
        for (const auto& [type, processor] : kinds) {
            for (std::uint32_t id : ids_of_type(file->bytes(), type)) {
                const std::string where = entry.path().filename().string() + " #" + std::to_string(id);
                auto item = dec.decode_by_id(id);
                ASSERT_TRUE(item) << where;
                auto mesh = processor->process(*item, dec, registry, kDefaultDetailLevel);
                ASSERT_TRUE(mesh) << where << ": " << mesh.error();
                // Without this an empty mesh would pass, since the loops below would have nothing
                // to check.
                EXPECT_GT(mesh->triangle_count(), 0u) << where;
                EXPECT_EQ(mesh->indices.size() % 3, 0u) << where;
                // These are floats, so a coordinate too large for the type shows up here as
                // infinity.
                for (float v : mesh->positions) ASSERT_TRUE(std::isfinite(v)) << where;
                for (std::uint32_t i : mesh->indices) ASSERT_LT(i, mesh->vertex_count()) << where;
                ++meshed;
            }
        }
    }
    // The samples hold over 900 such items (most of them faceted B-reps and polygonal face sets).
    EXPECT_GE(meshed, 900u) << meshed;
}

// The basin's advanced B-rep with its shell listing every face five times and naming itself:
// the faces are meshed once each, as in the file, and both repeats are noted.
TEST(BrepSamples, AdvancedShellListingFacesAgainMeshesEachOnce) {
    const fs::path path = fs::path(BRISEL_IFC_SAMPLES_DIR) / "basin-advanced-brep.ifc";
    if (!fs::exists(path)) GTEST_SKIP() << "no sample at " << path;
    auto file = core::MappedFile::open(path.string());
    ASSERT_TRUE(file);
    const std::string text(file->bytes());
    const std::vector<std::uint32_t> breps = ids_of_type(text, "IFCADVANCEDBREP(");
    const std::vector<std::uint32_t> shells = ids_of_type(text, "IFCCLOSEDSHELL(");
    // With exactly one shell in the text, the first "IFCCLOSEDSHELL(" found below is the record
    // whose id is shells[0].
    ASSERT_EQ(breps.size(), 1u);
    ASSERT_EQ(shells.size(), 1u);
    // The first parenthesis opens the record and the second its face list; adding 2 lands on the
    // first face reference.
    const std::size_t open = text.find("((", text.find("IFCCLOSEDSHELL(")) + 2;
    const std::size_t close = text.find("))", open);
    const std::string faces = text.substr(open, close - open);
    // For faces "#5,#6" in shell #9 this becomes "#5,#6," five times over, then "#9".
    std::string listed;
    for (int i = 0; i < 5; ++i) listed += faces + ",";
    listed += "#" + std::to_string(shells[0]);
    const std::string hostile = text.substr(0, open) + listed + text.substr(close);

    // The longer list shifts every record after it, so each text is decoded afresh.
    const auto mesh_of = [&](const std::string& bytes) {
        core::EntityDecoder dec(bytes);
        auto item = dec.decode_by_id(breps[0]);
        EXPECT_TRUE(item);
        auto m = process_advanced_brep(*item, dec, kDefaultDetailLevel);
        EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
        return m ? *m : Mesh{};
    };
    (void)take_item_losses();
    // Losses left by earlier work were taken just before this, so the empty check that follows
    // concerns this mesh alone.
    const Mesh sound = mesh_of(text);
    EXPECT_TRUE(take_item_losses().empty());
    const Mesh again = mesh_of(hostile);
    // A failed mesh_of returns an empty mesh, and two empty meshes would compare equal below.
    ASSERT_GT(sound.triangle_count(), 0u);
    // Exact equality also requires the faces to keep their order from the first listing.
    EXPECT_EQ(again.positions, sound.positions);
    EXPECT_EQ(again.indices, sound.indices);
    std::vector<std::string> reasons;
    for (const ElementLoss& l : take_item_losses()) reasons.push_back(l.reason);
    // Each reason appears once, although every face is repeated four times, and the order of the
    // two is part of the check.
    EXPECT_EQ(reasons, (std::vector<std::string>{"a shell lists itself among its faces (left out)",
                                                 "a shell lists a face more than once (each face is meshed once)"}));
}

}  // namespace
}  // namespace brisel::geometry
