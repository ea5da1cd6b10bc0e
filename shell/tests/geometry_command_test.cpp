// The plain geometry reply: page axes, origin shift, bounds and the number forms.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/geometry_stream/packed_shard.h"
#include "shell/app/command_table.h"
#include "shell/app/geometry_command.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a mesh in IFC axes, with z up. The one normal and the one triangle, three times vertex 0,
// stay the same whatever positions hold, so the lengths of the arrays need not agree. The colour
// holds 0.1f, which has no exact binary form; the check on number forms depends on that.
processing::MeshData mesh(std::uint32_t id, std::vector<float> positions, std::array<double, 3> origin) {
    processing::MeshData m;
    m.express_id = id;
    m.ifc_type = "IfcWall";
    m.positions = std::move(positions);
    m.normals = {0, 1, 0};
    m.indices = {0, 0, 0};
    m.origin = origin;
    m.color = {0.1f, 0.5f, 1.0f, 1.0f};
    return m;
}

// The vertex (1, 2, 3) plus the origin (10, 20, 30) is (11, 22, 33) in IFC axes. The page takes x,
// z, -y, which gives (11, 33, -22). The normal (0, 1, 0) turns the same way to (0, 0, -1), but no
// origin is added to it.
TEST(GeometryReply, AxesOriginAndShift) {
    const std::vector<processing::MeshData> meshes = {mesh(7, {1, 2, 3}, {10, 20, 30})};
    const json plain = json::parse(geometry_reply_json(meshes, {0, 0, 0}));
    const auto& m = plain["meshes"][0];
    EXPECT_EQ(m["expressId"], 7);
    EXPECT_EQ(m["ifcType"], "IfcWall");
    EXPECT_EQ(m["positions"], json({11, 33, -22}));
    EXPECT_EQ(m["normals"], json({0, 0, -1}));
    EXPECT_EQ(m["indices"], json({0, 0, 0}));
    const auto& info = plain["coordinateInfo"];
    EXPECT_EQ(info["hasLargeCoordinates"], false);
    EXPECT_EQ(info["originShift"], json({{"x", 0}, {"y", 0}, {"z", 0}}));
    EXPECT_EQ(info["originalBounds"], info["shiftedBounds"]);

    // The shift goes in with IFC axes and is reported in page axes: (1000, 2000, 3) becomes (1000,
    // 3, -2000). originalBounds keep the unshifted point, while shiftedBounds follow the positions
    // sent: 11 - 1000 = -989, 33 - 3 = 30 and -22 + 2000 = 1978.
    const json moved = json::parse(geometry_reply_json(meshes, {1000, 2000, 3}));
    EXPECT_EQ(moved["coordinateInfo"]["originShift"], json({{"x", 1000}, {"y", 3}, {"z", -2000}}));
    EXPECT_EQ(moved["meshes"][0]["positions"], json({11 - 1000, 33 - 3, -(22 - 2000)}));
    EXPECT_EQ(moved["coordinateInfo"]["originalBounds"]["min"], json({{"x", 11}, {"y", 33}, {"z", -22}}));
    EXPECT_EQ(moved["coordinateInfo"]["shiftedBounds"]["max"], json({{"x", -989}, {"y", 30}, {"z", 1978}}));
    EXPECT_EQ(moved["coordinateInfo"]["hasLargeCoordinates"], true);
}

TEST(GeometryReply, SkippedMeshesTotalsAndNumberForms) {
    // Empty positions are left out even with indices; a trailing partial triple is dropped.
    const std::vector<processing::MeshData> meshes = {mesh(1, {}, {0, 0, 0}), mesh(2, {1, 2, 3, 4}, {0, 0, 0})};
    // The raw text is kept beside the parsed reply, since parsing loses how a number was written.
    const std::string text = geometry_reply_json(meshes, {1e-6, 0, 0});
    const json r = json::parse(text);
    ASSERT_EQ(r["meshes"].size(), 1u);
    EXPECT_EQ(r["meshes"][0]["expressId"], 2);
    EXPECT_EQ(r["totalVertices"], 1);
    // One and not two: the triangle of the skipped mesh is left out of the total as well.
    EXPECT_EQ(r["totalTriangles"], 1);
    EXPECT_EQ(r["coordinateInfo"]["hasLargeCoordinates"], false);
    // A shift of 1e-6 still counts as none, as checked above on x; 2e-6 on z is enough to set the
    // flag.
    EXPECT_EQ(json::parse(geometry_reply_json(meshes, {0, 0, 2e-6}))["coordinateInfo"]["hasLargeCoordinates"], true);
    // 32-bit floats in their own shortest form, not widened to 64 bits.
    EXPECT_NE(text.find("\"color\":[0.1,0.5,1,1]"), std::string::npos) << text;

    const json none = json::parse(geometry_reply_json({}, {0, 0, 0}));
    EXPECT_TRUE(none["meshes"].empty());
    EXPECT_EQ(none["totalVertices"], 0);
    // Without a vertex the bounds are written as zeros, not as null.
    const json zero = {{"min", {{"x", 0}, {"y", 0}, {"z", 0}}}, {"max", {{"x", 0}, {"y", 0}, {"z", 0}}}};
    EXPECT_EQ(none["coordinateInfo"]["originalBounds"], zero);
    EXPECT_EQ(none["coordinateInfo"]["shiftedBounds"], zero);
}

TEST(GeometryReply, NonFiniteValuesAreNull) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<processing::MeshData> meshes = {mesh(3, {nan, 1, 2}, {0, 0, 0})};
    const json r = json::parse(geometry_reply_json(meshes, {0, 0, 0}));
    EXPECT_TRUE(r["meshes"][0]["positions"][0].is_null());
    // A NaN leaves its axis of the bounds untouched (still at its start), which is written as null.
    EXPECT_TRUE(r["coordinateInfo"]["originalBounds"]["min"]["x"].is_null());
    // Page y is IFC z, so the 2 of this vertex still counts although its x is NaN.
    EXPECT_EQ(r["coordinateInfo"]["originalBounds"]["min"]["y"], 2);
}

// Streamed shards carry positions with the mesh origin added and no shift taken off; the plain
// reply takes the shift off and reports it. Adding originShift back must give the shard's point.
TEST(GeometryReply, AgreesWithStreamedShardsOnPositions) {
    // The shift equals the mesh origin, so the plain positions are the local ones turned: the
    // first vertex is (0.5, 2, 1.25). Adding the reported shift (1000, 3, -2000) gives the shard's
    // (1000.5, 5, -1998.75).
    const processing::MeshData m = mesh(9, {0.5f, -1.25f, 2.0f, 3.0f, 4.0f, 5.0f}, {1000.0, 2000.0, 3.0});
    const auto streamed = convert_stream_mesh(m);
    ASSERT_TRUE(streamed);
    const json r = json::parse(geometry_reply_json({m}, {1000.0, 2000.0, 3.0}));
    const auto& shift = r["coordinateInfo"]["originShift"];
    const double s[3] = {shift["x"].get<double>(), shift["y"].get<double>(), shift["z"].get<double>()};
    const auto& plain = r["meshes"][0]["positions"];
    ASSERT_EQ(plain.size(), streamed->positions.size());
    // Positions are flat triples, so i % 3 picks the axis of the shift. Neighbouring floats near
    // 2000 lie about 0.00012 apart, well inside the tolerance.
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_NEAR(plain[i].get<double>() + s[i % 3], streamed->positions[i], 1e-3) << i;
    ASSERT_EQ(r["meshes"][0]["normals"].size(), streamed->normals.size());
    // Normals are compared exactly: they carry neither origin nor shift, so no rounding can creep
    // in.
    for (std::size_t i = 0; i < streamed->normals.size(); ++i)
        EXPECT_EQ(r["meshes"][0]["normals"][i].get<float>(), streamed->normals[i]) << i;
}

TEST(GeometryCommand, EmptyBufferAndSampleModel) {
    EXPECT_EQ(get_geometry({}).text(), "empty IFC buffer");
    // The length is given because the header holds zero bytes, at which a plain C string would
    // end.
    const std::string zip("PK\x03\x04\x14\0\0\0", 8);
    const auto not_ifc = get_geometry(std::vector<std::uint8_t>(zip.begin(), zip.end()));
    ASSERT_TRUE(not_ifc.is_error());
    EXPECT_EQ(not_ifc.text(), "not an IFC file: a ZIP archive (an .ifczip must be unpacked first)");
    const fs::path sample = fs::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc";
    // The two error replies above have been checked by now; a missing sample skips just the rest.
    if (!fs::exists(sample)) GTEST_SKIP() << "bundled sample absent";
    const std::string bytes = testing_support::read_file(sample);
    const auto reply = get_geometry(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_FALSE(reply.is_error()) << reply.text();
    const json r = json::parse(reply.text());
    ASSERT_FALSE(r["meshes"].empty());
    std::uint64_t verts = 0;
    for (const auto& m : r["meshes"]) {
        // Equal lengths mean one normal for each vertex, as both arrays hold triples.
        EXPECT_EQ(m["positions"].size(), m["normals"].size());
        verts += m["positions"].size() / 3;
    }
    EXPECT_EQ(r["totalVertices"], verts);
    const auto& b = r["coordinateInfo"]["shiftedBounds"];
    EXPECT_LE(b["min"]["y"].get<double>(), b["max"]["y"].get<double>());
}

}  // namespace
}  // namespace brisel::shell
