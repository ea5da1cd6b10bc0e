// Whole GLB exports of the shared sample files: determinism, container sizes, and (when Node
// and the checker's packages are installed) the Khronos validator and the three.js loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/util/mapped_file.h"
#include "export/atomic_file.h"
#include "export/gltf/glb_export.h"
#include "export/gltf/glb_layout.h"
#include "export/gltf/glb_writer.h"
#include "export/gltf/mesh_collect.h"
#include "processing/parallel_scan.h"
#include "processing/processor/pipeline.h"

using namespace brisel::exporter;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as stored, since offsets and sizes are derived from them. A file
// that cannot be opened yields an empty string, not an error.
std::string read_sample(const std::string& name) {
    const fs::path p = fs::path(BRISEL_IFC_SAMPLES_DIR) / name;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// memcpy permits an unaligned offset. The value is read in host byte order, which matches the
// little-endian GLB only on a little-endian host, and the caller must leave four bytes after `at`.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Four fixed samples by default. Setting the environment variable, even to an empty value,
// switches to all .ifc files in the sample folder.
std::vector<std::string> sample_names() {
    if (std::getenv("BRISEL_EXPORT_ALL_SAMPLES")) {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(BRISEL_IFC_SAMPLES_DIR))
            if (e.path().extension() == ".ifc") all.push_back(e.path().filename().string());
        // Directory iteration has no specified order, so sorting keeps runs comparable.
        std::sort(all.begin(), all.end());
        return all;
    }
    return {"wall-extruded-solid.ifc", "slab-openings.ifc", "tessellation-with-individual-colors.ifc",
            "bath-csg-solid.ifc"};
}

// What the checker's report on one exported file must show.
struct Expect {
    std::set<std::uint64_t> ids;
    // Minimum x, y, z followed by maximum x, y, z, so component k % 3 pairs with k % 3 + 3.
    std::array<double, 6> box{};
    bool quantised = false;
};

// One combination of export options. The tag becomes part of the output file name and so must be
// unique: two variants with the same tag would overwrite each other's file and map entry.
struct Variant {
    const char* tag;
    bool quantize, lit, emissive;
};
// Float and quantised output, each as unlit, lit and emissive; lit and emissive are not combined.
constexpr Variant kVariants[] = {{"float-unlit", false, false, false},   {"float-lit", false, true, false},
                                 {"float-emissive", false, false, true}, {"quant-unlit", true, false, false},
                                 {"quant-lit", true, true, false},       {"quant-emissive", true, false, true}};

fs::path node_dir() { return fs::path(BRISEL_SOURCE_DIR) / "export" / "tests" / "node"; }

// Empty when the checker can run, else the reason to skip.
std::string checker_missing() {
    // The shell returns a non-zero status when it cannot find node, so this one test covers both a
    // missing and a failing executable.
    if (std::system("node --version > /dev/null 2>&1") != 0) return "node not found";
    if (!fs::is_directory(node_dir() / "node_modules" / "gltf-validator"))
        return "run npm ci in " + node_dir().string();
    return {};
}

// The process id keeps concurrent runs apart. Callers delete the folder as their last step, so it
// stays on disk when an assertion ends the test early.
fs::path scratch_dir(const char* tag) {
    const fs::path d = fs::temp_directory_path() /
                       (std::string("brisel-glb-") + tag + "-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// Runs the validator and three.js loader over every file of `expected` and checks each report.
void check_with_node(const std::map<std::string, Expect>& expected, const fs::path& out_dir) {
    std::string args;
    for (const auto& [path, e] : expected) args += " '" + path + "'";
    const fs::path report = out_dir / "report.jsonl";
    // The command changes directory before node starts, so the model paths and the report path
    // have to be absolute. The quotes keep paths with spaces in one piece.
    const std::string cmd = "cd '" + node_dir().string() + "' && node check_glb.mjs" + args + " > '" + report.string() +
                            "'";
    // A failed ASSERT leaves only this helper; the calling test carries on and removes the output
    // folder.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(report);
    std::size_t checked = 0;
    // The report holds one JSON object per line, one for each checked file.
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line);
        const std::string path = j["path"];
        SCOPED_TRACE(path);
        ++checked;
        EXPECT_EQ(j["errors"].get<int>(), 0) << j["messages"].dump();
        std::set<std::uint64_t> ids;
        // Collected into a set because node order is irrelevant and an id may occur on more than
        // one node.
        for (const auto& id : j["ids"]) ids.insert(id.get<std::uint64_t>());
        // at() throws for an unknown key, so the checker has to echo the path exactly as it was
        // passed.
        const Expect& e = expected.at(path);
        EXPECT_EQ(ids, e.ids);
        for (int k = 0; k < 6; ++k) {
            // Quantised positions carry one step of 1/32767 of the mesh's half extent.
            const double extent = e.box[k % 3 + 3] - e.box[k % 3];
            // The extent is that of the whole model, which is at least as large as any mesh's half
            // extent, so the allowance errs on the wide side. For an extent of 32.767 the
            // tolerance is 0.001 + 0.001 = 0.002.
            const double tol = 1e-3 + (e.quantised ? extent / 32767.0 : 0.0);
            EXPECT_NEAR(j["box"][k].get<double>(), e.box[k], tol) << k;
        }
    }
    // Without this count an empty or shortened report would pass, because the loop checks only the
    // lines it finds.
    EXPECT_EQ(checked, expected.size());
}

// Reduces the write result to a bool, so the error text is lost to the caller.
bool save(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    return bool(
        write_file_atomic(p.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}
}  // namespace

TEST(GlbSamples, ExportIsDeterministicAndSizedAsPlanned) {
    if (!fs::is_directory(BRISEL_IFC_SAMPLES_DIR)) GTEST_SKIP() << "no samples";
    const std::string src = read_sample("slab-openings.ifc");
    GlbExportOptions o;
    // The plan is made before any export and gives the figures that the finished file is measured
    // against below.
    const GlbPlan plan = plan_glb(src, o);
    if (plan.mesh_count == 0) GTEST_SKIP() << "the pipeline meshed nothing (no geometry router in this build)";
    auto a = export_glb(src, o);
    // The first export gets no entity index, this one gets a prebuilt index; the bytes must not
    // depend on which route was taken.
    auto b = export_glb(src, o, brisel::processing::scan_entity_index(src));
    ASSERT_TRUE(a) << a.error().to_string();
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(a->bytes, b->bytes);
    EXPECT_EQ(a->bytes.size(), plan.projected_size);
    // Bytes 8 to 11 of the GLB header hold the total file length, after the magic and the version.
    EXPECT_EQ(u32_at(a->bytes, 8), a->bytes.size());
    EXPECT_EQ(a->mesh_count, plan.mesh_count);
    EXPECT_EQ(a->triangle_count, plan.triangle_count);
    EXPECT_TRUE(plan.fits);

    // Isolating an id that no sample mesh is expected to carry filters everything out. The export
    // must then fail with its own error code and not return a GLB without meshes.
    o.isolated_ids = {0xFFFFFFFFu};
    auto none = export_glb(src, o);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, ExportError::Code::NO_RENDER_GEOMETRY);
}

TEST(GlbSamples, ValidatorAndLoaderAcceptExports) {
    if (!fs::is_directory(BRISEL_IFC_SAMPLES_DIR)) GTEST_SKIP() << "no samples";
    if (const auto why = checker_missing(); !why.empty()) GTEST_SKIP() << why;
    const fs::path out_dir = scratch_dir("samples");
    std::map<std::string, Expect> expected;
    for (const auto& name : sample_names()) {
        const std::string src = read_sample(name);
        // Model bounds and exported ids straight from the collecting pass.
        const GlbExportOptions defaults;
        CollectingSink sink(defaults);
        // The reset comes before the pipeline runs, so the bounds and summaries read below belong
        // to this sample alone.
        sink.reset();
        brisel::processing::process_geometry(
            src.data(), src.size(), export_processing_options(brisel::processing::scan_entity_index(src)), sink);
        // Such a sample gets no entry; exporting it would end in the NO_RENDER_GEOMETRY error.
        if (sink.summaries.empty()) continue;
        Expect e;
        for (const auto& s : sink.summaries) e.ids.insert(s.express_id);
        e.box = {sink.model_min[0], sink.model_min[1], sink.model_min[2],
                 sink.model_max[0], sink.model_max[1], sink.model_max[2]};
        // Ids and bounds do not depend on the encoding or the material, so one Expect serves all
        // variants and only its quantised flag changes.
        for (const auto& v : kVariants) {
            GlbExportOptions o;
            o.quantize = v.quantize;
            o.lit = v.lit;
            o.emissive = v.emissive;
            auto out = export_glb(src, o);
            ASSERT_TRUE(out) << name << ": " << out.error().to_string();
            const fs::path p = out_dir / (name + "." + v.tag + ".glb");
            ASSERT_TRUE(save(p, out->bytes));
            e.quantised = v.quantize;
            expected[p.string()] = e;
        }
    }
    if (expected.empty()) GTEST_SKIP() << "the pipeline meshed nothing (no geometry router in this build)";
    check_with_node(expected, out_dir);
    fs::remove_all(out_dir);
}

// The same checks on hand-made meshes through both passes' sinks, independent of the pipeline:
// shared geometry at two origins, a translucent colour, a flat mesh and a NaN colour.
TEST(GlbHandMade, ValidatorAndLoaderAcceptExports) {
    if (const auto why = checker_missing(); !why.empty()) GTEST_SKIP() << why;
    using brisel::processing::MeshData;
    // Builds a cube of 24 vertices and 36 indices. Corners are not shared between faces because
    // each face needs its own normal. Positions are relative to the origin, so two boxes with
    // different origins still hold identical vertex data.
    auto box = [](std::uint32_t id, std::array<double, 3> origin, brisel::processing::Color c) {
        MeshData m;
        m.express_id = id;
        m.ifc_type = "IfcWall";
        m.global_id = "0abc" + std::to_string(id);
        m.origin = origin;
        m.color = c;
        // Unit cube, outward normals, triangles counter-clockwise seen from outside.
        const float faces[6][4][3] = {
            {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
            {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
            {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
        const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
        for (int f = 0; f < 6; ++f) {
            // Taken before the face's vertices are appended, so it is the index of the first of
            // them. For the second face it is 4, which gives the triangles 4,5,6 and 4,6,7.
            const auto base = static_cast<std::uint32_t>(m.positions.size() / 3);
            for (int k = 0; k < 4; ++k)
                for (int a = 0; a < 3; ++a) {
                    m.positions.push_back(faces[f][k][a]);
                    m.normals.push_back(normals[f][a]);
                }
            for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
        }
        return m;
    };
    // Keeps only the first face of the cube: 12 floats are four corners, all with z = 0. The
    // indices are replaced because the old ones refer to vertices just cut off. The mesh has no
    // extent along one axis, which matters for quantisation.
    MeshData flat = box(4, {0, 0, 0}, {0.3f, 0.3f, 0.3f, 1.0f});
    flat.positions.resize(12);
    flat.normals.resize(12);
    flat.indices = {0, 1, 2, 0, 2, 3};
    const std::vector<MeshData> stream = {
        box(1, {0, 0, 0}, {0.2f, 0.4f, 0.6f, 1.0f}), box(2, {10, 5, 2}, {0.2f, 0.4f, 0.6f, 1.0f}),
        box(3, {-3, 1, 0}, {0.9f, 0.1f, 0.1f, 0.4f}), flat, box(5, {1, 1, 1}, {std::nanf(""), 0.5f, 0.5f, 1.0f})};
    const fs::path out_dir = scratch_dir("handmade");
    std::map<std::string, Expect> expected;
    for (const auto& v : kVariants) {
        GlbExportOptions o;
        o.quantize = v.quantize;
        o.lit = v.lit;
        o.emissive = v.emissive;
        CollectingSink sink(o);
        sink.reset();
        // First pass. The writer below must receive the same stream in the same order, since it
        // compares what arrives with these summaries.
        sink.accept_batch(stream, 0, 0);
        Expect e;
        for (const auto& s : sink.summaries) e.ids.insert(s.express_id);
        e.box = {sink.model_min[0], sink.model_min[1], sink.model_min[2],
                 sink.model_max[0], sink.model_max[1], sink.model_max[2]};
        e.quantised = v.quantize;
        // The layout fixes the JSON and the sizes before any vertex is written. The skeleton is
        // then allocated at its final size, and the second pass fills it in place.
        const GlbLayout layout = layout_glb(sink.summaries, sink.model_min, sink.model_max, o);
        auto file = glb_skeleton(layout);
        GlbWriteSink writer(o, layout, file);
        writer.accept_batch(stream, 0, 0);
        // Must run before the error is read: a stream that stopped short can be recognised only
        // once it is known to be over.
        writer.finish();
        ASSERT_FALSE(writer.error) << *writer.error;
        const fs::path p = out_dir / (std::string("handmade.") + v.tag + ".glb");
        ASSERT_TRUE(save(p, file));
        expected[p.string()] = e;
    }
    check_with_node(expected, out_dir);
    fs::remove_all(out_dir);
}
