#include "processing/processor/pipeline.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "geometry/processors/boolean/boolean_stats.h"
#include "processing/processor/check_sink.h"
#include "processing/tests/recording_subscriber.h"

namespace brisel::processing {
namespace {

using testing_support::RecordingSubscriber;

class CountingSink : public MeshSink {
public:
    void accept_batch(std::span<const MeshData> batch, std::uint64_t processed, std::uint64_t total) override {
        sizes.push_back(batch.size());
        progress.emplace_back(processed, total);
        for (const auto& m : batch) ids.push_back(m.express_id);
    }
    std::vector<std::size_t> sizes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::uint32_t> ids;
};

// Hands every slice to two sinks.
struct Both : MeshSink {
    Both(MeshSink& first, MeshSink& second) : a(first), b(second) {}
    void accept_batch(std::span<const MeshData> s, std::uint64_t p, std::uint64_t t) override {
        a.accept_batch(s, p, t);
        b.accept_batch(s, p, t);
    }
    MeshSink& a;
    MeshSink& b;
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ProcessingResult run(const std::string& text, const ProcessingOptions& o, MeshSink& sink) {
    return process_geometry(text.data(), text.size(), o, sink);
}

TEST(Pipeline, EmptyInputsGiveAResult) {
    for (const std::string& text : {std::string(), std::string("not a step file"),
                                    std::string("ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                                                "#1=IFCPROJECT('g',$,'P',$,$,$,$,$,$);\nENDSEC;\n")}) {
        RecordingSubscriber::Scope rec;
        CountingSink sink;
        const ProcessingResult r = run(text, {}, sink);
        EXPECT_TRUE(sink.sizes.empty());
        EXPECT_EQ(r.mesh_count, 0u);
        EXPECT_EQ(r.geometry_entities, 0u);
        EXPECT_EQ(r.mesh_coordinate_space, "raw_ifc");
        EXPECT_EQ(r.length_unit_scale, 1.0);
        EXPECT_FALSE(r.cancelled);
        EXPECT_FALSE(r.diagnostics.has_value());
        for (const char* name : {"geometry_pipeline", "scan_prepass", "lookup", "preprocess", "unit_scale", "geometry",
                                 "collate_diagnostics"}) {
            const auto* span = rec->span(name);
            ASSERT_NE(span, nullptr) << name;
            EXPECT_TRUE(span->closed) << name;
            EXPECT_EQ(span->target, "ferrune_processing::processor");
        }
    }
}

TEST(Pipeline, PhaseEventsCarryTheTimings) {
    const std::string text = read_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    ASSERT_FALSE(text.empty());
    RecordingSubscriber::Scope rec;
    NullSink sink;
    const ProcessingResult r = run(text, {}, sink);
    EXPECT_EQ(r.schema_version, "IFC4");
    EXPECT_GE(r.timings.parse_ms, r.timings.entity_scan_ms + r.timings.lookup_ms + r.timings.preprocess_ms);
    EXPECT_GE(r.timings.total_ms, r.timings.geometry_ms);
    const auto parse = rec->events_with("Parse phase complete, starting geometry extraction");
    ASSERT_EQ(parse.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(parse[0].fields.at("parse_time_ms")), r.timings.parse_ms);
    const auto scanned = rec->events_with("Entity scanning complete");
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(std::get<std::string>(scanned[0].fields.at("schema_version")), "IFC4");
    EXPECT_EQ(std::get<std::uint64_t>(scanned[0].fields.at("geometry_entities")), r.geometry_entities);
    const auto done = rec->events_with("Geometry processing complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(done[0].fields.at("meshes")), 0u);  // instancing off keeps nothing
    EXPECT_EQ(std::get<std::uint64_t>(rec->span("geometry_pipeline")->fields.at("element_count")), r.geometry_entities);
    EXPECT_EQ(rec->events_with("Entity index will be built inline during the scan").size(), 1u);
}

TEST(Pipeline, CancelledBeforeTheFirstChunk) {
    const std::string text = read_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    ProcessingOptions o;
    o.cancel = std::make_shared<std::atomic<bool>>(true);
    o.instancing = true;
    CountingSink sink;
    const ProcessingResult r = run(text, o, sink);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(sink.sizes.empty());
    EXPECT_EQ(r.mesh_count, 0u);
    EXPECT_GT(r.geometry_entities, 0u);
    EXPECT_EQ(r.schema_version, "IFC4");  // the rest of the run still completes
}

// The flag set by the sink during a hand-over: chunks already running still arrive whole and in
// order, none starts after it, and the result says so. The first chunk runs on its own, so a
// stop during its hand-over ends the run right there.
TEST(Pipeline, CancelledFromTheSinkStopsAtAChunkBoundary) {
    const std::string text = read_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    CountingSink all;
    ProcessingOptions o;
    o.batch_min = 3;
    o.batch_max = 3;
    const ProcessingResult whole = run(text, o, all);
    ASSERT_GE(all.progress.size(), 4u);
    ASSERT_EQ(all.progress[0].first, o.batch_min);  // the first chunk has meshes
    for (std::size_t stop_at : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(stop_at);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        struct Stopping : CountingSink {
            std::shared_ptr<std::atomic<bool>> flag;
            std::size_t stop_at = 0;
            void accept_batch(std::span<const MeshData> b, std::uint64_t p, std::uint64_t t) override {
                if (sizes.size() == stop_at) flag->store(true);
                CountingSink::accept_batch(b, p, t);
            }
        } sink;
        sink.flag = flag;
        sink.stop_at = stop_at;
        o.cancel = flag;
        const ProcessingResult r = run(text, o, sink);
        ASSERT_FALSE(sink.progress.empty());
        // What arrived is a prefix of the whole run, ending with a whole chunk; the result is
        // marked cancelled when a chunk was left out.
        const std::uint64_t last = sink.progress.back().first;
        EXPECT_EQ(r.cancelled, last < r.geometry_entities);
        ASSERT_LE(sink.ids.size(), all.ids.size());
        EXPECT_TRUE(std::equal(sink.ids.begin(), sink.ids.end(), all.ids.begin()));
        std::size_t whole_chunks = 0;
        while (whole_chunks < all.progress.size() && all.progress[whole_chunks].first <= last) ++whole_chunks;
        EXPECT_EQ(sink.sizes.size(), whole_chunks);
        EXPECT_EQ(r.mesh_count, sink.ids.size());
        const std::uint64_t stopped_in = all.progress[stop_at].first;
        if (stopped_in == o.batch_min) {
            EXPECT_EQ(last, stopped_in);
        }
        // At most the chunk that was already running when the flag was set follows.
        EXPECT_LE(last, stopped_in + o.batch_max);
    }
    EXPECT_FALSE(whole.cancelled);
}

// Slices never exceed the chunk's batch size, progress rises chunk by chunk, meshes arrive in
// entity order, and the batch sequence does not depend on the thread count.
TEST(Pipeline, BatchesInEntityOrderWhateverTheThreads) {
    const std::string text = read_file(std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    ProcessingOptions o;
    o.batch_min = 2;
    o.batch_max = 3;
    o.instancing = true;
    std::uint64_t digest = 0;
    std::vector<std::uint32_t> ids;
    for (int threads : {1, 8}) {
        CheckingSink check;
        CountingSink sink;
        Both both(check, sink);
        ProcessingResult r;
        tbb::task_arena(threads).execute([&] { r = run(text, o, both); });
        for (std::size_t i = 0; i < sink.sizes.size(); ++i) {
            EXPECT_GT(sink.sizes[i], 0u);
            EXPECT_LE(sink.sizes[i], i == 0 ? 2u : 3u);
        }
        for (std::size_t i = 1; i < sink.progress.size(); ++i)
            EXPECT_GE(sink.progress[i].first, sink.progress[i - 1].first);
        EXPECT_EQ(r.meshes.size(), r.mesh_count);  // kept with instancing, in the order handed over
        for (std::size_t i = 0; i < r.meshes.size() && i < sink.ids.size(); ++i)
            EXPECT_EQ(r.meshes[i].express_id, sink.ids[i]);
        EXPECT_EQ(check.non_finite_meshes(), 0u);
        EXPECT_EQ(check.bad_index_meshes(), 0u);
        if (threads == 1) {
            digest = check.digest();
            ids = sink.ids;
        } else {
            EXPECT_EQ(check.digest(), digest);
            EXPECT_EQ(sink.ids, ids);
        }
    }
}

// Every chunk hands its slices over while its last jobs still run; the slices are those of the
// whole chunk taken at once. Chunks of elements that make several meshes each (layered walls)
// give several slices, of which only the last is short; they, and all that follows, are the
// same whatever the threads.
TEST(PipelineSamples, ChunkSlicesWhateverTheThreads) {
    const std::filesystem::path file = std::filesystem::path(BRISEL_IFC_SAMPLES_DIR) / "Duplex_Architecture.ifc";
    if (!std::filesystem::is_regular_file(file)) GTEST_SKIP() << "no sample " << file;
    const std::string text = read_file(file);
    ProcessingOptions o;
    o.batch_min = 24;
    o.batch_max = 200;
    o.collect_layers = true;
    std::uint64_t digest = 0;
    std::vector<std::size_t> sizes;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        CheckingSink check;
        CountingSink sink;
        Both both(check, sink);
        tbb::task_arena(threads).execute([&] { run(text, o, both); });
        std::size_t first_chunk_slices = 0, later_chunks_sliced = 0;
        for (std::size_t i = 0; i < sink.sizes.size(); ++i) {
            const bool in_first = sink.progress[i].first == o.batch_min;
            const std::uint64_t slice = in_first ? o.batch_min : o.batch_max;
            first_chunk_slices += in_first;
            EXPECT_LE(sink.sizes[i], slice);
            if (i + 1 < sink.sizes.size() && sink.progress[i + 1].first == sink.progress[i].first) {
                EXPECT_EQ(sink.sizes[i], slice);  // only the chunk's last slice is short
                if (!in_first && (i == 0 || sink.progress[i - 1].first != sink.progress[i].first))
                    ++later_chunks_sliced;
            }
        }
        EXPECT_GT(first_chunk_slices, 1u);
        EXPECT_GT(later_chunks_sliced, 0u);
        if (threads == 1) {
            digest = check.digest();
            sizes = sink.sizes;
        } else {
            EXPECT_EQ(check.digest(), digest);
            EXPECT_EQ(sink.sizes, sizes);
        }
    }
}

// Every shared sample: no crash, finite meshes with indices in range, and the same batch
// sequence with one and with eight threads.
TEST(PipelineSamples, FiniteMeshesAndThreadIndependentBatches) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample folder at " << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".ifc") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    ProcessingOptions o;
    o.extract_properties = true;
    o.collect_layers = true;
    for (const auto& f : files) {
        const std::string text = read_file(f);
        std::uint64_t digests[2] = {0, 0};
        int k = 0;
        for (int threads : {1, 8}) {
            CheckingSink sink;
            ProcessingResult r;
            tbb::task_arena(threads).execute([&] { r = run(text, o, sink); });
            EXPECT_EQ(sink.non_finite_meshes(), 0u) << f;
            EXPECT_EQ(sink.bad_index_meshes(), 0u) << f;
            EXPECT_EQ(sink.meshes(), r.mesh_count) << f;
            digests[k++] = sink.digest();
        }
        EXPECT_EQ(digests[0], digests[1]) << f;
    }
}

}  // namespace
}  // namespace brisel::processing

namespace brisel::processing {
namespace {

struct KeepingSink : MeshSink {
    void accept_batch(std::span<const MeshData> batch, std::uint64_t, std::uint64_t) override {
        meshes.insert(meshes.end(), batch.begin(), batch.end());
    }
    std::vector<MeshData> meshes;
};

// IFC2X3 lets a product's Representation be the bare IfcProductRepresentation; a CAD export
// writes its walls that way. They mesh exactly as under an IfcProductDefinitionShape.
TEST(Pipeline, WallUnderAProductRepresentationMeshesAsUnderADefinitionShape) {
    auto model = [](const char* shape_type) {
        return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n"
               "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
               "#4=IFCCARTESIANPOINT((10.,20.,3.));\n#5=IFCDIRECTION((0.,0.,1.));\n#6=IFCDIRECTION((0.,1.,0.));\n"
               "#7=IFCAXIS2PLACEMENT3D(#4,#5,#6);\n#8=IFCLOCALPLACEMENT($,#7);\n#9=IFCCARTESIANPOINT((2.,0.1));\n"
               "#10=IFCAXIS2PLACEMENT2D(#9,$);\n#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,#10,4.,0.2);\n"
               "#12=IFCEXTRUDEDAREASOLID(#11,#2,#5,3.);\n#13=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#12));\n"
               "#14=" +
               std::string(shape_type) +
               "($,$,(#13));\n"
               "#15=IFCWALLSTANDARDCASE('g',$,'W',$,$,#8,#14,$);\nENDSEC;\nEND-ISO-10303-21;\n";
    };
    KeepingSink shape, plain;
    const std::string with_shape = model("IFCPRODUCTDEFINITIONSHAPE");
    const std::string with_plain = model("IFCPRODUCTREPRESENTATION");
    process_geometry(with_shape.data(), with_shape.size(), {}, shape);
    const ProcessingResult r = process_geometry(with_plain.data(), with_plain.size(), {}, plain);
    EXPECT_EQ(r.schema_version, "IFC2X3");
    ASSERT_EQ(shape.meshes.size(), 1u);
    ASSERT_EQ(plain.meshes.size(), 1u);
    const MeshData& s = shape.meshes[0];
    const MeshData& p = plain.meshes[0];
    EXPECT_EQ(p.express_id, 15u);
    EXPECT_EQ(p.indices.size(), 36u);
    EXPECT_EQ(p.positions, s.positions);
    EXPECT_EQ(p.normals, s.normals);
    EXPECT_EQ(p.indices, s.indices);
    EXPECT_EQ(p.color, s.color);
}

}  // namespace
}  // namespace brisel::processing

namespace brisel::processing {
namespace {

// Walls whose boolean items repeat: four distinct box-minus-box items, each written out for
// sixteen walls, and one more inside a representation map that sixteen walls map. Elements
// that start together all miss the shared caches at once.
std::string repeated_booleans_model() {
    std::string s =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));#2=IFCDIRECTION((0.,0.,1.));#4=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
        "#5=IFCCARTESIANPOINT((4.,0.5));#6=IFCAXIS2PLACEMENT2D(#5,$);\n"
        "#7=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6,8.,1.);#8=IFCEXTRUDEDAREASOLID(#7,#4,#2,4.);\n"
        "#9=IFCCARTESIANPOINT((0.,0.,1.));#10=IFCAXIS2PLACEMENT3D(#9,$,$);\n"
        "#60=IFCREPRESENTATIONMAP(#4,#61);#61=IFCSHAPEREPRESENTATION($,'Body','CSG',(#62));\n"
        "#62=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#30);\n"
        "#63=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,$,$);\n";
    for (int k = 0; k < 5; ++k) {  // cutters 1 wide, 2 + k/4 long, 2 high, through the wall
        const std::string c = std::to_string(20 + 2 * k);
        const std::string e = std::to_string(21 + 2 * k);
        s += "#" + c + "=IFCRECTANGLEPROFILEDEF(.AREA.,$,#6," + std::to_string(2.0 + k / 4.0) + ",2.);\n";
        s += "#" + e + "=IFCEXTRUDEDAREASOLID(#" + c + ",#10,#2,2.);\n";
    }
    s += "#30=IFCEXTRUDEDAREASOLID(#28,#10,#2,2.5);\n";
    for (int i = 0; i < 80; ++i) {
        const int b = 1000 + 10 * i;
        auto id = [&](int k) { return "#" + std::to_string(b + k); };
        s += id(0) + "=IFCWALL('g" + std::to_string(i) + "',$,'wall',$,$,$," + id(1) + ",$);\n";
        s += id(1) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(2) + "));\n";
        if (i % 5 == 4) {
            s += id(2) + "=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + id(3) + "));\n";
            s += id(3) + "=IFCMAPPEDITEM(#60,#63);\n";
        } else {
            s += id(2) + "=IFCSHAPEREPRESENTATION($,'Body','CSG',(" + id(3) + "));\n";
            s += id(3) + "=IFCBOOLEANRESULT(.DIFFERENCE.,#8,#" + std::to_string(21 + 2 * (i % 5)) + ");\n";
        }
    }
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Each distinct boolean is counted once, as on one thread, however many threads race to build it.
TEST(Pipeline, BooleanCountsWhateverTheThreads) {
    const std::string text = repeated_booleans_model();
    std::uint64_t digest = 0;
    for (int threads : {1, 2, 8, 8, 8}) {
        SCOPED_TRACE(threads);
        CheckingSink sink;
        const auto before = geometry::boolean_stats_snapshot();
        tbb::task_arena(threads).execute([&] { run(text, {}, sink); });
        const auto counts = geometry::boolean_stats_snapshot() - before;
        EXPECT_EQ(counts.evaluated, 5u);
        EXPECT_EQ(sink.meshes(), 80u);
        if (threads == 1) digest = sink.digest();
        else EXPECT_EQ(sink.digest(), digest);
    }
}

}  // namespace
}  // namespace brisel::processing

namespace brisel::processing {
namespace {

std::string text_of(const core::SharedText& t) { return t ? *t : std::string("<none>"); }

// Many small chunks run ahead of the one handed over, prepared while others mesh; the meshes
// that come out, their order, names, layers and colours included, are those of a run that
// meshes the whole model as one chunk.
TEST(PipelineSamples, ChunksRunningAheadGiveTheMeshesOfOneChunk) {
    const std::filesystem::path file = std::filesystem::path(BRISEL_IFC_SAMPLES_DIR) / "Duplex_Architecture.ifc";
    if (!std::filesystem::is_regular_file(file)) GTEST_SKIP() << "no sample " << file;
    const std::string text = read_file(file);
    auto meshes_of = [&](std::uint64_t batch_min, std::uint64_t batch_max, int threads) {
        ProcessingOptions o;
        o.batch_min = batch_min;
        o.batch_max = batch_max;
        o.collect_layers = true;
        KeepingSink sink;
        tbb::task_arena(threads).execute([&] { process_geometry(text.data(), text.size(), o, sink); });
        return std::move(sink.meshes);
    };
    const std::vector<MeshData> whole = meshes_of(1u << 20, 1u << 20, 8);
    ASSERT_GT(whole.size(), 100u);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        const std::vector<MeshData> chunked = meshes_of(4, 16, threads);
        ASSERT_EQ(chunked.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            SCOPED_TRACE(i);
            const MeshData& a = whole[i];
            const MeshData& b = chunked[i];
            ASSERT_EQ(b.express_id, a.express_id);
            EXPECT_EQ(b.ifc_type, a.ifc_type);
            EXPECT_EQ(b.positions, a.positions);
            EXPECT_EQ(b.normals, a.normals);
            EXPECT_EQ(b.indices, a.indices);
            EXPECT_EQ(b.color, a.color);
            EXPECT_EQ(b.origin, a.origin);
            EXPECT_EQ(text_of(b.global_id), text_of(a.global_id));
            EXPECT_EQ(text_of(b.name), text_of(a.name));
            EXPECT_EQ(text_of(b.layer), text_of(a.layer));
        }
    }
}

}  // namespace
}  // namespace brisel::processing
