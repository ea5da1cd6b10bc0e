/*
 * Checks the path a model takes from meshes to cached shards. Meshes are turned to page axes and
 * packed into a binary shard, stream states hold the shards in memory until the pull commands take
 * them, and the disk cache keeps shard files beside a manifest that decides whether an entry can
 * be used again. The stream states are shared by the whole process and found by key, so the tests
 * use keys of their own. The disk tests work in a temporary folder and pass in the current time,
 * which makes eviction repeatable. The tests on limits and failed writes change process-wide
 * settings, the environment and the file size limit, for a short while.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "shell/geometry_stream/cache_eviction.h"
#include "shell/geometry_stream/disk_cache.h"
#include "shell/geometry_stream/model_coordinates.h"
#include "shell/geometry_stream/packed_shard.h"
#include "shell/geometry_stream/stream_commands.h"
#include "shell/geometry_stream/stream_state.h"
#include "shell/app/command_table.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::EnvGuard;
using testing_support::json_request;
using testing_support::read_file;
using testing_support::write_file;

// Copies through memcpy because the offset need not be aligned for the type. There is no bounds
// check, so a test must assert the size of the buffer first. The bytes are taken in host order,
// which matches the shard on a little-endian machine.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Leaves id, colour and origin at their defaults; tests that need them set them afterwards.
processing::MeshData mesh(std::vector<float> p, std::vector<float> n = {}, std::vector<std::uint32_t> i = {}) {
    processing::MeshData m;
    m.positions = std::move(p);
    m.normals = std::move(n);
    m.indices = std::move(i);
    return m;
}

// Seven position values make two vertices and the seventh is dropped; four normal values make one
// normal. The second vertex (4, 5, 6) plus (10, 20, 30) is (14, 25, 36), turned to (14, 36, -25).
// Indices pass through unchanged.
TEST(PackedShard, ConversionTurnsToYUpAndDropsIncompleteTriples) {
    auto m = mesh({1, 2, 3, 4, 5, 6, 7}, {0, 1, 0, 1}, {0, 1, 1});
    m.origin = {10, 20, 30};
    auto s = convert_stream_mesh(m);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->positions, (std::vector<float>{11, 33, -22, 14, 36, -25}));
    EXPECT_EQ(s->normals, (std::vector<float>{0, 0, -1}));
    EXPECT_EQ(s->indices, (std::vector<std::uint32_t>{0, 1, 1}));
    // Without positions there is no mesh, even when indices are given.
    EXPECT_FALSE(convert_stream_mesh(mesh({}, {}, {0, 1, 2})));
}

// A shard is a header of eight 32-bit words, then one 44-byte record per mesh, then the positions,
// normals and indices of the meshes joined into three arrays. Here that is 32 + 88 + 4 * 27 = 228
// bytes. The first mesh has no normals, which shows that the offsets of the three arrays advance
// separately.
TEST(PackedShard, LayoutHeaderRecordsAndArrays) {
    auto a = *convert_stream_mesh(mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {0, 1, 2}));
    a.express_id = 7;
    a.color = {0.1f, 0.2f, 0.3f, 0.4f};
    auto b = *convert_stream_mesh(mesh({1, 1, 1, 2, 2, 2}, {0, 0, 1, 0, 0, 1}, {0, 1, 1}));
    b.express_id = 9;
    const std::vector<StreamMesh> meshes = {a, b};
    // The two numbers after the meshes come back unchanged as the last two header words.
    const auto bytes = pack_shard(meshes, 5, 12);
    const std::size_t n = 2, P = 15, N = 6, I = 6;
    ASSERT_EQ(bytes.size(), 32 + 44 * n + 4 * (P + N + I));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "BCFI");
    // The first word is the text BCFI read as a little-endian number. Words three to six are the
    // mesh count and the lengths of the three arrays, counted in values and not in bytes or
    // vertices.
    const std::uint32_t header[] = {0x49464342, 1, 2, 15, 6, 6, 5, 12};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u32_at(bytes, 4 * i), header[i]) << i;
    // A record starts with the id, then an offset and a length for positions, normals and indices
    // in turn. Offsets count values from the start of their own array.
    const std::uint32_t rec0[] = {7, 0, 9, 0, 0, 0, 3};
    // The positions of the second mesh start at 9, after the nine of the first, and its indices at
    // 3. Its normals start at 0, because the first mesh added none.
    const std::uint32_t rec1[] = {9, 9, 6, 0, 6, 3, 3};
    for (int i = 0; i < 7; ++i) {
        // Records follow the 32-byte header; the second begins at 32 + 44 = 76.
        EXPECT_EQ(u32_at(bytes, 32 + 4 * i), rec0[i]) << i;
        EXPECT_EQ(u32_at(bytes, 76 + 4 * i), rec1[i]) << i;
    }
    // The colour fills the last 16 bytes of a record, after seven words or 28 bytes: red at 28,
    // alpha at 40.
    EXPECT_EQ(f32_at(bytes, 32 + 28), 0.1f);
    EXPECT_EQ(f32_at(bytes, 32 + 40), 0.4f);
    const std::size_t arrays = 32 + 44 * n;
    EXPECT_EQ(f32_at(bytes, arrays + 4 * 9), 1.0f);              // b's first x
    EXPECT_EQ(f32_at(bytes, arrays + 4 * P + 4 * 1), 1.0f);      // b's first normal, y
    EXPECT_EQ(u32_at(bytes, arrays + 4 * (P + N) + 4 * 5), 1u);  // b's last index, not rebased
    // A shard without meshes is valid and is just the header.
    EXPECT_EQ(pack_shard({}, 0, 0).size(), 32u);
}

// Upper and lower case are treated alike, but blanks are not trimmed, so " low" falls back to
// medium like any text in the table that is no level name. Shard numbers are padded to five digits
// and grow beyond that without being cut.
TEST(StreamState, DetailLevelNames) {
    const std::pair<const char*, geometry::DetailLevel> cases[] = {
        {"HIGH", geometry::DetailLevel::High},     {"Highest", geometry::DetailLevel::Highest},
        {"LOW", geometry::DetailLevel::Low},       {"lowest", geometry::DetailLevel::Lowest},
        {"medium", geometry::DetailLevel::Medium}, {" low", geometry::DetailLevel::Medium},
        {"low ", geometry::DetailLevel::Medium},   {"", geometry::DetailLevel::Medium},
    };
    for (const auto& [text, level] : cases) EXPECT_EQ(parse_detail_level(text), level) << text;
    EXPECT_EQ(shard_file_name(7), "shard_00007.bin");
    EXPECT_EQ(shard_file_name(123456), "shard_123456.bin");
}

// Follows one key through its life: unknown, streaming, done, then started afresh and failed. The
// steps build on each other, so their order matters.
TEST(StreamState, PullCommandsAnswerWithTheirTexts) {
    EXPECT_EQ(get_native_geometry_cache_stream_status("never").text(), "null");
    EXPECT_EQ(get_native_geometry_cache_manifest("never").text(), "null");
    EXPECT_EQ(get_native_geometry_cache_packed_shard("never", 3).text(), "no cache entry for never");

    create_stream_state("k");
    // Adds a ready shard by hand in place of a running stream. The manifest stays null until done
    // is set, though shards can be pulled before that.
    update_stream_state("k", [](StreamState& s) { s.shards.emplace_back(platform::Bytes{1, 2, 3}); });
    EXPECT_EQ(get_native_geometry_cache_manifest("k").text(), "null");
    EXPECT_EQ(get_native_geometry_cache_packed_shard("k", 1).text(), "shard 1 not ready for k");
    // The first pull hands the bytes over and leaves the slot empty, so a second pull has nothing
    // to give. The slot still counts: readyShardCount below is 1 after the shard was taken.
    EXPECT_EQ(get_native_geometry_cache_packed_shard("k", 0).data(), (platform::Bytes{1, 2, 3}));
    EXPECT_EQ(get_native_geometry_cache_packed_shard("k", 0).text(), "shard 0 already taken for k");
    update_stream_state("k", [](StreamState& s) { s.done = true; });
    // shardCount comes from the shards held, while the totals stay 0 because nothing in this test
    // sets them.
    EXPECT_EQ(
        get_native_geometry_cache_manifest("k").text(),
        R"({"version":1,"totalMeshes":0,"totalVertices":0,"totalTriangles":0,"shardCount":1,"metadataSnapshotSize":0})");
    EXPECT_EQ(get_native_geometry_cache_stream_status("k").text(),
              R"({"cacheKey":"k","totalMeshes":0,"readyShardCount":1,"readyMeshes":0,"done":true,"failed":false})");

    // Once the state names a cache folder, a taken shard is read from disk again. The folder does
    // not exist, so the reply must be the error of that read and not the text for a taken shard.
    update_stream_state("k", [](StreamState& s) { s.cache_dir = "/nonexistent/brisel-entry"; });
    const auto reread = get_native_geometry_cache_packed_shard("k", 0).text();
    EXPECT_EQ(reread.rfind("shard 0 re-read failed for k: ", 0), 0u) << reread;

    // Creating a state under a used key replaces the old one: shard 0 is now not ready, where
    // before it was taken, and the cache folder is forgotten too.
    create_stream_state("k");
    mark_stream_failed("k", "read error: x");
    EXPECT_EQ(
        get_native_geometry_cache_stream_status("k").text(),
        R"({"cacheKey":"k","totalMeshes":0,"readyShardCount":0,"readyMeshes":0,"done":false,"failed":true,"errorMessage":"read error: x"})");
    EXPECT_EQ(get_native_geometry_cache_packed_shard("k", 0).text(), "shard 0 not ready for k");
}

// Creating more states than the limit drops the oldest, so a client may find its key gone. With
// five more than the limit, the first has been pushed out while the newest must still answer.
TEST(StreamState, StatesAreBounded) {
    for (std::size_t i = 0; i < kMaxStreamStates + 5; ++i) create_stream_state("bound-" + std::to_string(i));
    EXPECT_EQ(get_native_geometry_cache_stream_status("bound-0").text(), "null");
    EXPECT_NE(get_native_geometry_cache_stream_status("bound-" + std::to_string(kMaxStreamStates + 4)).text(), "null");
}

// There are two JSON forms. The serialized text keeps a fixed field order, starting at
// originShift; the value form sorts its keys and so starts at georeferencing. The reader has to
// restore an equal record from the value form.
TEST(ModelCoordinatesRecord, PageAndValueFormsRoundTrip) {
    processing::ProcessingResult run;
    run.origin_shift = {100, 200, 5};
    run.mesh_coordinate_space = "site_local";
    run.has_rtc_offset = true;
    run.length_unit_scale = 0.001;
    auto c = model_coordinates_from_run(run);
    // The run's shift is in IFC axes and turns like a vertex: (100, 200, 5) becomes (100, 5,
    // -200). The IFC form is kept beside it.
    EXPECT_EQ(c.origin_shift, (Point3{100, 5, -200}));
    EXPECT_EQ(serialize_model_coordinates(c),
              R"({"originShift":{"x":100.0,"y":5.0,"z":-200.0},"originShiftIfc":{"x":100.0,"y":200.0,"z":5.0},)"
              R"("meshCoordinateSpace":"site_local","siteTransform":null,"lengthUnitScale":0.001,"hasRtcOffset":true,)"
              R"("georeferencing":null})");
    processing::ProcessingResult zero;
    auto z = model_coordinates_from_run(zero);
    // Negating a y of 0 gives minus zero, and the text keeps the sign as -0.0. Code that tidies it
    // to 0.0 would change the bytes.
    EXPECT_TRUE(std::signbit(z.origin_shift.z));
    EXPECT_NE(serialize_model_coordinates(z).find(R"("z":-0.0)"), std::string::npos);
    zero.site_transform = std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    zero.georeferencing = processing::GeoReference{};
    auto g = model_coordinates_from_run(zero);
    // The three records cover optional fields that are unset, set to plain values, and set to a
    // matrix and a georeference.
    for (const auto& rec : {c, z, g}) {
        auto back = deserialize_model_coordinates(json::parse(model_coordinates_value_form(rec).dump()));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, rec);
    }
    EXPECT_EQ(model_coordinates_value_form(c).dump().substr(0, 19), R"({"georeferencing":n)");
}

// The reader takes an object with named fields or an array of exactly seven values in field order;
// six or eight are refused. A point may itself be an object or an array. hasRtcOffset must be
// there and be a real boolean, unknown fields are ignored, and georeferencing may be any JSON. An
// optional field may be missing, but a wrong type in one rejects the whole record.
TEST(ModelCoordinatesRecord, ReaderAcceptsAndRejects) {
    const std::string p = R"("originShift":{"x":1,"y":2,"z":3},"originShiftIfc":[1,2,3])";
    const std::pair<std::string, bool> cases[] = {
        {"{" + p + R"(,"hasRtcOffset":false})", true},
        {"{" + p + R"(,"hasRtcOffset":false,"extra":1,"georeferencing":"any"})", true},
        {"{" + p + "}", false},
        {"{" + p + R"(,"hasRtcOffset":1})", false},
        {"{" + p + R"(,"hasRtcOffset":"true"})", false},
        {R"({"originShift":{"x":1,"y":2},"originShiftIfc":[1,2,3],"hasRtcOffset":true})", false},
        {R"({"originShift":{"x":1,"y":2,"z":null},"originShiftIfc":[1,2,3],"hasRtcOffset":true})", false},
        {"{" + p + R"(,"hasRtcOffset":true,"meshCoordinateSpace":3})", false},
        {"{" + p + R"(,"hasRtcOffset":true,"siteTransform":[1,null]})", false},
        {R"([[0,0,0],{"x":0,"y":0,"z":0},"raw_ifc",null,1.5,false,{"a":1}])", true},
        {R"([[0,0,0],[0,0,0],null,null,null,false])", false},
        {R"([[0,0,0],[0,0,0],null,null,null,false,null,null])", false},
        {"null", false},
        {"3", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(deserialize_model_coordinates(json::parse(text)).has_value(), ok) << text;
    auto c = *deserialize_model_coordinates(json::parse("{" + p + R"(,"hasRtcOffset":false})"));
    EXPECT_EQ(c.origin_shift.x, 1.0);
    // Optional fields that were missing stay unset instead of taking a default.
    EXPECT_FALSE(c.mesh_coordinate_space || c.site_transform || c.length_unit_scale || c.georeferencing);
}

// Gives a test its own empty folder. The process id and the test name are in the path, so tests
// running at the same time do not meet.
class CacheFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("brisel-cache-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// Independent oracle: CPython's hash of bytes is SipHash-1-3 with a zero key when PYTHONHASHSEED=0.
// One run prints the key of every (file, level) argument pair.
std::vector<std::string> python_keys(const fs::path& dir, const std::vector<std::pair<fs::path, std::string>>& args) {
    // The hashed bytes are the file size, the modification time in nanoseconds as 16 bytes and not
    // below 0, the level name ended by 0xff, then the first 64 KiB and the last 64 KiB, each after
    // its length. The last part is empty for files up to 65536 bytes. The lengths mark where one
    // part stops and the next begins.
    const std::string script =
        "import os,sys\n"
        "a=sys.argv[1:]\n"
        "for p,lv in zip(a[0::2],a[1::2]):\n"
        " st=os.stat(p);d=open(p,'rb').read()\n"
        " h=d[:65536];t=d[-65536:] if len(d)>65536 else b''\n"
        " le=lambda v,n:v.to_bytes(n,'little')\n"
        " b=le(st.st_size,8)+le(max(st.st_mtime_ns,0),16)+lv.encode()+b'\\xff'+le(len(h),8)+h+le(len(t),8)+t\n"
        " print('%016x'%(hash(b)&0xffffffffffffffff))\n";
    const fs::path sp = dir / "key.py";
    write_file(sp, script);
    // The seed variable has to be set for the child process: without it Python picks a random hash
    // key on each start.
    std::string cmd = "PYTHONHASHSEED=0 python3 -S '" + sp.string() + "'";
    for (const auto& [f, lv] : args) cmd += " '" + f.string() + "' " + lv;
    std::vector<std::string> out;
    std::FILE* f = ::popen(cmd.c_str(), "r");
    // An empty list cannot equal the eight keys expected, so a failed start shows up as a failed
    // test.
    if (!f) return out;
    char buf[64];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string s(buf);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        out.push_back(s);
    }
    ::pclose(f);
    return out;
}

TEST_F(CacheFolder, KeyMatchesAnIndependentSipHash) {
    if (std::system("python3 -S -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    std::vector<std::pair<fs::path, std::string>> args;
    std::vector<std::string> ours;
    // The sizes sit around the 65536 limit: nothing, less than one block, exactly one block with
    // no tail, and 100000, where the first and last blocks overlap.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{65536}, std::size_t{100000}}) {
        std::string content(size, 'a');
        // The letters repeat every 23 bytes. In the largest file the tail starts at byte 34464,
        // which is 10 into the pattern, so it begins with b and the head with a; swapping the two
        // would change the key.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7) % 23);
        const fs::path f = root / ("m" + std::to_string(size) + ".ifc");
        write_file(f, content);
        for (auto [level, name] :
             {std::pair{geometry::DetailLevel::Medium, "medium"}, std::pair{geometry::DetailLevel::High, "high"}}) {
            auto key = geometry_cache_key(f, level);
            ASSERT_TRUE(key);
            ours.push_back(*key);
            args.emplace_back(f, name);
        }
        // The two keys just added belong to the same file, so the detail level alone must make
        // them differ.
        EXPECT_NE(ours[ours.size() - 1], ours[ours.size() - 2]);
    }
    // The files must stay untouched until here, because the modification time is part of the key.
    EXPECT_EQ(ours, python_keys(root, args));
    EXPECT_FALSE(geometry_cache_key(root / "missing.ifc", geometry::DetailLevel::Medium));
}

// A hit needs both version numbers as exact integers, so 1.0 and "1" miss, as well as totals that
// are not negative and a shard count the folder can meet: 3 misses with two files on disk. Extra
// fields do no harm.
TEST_F(CacheFolder, ManifestHitTest) {
    const std::string good_tail = R"("shard_count":2,"total_meshes":3,"total_triangles":4,"total_vertices":5)";
    const std::pair<std::string, bool> cases[] = {
        {R"({"version":1,"manifest_version":3,)" + good_tail + "}", true},
        {R"({"version":1,"manifest_version":3,"extra":[],"coordinates":7,)" + good_tail + "}", true},
        {R"({"version":1.0,"manifest_version":3,)" + good_tail + "}", false},
        {R"({"version":"1","manifest_version":3,)" + good_tail + "}", false},
        {R"({"version":1,"manifest_version":2,)" + good_tail + "}", false},
        {R"({"version":1,"manifest_version":3,"shard_count":3,"total_meshes":3,"total_triangles":4,"total_vertices":5})",
         false},
        {R"({"version":1,"manifest_version":3,"shard_count":2,"total_meshes":-3,"total_triangles":4,"total_vertices":5})",
         false},
        {R"([1,3])", false},
        {"not json", false},
    };
    for (const auto& [text, hit] : cases) {
        const fs::path e = root / "e";
        fs::remove_all(e);
        fs::create_directories(e);
        // The two shard files have to exist, or the cases that should hit would miss for another
        // reason.
        ASSERT_TRUE(write_shard_file(e, 0, std::vector<std::uint8_t>{1}));
        ASSERT_TRUE(write_shard_file(e, 1, std::vector<std::uint8_t>{2}));
        write_file(e / "manifest.json", text);
        auto got = read_cache_manifest(e);
        EXPECT_EQ(got.has_value(), hit) << text;
        if (got) {
            // Unreadable coordinates, like the 7 in the second case, do not spoil the hit; they
            // are reported as absent.
            EXPECT_FALSE(got->coordinates);
        }
    }
    EXPECT_FALSE(read_cache_manifest(root / "none"));
}

TEST_F(CacheFolder, WrittenManifestIsSortedCompactAndReadsBack) {
    processing::ProcessingResult run;
    auto coords = model_coordinates_from_run(run);
    // The arguments run shards, meshes, vertices, triangles. The sorted text has triangles before
    // vertices, so mixing up 700 and 900 would show.
    ASSERT_TRUE(write_cache_manifest(root, 0, 150, 700, 900, coords));
    const std::string text = read_file(root / "manifest.json");
    EXPECT_EQ(text.substr(0, 16), R"({"coordinates":{)");
    EXPECT_NE(
        text.find(
            R"(},"manifest_version":3,"shard_count":0,"total_meshes":150,"total_triangles":900,"total_vertices":700,"version":1})"),
        std::string::npos)
        << text;
    // The manifest is written under a temporary name first, which must be gone after success.
    EXPECT_FALSE(fs::exists(root / "manifest.json.tmp"));
    auto hit = read_cache_manifest(root);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->total_vertices, 700u);
    ASSERT_TRUE(hit->coordinates);
    EXPECT_EQ(*hit->coordinates, coords);
}

// A shard write that fails, at the write or at the rename, leaves no temporary behind and keeps
// what the entry held.
TEST_F(CacheFolder, FailedShardWriteLeavesNoTemporary) {
    const fs::path shard = root / shard_file_name(0);
    write_file(shard, "old");
    {
        // Files may grow to 4 bytes: the write of 64 fails part way (EFBIG instead of SIGXFSZ).
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the file size limit raises SIGXFSZ, which would end the process by default.
        // Ignoring it turns the overrun into an error of the write.
        auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Lowers just the soft limit; the hard one stays, so the process is allowed to raise it
        // back.
        small.rlim_cur = 4;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto written = write_shard_file(root, 0, std::vector<std::uint8_t>(64, 7));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The limit and the handler are restored before the first assertion, because a failed
        // ASSERT leaves the function at once and the rest of the run would keep the 4-byte limit.
        std::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().find("(os error 27)"), std::string::npos) << written.error();
    }
    EXPECT_EQ(read_file(shard), "old");
    EXPECT_FALSE(fs::exists(root / (shard_file_name(0) + ".tmp")));

    // A folder in the way of the rename.
    const fs::path blocked = root / shard_file_name(1);
    // A file cannot be renamed over a folder, so here the data is written in full and the last
    // step fails.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(write_shard_file(root, 1, std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_FALSE(fs::exists(root / (shard_file_name(1) + ".tmp")));
}

// Ages are whole days made of digits with an optional plus sign. Anything else, including blanks
// and 2 to the power 64, which overflows, gives 30 days. A 0 is a real value and not the fallback.
TEST(CacheLimits, AgeAndThresholdTexts) {
    using std::chrono::seconds;
    const seconds thirty{30 * 86400}, seven{7 * 86400};
    const std::pair<std::optional<std::string>, seconds> ages[] = {
        {"7", seven},
        {"+7", seven},
        {"0", seconds{0}},
        {std::nullopt, thirty},
        {"", thirty},
        {"+", thirty},
        {"-", thirty},
        {"-7", thirty},
        {" 7", thirty},
        {"7 ", thirty},
        {"7.5", thirty},
        {"7d", thirty},
        {"18446744073709551616", thirty},
    };
    for (const auto& [text, want] : ages) EXPECT_EQ(cache_max_age_from(text), want) << text.value_or("<unset>");

    const std::pair<const char*, double> thresholds[] = {{"0", 0}, {"abc", 2000}, {" 500", 2000}, {"500", 500}};
    for (const auto& [text, want] : thresholds) {
        EnvGuard g("BRISEL_CACHE_MIN_MESH_MS", text);
        EXPECT_EQ(cache_min_mesh_ms(), want) << text;
    }
    // NaN is accepted as a number and not replaced by 2000. It equals nothing, itself included, so
    // it needs isnan.
    EnvGuard nan("BRISEL_CACHE_MIN_MESH_MS", "NaN");
    EXPECT_TRUE(std::isnan(cache_min_mesh_ms()));
    EnvGuard unset("BRISEL_CACHE_MIN_MESH_MS", nullptr);
    EXPECT_EQ(cache_min_mesh_ms(), 2000);
}

// Access times are counted in nanoseconds.
constexpr u128 kSecond = 1000000000u;

// Makes an entry folder without a manifest. A size of 0 writes no shard, and no access time writes
// no .accessed file, which leaves the entry undated.
void make_entry(const fs::path& e, std::uint64_t size, std::optional<u128> accessed, std::size_t accessed_len = 16) {
    fs::create_directories(e);
    if (size > 0) write_file(e / "shard_00000.bin", std::string(size, 'x'));
    if (accessed) {
        std::string b;
        // Writes the time with its lowest byte first. i % 16 keeps the shift below the 128 bits of
        // the value if a longer length is asked for.
        for (std::size_t i = 0; i < accessed_len; ++i)
            b.push_back(static_cast<char>(static_cast<std::uint8_t>(*accessed >> (8 * (i % 16)))));
        write_file(e / ".accessed", b);
    }
}

// Eviction first removes dated entries that are too old, then the oldest ones until the total fits
// the budget. Undated entries are spared by age but go first by size. In the case one byte over,
// 20 + 23 = 43 exceeds 42: the empty undated entry goes first and frees nothing, then a goes and
// 23 remain.
TEST_F(CacheFolder, EvictionByAgeThenBySize) {
    const u128 now = 1000000 * kSecond;
    struct Case {
        const char* what;
        std::uint64_t budget;
        std::chrono::seconds age;
        // Name, shard size, access time and the number of bytes written to .accessed.
        std::vector<std::tuple<const char*, std::uint64_t, std::optional<u128>, std::size_t>> entries;
        std::vector<const char*> survivors;
    };
    const Case cases[] = {
        {"age 0 removes every dated entry, keeps undated",
         1000,
         std::chrono::seconds(0),
         {{"a", 1, now - kSecond, 16}, {"b", 1, std::nullopt, 16}},
         {"b"}},
        {"old entry goes by age",
         1000,
         std::chrono::seconds(100),
         {{"old", 1, now - 200 * kSecond, 16}, {"new", 1, now - 10 * kSecond, 16}},
         {"new"}},
        {"a 15-byte .accessed falls back to the manifest time (none: undated)",
         1000,
         std::chrono::seconds(100),
         {{"short", 1, now - 200 * kSecond, 15}},
         {"short"}},
        // Dated entries hold 16 more bytes: their .accessed file.
        {"total exactly the budget removes nothing",
         42,
         std::chrono::seconds(1000),
         {{"a", 4, now - 3 * kSecond, 16}, {"b", 6, now - 2 * kSecond, 16}},
         {"a", "b"}},
        {"one byte over removes the oldest, an empty older one too",
         42,
         std::chrono::seconds(1000),
         {{"z", 0, std::nullopt, 16}, {"a", 4, now - 3 * kSecond, 16}, {"b", 7, now - 2 * kSecond, 16}},
         {"b"}},
        {"undated entries go first for size",
         22,
         std::chrono::seconds(1000),
         {{"a", 6, now - 3 * kSecond, 16}, {"u", 6, std::nullopt, 16}},
         {"a"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& [name, size, acc, len] : c.entries) make_entry(root / name, size, acc, len);
        // A file beside the entries is neither removed nor counted: its 100 bytes alone would
        // break the budget of 42 that must remove nothing.
        write_file(root / "loose-file", std::string(100, 'y'));
        evict_geometry_cache_at(root, c.budget, c.age, now);
        std::vector<std::string> left;
        for (const auto& d : fs::directory_iterator(root))
            if (d.is_directory()) left.push_back(d.path().filename().string());
        // Folders are listed in no set order, so the names are sorted before comparing.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, std::vector<std::string>(c.survivors.begin(), c.survivors.end())) << c.what;
        EXPECT_TRUE(fs::exists(root / "loose-file")) << c.what;
    }
}

TEST_F(CacheFolder, EqualAccessTimesGoInListingOrderAndEntriesInUseStay) {
    const u128 now = 1000000 * kSecond;
    // Three entries of 5 + 16 = 21 bytes make 63. Removing one reaches the budget of 42 exactly.
    for (const char* n : {"p", "q", "r"}) make_entry(root / n, 5, now - kSecond);
    std::vector<std::string> listing;
    // The expected victim is read from the same listing eviction uses, since the order depends on
    // the file system.
    for (const auto& e : list_cache_entries(root)) listing.push_back(e.path.filename().string());
    evict_geometry_cache_at(root, 42, std::chrono::seconds(1000), now);
    EXPECT_FALSE(fs::exists(root / listing[0]));
    EXPECT_TRUE(fs::exists(root / listing[1]));
    EXPECT_TRUE(fs::exists(root / listing[2]));

    // An entry this process is writing is passed over, by age and by size.
    make_entry(root / "mine", 50, now - 5000 * kSecond);
    {
        // The entry is 5000 seconds old against a limit of 1000 and larger than the budget of 1,
        // so both rules would take it. The guard protects it for as long as it lives.
        CacheEntryGuard guard(root / "mine");
        evict_geometry_cache_at(root, 1, std::chrono::seconds(1000), now);
        EXPECT_TRUE(fs::exists(root / "mine"));
    }
    // The same call removes the entry once the guard is gone.
    evict_geometry_cache_at(root, 1, std::chrono::seconds(1000), now);
    EXPECT_FALSE(fs::exists(root / "mine"));
    // A cache folder that does not exist yet must be accepted quietly.
    evict_geometry_cache_at(root / "missing", 0, std::chrono::seconds(0), now);
}

}  // namespace
}  // namespace brisel::shell
