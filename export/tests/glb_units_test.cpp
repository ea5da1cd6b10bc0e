// Pass-1 collection and layout rules of the GLB export on hand-made meshes and summaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export/gltf/glb_export.h"
#include "export/gltf/glb_layout.h"
#include "export/gltf/glb_writer.h"
#include "export/gltf/gltf_document.h"
#include "export/gltf/mesh_collect.h"

using namespace brisel::exporter;
using brisel::processing::Color;
using brisel::processing::MeshData;

namespace {

// A right triangle with unit legs. dz moves the vertices and leaves the origin alone, so a
// different dz makes different geometry, not a second placement of the same one.
MeshData triangle(std::uint32_t id, float dz = 0.0f) {
    MeshData m;
    m.express_id = id;
    m.ifc_type = "IfcWall";
    // CCW seen from +z, normal +z.
    m.positions = {0, 0, dz, 1, 0, dz, 0, 1, dz};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2};
    return m;
}

// Runs the first pass over the meshes and returns a copy of its summaries. When `out` is given it
// receives the model bounds only; its own summaries are not touched.
std::vector<GlbMeshSummary> collect(const std::vector<MeshData>& meshes, const GlbExportOptions& o,
                                    CollectingSink* out = nullptr) {
    CollectingSink sink(o);
    sink.reset();
    sink.accept_batch(meshes, 0, 0);
    if (out) {
        out->model_min = sink.model_min;
        out->model_max = sink.model_max;
    }
    return sink.summaries;
}

}  // namespace

// Starts from a mesh that passes and changes one thing at a time, so a rejection points to a
// single rule.
TEST(GlbCollect, FilterRules) {
    GlbExportOptions o;
    MeshData ok = triangle(1);
    EXPECT_TRUE(should_export_mesh(ok, o));
    MeshData six = ok;
    // Six floats are two vertices, too few for a triangle. The normals shrink along with them, so
    // differing array lengths cannot be the reason for the rejection.
    six.positions.resize(6);
    six.normals.resize(6);
    MeshData noindex = ok;
    noindex.indices.clear();
    MeshData role2 = ok;
    role2.mesh_role = brisel::processing::MeshRole::UsedTypeMap;
    for (const MeshData* m : {&six, &noindex, &role2}) EXPECT_FALSE(should_export_mesh(*m, o));

    // With the same id in both sets, hidden wins over isolated.
    o.isolated_ids = {1};
    o.hidden_ids = {1};
    EXPECT_FALSE(should_export_mesh(ok, o));
    o.hidden_ids.clear();
    EXPECT_TRUE(should_export_mesh(ok, o));
    // As soon as the isolated set is not empty, an id outside it is dropped.
    EXPECT_FALSE(should_export_mesh(triangle(2), o));
    // Clears the isolation as well, leaving the type filter as the only rule in play.
    o = {};
    // Type names are compared with case: IFCWALL does not exclude a mesh whose type is IfcWall.
    o.excluded_types = {"IFCWALL"};
    EXPECT_TRUE(should_export_mesh(ok, o));
    o.excluded_types = {"IfcWall"};
    EXPECT_FALSE(should_export_mesh(ok, o));
}

TEST(GlbCollect, YUpKeepsTrianglesFacingTheirNormals) {
    const MeshData m = triangle(1);
    const YUpMesh y = to_y_up(m.positions, m.normals, m.indices, {1, 2, 3});
    // The axes map as (x, y, z) to (x, z, -y), so the origin (1, 2, 3) becomes (1, 3, -2).
    EXPECT_EQ(y.origin, (std::array<double, 3>{1, 3, -2}));
    EXPECT_EQ(y.positions[3], 1.0f);
    EXPECT_EQ(y.normals[1], 1.0f);  // +z becomes +y
    const float* p = y.positions.data();
    // Corners are fetched through the exported indices, so the check covers the winding as
    // written, whatever the vertex order.
    auto v = [&](std::uint32_t i, int a) { return p[3 * i + a]; };
    const auto a = y.indices[0], b = y.indices[1], c = y.indices[2];
    const float e1[3] = {v(b, 0) - v(a, 0), v(b, 1) - v(a, 1), v(b, 2) - v(a, 2)};
    const float e2[3] = {v(c, 0) - v(a, 0), v(c, 1) - v(a, 1), v(c, 2) - v(a, 2)};
    // The cross product of two edges points to the side from which the triangle appears
    // counter-clockwise. With corners (0,0,0), (1,0,0), (0,0,-1) it is (0,1,0), and its dot
    // product with the normal (0,1,0) is 1; swapping two indices would give -1.
    const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
    const float dot = cross[0] * y.normals[0] + cross[1] * y.normals[1] + cross[2] * y.normals[2];
    EXPECT_GT(dot, 0.0f) << "exported triangle faces away from its normal";

    // A NaN origin component is replaced by zero, since JSON has no way to write NaN.
    const YUpMesh nan = to_y_up(m.positions, m.normals, m.indices, {std::nan(""), 2, 3});
    EXPECT_EQ(nan.origin[0], 0.0);
}

TEST(GlbCollect, GeometryKeyIgnoresOriginAndColourBelowHundredths) {
    MeshData a = triangle(1), b = triangle(2), c = triangle(3);
    b.origin = {5, 6, 7};
    a.color = {0.501f, 0.2f, 0.2f, 1.0f};
    b.color = {0.504f, 0.2f, 0.2f, 1.0f};
    c.color = {0.506f, 0.2f, 0.2f, 1.0f};
    const auto s = collect({a, b, c}, {});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].geometry_key, s[1].geometry_key);
    EXPECT_NE(s[1].geometry_key, s[2].geometry_key);

    // NaN counts as zero both in the key and in the stored colour, so these two meshes may share
    // geometry.
    MeshData n = triangle(4), z = triangle(5);
    n.color = {std::nanf(""), 0.2f, 0.2f, 1.0f};
    z.color = {0.0f, 0.2f, 0.2f, 1.0f};
    const auto t = collect({n, z}, {});
    EXPECT_EQ(t[0].geometry_key, t[1].geometry_key);
    EXPECT_EQ(t[0].color[0], 0.0f) << "NaN colour must not reach the document";
}

TEST(GlbLayout, RepeatedGeometrySharesOneMesh) {
    MeshData a = triangle(1), b = triangle(2);
    b.origin = {4, 0, 0};
    const GlbExportOptions defaults;
    CollectingSink bounds(defaults);
    // The summaries come from the return value; `bounds` is filled with the model box only.
    auto s = collect({a, b}, {}, &bounds);
    const GlbLayout l = layout_glb(s, bounds.model_min, bounds.model_max, {});
    EXPECT_EQ(l.mesh_count, 1u);
    // The first mesh with a given key carries the data; the later one is marked as shared and adds
    // no bytes.
    EXPECT_EQ(l.summaries[0].encoding, kEncodingFloat);
    EXPECT_EQ(l.summaries[1].encoding, kEncodingShared);
    // Three vertices of 12 bytes for positions, the same for normals, and three 4-byte indices: 84
    // bytes, stored once for both meshes.
    EXPECT_EQ(l.bin_length, 36u + 36u + 12u);
    EXPECT_NE(l.json.find("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1},\"indices\":2,"
                          "\"material\":0}]}]"),
              std::string::npos);
    // Nodes are placed relative to the centre of the model box, and the parent node adds the
    // centre back. In y-up axes x runs from 0 to 5 and z from -1 to 0, so the centre is (2.5, 0,
    // -0.5). The second mesh at x = 4 is therefore written as 4 - 2.5 = 1.5.
    EXPECT_NE(
        l.json.find("{\"mesh\":0,\"translation\":[-2.5,0,0.5],\"extras\":{\"expressId\":1,\"ifcType\":\"IfcWall\"}},"
                    "{\"mesh\":0,\"translation\":[1.5,0,0.5],\"extras\":{\"expressId\":2,\"ifcType\":\"IfcWall\"}},"
                    "{\"children\":[0,1],\"translation\":[2.5,0,-0.5]}"),
        std::string::npos)
        << l.json;
    EXPECT_NE(l.json.find("\"extensions\":{\"KHR_materials_unlit\":{}},\"doubleSided\":true"), std::string::npos);
    // 28 is the 12-byte file header plus two 8-byte chunk headers. The JSON is padded to a
    // multiple of four, and the 84 bytes of binary data follow.
    EXPECT_EQ(l.projected_size, 28 + ((l.json.size() + 3) / 4) * 4 + 84);
}

TEST(GlbLayout, QuantisedIndexWidth) {
    // u16 is only safe while every index stays below 65535 (the restart value).
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {
        {65535, kEncodingQuantU16}, {65536, kEncodingQuantU32}, {65537, kEncodingQuantU32}, {3, kEncodingQuantU16}};
    GlbExportOptions o;
    o.quantize = true;
    // 65535 vertices have 65534 as their highest index and stay at 16 bits; one vertex more brings
    // in index 65535 and forces 32 bits. Counts and bounds are enough for the layout, so no vertex
    // data is built.
    for (const auto& [verts, enc] : cases) {
        GlbMeshSummary s;
        s.vertex_count = verts;
        s.index_count = 3;
        s.bounds_min = {0, 0, 0};
        s.bounds_max = {1, 0, 1};
        const GlbLayout l = layout_glb({s}, {0, 0, 0}, {1, 0, 1}, o);
        EXPECT_EQ(l.summaries[0].encoding, enc) << verts;
        // The box is flat in y. Its half extent of zero is replaced by 1, because zero could not
        // serve as a scale to divide by.
        EXPECT_EQ(l.summaries[0].quant_half_extent[1], 1.0);  // flat axis
        // 16 bytes per vertex plus the indices: three 16-bit indices take 6 bytes, padded to 8,
        // and three 32-bit ones take 12. With 3 vertices that is 48 + 8 = 56.
        EXPECT_EQ(l.bin_length, 16ull * verts + (enc == kEncodingQuantU16 ? 8 : 12)) << verts;
    }
    // Input is clamped to -1..1, scaled by 32767 and rounded: 0.5 gives 16383.5 and becomes 16384,
    // -2 is held at -32767, and NaN becomes 0.
    EXPECT_EQ(quantize_snorm16(1.0), 32767);
    EXPECT_EQ(quantize_snorm16(-2.0), -32767);
    EXPECT_EQ(quantize_snorm16(0.5), 16384);
    EXPECT_EQ(quantize_snorm16(std::nan("")), 0);
}

TEST(GlbLayout, EmptyDocumentAndErrorTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    // Minimum above maximum is a box that no point has widened. With no meshes the layout must not
    // derive a centre from it, since infinities cannot be written as JSON.
    const GlbLayout l = layout_glb({}, {inf, inf, inf}, {-inf, -inf, -inf}, {});
    EXPECT_EQ(l.json,
              "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Ferrune\",\"extras\":{\"meshCount\":0,"
              "\"triangleCount\":0,\"vertexCount\":0}},\"scene\":0,\"scenes\":[{\"nodes\":[]}],\"nodes\":[],"
              "\"meshes\":[],\"accessors\":[],\"bufferViews\":[],\"buffers\":[{\"byteLength\":0}]}");
    const auto skeleton = glb_skeleton(l);
    EXPECT_EQ(skeleton.size(), l.projected_size);
    // The 28 bytes include the header of the binary chunk, which is present even with no data in
    // it.
    EXPECT_EQ(skeleton.size(), 28 + ((l.json.size() + 3) / 4) * 4);

    ExportError big;
    big.code = ExportError::Code::TOO_LARGE;
    big.projected_size = 4294967296ull;
    EXPECT_EQ(big.to_string(),
              "TOO_LARGE: projected GLB is 4294967296 bytes, over the glTF 32-bit (4 GiB) limit; export as a "
              "multi-buffer glTF instead");
    // The largest value a 32-bit length field can hold still fits; one byte more does not.
    EXPECT_TRUE(glb_fits(0xFFFFFFFFull, 0));
    EXPECT_FALSE(glb_fits(0x100000000ull, 0));
}

TEST(GlbWriter, DivergenceIsReportedNotWritten) {
    // b lies at a different height, so it has its own geometry and the writer expects two separate
    // meshes.
    const MeshData a = triangle(1), b = triangle(2, 1.0f);
    const GlbExportOptions defaults;
    CollectingSink bounds(defaults);
    const auto s = collect({a, b}, {}, &bounds);
    const GlbLayout l = layout_glb(s, bounds.model_min, bounds.model_max, {});
    // A null `want` means the stream has to be accepted.
    struct Case {
        std::vector<MeshData> stream;
        const char* want;
    };
    // Id and counts stay the same and only the colour differs, so the expected and received
    // figures in the message read alike.
    MeshData recoloured = b;
    recoloured.color = {0.1f, 0.1f, 0.1f, 1.0f};
    const Case cases[] = {
        {{a, b}, nullptr},
        {{a, b, a}, "GLB streaming pass 2 saw more meshes than pass 1 (2); the mesh stream is not deterministic"},
        {{a}, "GLB streaming pass 2 saw 1 meshes, pass 1 saw 2; the mesh stream is not deterministic"},
        {{a, recoloured},
         "GLB streaming pass 2 diverged from pass 1 at mesh 1 (expected #2 3v/3i, got #2 3v/3i); the mesh stream is "
         "not deterministic"},
    };
    for (const auto& c : cases) {
        auto file = glb_skeleton(l);
        const GlbExportOptions defaults;
        GlbWriteSink sink(defaults, l, file);
        sink.accept_batch(c.stream, 0, 0);
        sink.finish();
        if (c.want) EXPECT_EQ(sink.error.value_or(""), c.want);
        else EXPECT_FALSE(sink.error) << *sink.error;
        // The buffer keeps its planned size after an error too; surplus meshes do not make it
        // grow.
        EXPECT_EQ(file.size(), l.projected_size);
    }
}
