/*
 * Runs the geometry streaming commands through dispatch_command on a headless platform and checks
 * what the page gets: the reply, the "native-shard-ready" events, the shards and the stream
 * status. A test starts a run under a cacheKey of its choice, then asks for status, shards and
 * manifest with that same key. Whether a run is kept on disk depends on BRISEL_CACHE_MIN_MESH_MS,
 * so the guard on that variable has to stand before the run it is meant for. A cached run is
 * replayed for a second key, an uncached one gives up each shard once, and unreadable, foreign or
 * damaged files are reported by name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "shell/app/command_table.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::EnvGuard;
using testing_support::json_request;

const fs::path kSamples = BRISEL_IFC_SAMPLES_DIR;

class StreamingCommand : public testing_support::FreshUser {
protected:
    // The negative tests pass when this folder is absent, so a wrong path here would make them
    // pass for nothing. StreamsASampleThenReplaysItFromTheCache guards against that, since it
    // iterates the folder and expects an entry in it.
    fs::path cache_root() const { return home / ".local" / "share" / "TARNOK" / "Brisel" / "geometry"; }

    // Uses EXPECT because gtest's ASSERT macros need a void function. When no reply came, the
    // error "no reply" stands in, so callers can read kind() and text() without testing an empty
    // result.
    platform::CommandReply call(platform::HeadlessPlatform& p, const std::string& cmd, json args) {
        auto reply = dispatch_command(p, json_request(cmd, std::move(args)));
        EXPECT_TRUE(reply);
        return reply ? *reply : platform::CommandReply::error("no reply");
    }

    // Keeps the order in which the events were emitted, so callers can compare sequences and not
    // just sets.
    std::vector<std::uint32_t> shard_events(const platform::HeadlessPlatform& p) const {
        std::vector<std::uint32_t> out;
        for (const auto& [name, payload] : p.events)
            if (name == "native-shard-ready") out.push_back(payload.at("shardIndex").get<std::uint32_t>());
        return out;
    }

    // Fetches every shard once and checks its framing; returns the number of shards.
    std::size_t fetch_all(platform::HeadlessPlatform& p, const std::string& key) {
        const auto status = json::parse(call(p, "get_native_geometry_cache_stream_status", {{"cacheKey", key}}).text());
        const auto n = status.at("readyShardCount").get<std::size_t>();
        for (std::size_t i = 0; i < n; ++i) {
            auto r = call(p, "get_native_geometry_cache_packed_shard", {{"cacheKey", key}, {"shardIndex", i}});
            EXPECT_EQ(r.kind(), platform::CommandReply::Kind::Bytes) << r.text();
            const auto& b = r.data();
            // The header copy below reads 32 bytes, so a shorter shard must not reach it. The loop
            // goes on, so one bad shard does not hide the state of the others.
            if (b.size() < 32) {
                ADD_FAILURE() << "short shard " << i;
                continue;
            }
            std::uint32_t h[8];
            // Copied rather than cast, because the byte buffer need not be aligned for 32-bit
            // words. The words come out in the host's byte order, and the check of h[1] relies on
            // that.
            std::memcpy(h, b.data(), 32);
            EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "BCFI");
            EXPECT_EQ(h[1], 1u);
            // The size must follow from the header alone, with no spare bytes. For h[2] = 3, h[3]
            // = 24, h[4] = 24 and h[5] = 36 that is 32 + 132 + 4 * 84 = 500. Widening h[3] first
            // keeps the sum of the three counts from wrapping at 32 bits.
            EXPECT_EQ(b.size(), 32u + 44u * h[2] + 4u * (std::uint64_t{h[3]} + h[4] + h[5])) << i;
        }
        return n;
    }
};

TEST_F(StreamingCommand, StreamsASampleThenReplaysItFromTheCache) {
    const fs::path sample = kSamples / "wall-extruded-solid.ifc";
    if (!fs::exists(sample)) GTEST_SKIP() << "samples not available";
    // The replay below needs a stored entry, so the threshold is 0 and a quick run on a small
    // sample is cached too.
    EnvGuard cache_all("BRISEL_CACHE_MIN_MESH_MS", "0");
    platform::HeadlessPlatform p(options());

    auto reply = call(p, "get_geometry_streaming_from_path", {{"path", sample.string()}, {"cacheKey", "s1"}});
    ASSERT_FALSE(reply.is_error()) << reply.text();
    // Plain json sorts its keys; ordered_json keeps them as sent, which the comparison of key
    // order needs.
    const auto r = nlohmann::ordered_json::parse(reply.text());
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // The list is exact, so it also shows that an undamaged file gets no "scanErrors" key.
    EXPECT_EQ(keys, (std::vector<std::string>{"totalMeshes", "totalVertices", "totalTriangles", "parseTimeMs",
                                              "geometryTimeMs", "totalTimeMs"}));
    if (r.at("totalMeshes") == 0) GTEST_SKIP() << "this build's pipeline meshes nothing";
    const auto events = shard_events(p);
    ASSERT_FALSE(events.empty());
    // Event i must name shard i: numbers start at 0, with no gap, repeat or swap.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], i);
    EXPECT_EQ(fetch_all(p, "s1"), events.size());
    // The run was cached, so a taken shard is read again from its file.
    EXPECT_EQ(call(p, "get_native_geometry_cache_packed_shard", {{"cacheKey", "s1"}, {"shardIndex", 0}}).kind(),
              platform::CommandReply::Kind::Bytes);
    const auto manifest = json::parse(call(p, "get_native_geometry_cache_manifest", {{"cacheKey", "s1"}}).text());
    EXPECT_EQ(manifest.at("shardCount").get<std::size_t>(), events.size());
    EXPECT_TRUE(manifest.contains("coordinates"));

    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(cache_root())) {
        ++entries;
        EXPECT_TRUE(fs::exists(e.path() / "manifest.json"));
        EXPECT_EQ(fs::file_size(e.path() / ".accessed"), 16u);
    }
    // One model run once leaves one folder. The second run comes after this count.
    EXPECT_EQ(entries, 1u);

    // Replay: every event is sent before the reply, and the times of a run are 0.
    p.events.clear();
    // Same file, new cacheKey: the key names a stream, not the stored entry, so "s2" is served
    // from what "s1" left behind.
    auto again = call(p, "get_geometry_streaming_from_path", {{"path", sample.string()}, {"cacheKey", "s2"}});
    ASSERT_FALSE(again.is_error()) << again.text();
    EXPECT_EQ(shard_events(p), events);
    const auto a = json::parse(again.text());
    EXPECT_EQ(a.at("parseTimeMs").get<double>(), 0.0);
    EXPECT_EQ(a.at("totalMeshes").get<std::uint64_t>(), r.at("totalMeshes").get<std::uint64_t>());
    EXPECT_EQ(fetch_all(p, "s2"), events.size());
    const auto status = call(p, "get_native_geometry_cache_stream_status", {{"cacheKey", "s2"}}).text();
    // Matched as raw text, closing brace included, so nothing may follow "failed", such as an
    // error message.
    EXPECT_NE(status.find("\"done\":true,\"failed\":false}"), std::string::npos) << status;
}

TEST_F(StreamingCommand, AnUncachedRunHandsEachShardOutOnce) {
    const fs::path sample = kSamples / "wall-extruded-solid.ifc";
    if (!fs::exists(sample)) GTEST_SKIP() << "samples not available";
    // Everything below depends on this run not being stored: a stored one would hand out shard 0
    // again and leave a folder in the cache.
    EnvGuard cache_none("BRISEL_CACHE_MIN_MESH_MS", "NaN");
    platform::HeadlessPlatform p(options());
    auto reply = call(p, "get_geometry_streaming_from_path",
                      {{"path", sample.string()}, {"cacheKey", "u"}, {"preferPackedShards", true}});
    ASSERT_FALSE(reply.is_error()) << reply.text();
    if (json::parse(reply.text()).at("totalMeshes") == 0) GTEST_SKIP() << "this build's pipeline meshes nothing";
    // Takes every shard, shard 0 included, which sets up the refusal checked next. With no shard
    // at all that check would mean nothing.
    ASSERT_GE(fetch_all(p, "u"), 1u);
    EXPECT_EQ(call(p, "get_native_geometry_cache_packed_shard", {{"cacheKey", "u"}, {"shardIndex", 0}}).text(),
              "shard 0 already taken for u");
    // The entry folder written during the run is gone.
    std::error_code ec;
    // The root may be absent or empty. is_empty throws on a missing path, so it is asked only
    // after exists said yes.
    EXPECT_TRUE(!fs::exists(cache_root(), ec) || fs::is_empty(cache_root()));
}

TEST_F(StreamingCommand, EmptyAndMissingFiles) {
    platform::HeadlessPlatform p(options());
    const fs::path empty = home / "empty.ifc";
    testing_support::write_file(empty, "");
    // An empty file maps; it is no model, and the page is told so.
    auto reply = call(p, "get_geometry_streaming_from_path", {{"path", empty.string()}, {"cacheKey", "e"}});
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.text(), "not an IFC file: the file is empty");
    EXPECT_TRUE(shard_events(p).empty());

    auto missing = call(p, "get_geometry_streaming_from_path",
                        {{"path", (home / "nope.ifc").string()}, {"cacheKey", "m"}});
    ASSERT_TRUE(missing.is_error());
    // rfind with start 0 is a "starts with" test. The rest of the message is left open.
    EXPECT_EQ(missing.text().rfind("read error: ", 0), 0u) << missing.text();
    // A run that failed to open its file still leaves a status under its key, with the same
    // message as the reply. "done" stays false, so a failed stream does not count as a finished
    // one.
    const auto status = json::parse(call(p, "get_native_geometry_cache_stream_status", {{"cacheKey", "m"}}).text());
    EXPECT_TRUE(status.at("failed").get<bool>());
    EXPECT_FALSE(status.at("done").get<bool>());
    EXPECT_EQ(status.at("errorMessage"), missing.text());
}

// A file that is not IFC is refused with what it is; a damaged one streams what can be read and
// says what is wrong beside it, and is not cached (the warning would be lost on the next open).
TEST_F(StreamingCommand, FilesThatAreNotIfcOrAreDamagedSaySo) {
    // With the threshold at 0, the empty cache at the end must come from the damage and not from a
    // run too short to be stored.
    EnvGuard cache_all("BRISEL_CACHE_MIN_MESH_MS", "0");
    platform::HeadlessPlatform p(options());
    const fs::path png = home / "picture.ifc";
    // The length is given because the bytes contain NULs: without it the string would end after 8
    // of the 16. The name ends in .ifc, so only the content can give the file away.
    testing_support::write_file(png, std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    auto refused = call(p, "get_geometry_streaming_from_path", {{"path", png.string()}, {"cacheKey", "png"}});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.text(), "not an IFC file: a PNG image");
    const auto status = json::parse(call(p, "get_native_geometry_cache_stream_status", {{"cacheKey", "png"}}).text());
    EXPECT_TRUE(status.at("failed").get<bool>());
    EXPECT_EQ(status.at("errorMessage"), refused.text());

    const fs::path house = fs::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc";
    if (!fs::exists(house)) GTEST_SKIP() << "bundled sample absent";
    std::string text = testing_support::read_file(house);
    // An open comment before the last ENDSEC swallows the end of the file but leaves the model
    // data ahead of it readable, so meshes are still expected. The text is inserted at `cut`,
    // which makes `cut` the byte offset the scan error has to name.
    const std::size_t cut = text.rfind("ENDSEC;");
    ASSERT_NE(cut, std::string::npos);
    text.insert(cut, "/* never closed ");
    const fs::path damaged = home / "damaged.ifc";
    testing_support::write_file(damaged, text);
    auto reply = call(p, "get_geometry_streaming_from_path", {{"path", damaged.string()}, {"cacheKey", "d"}});
    ASSERT_FALSE(reply.is_error()) << reply.text();
    const auto r = json::parse(reply.text());
    EXPECT_GT(r.at("totalMeshes").get<std::uint64_t>(), 0u);
    EXPECT_EQ(r.at("scanErrors"), json::array({"unterminated comment at byte " + std::to_string(cut)}));
    EXPECT_FALSE(fs::exists(cache_root()) && !fs::is_empty(cache_root())) << "a damaged file is not cached";
}

}  // namespace
}  // namespace brisel::shell
