// Colours and georeferencing of the shared sample files (skipped when the folder is absent).
#include <filesystem>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "core/util/mapped_file.h"
#include "processing/georeferencing.h"
#include "processing/style/style_index.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

namespace fs = std::filesystem;

// Gives nothing both when the file is absent and when it cannot be opened, so callers treat the
// two alike. The returned mapping owns the bytes, so it must outlive views taken from it.
std::optional<core::MappedFile> sample(const char* name) {
    const fs::path path = fs::path(BRISEL_IFC_SAMPLES_DIR) / name;
    if (!fs::exists(path)) return std::nullopt;
    auto file = core::MappedFile::open(path.string());
    if (!file) return std::nullopt;
    return std::move(*file);
}

TEST(SampleGeoreferencing, ReportsTheFilesOwnPlacement) {
    struct Case {
        const char* file;
        const char* source;
        // For the siteLocation row these are degrees, not metres: 52.516666666666666 is 52 degrees
        // 31 minutes.
        double eastings, northings;
        const char* crs_name;
    } cases[] = {
        {"geographic-referencing-utm.ifc", "mapConversion", 458657.30, 5438232.25, "EPSG:25832"},
        {"Georeferencing-Earthworks-12d-1.ifc", "mapConversion", 0, 0, "EPSG:7856"},
        {"UT_LP_1_GeometryGym.ifc", "mapConversion", 0, 0, "EPSG:32632"},
        {"AC11-FZK-Haus.ifc", "siteLocation", 13.4, 52.516666666666666, "EPSG:4326"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto file = sample(c.file);
        // The skip returns from the whole test, so one absent sample also leaves out the later
        // rows and the checks after the loop.
        if (!file) GTEST_SKIP() << "sample " << c.file << " not found under " << BRISEL_IFC_SAMPLES_DIR;
        auto geo = extract_georeferencing(file->bytes());
        ASSERT_TRUE(geo);
        EXPECT_EQ(geo->source, c.source);
        EXPECT_NEAR(geo->eastings, c.eastings, 1e-9);
        EXPECT_NEAR(geo->northings, c.northings, 1e-9);
        EXPECT_EQ(geo->crs_name, c.crs_name);
    }
    auto utm = sample("geographic-referencing-utm.ifc");
    if (!utm) GTEST_SKIP();
    // The first row of the loop has already asserted that this file gives a result.
    auto geo = extract_georeferencing(utm->bytes());
    EXPECT_NEAR(geo->rotation_degrees, 74.3, 1e-6);
    EXPECT_EQ(serialize_georeference(*geo).at("map_unit"), "METRE");
    // An absent file only drops this check here; a skip would mark the whole test as skipped after
    // the rows above have passed. A file without georeferencing must give an empty result.
    auto plain = sample("wall-extruded-solid.ifc");
    if (plain) {
        EXPECT_FALSE(extract_georeferencing(plain->bytes()));
    }
}

TEST(SampleGeoreferencing, RunIndexGivesTheSameResult) {
    // The directory iterator throws on a missing folder, so this check has to come first.
    if (!fs::is_directory(BRISEL_IFC_SAMPLES_DIR)) GTEST_SKIP() << "no samples under " << BRISEL_IFC_SAMPLES_DIR;
    for (const auto& entry : fs::directory_iterator(BRISEL_IFC_SAMPLES_DIR)) {
        if (entry.path().extension() != ".ifc") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto file = core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file);
        const auto own = extract_georeferencing(file->bytes());
        // The second call gets an index built beforehand from the same bytes. Passing one in must
        // not change the outcome, whether that is a result or none.
        const auto shared = extract_georeferencing(file->bytes(), core::build_entity_index(file->bytes()));
        ASSERT_EQ(own.has_value(), shared.has_value());
        if (own) {
            // Comparing the serialized text covers all the fields that are written out at once,
            // with no list of them to keep up to date here.
            EXPECT_EQ(serialize_georeference(*own).dump(), serialize_georeference(*shared).dump());
        }
    }
}

TEST(SampleColours, StyledFilesGiveSeveralColours) {
    struct Case {
        const char* file;
        std::size_t min_distinct_item_colours;
    } cases[] = {{"Duplex_Architecture.ifc", 5}, {"Ifc4_SampleHouse.ifc", 5}, {"MULTICOM-banden.ifc", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto file = sample(c.file);
        if (!file) GTEST_SKIP() << "sample " << c.file << " not found";
        const std::string_view content = file->bytes();
        core::EntityDecoder decoder(content);
        StyleIndex index = build_style_index(testing::relation_spans(content), decoder, true, false);
        // The set drops repeats, so many items styled in one colour count once. The minimum is
        // thus about different colours, not about how many items have a style.
        std::set<std::tuple<float, float, float, float>> distinct;
        for (const auto& [item, style] : index.item_styles) {
            const Color& k = style.color;
            EXPECT_TRUE(k.a >= 0.0f && k.a <= 1.0f);
            distinct.insert({k.r, k.g, k.b, k.a});
        }
        EXPECT_GE(distinct.size(), c.min_distinct_item_colours);
    }
}

TEST(SampleColours, PerFaceColoursSplitTheFaceSet) {
    auto file = sample("tessellation-with-individual-colors.ifc");
    if (!file) GTEST_SKIP() << "sample not found";
    const std::string_view content = file->bytes();
    core::EntityDecoder decoder(content);
    StyleIndex index = build_style_index(testing::relation_spans(content), decoder, true, false);
    // 201 is the id of the face set in the sample, and both tables are keyed by it.
    ASSERT_TRUE(index.face_color_tables.contains(201));
    const FaceColorTable& table = index.face_color_tables.at(201);
    // One colour index for each triangle, which is why the mesh below is given 12 triangles.
    EXPECT_EQ(table.color_indices.size(), 12u);
    EXPECT_EQ(index.face_set_colors.at(201), (Color{1, 0, 0, 1}));  // index 1 is used most
    geometry::Mesh mesh;
    for (int i = 0; i < 8; ++i) mesh.positions.insert(mesh.positions.end(), {float(i), 0.f, 0.f});
    for (int t = 0; t < 12; ++t) mesh.indices.insert(mesh.indices.end(), {0u, 1u, 2u});
    auto parts = split_by_color_index(mesh, table);
    ASSERT_TRUE(parts);
    // One part for each colour in use: the 12 indices name three different colours.
    EXPECT_EQ(parts->size(), 3u);
}

}  // namespace
}  // namespace brisel::processing
